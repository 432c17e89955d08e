/*
 * Installs, removes and reports the recognition engine pack kept under the state's config_dir,
 * with the work done on blocking workers. The commands that change the pack send the status they
 * return as an event as well, so the caller and other listeners see the same JSON. Uninstalling
 * can also change the settings, which are then saved and announced separately. A failed install or
 * download returns before its event and toast.
 */
#include "commands/ocr_engine.h"

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "ocr/ocr_engine_download.h"
#include "ocr/ocr_engine_pack.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kOcrEngineUpdated = "ocr-engine-updated";

// The type and size are checked before anything is read, so a wrong choice such as a folder or a
// huge file is refused without loading it into memory. The error_code overloads report file system
// errors as results, not as exceptions.
Result<std::string> read_local_pack(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return fail("无法读取选中的引擎包: " + ec.message());
    if (!fs::is_regular_file(status)) return fail(std::string("选中的路径不是有效文件"));
    const auto size = fs::file_size(path, ec);
    if (ec) return fail("无法读取选中的引擎包: " + ec.message());
    // The limit itself is allowed: a file of exactly kLocalPackMaxBytes passes and one byte more
    // fails.
    if (size > kLocalPackMaxBytes) return fail(std::string("选中的压缩包体积超过 64 MB 限制"));
    auto bytes = platform::read_file(path);
    if (!bytes) return fail("读取本地引擎包失败: " + bytes.error());
    return std::move(*bytes);
}

CommandResult install_ppocr_engine_from_zip(AppState& state, const CommandArgs& args) {
    const auto given = CORVANE_TRY(args.required<std::string>("zipPath"));
    const std::string path(trim_white_space(given));
    // The path was trimmed first, so a path of spaces counts as none chosen.
    if (path.empty()) return fail(std::string("请选择本地高精度 OCR 引擎 ZIP 压缩包"));
    auto status = CORVANE_TRY(platform::await_blocking(
        [&state, path]() -> Result<Json> {
            const std::string pack = CORVANE_TRY(read_local_pack(path));
            CORVANE_TRY(install_ppocr_pack(state.config_dir, pack, std::nullopt, std::nullopt));
            // Built after the install, so the status describes the pack now in place.
            return build_ocr_engine_status(state);
        },
        "导入本地 OCR 引擎线程异常: "));
    emit_event(kOcrEngineUpdated, status);
    notify_corner_toast(state, "已导入高精度离线 OCR 引擎", "PaddleOCR PP-OCRv5 离线模型包已就绪", "success");
    return status;
}

CommandResult uninstall_ppocr_engine(AppState& state, const CommandArgs&) {
    // What the worker hands back. The settings copy is present only when uninstalling changed the
    // engine mode, and its presence is what triggers saving and announcing below.
    struct Outcome {
        Json status;
        std::optional<AppSettings> changed;
    };
    auto outcome = CORVANE_TRY(platform::await_blocking(
        [&state]() -> Result<Outcome> {
            remove_ppocr_pack(state.config_dir);
            Outcome out;
            // With the pack removed, a setting that names PpocrV5 would ask for an engine that is
            // gone, so it goes back to Auto. Other modes are left alone. The lock lasts for this
            // if statement only.
            if (auto settings = state.settings.lock(); settings && (*settings)->ocrEngineMode == OcrEngineMode::PpocrV5) {
                (*settings)->ocrEngineMode = OcrEngineMode::Auto;
                // Copied out so that the settings are written to disk after the lock is released.
                out.changed = **settings;
            }
            // The write result is dropped: the pack is already removed and the mode in memory
            // already changed, so the uninstall still counts as done.
            if (out.changed) (void)persist_settings(state, *out.changed);
            out.status = build_ocr_engine_status(state);
            return out;
        },
        "卸载 OCR 引擎线程异常: "));
    // Listeners hear of the new engine mode before the new engine status.
    if (outcome.changed) emit_settings_updated(*outcome.changed);
    emit_event(kOcrEngineUpdated, outcome.status);
    return outcome.status;
}

CommandResult get_ocr_engine_status(AppState& state, const CommandArgs&) {
    return platform::await_blocking([&state]() -> Result<Json> { return build_ocr_engine_status(state); },
                                    "查询离线 OCR 引擎状态失败: ");
}

CommandResult download_ppocr_engine_command(AppState& state, const CommandArgs&) {
    auto status = CORVANE_TRY(platform::await_blocking(
        [&state] {
            // Progress goes out as events while the command is still waiting, since its own reply
            // comes only at the end.
            return download_ppocr_engine(state, [](const Json& progress) { emit_event("ocr-engine-progress", progress); });
        },
        "安装 OCR 引擎线程异常: "));
    emit_event(kOcrEngineUpdated, status);
    notify_corner_toast(state, "高精度离线 OCR 引擎已就绪",
                        "已通过 SHA-256 校验，后续截图识字将自动优先使用 PP-OCRv5 离线推理", "success");
    return status;
}

}  // namespace

// Each of these commands waits on a blocking worker, so they are all registered Async.
std::vector<CommandSpec> ocr_engine_commands() {
    return {
        {"install_ppocr_engine_from_zip", CommandKind::Async, install_ppocr_engine_from_zip},
        {"uninstall_ppocr_engine", CommandKind::Async, uninstall_ppocr_engine},
        {"get_ocr_engine_status", CommandKind::Async, get_ocr_engine_status},
        {"download_ppocr_engine", CommandKind::Async, download_ppocr_engine_command},
    };
}

}  // namespace corvane::app
