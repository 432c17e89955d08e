// The scrolling capture session: its progress record, the session held in the `scroll_session`
// slot, the worker that grabs, scrolls and matches, and the blocking start, stop and stitch.
//
// The worker is one unnamed thread per session. It shares the stop and auto flags (atomics), the
// progress and the frame list (each behind its own lock) and the frame store with the command
// side; it never takes the `scroll_session` slot lock. Everything here except the worker's own
// loop may be called from any thread; the blocking functions belong on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/frame_store.h"
#include "corvane/guarded.h"
#include "corvane/json.h"
#include "corvane/platform/displays.h"
#include "corvane/rect_area.h"
#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane::app {

class ToastHold;
using platform::DisplayInfo;

struct ScrollCaptureProgress {
    std::string sessionId;
    std::string status = "idle";
    RectArea region;
    std::uint32_t frameCount = 0;
    std::uint32_t mergedFrames = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    std::uint32_t maxHeightPx = 16000;
    std::string previewFrameId;
    std::string resultFrameId;
    std::string statusMessage;
    std::uint32_t stickyHeaderPx = 0;
    std::uint32_t stickyFooterPx = 0;
    bool autoScrollActive = false;
    // Nothing more will be joined unless the user scrolls on: the page's end was reached, or a
    // cap ended the worker. The HUD then says the capture is done.
    bool reachedEnd = false;
    bool operator==(const ScrollCaptureProgress&) const = default;
};
const RecordFields<ScrollCaptureProgress>& json_fields(ScrollCaptureProgress*);

// The record returned when there is no session or its progress cannot be read.
inline ScrollCaptureProgress idle_scroll_progress() { return {}; }

// The session's texts, in one place for the code and its tests.
namespace scroll_text {
inline constexpr std::string_view kRegionTooSmall = "长截图选区过小（至少 32×48 像素）";
inline constexpr std::string_view kFirstFrameFailed = "初始化长截图首帧失败: ";
inline constexpr std::string_view kStartTaskFailed = "启动长截图线程异常: ";
inline constexpr std::string_view kAutoStarted = "正在自动滚动并实时拼接（移出选区自动暂停，方便保存）";
inline constexpr std::string_view kManualStarted = "请缓慢向下滚动目标窗口，系统将自动去重拼接";
inline constexpr std::string_view kPointerLeft = "鼠标已移出选区，自动滚轮已暂停（可点击「自动滚轮」恢复或点击保存）";
// Worded for X11, where a refused wheel means no XTEST rather than a missing permission.
inline constexpr std::string_view kWheelRefused = "系统未接受模拟滚轮（XTEST），已自动切换为手动滚动引导模式";
// The HUD's finishes are 「保存长图」 and 「复制」 (besides 标注 and 贴图); it has no 「完成」.
inline constexpr std::string_view kBottomReached = "已滚动至页面底部，点击「保存长图」或「复制」导出长图";
inline constexpr std::string_view kFlat = "当前区域内容单一，请继续滚动";
inline constexpr std::string_view kReversed = "检测到向上回滚，已自动忽略该帧";
inline constexpr std::string_view kUnmatched = "滚动过快，与上一帧没有重叠，未拼接；请回滚少许后放慢滚动";
// The wheel carried the page past the last frame: wound back, and from now on fewer notches a step.
inline constexpr std::string_view kWheelSlowed = "滚动过快，与上一帧没有重叠，已回滚并放慢自动滚轮";
// Even one notch moves the page more than the region shows: nothing can be joined automatically.
inline constexpr std::string_view kWheelTooFar = "滚轮一格即超过选区高度，无法可靠拼接，已暂停自动滚轮；请手动缓慢滚动";
inline constexpr std::string_view kMemoryCap = "长截图缓存已达内存上限，点击「保存长图」或「复制」导出（可分段继续截取）";
inline constexpr std::string_view kAutoOn = "已开启自动滚动拼接（移出选区自动暂停）";
inline constexpr std::string_view kAutoOff = "已切换为手动缓慢滚动模式";
inline constexpr std::string_view kNoSession = "当前没有正在进行的长截图会话";
inline constexpr std::string_view kNothingToFinish = "当前没有可完成的长截图会话";
inline constexpr std::string_view kNoFrames = "没有可拼接的长截图帧";
inline constexpr std::string_view kSlotPoisoned = "scroll_session lock poisoned";
inline constexpr std::string_view kFramesPoisoned = "scroll frame lock poisoned";
std::string merged(std::uint32_t frames, std::uint32_t height);  // "已拼接 n 帧 · 总高度 h px"
std::string height_cap(std::uint32_t cap);                        // "已达到最大安全高度 …"
}  // namespace scroll_text

struct ScrollFrame {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t appendedRows = 0;
};

// The region on the screen: right and bottom exclusive, every sum saturating at the 32-bit limits.
struct ScreenRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool contains(platform::ScreenPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const ScreenRect&) const = default;
};
ScreenRect scroll_screen_rect(std::int32_t origin_x, std::int32_t origin_y, const RectArea& region);
// Where the wheel lands: the middle of the region, kept inside it.
platform::ScreenPoint scroll_centre_point(const ScreenRect& rect, const RectArea& region);

// What the worker needs from the desktop; the real one grabs, reads the pointer and turns the
// wheel, and pauses 240 ms between passes. Tests hand in their own.
struct ScrollWorkerIo {
    std::function<std::optional<RgbaFrame>()> grab;
    std::function<std::optional<platform::ScreenPoint>()> cursor;
    std::function<Status(std::int32_t delta)> turn_wheel;  // one wheel step at the pointer (120 a notch)
    std::function<void()> pause;
};

// Automatic scrolling turns the wheel this many notches a pass (-360), fewer once a step has carried
// the page past the last frame.
inline constexpr std::uint32_t kWheelNotchesPerStep = 3;
// A fixed bar must be seen standing still in this many accepted frames in a row before it is
// taken as one: two frames alike at their top are no proof of a header.
inline constexpr std::uint32_t kFixedBarFrames = 3;

struct ScrollShared {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> autoScroll = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<ScrollCaptureProgress>> progress =
        std::make_shared<Guarded<ScrollCaptureProgress>>("scroll progress");
    std::shared_ptr<Guarded<std::vector<ScrollFrame>>> frames =
        std::make_shared<Guarded<std::vector<ScrollFrame>>>("scroll frame");
    std::shared_ptr<Guarded<FrameStore>> frameStore;
};

struct ScrollWorkerInput {
    ScrollShared shared;
    std::vector<std::uint8_t> reference;  // pixels of the first frame
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string previewFrameId;
    ScreenRect screenRect;
    std::uint32_t heightCap = 16000;
};

// The worker's loop; returns when the stop flag is seen or a cap is reached.
void run_scroll_stitch_worker(ScrollWorkerInput input, ScrollWorkerIo io);

struct ScrollSession {
    ScrollShared shared;
    ScreenRect screenRect;
    platform::ScreenPoint centre;
    platform::ScreenPoint hudPosition;  // where the HUD goes, worked out at the start
    std::thread worker;
    // The long image once stitched; kept while the session is, so a failed finish loses nothing.
    std::shared_ptr<const RgbaFrame> stitched;
    bool historyRecorded = false;  // the long image entered the history at its first finish
    // Kept while the worker grabs, and let go once it has stopped: a toast shown over the region
    // meanwhile would be in the frames and break the joins.
    std::shared_ptr<ToastHold> toastHold;

    ScrollSession() = default;
    ScrollSession(const ScrollSession&) = delete;
    ScrollSession& operator=(const ScrollSession&) = delete;
    // Stops and joins a worker still running (a session dropped without stop_scroll_session_worker).
    ~ScrollSession();

    ScrollCaptureProgress progress_copy() const;  // the idle record when its lock is poisoned
};

struct ScrollStartRequest {
    RectArea region;
    std::optional<std::uint32_t> displayId;
    bool autoScroll = false;
    std::uint32_t maxHeightPx = 16000;  // 0 means 16000
};

struct ScrollStarted {
    std::shared_ptr<ScrollSession> session;
    ScrollCaptureProgress progress;
    DisplayInfo display;
    std::vector<DisplayInfo> displays;
};

// How the start reaches the desktop; the real one uses the screen facility and the wheel.
struct ScrollDesktop {
    std::function<std::vector<DisplayInfo>()> displays;
    std::function<std::optional<platform::ScreenPoint>()> cursor;
    std::function<Result<RgbaFrame>(std::optional<std::uint32_t> display, const RectArea& region)> grab;
    std::function<void(platform::ScreenPoint)> move_cursor;
    std::function<Status(std::int32_t delta)> turn_wheel;
    std::function<void()> pause;
};
ScrollDesktop real_scroll_desktop();

// The chosen display (by id, else under the pointer, else the primary, else the first; a
// 1920 x 1080 "Primary" fallback without any) and the whole list.
std::pair<DisplayInfo, std::vector<DisplayInfo>> pick_capture_monitor(const std::vector<DisplayInfo>& displays,
                                                                      std::optional<std::uint32_t> id,
                                                                      std::optional<platform::ScreenPoint> cursor);
// Whether the region covers a width x height display (within 4 px of its origin and 8 px of its size).
bool region_fits_area(const RectArea& region, std::uint32_t width, std::uint32_t height);

// The blocking part of the start: checks and clamps the region, grabs the first frame, stores the
// first preview, builds the session and starts its worker.
Result<ScrollStarted> start_scroll_session(const ScrollStartRequest& request,
                                           std::shared_ptr<Guarded<FrameStore>> frame_store,
                                           const ScrollDesktop& desktop = real_scroll_desktop());

// Sets the stop flag, joins the worker and removes the preview frame. Blocking.
void stop_scroll_session_worker(ScrollSession& session);
// Stops the worker as above and joins every accepted frame. The frames and the preview stay with
// the session, so that after a failed finish the HUD still shows it and another finish or a cancel
// can follow; the successful finish or the cancel removes the preview. Blocking.
Result<RgbaFrame> stitch_scroll_session(ScrollSession& session);

// The HUD's top-left corner (physical pixels) for a region on display D among `displays`.
platform::ScreenPoint place_scroll_hud(const DisplayInfo& display, const std::vector<DisplayInfo>& displays,
                                       const ScreenRect& region);

}  // namespace corvane::app
