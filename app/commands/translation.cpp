/*
 * Handles the translation service's settings, the translation of recognised text, and PNG images
 * rendered by the page. Saving, translating and testing share one pattern: arguments are read
 * first, then the settings, the secret and the service are used on blocking workers. Translating
 * works from the saved configuration, while testing uses the one the page sends and may borrow the
 * saved key. The three image commands decode through decode_rendered, then put the frame in the
 * frame store, on the clipboard or in a file.
 */
#include "commands/translation.h"

#include <chrono>

#include "corvane/binary_image_payload.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "ocr/translation_client.h"
#include "ocr/translation_config.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"

namespace corvane::app {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort it. Parts of a
// millisecond are cut off: 1.9 ms gives 1.
std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The normalised copy serves the address check alone; store_translation_config receives the
// request as it was sent. The settings event goes out after the store has succeeded, so a failed
// save announces nothing.
CommandResult save_translation_config(AppState& state, const CommandArgs& args) {
    TranslationSaveRequest request;
    request.config = CORVANE_TRY(args.required<TranslationConfig>("config"));
    request.secret = CORVANE_TRY(args.optional<std::string>("secret"));
    request.clearSecret = CORVANE_TRY(args.optional<bool>("clearSecret")).value_or(false);
    // The address is checked before any blocking work, so a refused one touches nothing.
    const TranslationConfig normal = normalise_translation_config(request.config);
    // An address is checked once the service is enabled or a provider is chosen. With both off, a
    // half-typed address may be saved; an empty address passes this check in either case.
    if ((normal.enabled || normal.provider != TranslationProvider::None) && !normal.endpoint.empty() &&
        !is_valid_translation_endpoint(normal.endpoint))
        return fail(std::string(kTranslationAddressRefused));
    auto stored = CORVANE_TRY(platform::await_blocking(
        [&state, &request] { return store_translation_config(state, request); }, kTranslationSaveTaskFailed));
    emit_settings_updated(stored.second);
    return json_write(stored.first);
}

CommandResult translate_ocr_blocks(AppState& state, const CommandArgs& args) {
    const auto blocks = CORVANE_TRY(args.required<std::vector<OcrTextBlock>>("blocks"));
    const auto wanted = CORVANE_TRY(args.optional<std::string>("targetLang"));
    const auto [config, key] = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<std::pair<TranslationConfig, std::string>> {
            // The defaults stand in when the settings lock cannot be taken.
            TranslationConfig config = default_translation_config();
            if (auto guard = state.settings.lock()) config = (*guard)->translationConfig;
            auto secret = read_translation_secret(state);
            // No secret can mean that none is saved or that the store failed to answer. The second
            // case ends the command here; the first goes on with an empty key.
            if (!secret) CORVANE_TRY(check_secret_store_answered());
            return std::pair{config, secret.value_or("")};
        },
        kTranslationConfigReadFailed));
    const auto items = translation_items_from_blocks(blocks);
    // With nothing to translate, the command ends before a request is made to the service.
    if (items.empty()) return fail(std::string(kTranslationNoBlocks));
    // The language is chosen in three steps: the caller's, then the configured one, then zh-CN.
    // Both are trimmed before the test for empty, so a caller's "  " with a configured " en "
    // gives "en".
    std::string target = wanted ? std::string(trim_white_space(*wanted)) : std::string();
    if (target.empty()) target = std::string(trim_white_space(config.targetLang));
    if (target.empty()) target = "zh-CN";
    // Started after the configuration was read, so the reported time covers the translation and
    // any wait for a worker, not the secret store.
    const auto started = Clock::now();
    auto translated = CORVANE_TRY(platform::await_blocking(
        [&] { return translate_with_config(config, key, items, target); }, kTranslationConfigReadFailed));
    TranslateResult result{target, std::move(translated.providerLabel), std::move(translated.items), elapsed_ms(started)};
    return json_write(result);
}

// Tests the configuration as it stands on the page, saved or not. Unlike translate_ocr_blocks, it
// treats an unreadable stored key as an empty one, because a typed key may make it unnecessary.
CommandResult test_translation_config(AppState& state, const CommandArgs& args) {
    const auto config = CORVANE_TRY(args.required<TranslationConfig>("config"));
    const auto typed = CORVANE_TRY(args.optional<std::string>("secretOverride"));
    const auto stored = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<std::pair<std::string, TranslationConfig>> {
            TranslationConfig saved = default_translation_config();
            if (auto guard = state.settings.lock()) saved = (*guard)->translationConfig;
            return std::pair{read_translation_secret(state).value_or(""), saved};
        },
        kTranslationKeyReadFailed));
    // A blank override counts as no override, so it still allows the stored key to be used below.
    std::string key = typed ? std::string(trim_white_space(*typed)) : std::string();
    // The stored key goes only to the service it was saved for: an address typed but not saved
    // (mistyped, or pasted from somewhere) never receives it.
    const bool same_service = config.provider == stored.second.provider &&
                              trim_white_space(config.endpoint) == trim_white_space(stored.second.endpoint);
    // A typed key wins whatever the service. With no typed key and a different provider or
    // address, the key stays empty and the test runs without one.
    if (key.empty() && same_service) key = stored.first;
    std::string target(trim_white_space(config.targetLang));
    if (target.empty()) target = "zh-CN";
    const std::vector<TranslationSourceItem> probe{{"probe_1", std::string(kTranslationProbeText)}};
    const auto started = Clock::now();
    auto translated = CORVANE_TRY(platform::await_blocking(
        [&] { return translate_with_config(config, key, probe, target); }, kTranslationKeyReadFailed));
    const std::uint64_t ms = elapsed_ms(started);
    // The list may be empty, and front() on an empty vector is undefined, so the text is then left
    // empty and the message ends after its colon.
    const std::string first = translated.items.empty() ? std::string() : translated.items.front().translatedText;
    return "连接成功（" + translated.providerLabel + " · " + std::to_string(ms) + " ms）：" + first;
}

// ---- images the page rendered --------------------------------------------------------------

struct SaveRenderedPngMeta {
    std::optional<std::string> tag;
    std::optional<std::string> targetPath;
};

const RecordFields<SaveRenderedPngMeta>& json_fields(SaveRenderedPngMeta*) {
    using R = SaveRenderedPngMeta;
    static constexpr JsonField<R> fields[] = {
        field<&R::tag>("tag"),
        field<&R::targetPath>("targetPath"),
    };
    static constexpr RecordFields<R> record{"SaveRenderedPngMeta", fields};
    return record;
}

// Puts the caller's own prefix before the decoder's error, so the message says which command's
// image could not be read.
Result<RgbaFrame> decode_rendered(ByteSpan bytes, std::string_view failure) {
    auto decoded = decode_outside_image_to_frame(bytes);
    if (!decoded) return fail(std::string(failure) + decoded.error());
    return std::move(*decoded);
}

CommandResult store_rendered_png_frame(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    RgbaFrame frame = CORVANE_TRY(platform::await_blocking(
        [body] { return decode_rendered(byte_span(body), "解码渲染图像失败: "); }, "解码渲染图像线程异常: "));
    // Taken after the decoding has ended, so other users of the frame store are not held up by it.
    auto frames = state.frames->lock();
    if (!frames) return fail("frames lock poisoned");
    auto inserted = (*frames)->insert_frame("tr_pin", std::move(frame));
    return inserted.id;
}

CommandResult copy_rendered_png(AppState&, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    // Decoding and the clipboard write share one task, yet each failure carries its own prefix;
    // the last argument is the prefix for the task itself.
    CORVANE_TRY(platform::await_blocking(
        [body]() -> Status {
            const RgbaFrame frame = CORVANE_TRY(decode_rendered(byte_span(body), "解码译文图像失败: "));
            if (auto written = platform::write_image_to_clipboard(frame); !written)
                return fail("复制译文图片失败: " + written.error().text());
            return ok();
        },
        "复制译文图片线程异常: "));
    return nullptr;
}

CommandResult save_rendered_png(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    const auto parts = CORVANE_TRY(split_binary_payload(byte_span(body)));
    const auto meta = CORVANE_TRY(parse_binary_meta<SaveRenderedPngMeta>(parts.meta, "解析保存参数失败: ", EmptyMeta::Parse));
    std::vector<std::uint8_t> pixels(parts.pixels.begin(), parts.pixels.end());
    // Settings, names and folder are all settled before the task starts, so the worker needs no
    // access to the shared state.
    const AppSettings settings = load_settings_snapshot(state);
    const auto tag = non_blank_text(meta.tag);
    // A missing or blank tag becomes "Compare"; " Note " is trimmed to "Note".
    const std::string type = tag ? std::string(trim_white_space(*tag)) : std::string("Compare");
    const auto target = non_blank_text(meta.targetPath);
    // Stays empty when no usable path was sent; save_image_to_images_dir receives the images
    // folder as well as this choice.
    const auto chosen = target ? std::optional<std::string>(trim_white_space(*target)) : std::nullopt;
    const auto folder = images_storage_dir(state);
    return CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            const RgbaFrame frame = CORVANE_TRY(decode_rendered(pixels, "解码导出图像失败: "));
            return save_image_to_images_dir(frame, type, settings, chosen, folder);
        },
        "保存导出图像线程异常: "));
}

}  // namespace

std::vector<CommandSpec> translation_commands() {
    return {
        {"save_translation_config", CommandKind::Async, save_translation_config},
        {"translate_ocr_blocks", CommandKind::Async, translate_ocr_blocks},
        {"test_translation_config", CommandKind::Async, test_translation_config},
        decoding_command("store_rendered_png_frame", store_rendered_png_frame),
        decoding_command("copy_rendered_png", copy_rendered_png),
        decoding_command("save_rendered_png", save_rendered_png),
    };
}

}  // namespace corvane::app
