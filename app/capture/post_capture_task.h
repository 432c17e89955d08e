// The follow-up work of a finished capture that the user should not wait for: the history item
// (when saving to history is on), the capture count (which also writes what the capture changed
// in the settings), the events and the corner toast. The command that finished the capture has
// answered the page before any of this exists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvane/rgba_frame.h"
#include "state/capture_history_item.h"

namespace corvane::app {

struct AppState;

struct PostCaptureToast {
    std::string title;
    std::string subtitle;
    std::string kind = "success";
};

struct PostCaptureJob {
    std::shared_ptr<const RgbaFrame> image;
    std::string historyTitle;
    CaptureHistoryKind historyKind = CaptureHistoryKind::Screenshot;
    std::string ocrText;
    bool settingsChanged = false;  // the capture changed the settings in memory
    std::optional<PostCaptureToast> toast;
    bool uploadAllowed = false;
};

// Starts the task on the runtime and returns at once. The state must outlive it.
void spawn_post_capture_task(AppState& state, PostCaptureJob job);

// Runs `work` on the blocking pool, counted among the tasks the exit path waits for: for work that
// holds the state and must not be cut off, such as writing the settings a capture changed.
void spawn_tracked_blocking_task(std::function<void()> work);

// Waits until every started task has ended (the exit path, so that no capture is half recorded).
void wait_for_post_capture_tasks();

// The blocking part: history item, count, events, toast. Returns whether an upload is wanted.
bool record_capture_to_history(AppState& state, const PostCaptureJob& job);

}  // namespace corvane::app
