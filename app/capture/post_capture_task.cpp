/*
 * Runs the work that follows a capture in the background and counts it so that exit can wait. A
 * spawned task sends record_capture_to_history to the blocking pool, waits for its answer and
 * uploads the image if the answer says so. The TrackedTask held by each task's lambda raises a
 * shared count when created and lowers it when destroyed, and the exit path sleeps until that
 * count is zero.
 */
#include "capture/post_capture_task.h"

#include <condition_variable>
#include <mutex>

#include "corvane/platform/runtime.h"
#include "history/save_to_history.h"
#include "lib/events.h"
#include "ocr/ocr_index.h"
#include "settings/settings_service.h"
#include "state/app_state.h"
#include "upload/upload_service.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

struct RunningTasks {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};
RunningTasks& running_tasks() {
    static RunningTasks tasks;
    return tasks;
}

// The automatic upload of a finished capture, reported by its own corner toast.
void upload_after_capture(AppState& state, const RgbaFrame& image) {
    const auto uploaded = upload_image_bytes(state, image, "Shot", true, true);
    if (uploaded)
        notify_corner_toast(state, "已上传云端并复制链接", uploaded->formattedLink, "success");
    else
        notify_corner_toast(state, "自动上传未完成", uploaded.error(), "warning");
}

}  // namespace

void wait_for_post_capture_tasks() {
    auto& tasks = running_tasks();
    std::unique_lock lk(tasks.mutex);
    // Returns at once when nothing is running; the predicate also covers spurious wake-ups.
    tasks.idle.wait(lk, [&] { return tasks.count == 0; });
}

bool record_capture_to_history(AppState& state, const PostCaptureJob& job) {
    if (job.image) {
        const auto item =
            save_capture_to_history_if_enabled(state, *job.image, job.historyTitle, job.historyKind, job.ocrText);
        // Long screenshots count as screenshots when the OCR queue decides.
        const bool screenshot =
            job.historyKind == CaptureHistoryKind::Screenshot || job.historyKind == CaptureHistoryKind::LongScreenshot;
        if (item) queue_history_ocr_if_wanted(state, item->id, screenshot, job.ocrText);
    }
    bump_completed_capture_count(state);
    std::optional<AppSettings> settings;
    // Copied after the count was bumped, and the lock is released before any event goes out. If
    // the lock fails, the settings event and the upload are skipped, but the history event and
    // toast still follow.
    if (auto guard = state.settings.lock()) settings = **guard;
    if (settings && job.settingsChanged) emit_settings_updated(*settings);
    emit_event("history-updated", true);
    if (job.toast) notify_corner_toast(state, job.toast->title, job.toast->subtitle, job.toast->kind);
    return job.uploadAllowed && settings && settings->imageUpload.enabled && settings->imageUpload.autoUploadOnCapture;
}

// Counts a task from its start to its end, so the exit path can wait for it.
class TrackedTask {
public:
    TrackedTask() {
        std::lock_guard lk(running_tasks().mutex);
        ++running_tasks().count;
    }
    // A copy would lower the count twice for one raise, so tasks share a single object through a
    // shared_ptr.
    TrackedTask(const TrackedTask&) = delete;
    TrackedTask& operator=(const TrackedTask&) = delete;
    ~TrackedTask() {
        auto& tasks = running_tasks();
        std::lock_guard lk(tasks.mutex);
        if (--tasks.count == 0) tasks.idle.notify_all();
    }
};

void spawn_post_capture_task(AppState& state, PostCaptureJob job) {
    // Counted before the spawn, so a wait that begins right afterwards already sees this task even
    // if it has not started.
    auto tracked = std::make_shared<TrackedTask>();
    platform::Runtime::instance().spawn([&state, job = std::move(job), tracked] {
        // The inner lambda refers to the job owned by the outer one; that holds because get()
        // below waits for it.
        auto blocking = platform::Runtime::instance().run_blocking([&state, &job] { return record_capture_to_history(state, job); });
        bool upload = false;
        try {
            upload = blocking.get();
        } catch (...) {
            // An abnormal end of the blocking part ends the task quietly.
            return;
        }
        // Still inside the counted task, so the exit path waits for the upload too.
        if (upload && job.image) upload_after_capture(state, *job.image);
    });
}

void spawn_tracked_blocking_task(std::function<void()> work) {
    auto tracked = std::make_shared<TrackedTask>();
    platform::Runtime::instance().spawn_blocking([work = std::move(work), tracked] { work(); });
}

}  // namespace corvane::app
