/*
 * Turns a failed store write into a toast: the OS error number picks a short cause, the store's
 * name and the cause form the title, and the body names the file to be retried.
 */
#include "state/store_write_failures.h"

#include <cerrno>

#include "commands/recording.h"
#include "state/app_state.h"
#include "windows/toast.h"

namespace corvane::app {
namespace fs = std::filesystem;

std::string store_write_cause(int os_error) {
    switch (os_error) {
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "磁盘配额已用完";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "磁盘为只读";
    case EIO: return "磁盘读写出错";
    case ENOENT:
    case ENOTDIR: return "存储目录不存在";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case EFBIG: return "文件过大";
    default: return "无法写入文件";
    }
}

std::string store_write_failure_title(std::string_view store, int os_error) {
    return std::string(store) + "保存失败：" + store_write_cause(os_error);
}

void tell_of_failing_store_writes(AppState& state) {
    // Makes one callback per store. The name is copied into it because the callback runs after
    // this call has returned; the state is held by reference and must still exist then.
    const auto tell = [&state](std::string store) {
        return [&state, store](const fs::path& file, const platform::FileWriteError& error) {
            show_forced_toast(state, store_write_failure_title(store, error.os_error),
                              "将自动重试保存：" + lossy_path_text(file), "warning");
        };
    };
    if (state.history_writer) state.history_writer->on_write_failure(tell("截图历史"));
    if (state.clipboard_writer) state.clipboard_writer->on_write_failure(tell("剪贴板记录"));
}

}  // namespace corvane::app
