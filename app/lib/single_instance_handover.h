// One running process per session: a later launch hands its arguments and working folder to the
// running one and ends; the running one opens a named image or brings its main window forward.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/shell/single_instance.h"

namespace corvane::shell {
class Application;
}

namespace corvane::app {

struct AppState;

// Claims the session before anything else starts. When another process holds it, the arguments
// go to that process and this one ends with code 0. When the guard can be neither claimed nor
// handed to a running process (it takes no hand-over, refuses it, or no folder can hold the
// guard) this one ends with code 1 and says why on standard error. Never returns null.
// Later launches are queued until set_later_launch_handler installs their receiver.
std::unique_ptr<shell::SingleInstance> claim_single_instance_or_hand_over(int argc, char** argv);

// The receiver of later launches; UI thread. Requests that came before it was set are delivered
// to it at once, in order.
void set_later_launch_handler(std::function<void(const shell::LaunchRequest&)> handler);

// The first argument naming an existing regular file with an image extension the program opens;
// relative paths resolve against caller_folder when one is given, else our working folder.
std::optional<std::filesystem::path> find_openable_file_argument(std::span<const std::string> arguments,
                                                                 std::optional<std::string> caller_folder);

// The running process's side of a later launch (program path first in `arguments`). UI thread.
void handle_second_instance(shell::Application& app, AppState& state, const shell::LaunchRequest& request);

// The corner toast's title when a file from a later launch or the command line cannot be opened;
// its subtitle is the decoder's own text.
inline constexpr std::string_view kLaterLaunchOpenFailedTitle = "图片无法打开";

// Opens the image from a later launch or the command line; `then` runs on the UI thread once the
// open has ended, shown or refused. Any thread.
void open_file_from_second_instance(shell::Application& app, AppState& state, const std::filesystem::path& path,
                                    std::function<void()> then = {});

}  // namespace corvane::app
