/*
 * At start-up this either claims the session or passes the command line to the running process and
 * ends. In the process that stays, receive_later_launch takes each request and holds it in a
 * mutex-guarded queue until set_later_launch_handler installs a receiver; from then on requests go
 * straight to that receiver. handle_second_instance turns a request into an opened image or a
 * focused main window, and the opening itself runs as a task of the outside-open queue.
 */
#include "lib/single_instance_handover.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "corvane/platform/image_codec.h"
#include "corvane/shell/command_line.h"
#include "corvane/platform/runtime.h"
#include "lib/app_identity.h"
#include "photo/outside_open_queue.h"
#include "photo/photo_editor_session.h"
#include "windows/toast.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// `handler` and `waiting` change only under `mutex`. A request is queued only while `handler` is
// empty.
struct LaterLaunches {
    std::mutex mutex;
    std::function<void(const shell::LaunchRequest&)> handler;
    std::deque<shell::LaunchRequest> waiting;
};

LaterLaunches& later_launches() {
    static LaterLaunches launches;
    return launches;
}

// The handler is copied under the lock and called after it is released. Called under the lock, a
// handler that itself set a new handler would deadlock, because std::mutex is not recursive.
void receive_later_launch(shell::LaunchRequest request) {
    auto& launches = later_launches();
    std::function<void(const shell::LaunchRequest&)> handler;
    {
        std::lock_guard lock(launches.mutex);
        if (!launches.handler) {
            launches.waiting.push_back(std::move(request));
            return;
        }
        handler = launches.handler;
    }
    handler(request);
}

// The error_code overload does not throw when the working folder has been deleted; the result is
// then an empty string.
std::string current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace

std::unique_ptr<shell::SingleInstance> claim_single_instance_or_hand_over(int argc, char** argv) {
    shell::LaunchRequest mine{std::vector<std::string>(argv, argv + argc), current_folder()};
    auto claim = shell::SingleInstance::claim(std::string(kApplicationIdentifier), {}, mine, receive_later_launch);
    if (!claim) {
        // Running on without the guard could make a second instance beside a live one.
        std::fprintf(stderr, "corvane: %s\n", claim.error().c_str());
        std::exit(1);
    }
    if (claim->handed_over()) std::exit(0);
    return std::move(claim->guard);
}

void set_later_launch_handler(std::function<void(const shell::LaunchRequest&)> handler) {
    auto& launches = later_launches();
    std::deque<shell::LaunchRequest> waiting;
    {
        std::lock_guard lock(launches.mutex);
        // Installing the handler and taking the queue happen under one lock, so a request is
        // either in the swapped-out queue or sees the new handler. The handler is copied, not
        // moved, because the loop below still calls it.
        launches.handler = handler;
        waiting.swap(launches.waiting);
    }
    if (handler)
        for (const auto& request : waiting) handler(request);
}

std::optional<std::filesystem::path> find_openable_file_argument(std::span<const std::string> arguments,
                                                                 std::optional<std::string> caller_folder) {
    return shell::find_openable_file_argument(arguments, std::move(caller_folder),
                                              [](const std::filesystem::path& p) {
                                                  return platform::is_supported_image_extension(p);
                                              });
}

void handle_second_instance(shell::Application& app, AppState& state, const shell::LaunchRequest& request) {
    std::span<const std::string> arguments(request.arguments);
    // Drops the program path. The test comes first because subspan(1) of an empty span is
    // undefined.
    if (!arguments.empty()) arguments = arguments.subspan(1);
    // No consent check here: a later launch opens its file or shows the main window regardless.
    if (auto path = find_openable_file_argument(arguments, request.working_folder)) {
        open_file_from_second_instance(app, state, *path);
        return;
    }
    focus_main_window(app, &state);
}

void open_file_from_second_instance(shell::Application&, AppState& state, const std::filesystem::path& path,
                                    std::function<void()> then) {
    // Opening decodes and waits for the window: a slot of the outside-open queue, never the UI
    // thread nor a runtime worker. The launch has ended already, so a refusal is told in a corner
    // toast. The same file opened again while it waits is one open.
    std::error_code ec;
    // The resolved path is the queue key, so "/a/./b.png" and "/a/b.png" count as one file. If
    // resolving fails, the path as given is the key.
    const std::filesystem::path same = std::filesystem::weakly_canonical(path, ec);
    const std::string local = local_path_from_url(path.string());
    outside_open_queue().submit(
        (ec ? path : same).string(),
        [&state, local] {
            // A returned error and a thrown exception both end up in `refusal`, so either way the
            // user sees one toast.
            std::string refusal;
            try {
                if (auto opened = open_photo_editor_for_local_file(state, local); !opened) refusal = opened.error();
            } catch (const std::exception& e) {
                refusal = std::string(kPhotoDecodeTaskFailed) + e.what();
            }
            if (!refusal.empty()) show_forced_toast(state, kLaterLaunchOpenFailedTitle, refusal, "warning");
        },
        then ? OutsideOpenQueue::Task([then = std::move(then)] { shell::Application::post(then); }) : OutsideOpenQueue::Task());
}

}  // namespace corvane::app
