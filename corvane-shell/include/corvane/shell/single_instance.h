// One running process per user session.
//
// The first process takes an exclusive lock on "<app_id>.lock" and listens on the Unix socket
// "<app_id>.sock" in the first usable folder of a list: $XDG_RUNTIME_DIR (else /tmp/<app_id>-<uid>),
// then a private folder in the user's cache folder. A later process finds the lock taken, sends its
// argument list and working folder over the socket, waits for the first one's acknowledgement and
// then ends. A lock left by a crashed process is released by the kernel with the process; its
// socket file is replaced. A folder where the guard cannot live (another user's, or its socket path
// taken by something else) is passed over, the same way by every launch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/result.h"

namespace corvane::shell {

// What a later launch hands over: its arguments (program path first) and its working folder.
// Texts are the raw bytes the other process had; they need not be valid UTF-8.
struct LaunchRequest {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// Called on the thread that runs the default GLib main context (the GTK main thread), once per
// later launch, in arrival order.
using LaunchHandler = std::function<void(LaunchRequest)>;

inline constexpr char kInstanceNotAnsweringText[] = "程序已在运行，但没有响应启动请求";
// A responsive running process refused the hand-over: the arguments exceed what it takes.
inline constexpr char kLaunchTooLargeText[] = "程序已在运行，但本次启动的参数过多或过长（最多 4095 个、共 1 MiB），运行中的程序拒绝接收";
// No folder where the guard could be kept; followed by each folder tried and why it was passed over.
inline constexpr char kNoPrivateFolderText[] = "无法确认程序是否已在运行：找不到可用的私有运行目录，本次启动已退出";

// A folder the guard may live in.
struct InstanceFolder {
    std::filesystem::path path;
    // True for a folder the guard makes for itself: created 0700 when missing and used only while
    // it is a directory (not a link) of this user that nobody else may enter.
    bool private_to_us = false;
};

// The folders a launch tries, in order, from its environment: $XDG_RUNTIME_DIR as it is (private
// by definition), else /tmp/<app_id>-<uid>; then <$XDG_CACHE_HOME or ~/.cache>/<app_id>.
std::vector<InstanceFolder> default_instance_folders(const std::string& app_id);

class SingleInstance {
public:
    struct Claim;

    // Claims the session for this process or hands `mine` to the process that holds it, trying
    // `folders` in order (empty: default_instance_folders). Fails with kLaunchTooLargeText when
    // the running process refuses `mine` as too large, with kInstanceNotAnsweringText when another
    // process holds the lock but takes no hand-over within about two seconds, and with
    // kNoPrivateFolderText and the reasons when no folder can hold the guard.
    // Any thread; the handler is only ever called from the default main context.
    static Result<Claim> claim(const std::string& app_id, std::vector<InstanceFolder> folders,
                               const LaunchRequest& mine, LaunchHandler on_later_launch);

    // Stops listening, removes the socket and releases the lock.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const;

    struct State;

private:
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

struct SingleInstance::Claim {
    // Set when this process is the first; it keeps the session until destroyed.
    std::unique_ptr<SingleInstance> guard;
    // True when the arguments were handed to the running process: this process should end (code 0).
    bool handed_over() const { return guard == nullptr; }
};

}  // namespace corvane::shell
