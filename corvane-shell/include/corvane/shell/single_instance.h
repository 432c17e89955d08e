// One running process per user session.
//
// The first process takes an exclusive lock on "<app_id>.lock" and listens on the Unix socket
// "<app_id>.sock", both in $XDG_RUNTIME_DIR (else a private folder under /tmp). A later process
// finds the lock taken, sends its argument list and working folder over the socket, waits for the
// first one's acknowledgement and then ends. A lock left by a crashed process is released by the
// kernel with the process; its socket file is replaced.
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

class SingleInstance {
public:
    struct Claim;

    // Claims the session for this process or hands `mine` to the process that holds it.
    // runtime_folder empty means $XDG_RUNTIME_DIR (else /tmp/<app_id>-<uid>, created private).
    // Fails when the folder is unusable, or with kInstanceNotAnsweringText when another process
    // holds the lock but takes no hand-over within about two seconds.
    // Any thread; the handler is only ever called from the default main context.
    static Result<Claim> claim(const std::string& app_id, const std::filesystem::path& runtime_folder,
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
