// The step recorder: one recording at a time in AppState::sop_recorder, whose click watcher turns
// every accepted left click in another program into a stamped step screenshot in the history,
// the SOP bar ("sop-bar", view "sop") that shows and steers it, and the commands of both.
//
// Lock order: the slot lock before a session's snapshot lock, never after; the watcher thread
// takes only the snapshot lock. No lock is held across a grab, a file write or a thread join,
// except that a start stops the session it replaces while it holds the start lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/guarded.h"
#include "corvane/json.h"
#include "lib/command.h"

namespace corvane::shell {
class Application;
}
namespace corvane::platform {
class ClickSource;
}

namespace corvane::app {

struct AppState;

inline constexpr std::size_t kSopMaxSteps = 50;
inline constexpr std::string_view kSopBarLabel = "sop-bar";

enum class SopRecorderStatus { Idle, Recording, Paused, Completed };
constexpr auto json_enum_table(SopRecorderStatus*) {
    return std::to_array<std::pair<SopRecorderStatus, std::string_view>>({
        {SopRecorderStatus::Idle, "idle"},
        {SopRecorderStatus::Recording, "recording"},
        {SopRecorderStatus::Paused, "paused"},
        {SopRecorderStatus::Completed, "completed"},
    });
}

struct SopRecorderState {
    SopRecorderStatus status = SopRecorderStatus::Idle;
    std::string sessionId;
    std::string title;
    std::uint32_t stepCount = 0;
    std::uint64_t elapsedMs = 0;
    bool captureActiveWindow = false;
    std::vector<std::string> capturedHistoryIds;
    std::string lastStepTitle;
    std::string statusMessage;
    bool operator==(const SopRecorderState&) const = default;
};
const RecordFields<SopRecorderState>& json_fields(SopRecorderState*);

using SopSnapshot = Guarded<SopRecorderState>;

// The running recording. The flags and the snapshot are shared with the watcher thread.
struct SopSession {
    std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> capture_active_window = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<SopSnapshot> snapshot;
    std::uint64_t started_at_ms = 0;
    std::shared_ptr<platform::ClickSource> clicks;
    std::thread watcher;

    SopSession() = default;
    SopSession(const SopSession&) = delete;
    SopSession& operator=(const SopSession&) = delete;
    // A session dropped without stop_sop_session still ends its watcher.
    ~SopSession();
};

// Sets the stop flag and wakes the watcher, without waiting for it. Any thread.
void signal_sop_stop(SopSession& session);
// Stops the watcher and waits for it; the final state, status "completed". Not on the watcher thread.
SopRecorderState stop_sop_session(SopSession& session);
SopRecorderState snapshot_sop_state(SopSession& session);
// elapsedMs for a state change now.
std::uint64_t sop_elapsed_ms(std::uint64_t started_at_ms);

// Starts a recording (replacing a running one, whose steps stay in history): shows the bar at
// the top centre of the pointer's display and starts the watcher. Blocking: call off the UI thread.
Result<SopRecorderState> start_sop_session(shell::Application& app, AppState& state, std::optional<std::string> title,
                                           std::optional<bool> capture_active_window);
// The bar was closed or destroyed: the recording ends and its steps are deleted. UI thread safe.
void reset_sop_recorder_on_bar_close(shell::Application& app, AppState& state);
// The tray item: without privacy consent only the main window comes forward.
void start_sop_from_tray(shell::Application& app, AppState& state);

std::vector<CommandSpec> sop_recorder_commands();

}  // namespace corvane::app
