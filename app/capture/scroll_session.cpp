/*
 * Drives a scrolling capture from the first grab to the joined long image, and places the HUD
 * beside the region. start_scroll_session picks a display, clamps the region, grabs the first
 * frame and starts the worker thread. Each pass of the worker turns the wheel if automatic
 * scrolling is on, pauses, grabs, and judges the result against the last accepted frame; accepted
 * frames join the shared list and refresh preview and progress. Stop and automatic scrolling are
 * shared flags, while progress, frame list and frame store sit behind locks. stitch_scroll_session
 * joins the thread before it composes the list, so the frames no longer change by then.
 */
#include "capture/scroll_session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>

#include "corvane/platform/ids.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/platform/wheel_input.h"
#include "corvane/stitch.h"

namespace corvane::app {
namespace {

constexpr std::uint32_t kPreviewFrames = 12;
constexpr std::uint32_t kPreviewHeightCap = 2400;
constexpr std::uint64_t kBufferedBytesCap = 1073741823;  // from 1 GiB on the worker ends itself
constexpr std::uint32_t kUnchangedForBottom = 5;

// Adds in 64 bits and clamps, so coordinates near the 32-bit limits stick there instead of
// overflowing: INT32_MAX plus 16 stays INT32_MAX.
std::int32_t sat_add(std::int64_t a, std::int64_t b) {
    return std::int32_t(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}
// Sizes above INT32_MAX become INT32_MAX; a plain cast would turn them negative and put right
// edges left of left edges.
std::int32_t signed_size(std::uint32_t v) { return std::int32_t(std::min<std::uint32_t>(v, INT32_MAX)); }
// A count that reaches UINT32_MAX stays there rather than wrapping to 0.
std::uint32_t add_capped(std::uint32_t a, std::uint32_t b) {
    return std::uint32_t(std::min<std::uint64_t>(std::uint64_t{a} + b, UINT32_MAX));
}

// An empty auto_active leaves the flag as it is, and reached_end can only set its flag;
// accept_frame clears it when new content arrives. If the lock cannot be had, the message is
// dropped.
void set_status(Guarded<ScrollCaptureProgress>& progress, std::string_view text, std::optional<bool> auto_active = {},
                bool reached_end = false) {
    if (auto p = progress.lock()) {
        (*p)->statusMessage = std::string(text);
        if (auto_active) (*p)->autoScrollActive = *auto_active;
        if (reached_end) (*p)->reachedEnd = true;
    }
}

std::string store_scroll_preview_frame(FrameStore& store, RgbaFrame frame) {
    return store.insert_frame("scroll_prev", std::move(frame)).id;
}

// An empty id means that no preview was stored, so there is nothing to remove.
void remove_frame_id(const std::shared_ptr<Guarded<FrameStore>>& store, const std::string& id) {
    if (id.empty() || !store) return;
    if (auto frames = store->lock()) (*frames)->remove_frame(id);
}

// Automatic scrolling for one pass: off when the pointer left the region or the wheel is refused.
// Returns the notches the wheel turned (0 when it did not).
std::uint32_t scroll_step(const ScrollWorkerInput& in, ScrollWorkerIo& io, std::uint32_t notches) {
    if (!in.shared.autoScroll->load()) return 0;
    const auto at = io.cursor();
    // Only a known position outside the region ends automatic scrolling; when the cursor cannot be
    // read, the wheel is turned all the same.
    if (at && !in.screenRect.contains(*at)) {
        in.shared.autoScroll->exchange(false);
        set_status(*in.shared.progress, scroll_text::kPointerLeft, false);
        return 0;
    }
    // One notch is 120 units and a negative delta moves on through the page: 2 notches send -240.
    // The worker sends the same amount with a plus sign to go back.
    if (!io.turn_wheel(-120 * std::int32_t(notches))) {
        in.shared.autoScroll->exchange(false);
        set_status(*in.shared.progress, scroll_text::kWheelRefused, false);
        return 0;
    }
    return notches;
}

// A bar taken as fixed only once it stood still in kFixedBarFrames accepted frames in a row; the
// height is the smallest of that run, and a bar once found stays found.
struct FixedBar {
    std::uint32_t run = 0;     // accepted pairs in a row that showed a bar
    std::uint32_t height = 0;  // the smallest of them
    std::uint32_t found = 0;

    // Gives the bar height as it would stand with this frame included, without changing anything.
    // The run counts pairs before this one, and n pairs span n + 1 frames, hence run + 2. Were
    // kFixedBarFrames 3, heights 40 and then 36 would give 0 and then 36. A later 50 leaves it at
    // 36, the smallest of the run.
    std::uint32_t with(std::uint32_t seen) const {
        if (seen == 0) return found;
        const std::uint32_t h = run == 0 ? seen : std::min(height, seen);
        return run + 2 >= kFixedBarFrames ? std::max(found, h) : found;
    }
    // found must be worked out first, because with() reads the run and height from before this
    // frame. A frame without a bar ends the run but leaves found alone.
    void keep(std::uint32_t seen) {
        found = with(seen);
        height = seen == 0 ? 0 : (run == 0 ? seen : std::min(height, seen));
        run = seen == 0 ? 0 : run + 1;
    }
};

// Lives on the worker's own stack, so it needs no lock; what other threads may see is copied into
// the shared progress.
struct WorkerState {
    // Pixels of the last accepted frame, not of the last grab. Rejected frames leave it alone, so
    // the next grab is still compared with the end of what has been joined.
    std::vector<std::uint8_t> reference;
    std::string previewId;
    std::uint32_t totalHeight = 0;
    std::uint64_t bufferedBytes = 0;
    FixedBar header, footer;
    // Unchanged frames since the last accepted one, or since automatic scrolling came back on.
    // Flat, reversed and unmatched frames do not reset it.
    std::uint32_t unchanged = 0;
    // Halved when a step overshoots and not raised again during the session.
    std::uint32_t notches = kWheelNotchesPerStep;
};

// The preview: the last frames joined with the candidate bars, at most 2400 rows. Built under the
// frame-list lock, after appending the new frame.
std::optional<RgbaFrame> append_and_preview(const ScrollWorkerInput& in, std::vector<std::uint8_t> pixels,
                                            std::uint32_t shift, std::uint32_t header, std::uint32_t footer) {
    auto list = in.shared.frames->lock();
    if (!list) return std::nullopt;
    (*list)->push_back({std::move(pixels), in.width, in.height, shift});
    const auto& frames = **list;
    // With 15 frames this is 3, so the preview joins frames 3 to 14.
    const std::size_t first = frames.size() > kPreviewFrames ? frames.size() - kPreviewFrames : 0;
    std::vector<ScrollComposeFrame> parts;
    for (std::size_t i = first; i < frames.size(); ++i) {
        // The first frame of the window goes in whole. Its appendedRows counts rows relative to a
        // frame outside the window, so it is passed as 0.
        parts.push_back({frames[i].rgba, i == first ? 0u : frames[i].appendedRows});
    }
    auto composed = compose_scroll_frames(parts, in.width, in.height, header, footer, kPreviewHeightCap);
    // The new frame stays in the list even if no preview could be composed; accept_frame then
    // keeps the previous preview id.
    if (!composed) return std::nullopt;
    return RgbaFrame{composed->width, composed->height, std::move(composed->rgba)};
}

// Returns true when the worker must end (a cap was reached).
bool accept_frame(const ScrollWorkerInput& in, WorkerState& st, std::vector<std::uint8_t> pixels, std::uint32_t shift,
                  std::uint32_t header, std::uint32_t footer) {
    // The sum before capping is kept for the end test below. With a cap of 1000, a height of 900
    // and a shift of 100, it is exactly 1000 and the worker ends.
    const std::uint32_t uncapped = add_capped(st.totalHeight, shift);
    st.totalHeight = std::min(uncapped, in.heightCap);
    // Counts whole frames, not just the added rows, because the list keeps each accepted frame in
    // full.
    st.bufferedBytes = std::min<std::uint64_t>(st.bufferedBytes + pixels.size(), UINT64_MAX / 2);
    // The pixels are needed twice: one copy goes into the shared list, the other becomes the
    // reference for the next comparison.
    std::vector<std::uint8_t> kept = pixels;
    auto preview = append_and_preview(in, std::move(kept), shift, header, footer);
    std::optional<std::string> new_id;
    if (preview && in.shared.frameStore) {
        if (auto store = in.shared.frameStore->lock()) {
            // The old preview goes before the new one is stored, under the same lock, so previews
            // do not pile up in the store over a long capture.
            if (!st.previewId.empty()) (*store)->remove_frame(st.previewId);
            new_id = store_scroll_preview_frame(**store, std::move(*preview));
            st.previewId = *new_id;
        }
    }
    if (auto p = in.shared.progress->lock()) {
        auto& pr = **p;
        pr.mergedFrames = add_capped(pr.mergedFrames, 1);
        pr.outputHeight = st.totalHeight;
        pr.stickyHeaderPx = header;
        pr.stickyFooterPx = footer;
        if (new_id) pr.previewFrameId = *new_id;
        pr.statusMessage = scroll_text::merged(pr.mergedFrames, pr.outputHeight);
        // New rows prove that the page had not ended, so an earlier end mark is taken back. The
        // cap checks must come after this block, or their own end mark and message would be
        // overwritten.
        pr.reachedEnd = false;
    }
    st.reference = std::move(pixels);
    st.unchanged = 0;
    if (uncapped >= in.heightCap) {
        set_status(*in.shared.progress, scroll_text::height_cap(in.heightCap), {}, true);
        return true;
    }
    if (st.bufferedBytes > kBufferedBytesCap) {
        in.shared.autoScroll->exchange(false);
        set_status(*in.shared.progress, scroll_text::kMemoryCap, false, true);
        return true;
    }
    return false;
}

}  // namespace

namespace scroll_text {
std::string merged(std::uint32_t frames, std::uint32_t height) {
    return "已拼接 " + std::to_string(frames) + " 帧 · 总高度 " + std::to_string(height) + " px";
}
std::string height_cap(std::uint32_t cap) {
    return "已达到最大安全高度 " + std::to_string(cap) + " px，点击「保存长图」或「复制」导出";
}
}  // namespace scroll_text

// The unnamed pointer only selects the overload for this type. The table is static, so the
// returned reference stays valid after the call.
const RecordFields<ScrollCaptureProgress>& json_fields(ScrollCaptureProgress*) {
    using P = ScrollCaptureProgress;
    static constexpr JsonField<P> fields[] = {
        field<&P::sessionId>("sessionId"),
        field<&P::status>("status"),
        field<&P::region>("region"),
        field<&P::frameCount>("frameCount"),
        field<&P::mergedFrames>("mergedFrames"),
        field<&P::outputWidth>("outputWidth"),
        field<&P::outputHeight>("outputHeight"),
        field<&P::maxHeightPx>("maxHeightPx"),
        field<&P::previewFrameId>("previewFrameId"),
        field<&P::resultFrameId>("resultFrameId"),
        field<&P::statusMessage>("statusMessage"),
        field<&P::stickyHeaderPx>("stickyHeaderPx"),
        field<&P::stickyFooterPx>("stickyFooterPx"),
        field<&P::autoScrollActive>("autoScrollActive"),
        field<&P::reachedEnd>("reachedEnd"),
    };
    static constexpr RecordFields<P> record{"ScrollCaptureProgress", fields};
    return record;
}

// Turns a region relative to its display into screen coordinates. With a display origin of -1920,
// x of 100 and width of 800, left is -1820 and right is -1020.
ScreenRect scroll_screen_rect(std::int32_t origin_x, std::int32_t origin_y, const RectArea& region) {
    ScreenRect r;
    r.left = sat_add(origin_x, region.x);
    r.top = sat_add(origin_y, region.y);
    r.right = sat_add(r.left, signed_size(region.width));
    r.bottom = sat_add(r.top, signed_size(region.height));
    return r;
}

// Holds the point to at most right - 1 and bottom - 1, so that it stays inside the rectangle. For
// an empty rectangle right - 1 lies before left, and the inner max falls back to left.
platform::ScreenPoint scroll_centre_point(const ScreenRect& rect, const RectArea& region) {
    const std::int32_t x = std::min(sat_add(rect.left, signed_size(region.width / 2)),
                                    std::max(rect.left, sat_add(rect.right, -1)));
    const std::int32_t y = std::min(sat_add(rect.top, signed_size(region.height / 2)),
                                    std::max(rect.top, sat_add(rect.bottom, -1)));
    return {x, y};
}

// Runs until the stop flag is set or accept_frame reports a cap. Reaching the bottom only switches
// automatic scrolling off; the loop goes on, so the user can continue by hand.
void run_scroll_stitch_worker(ScrollWorkerInput in, ScrollWorkerIo io) {
    WorkerState st;
    st.reference = std::move(in.reference);
    st.previewId = in.previewFrameId;
    st.totalHeight = in.height;
    st.bufferedBytes = st.reference.size();
    bool was_auto = in.shared.autoScroll->load();
    // Yields nothing when the grab fails or has another size, since rows can only be compared at
    // equal dimensions. Such grabs are not added to frameCount.
    const auto grab_and_judge = [&]() -> std::optional<std::pair<RgbaFrame, ScrollJudgement>> {
        auto grabbed = io.grab();
        if (!grabbed || grabbed->width != in.width || grabbed->height != in.height) return std::nullopt;
        auto verdict = judge_scroll_frame(st.reference, grabbed->pixels, in.width, in.height);
        if (auto p = in.shared.progress->lock()) (*p)->frameCount = add_capped((*p)->frameCount, 1);
        return std::pair{std::move(*grabbed), verdict};
    };
    while (true) {
        // Turning automatic scrolling back on starts the count towards the page's end afresh;
        // otherwise the still frames of a pause would switch it off again at once.
        const bool is_auto = in.shared.autoScroll->load();
        if (is_auto && !was_auto) st.unchanged = 0;
        const std::uint32_t turned = scroll_step(in, io, st.notches);
        // Read again because scroll_step may just have switched it off. From here on it tells
        // whether this pass scrolled automatically, which the end test below relies on.
        was_auto = in.shared.autoScroll->load();
        io.pause();
        // Checked right after the pause, where most of a pass is spent, so a stop request is seen
        // before another grab begins.
        if (in.shared.stop->load()) return;
        auto judged = grab_and_judge();
        // The next pass pauses again before it grabs, so repeated grab failures do not make a busy
        // loop.
        if (!judged) continue;
        if (judged->second.outcome == ScrollOutcome::Unmatched && turned > 0) {
            // The page may still have been painting: once more after it settled.
            io.pause();
            if (in.shared.stop->load()) return;
            // If the second grab fails, the first judgement stands and the wheel is taken back
            // below.
            if (auto again = grab_and_judge()) judged = std::move(again);
            if (judged->second.outcome == ScrollOutcome::Unmatched) {
                // The wheel carried the page past what the last frame showed. Joining would drop
                // what lay between, so the wheel goes back to the last frame and on in smaller steps;
                // when a single notch is already too far, the user scrolls by hand.
                (void)io.turn_wheel(120 * std::int32_t(turned));
                if (turned > 1) {
                    // A step of 3 notches sent -360 and took back +360; the next passes then turn
                    // 3 / 2 = 1 notch.
                    st.notches = std::max<std::uint32_t>(1, turned / 2);
                    set_status(*in.shared.progress, scroll_text::kWheelSlowed);
                } else {
                    in.shared.autoScroll->exchange(false);
                    set_status(*in.shared.progress, scroll_text::kWheelTooFar, false);
                }
                // Skips the switch, whose Unmatched message would replace the one just set.
                continue;
            }
        }
        auto& [frame, verdict] = *judged;
        // Worked out for this frame before anything is stored. Only an accepted frame commits its
        // bars through keep(), so a rejected one cannot lengthen or break a run.
        const std::uint32_t header = st.header.with(verdict.fixed_header);
        const std::uint32_t footer = st.footer.with(verdict.fixed_footer);
        switch (verdict.outcome) {
            case ScrollOutcome::Unchanged:
                // Counts during manual scrolling too, where standing still is normal; that is why
                // the test below also asks for automatic scrolling.
                st.unchanged = add_capped(st.unchanged, 1);
                // Only a pass that turned the wheel can find the end: a toggle that arrived
                // during this pass's pause waits for the next one.
                if (st.unchanged >= kUnchangedForBottom && was_auto && in.shared.autoScroll->load()) {
                    in.shared.autoScroll->exchange(false);
                    set_status(*in.shared.progress, scroll_text::kBottomReached, false, true);
                }
                break;
            case ScrollOutcome::Flat: set_status(*in.shared.progress, scroll_text::kFlat); break;
            case ScrollOutcome::Reversed: set_status(*in.shared.progress, scroll_text::kReversed); break;
            // Reached only when the wheel was not turned in this pass, since the branch above
            // handles the other case. The user can scroll back until the frame overlaps the
            // reference again.
            case ScrollOutcome::Unmatched: set_status(*in.shared.progress, scroll_text::kUnmatched); break;
            case ScrollOutcome::Accepted:
                st.header.keep(verdict.fixed_header);
                st.footer.keep(verdict.fixed_footer);
                if (accept_frame(in, st, std::move(frame.pixels), verdict.shift, header, footer)) return;
                break;
        }
    }
}

// Destroying a std::thread that is still joinable ends the program, so the worker is stopped and
// joined here. This blocks until the current pass notices the flag, and must not happen on the
// worker thread itself.
ScrollSession::~ScrollSession() {
    shared.stop->store(true);
    if (worker.joinable()) worker.join();
}

ScrollCaptureProgress ScrollSession::progress_copy() const {
    auto p = shared.progress->lock();
    return p ? **p : idle_scroll_progress();
}

// Tries the requested id, then the display under the cursor, then the default one, then the first.
// An id that is not in the list falls through to the next rule instead of failing.
std::pair<DisplayInfo, std::vector<DisplayInfo>> pick_capture_monitor(const std::vector<DisplayInfo>& displays,
                                                                      std::optional<std::uint32_t> id,
                                                                      std::optional<platform::ScreenPoint> cursor) {
    if (displays.empty()) {
        DisplayInfo fallback;
        fallback.display_id = id.value_or(0);
        fallback.name = "Primary";
        fallback.is_default = true;
        return {fallback, displays};
    }
    auto by_id = [&](std::uint32_t want) {
        return std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.display_id == want; });
    };
    if (id) {
        if (auto it = by_id(*id); it != displays.end()) return {*it, displays};
    }
    if (cursor) {
        for (const auto& d : displays) {
            // 64-bit sums keep the edge from overflowing. Right and bottom edges are exclusive: on
            // a display 1920 wide at 0, x of 1919 belongs to it and 1920 to its neighbour.
            const std::int64_t x = cursor->x, y = cursor->y;
            if (x >= d.x && y >= d.y && x < std::int64_t(d.x) + d.width_px && y < std::int64_t(d.y) + d.height_px)
                return {d, displays};
        }
    }
    for (const auto& d : displays)
        if (d.is_default) return {d, displays};
    return {displays.front(), displays};
}

// True when the region covers the whole area, or nearly so: its origin may be up to 4 pixels in
// and each side up to 8 short. For 1920 by 1080, a region of 1912 by 1072 at (4, 4) passes, but at
// (5, 4) it does not. A region at least as large as the area passes wherever it lies.
bool region_fits_area(const RectArea& region, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return false;
    const auto plus8 = [](std::uint32_t v) { return std::uint32_t(std::min<std::uint64_t>(std::uint64_t{v} + 8, UINT32_MAX)); };
    if (region.x <= 4 && region.y <= 4 && plus8(region.width) >= width && plus8(region.height) >= height) return true;
    return region.width >= width && region.height >= height;
}

ScrollDesktop real_scroll_desktop() {
    ScrollDesktop d;
    d.displays = [] {
        auto listed = platform::list_display_infos();
        // A failed listing becomes an empty list, which pick_capture_monitor answers with its
        // fallback.
        return listed ? std::move(*listed) : std::vector<DisplayInfo>{};
    };
    d.cursor = [] { return platform::cursor_position(); };
    d.grab = [](std::optional<std::uint32_t> display, const RectArea& region) -> Result<RgbaFrame> {
        auto grabbed = platform::capture_display_rgba(display, region);
        if (!grabbed) return fail(grabbed.error().text());
        return std::move(*grabbed);
    };
    // A failed move is ignored here; if the pointer is then outside the region, scroll_step
    // switches automatic scrolling off and says so.
    d.move_cursor = [](platform::ScreenPoint p) { (void)platform::set_cursor_position(p.x, p.y); };
    d.turn_wheel = [](std::int32_t delta) { return platform::wheel_injector().scroll_wheel(delta); };
    // Gives the page time to paint after the wheel. It also bounds the pace to about four passes a
    // second, and stopping the worker can take this long.
    d.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(240)); };
    return d;
}

Result<ScrollStarted> start_scroll_session(const ScrollStartRequest& request,
                                           std::shared_ptr<Guarded<FrameStore>> frame_store,
                                           const ScrollDesktop& desktop) {
    auto [display, displays] = pick_capture_monitor(desktop.displays(), request.displayId, desktop.cursor());
    // Without a display list the request's id is passed on as it came, possibly empty, rather than
    // the fallback's 0.
    const std::optional<std::uint32_t> grab_display =
        displays.empty() ? request.displayId : std::optional<std::uint32_t>(display.display_id);
    if (request.region.width < 32 || request.region.height < 48) return fail(std::string(scroll_text::kRegionTooSmall));
    // The grab clamps a region that runs past the display; every later frame would then differ in
    // size from the region and be dropped, so the session works on the clamped region throughout.
    RectArea region = request.region;
    if (!displays.empty()) {
        region = platform::clamp_region_to_display(region, display.width_px, display.height_px);
        // Checked again because clamping can shrink it: a region 300 wide with only 20 pixels on
        // the display passes the first test and fails here.
        if (region.width < 32 || region.height < 48) return fail(std::string(scroll_text::kRegionTooSmall));
    }
    auto first = desktop.grab(grab_display, region);
    if (!first) return fail(std::string(scroll_text::kFirstFrameFailed) + first.error());
    // The size actually grabbed is what counts from here on, for later grabs, the screen rectangle
    // and the worker's size check alike.
    region.width = first->width;
    region.height = first->height;
    const ScreenRect rect = scroll_screen_rect(display.x, display.y, region);
    const std::uint32_t cap = request.maxHeightPx == 0 ? kDefaultScrollHeightCap : request.maxHeightPx;
    const platform::ScreenPoint centre = scroll_centre_point(rect, region);
    // Must come before the worker starts, or its first pass could find the pointer outside the
    // region and switch automatic scrolling off.
    if (request.autoScroll) desktop.move_cursor(centre);

    auto session = std::make_shared<ScrollSession>();
    session->shared.frameStore = frame_store;
    session->shared.autoScroll->store(request.autoScroll);
    session->screenRect = rect;
    session->centre = centre;
    std::string preview_id;
    if (frame_store) {
        // Stores a copy, as the first frame is still needed for the list and the worker's
        // reference. Without a store the id stays empty.
        if (auto store = frame_store->lock()) preview_id = store_scroll_preview_frame(**store, *first);
    }
    ScrollCaptureProgress progress;
    progress.sessionId = "scroll_" + platform::new_uuid_hex();
    progress.status = "capturing";
    progress.region = region;
    progress.frameCount = 1;
    progress.mergedFrames = 1;
    progress.outputWidth = first->width;
    progress.outputHeight = first->height;
    progress.maxHeightPx = cap;
    progress.previewFrameId = preview_id;
    progress.statusMessage = std::string(request.autoScroll ? scroll_text::kAutoStarted : scroll_text::kManualStarted);
    progress.autoScrollActive = request.autoScroll;
    *session->shared.progress->lock_ignoring_poison() = progress;
    // The first frame adds no rows to an earlier one, hence 0. List and progress are filled before
    // the thread exists, so the worker finds both ready.
    session->shared.frames->lock_ignoring_poison()->push_back({first->pixels, first->width, first->height, 0});

    ScrollWorkerInput input{session->shared, first->pixels, first->width, first->height, preview_id, rect, cap};
    ScrollWorkerIo io;
    // Captures by value, because the worker calls this after start_scroll_session has returned and
    // its locals are gone.
    io.grab = [grab = desktop.grab, grab_display, region]() -> std::optional<RgbaFrame> {
        auto frame = grab(grab_display, region);
        if (!frame) return std::nullopt;
        return std::move(*frame);
    };
    io.cursor = desktop.cursor;
    io.turn_wheel = desktop.turn_wheel;
    io.pause = desktop.pause;
    try {
        session->worker = std::thread(run_scroll_stitch_worker, std::move(input), std::move(io));
    } catch (const std::system_error& e) {
        // Without a thread the session is given up, so its preview must be removed here or it
        // would stay in the store.
        remove_frame_id(frame_store, preview_id);
        return fail(std::string(scroll_text::kStartTaskFailed) + e.what());
    }
    // The answer is the session as it started: the worker may already have joined a frame, and
    // its progress reaches the page through the progress events.
    return ScrollStarted{session, std::move(progress), display, displays};
}

// The join comes before the preview id is read, as the worker replaces that id with each new
// preview. Calling it again does not wait, since the thread is no longer joinable.
void stop_scroll_session_worker(ScrollSession& session) {
    session.shared.stop->store(true);
    if (session.worker.joinable()) session.worker.join();
    session.toastHold.reset();
    remove_frame_id(session.shared.frameStore, session.progress_copy().previewFrameId);
}

// Leaves the frame list as it is, so a failed compose can be tried again on the same session. The
// bar heights are those last reported by the worker and apply to the whole image, not to single
// frames. An empty list or a lock that cannot be had is returned as an error.
Result<RgbaFrame> stitch_scroll_session(ScrollSession& session) {
    session.shared.stop->store(true);
    if (session.worker.joinable()) session.worker.join();
    session.toastHold.reset();
    const ScrollCaptureProgress progress = session.progress_copy();
    auto list = session.shared.frames->lock();
    if (!list) return fail(std::string(scroll_text::kFramesPoisoned));
    const auto& frames = **list;
    if (frames.empty()) return fail(std::string(scroll_text::kNoFrames));
    std::vector<ScrollComposeFrame> parts;
    for (std::size_t i = 0; i < frames.size(); ++i) parts.push_back({frames[i].rgba, i == 0 ? 0u : frames[i].appendedRows});
    auto composed = CORVANE_TRY(compose_scroll_frames(parts, frames[0].width, frames[0].height, progress.stickyHeaderPx,
                                                      progress.stickyFooterPx, progress.maxHeightPx));
    return RgbaFrame{composed.width, composed.height, std::move(composed.rgba)};
}

// Tries right of the region, then left, below and above, then another display, and last the bottom
// right corner. On a 1920 by 1080 display at scale 1, a region ending at x of 1500 needs 1500 + 16
// + 360 + 16 = 1892, so the HUD fits on the right at 1516.
platform::ScreenPoint place_scroll_hud(const DisplayInfo& d, const std::vector<DisplayInfo>& displays,
                                       const ScreenRect& r) {
    double s = d.scale_factor;
    // Needed before the clamp, which would let a NaN through to lround.
    if (!std::isfinite(s)) s = 1.0;
    s = std::clamp(s, 0.5, 4.0);
    const auto w = std::int32_t(std::lround(360 * s)), h = std::int32_t(std::lround(340 * s));
    const std::int32_t dw = signed_size(d.width_px), dh = signed_size(d.height_px);
    const std::int32_t min_x = sat_add(d.x, 16), min_y = sat_add(d.y, 16);
    // On a display smaller than the HUD the upper bound would fall below the lower one, which
    // std::clamp does not allow; the max prevents that.
    const std::int32_t max_x = std::max(min_x, sat_add(sat_add(sat_add(d.x, dw), -w), -16));
    const std::int32_t max_y = std::max(min_y, sat_add(sat_add(sat_add(d.y, dh), -h), -16));
    // Places beside the region need the full HUD height plus 16 pixels at each end, places above
    // or below the full width. At scale 1 that is 372 rows or 392 columns.
    const bool tall_enough = dh >= sat_add(h, 32), wide_enough = dw >= sat_add(w, 32);
    const std::int32_t right_edge = sat_add(d.x, dw), bottom_edge = sat_add(d.y, dh);
    if (tall_enough && right_edge >= sat_add(sat_add(sat_add(r.right, 16), w), 16))
        return {sat_add(r.right, 16), std::clamp(r.top, min_y, max_y)};
    if (tall_enough && sat_add(sat_add(r.left, -16), -w) >= min_x)
        return {sat_add(sat_add(r.left, -16), -w), std::clamp(r.top, min_y, max_y)};
    if (wide_enough && bottom_edge >= sat_add(sat_add(sat_add(r.bottom, 16), h), 16))
        return {std::clamp(r.left, min_x, max_x), sat_add(r.bottom, 16)};
    if (wide_enough && sat_add(sat_add(r.top, -16), -h) >= min_y)
        return {std::clamp(r.left, min_x, max_x), sat_add(sat_add(r.top, -16), -h)};
    // Takes the first other display and its top right area: for one 1920 wide at x of 1920, that
    // is 3840 - 392 = 3448. On a narrow one x stays at least 16 pixels from the left edge.
    for (const auto& other : displays) {
        if (other.display_id == d.display_id) continue;
        return {std::max(sat_add(other.x, 16), sat_add(sat_add(other.x, signed_size(other.width_px)), -sat_add(w, 32))),
                sat_add(other.y, 32)};
    }
    // No side has room and there is no other display, so the HUD may cover part of the region.
    return {max_x, max_y};
}

}  // namespace corvane::app
