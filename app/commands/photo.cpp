/*
 * Opens and closes the photo editor's session, hands its edited canvas to a file, the clipboard or
 * a pin, and writes text files. An edited canvas arrives as one binary body: copying and pinning
 * split and decode it here, while saving passes the whole body to save_edited_photo. Heavy work
 * runs on blocking workers, except for opening a file, which goes to the outside-open queue and
 * answers later through a reply callback. Events and toasts follow a worker's success, so a failed
 * step returns its error without them.
 */
#include "commands/photo.h"

#include <atomic>
#include <filesystem>
#include <cstring>

#include "corvane/binary_image_payload.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/local_time.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "lib/events.h"
#include "photo/outside_open_queue.h"
#include "photo/photo_editor_session.h"
#include "photo/photo_export.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "corvane/shell/application.h"
#include "pin/pin_windows.h"
#include "state/storage_paths.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyMetaFailed = "解析照片复制参数失败: ";
constexpr std::string_view kCopyToClipboardFailed = "复制照片到剪贴板失败: ";
constexpr std::string_view kCopyTaskFailed = "复制照片线程异常: ";
constexpr std::string_view kPinMetaFailed = "解析贴图参数失败: ";
constexpr std::string_view kPinTaskFailed = "解码贴图帧线程异常: ";
constexpr std::string_view kTextWriteFailed = "写入文本文件失败: ";
constexpr std::string_view kTextSaveFailed = "保存文本文件失败: ";
constexpr std::string_view kTextSaveTaskFailed = "保存文本文件线程异常: ";

// The body is split first because the meta part says how to read the pixel part: its format, width
// and height. The caller's meta_failure text marks which action a bad meta part belongs to.
Result<RgbaFrame> read_photo_action_payload(ByteSpan body, std::string_view meta_failure) {
    const auto parts = CORVANE_TRY(split_binary_payload(body));
    const auto meta = CORVANE_TRY(parse_binary_meta<PhotoActionBinaryMeta>(parts.meta, meta_failure));
    return decode_payload_pixels(parts.pixels, meta.pixelFormat, meta.width, meta.height, decode_outside_image_to_frame);
}

// A file the page opens waits for a slot of the outside-open queue as a later launch's does, and
// is answered from there: no runtime worker waits for its decoder child.
void open_photo_in_editor(AppState& state, CommandArgs args, CommandReply reply) {
    // This function returns nothing, so each way out has to answer through reply: a missing path,
    // an empty path, and the queued job for the rest. A new early return without a reply would
    // leave the page waiting.
    auto path = args.required<std::string>("filePath");
    if (!path) return reply(fail(path.error()));
    const std::string local = local_path_from_url(*path);
    if (local.empty()) return reply(fail(std::string(kChoosePhotoFirst)));
    // Every call is answered, so the page's opens are never one taking another's place.
    static std::atomic<std::uint64_t> next_open{0};
    // The counter gives each call its own key, "page open 0", then "page open 1", and being atomic
    // it does so across threads too. The job runs after this function may have returned, so it
    // holds the path and the reply by value; the state is held by reference and must outlive the
    // queue's jobs.
    outside_open_queue().submit("page open " + std::to_string(next_open++), [&state, local, reply] {
        try {
            auto opened = open_photo_editor_for_local_file(state, local);
            reply(opened ? CommandResult(json_write(*opened)) : CommandResult(fail(opened.error())));
        } catch (const std::exception& e) {
            // An exception becomes a failed reply, as the page would otherwise get no answer for
            // this open.
            reply(fail(std::string(kPhotoDecodeTaskFailed) + e.what()));
        }
    });
}

CommandResult open_frame_in_photo_editor(AppState& state, const CommandArgs& args) {
    auto frame_id = CORVANE_TRY(args.required<std::string>("frameId"));
    auto title = CORVANE_TRY(args.optional<std::string>("title"));
    return json_write(CORVANE_TRY(open_photo_editor_for_frame(state, frame_id, title)));
}

CommandResult open_history_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("historyId"));
    return json_write(CORVANE_TRY(open_history_item_in_photo_editor(state, id)));
}

CommandResult get_active_session(AppState& state, const CommandArgs&) {
    // Works on a copy of the session, so the JSON is built without holding on to the shared one.
    // No session answers null.
    auto session = CORVANE_TRY(copy_photo_editor_session(state));
    return session ? json_write(*session) : Json(nullptr);
}

CommandResult close_editor(AppState& state, const CommandArgs&) {
    close_photo_editor(state);
    return nullptr;
}

CommandResult save_edited_photo_binary(AppState& state, const CommandArgs& args) {
    // A view into the bytes args holds. The worker may read it because this function, and so args,
    // waits for the result.
    const std::string_view body = CORVANE_TRY(args.bytes());
    const auto outcome = CORVANE_TRY(platform::await_blocking(
        [&state, body] { return save_edited_photo(state, byte_span(body)); }, kPhotoSaveTaskFailed));
    // Sent only after a successful save, since a failed one returns above.
    emit_event("history-updated", true);
    show_forced_toast(state, kPhotoSavedTitle, photo_saved_subtitle(outcome), "success");
    return outcome.savedPath;
}

CommandResult copy_edited_photo_binary(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    // Only the size comes back from the worker, so the decoded pixels are freed there as soon as
    // the clipboard has been written.
    const auto size = CORVANE_TRY(platform::await_blocking(
        [body]() -> Result<std::pair<std::uint32_t, std::uint32_t>> {
            const RgbaFrame frame = CORVANE_TRY(read_photo_action_payload(byte_span(body), kCopyMetaFailed));
            if (auto written = platform::write_image_to_clipboard(frame); !written)
                return fail(std::string(kCopyToClipboardFailed) + written.error().text());
            return std::pair{frame.width, frame.height};
        },
        kCopyTaskFailed));
    const std::string w = std::to_string(size.first), h = std::to_string(size.second);
    show_forced_toast(state, "已复制到剪贴板", "照片画布 (" + w + "×" + h + ") 可直接粘贴到聊天或文档", "success");
    // The reply uses a plain letter x, as in "800x600", while the toast shows the × sign.
    return w + "x" + h;
}

CommandResult pin_edited_photo_binary(AppState& state, const CommandArgs& args) {
    const std::string_view body = CORVANE_TRY(args.bytes());
    RgbaFrame frame = CORVANE_TRY(platform::await_blocking(
        [body] { return read_photo_action_payload(byte_span(body), kPinMetaFailed); }, kPinTaskFailed));
    // Read now, because the frame is moved into the store below and the window still needs its
    // size.
    const std::uint32_t width = frame.width, height = frame.height;
    std::string frame_id;
    {
        // Insert and retain happen under one lock, so no other user of the store can act on the
        // frame before it is retained. The lock is released before the window is made.
        auto frames = CORVANE_TRY(lock_frame_store(state));
        frame_id = frames->insert_frame("photo_pin", std::move(frame)).id;
        frames->retain_frame(frame_id);
    }
    auto* app = shell::Application::current();
    // A missing application is turned into a failed result instead of an early return, so it takes
    // the same path below that removes the stored frame.
    Result<PinMeta> pinned = app ? create_pin_window(*app, state, frame_id, width, height, std::nullopt, false, std::nullopt)
                                 : Result<PinMeta>(fail("application shell unavailable"));
    if (!pinned) {
        // The frame was stored for this pin alone.
        if (auto frames = state.frames->lock()) (*frames)->remove_frame(frame_id);
        return fail(pinned.error());
    }
    return json_write(*pinned);
}

// Writes to the path the user chose, or under a generated name in the images folder when none was
// given. The reply is the path written.
CommandResult save_text_file(AppState& state, const CommandArgs& args) {
    auto content = CORVANE_TRY(args.required<std::string>("content"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    auto prefix = CORVANE_TRY(args.optional<std::string>("prefix"));
    const AppSettings settings = load_settings_snapshot(state);
    const fs::path folder = images_storage_dir(state);
    const auto word = non_blank_text(prefix);
    // The prefix stands for the type word in the file name: " Notes " becomes "Notes", and a
    // missing or blank one becomes "Text".
    const std::string type = word ? std::string(trim_white_space(*word)) : std::string("Text");
    auto written = CORVANE_TRY(platform::await_blocking(
        [&]() -> Result<std::string> {
            // A missing target and one of only spaces both come out empty here, and both mean the
            // generated name below.
            const std::string_view chosen = target ? trim_white_space(*target) : std::string_view();
            if (!chosen.empty()) {
                // A bare name such as "a.txt" has no parent path, so the check below looks at the
                // current folder instead.
                const fs::path path{std::string(chosen)};
                std::error_code ec;
                // The folder the user chose must exist: nothing is created on their behalf.
                if (!fs::is_directory(path.has_parent_path() ? path.parent_path() : fs::path("."), ec))
                    return fail(std::string(kTextWriteFailed) + std::strerror(ENOENT));
                // An existing folder cannot be replaced by a file, so it is refused here with the
                // system's own message before any write.
                if (fs::is_directory(path, ec)) return fail(std::string(kTextWriteFailed) + std::strerror(EISDIR));
                if (auto ok = platform::write_file_atomically(path, content, platform::FileAccess::UserDefault); !ok)
                    return fail(std::string(kTextWriteFailed) + ok.error());
                return std::string(chosen);
            }
            // The extension is added after the template is filled in, so the template itself needs
            // none.
            const std::string name =
                expand_filename_template(settings.filenameTemplate, type, platform::local_now()) + ".txt";
            const auto bytes = byte_span(content);
            auto saved = platform::write_export_file(folder, bytes, name);
            if (!saved) return fail(std::string(kTextSaveFailed) + saved.error().text());
            // Returns the path write_export_file reports, not one put together here from folder
            // and name.
            return saved->string();
        },
        kTextSaveTaskFailed));
    return written;
}

}  // namespace

// Opening a file is listed twice in its entry: once wrapped by waiting_for, and once as the
// reply-taking function itself. Entries that take a picture body, and opening a history item, go
// through decoding_command.
std::vector<CommandSpec> photo_commands() {
    return {
        {"open_photo_in_editor", CommandKind::Async, waiting_for(open_photo_in_editor), open_photo_in_editor},
        {"open_frame_in_photo_editor", CommandKind::Async, open_frame_in_photo_editor},
        decoding_command("open_history_item_in_photo_editor", open_history_item),
        {"get_active_photo_editor_session", CommandKind::Sync, get_active_session},
        {"close_photo_editor", CommandKind::Sync, close_editor},
        decoding_command("save_edited_photo_binary", save_edited_photo_binary),
        decoding_command("copy_edited_photo_binary", copy_edited_photo_binary),
        decoding_command("pin_edited_photo_binary", pin_edited_photo_binary),
        {"save_text_file", CommandKind::Async, save_text_file},
    };
}

}  // namespace corvane::app
