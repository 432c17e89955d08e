/*
 * Takes one rendered frame to a link: settings and secret are read, the frame is encoded, the file
 * is named and sent, and the link is formatted. Each blocking stage goes to the pool by itself and
 * the next starts from its result, so the first failure ends the upload with its own message. One
 * settings snapshot serves all stages, so a change saved meanwhile does not mix into a running
 * upload. Copying the link comes last and cannot fail the upload.
 */
#include "upload/upload_service.h"

#include "clipboard/clipboard_history.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "corvane/upload.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "upload/upload_config.h"
#include "upload/upload_transport.h"

namespace corvane::app {
namespace {

struct ExportChoice {
    platform::ExportFormat codec;
    std::string_view extension;
    std::string_view content_type;
};

ExportChoice export_choice(ExportFormat format) {
    switch (format) {
        case ExportFormat::Jpeg: return {platform::ExportFormat::Jpeg, "jpg", "image/jpeg"};
        case ExportFormat::Webp: return {platform::ExportFormat::Webp, "webp", "image/webp"};
        case ExportFormat::Png: break;
    }
    // Png ends up here, and so would a value outside the enum.
    return {platform::ExportFormat::Png, "png", "image/png"};
}

std::string_view extension_for(std::string_view content_type, std::string_view fallback) {
    if (content_type == "image/png") return "png";
    if (content_type == "image/jpeg") return "jpg";
    if (content_type == "image/webp") return "webp";
    if (content_type == "image/gif") return "gif";
    if (content_type == "image/bmp") return "bmp";
    return fallback;
}

}  // namespace

std::string upload_file_name(const AppSettings& settings, std::string_view type_word, std::string_view extension) {
    const std::string stem = expand_filename_template(settings.filenameTemplate, type_word, platform::local_now());
    // Six hex digits give 16^6 = 16,777,216 suffixes, so two uploads whose template expands to the
    // same stem hardly ever share a name.
    return stem + "_" + platform::new_uuid_hex().substr(0, 6) + "." + std::string(extension);
}

bool copy_upload_link(AppState& state, const std::string& link) {
    return write_keyed_clipboard_text(state, link, "复制上传链接线程异常: ").has_value();
}

const RecordFields<UploadResult>& json_fields(UploadResult*) {
    using R = UploadResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::url>("url"),
        field<&R::formattedLink>("formattedLink"),
        field<&R::format>("format"),
        field<&R::copiedToClipboard>("copiedToClipboard"),
        field<&R::provider>("provider"),
        field<&R::fileName>("fileName"),
        field<&R::byteSize>("byteSize"),
    };
    static constexpr RecordFields<R> record{"UploadResult", fields};
    return record;
}

Result<UploadResult> upload_image_bytes(AppState& state, const RgbaFrame& frame, std::string_view type_word,
                                        bool copy_link, bool require_enabled) {
    const auto [settings, secret] = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<std::pair<AppSettings, std::string>> {
            auto secret = read_image_upload_secret(state);
            // Having no secret is no error in itself, for a target may need none; the upload stops
            // here only when check_secret_store_answered reports a failure. Otherwise an empty
            // text stands for no secret.
            if (!secret) CORVANE_TRY(check_secret_store_answered());
            return std::pair{load_settings_snapshot(state), secret.value_or("")};
        },
        "读取云存储配置异常: "));
    const ImageUploadConfig& config = settings.imageUpload;
    // Done before the encoding, so an unusable target costs no encoder run.
    CORVANE_TRY(check_upload_config_usable(config, require_enabled));

    const ExportChoice choice = export_choice(settings.exportFormat);
    // The encoder is handed a copy, which leaves the caller's frame as it was.
    RgbaFrame copy = frame;
    const std::uint8_t quality = settings.jpegQuality;
    // Handed back as a text: the bytes go out as a request body and nothing else reads them.
    const std::string bytes = CORVANE_TRY(platform::await_blocking(
        [&copy, &choice, quality]() -> Result<std::string> {
            const auto done = platform::encode_rgba_image(copy, choice.codec, quality);
            if (!done) return fail("编码待上传图片失败: " + done.error().text());
            return std::string(done->begin(), done->end());
        },
        "编码待上传图片线程异常: "));

    // The type the bytes announce, should the encoder have written another format than asked.
    const std::string_view content_type = sniff_image_content_type(bytes).value_or(choice.content_type);
    // The extension follows the sniffed type: with Webp asked for but PNG bytes delivered, the
    // name ends in .png and the type sent is image/png. A type that extension_for does not list
    // keeps the chosen format's extension.
    const std::string file_name = upload_file_name(settings, type_word, extension_for(content_type, choice.extension));
    // The requests are network work: the blocking pool, like the files and the encoder.
    const std::string url = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            UploadClient client = CORVANE_TRY(build_upload_http_client(kImageUploadTimeoutSeconds));
            return upload_object(client, config, secret, "", file_name, content_type, bytes);
        },
        "上传线程异常: "));

    UploadResult result;
    result.url = url;
    result.format = config.linkFormat;
    result.formattedLink = format_upload_link(url, enum_name(config.linkFormat), type_word);
    result.provider = config.provider;
    result.fileName = file_name;
    result.byteSize = bytes.size();
    // A failed copy leaves copiedToClipboard false and the result still a success, as the image is
    // already stored by then.
    if (copy_link) result.copiedToClipboard = copy_upload_link(state, result.formattedLink);
    return result;
}

}  // namespace corvane::app
