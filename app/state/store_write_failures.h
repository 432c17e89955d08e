// What the user is told when a list store cannot be written: the store by its name in the
// interface and a short cause ("剪贴板记录保存失败：磁盘空间不足"). The writer keeps trying.
#pragma once

#include <string>
#include <string_view>

namespace corvane::app {

struct AppState;

// The short cause of an OS error number, e.g. "磁盘空间不足" for ENOSPC.
std::string store_write_cause(int os_error);
// "{store}保存失败：{cause}".
std::string store_write_failure_title(std::string_view store, int os_error);

// Tells the user, once per run of failures, that the history or the clipboard store is not being
// written. Called once the writers exist.
void tell_of_failing_store_writes(AppState& state);

}  // namespace corvane::app
