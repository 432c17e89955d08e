// The scrolling capture's worker and start against a scripted desktop: a page that scrolls when
// the script says so, a pointer that may leave the region and a wheel that may be refused.
#include "capture/scroll_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "corvane/platform/ids.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/platform/wheel_input.h"

namespace corvane::app {
namespace {

// A page of rows whose brightness depends on the row (hash) and the column, seen through a
// window `height` rows high, optionally with fixed bars.
struct Page {
    std::uint32_t width = 160;
    std::uint32_t height = 600;
    // Rows at the top and bottom that stay the same at every offset, like a page's fixed bars.
    std::uint32_t header = 0;
    std::uint32_t footer = 0;

    // The window's picture when the page is scrolled down by offset rows. A width or height of 0
    // means the page's own; other values make a frame of the wrong size, which the worker should
    // drop.
    RgbaFrame at(std::uint32_t offset, std::uint32_t w = 0, std::uint32_t h = 0) const {
        w = w ? w : width;
        h = h ? h : height;
        RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        for (std::uint32_t y = 0; y < h; ++y) {
            const bool bar = y < header || y >= h - footer;
            // A bar row is hashed from its place in the window and a page row from its place in
            // the page, so only page rows move with the offset. With a header of 60 and an offset
            // of 120, window row 60 shows page row 120. Adding 900000 keeps the bars' numbers
            // apart from those of the page rows used here. The product wraps at 32 bits, which is
            // well defined for unsigned numbers.
            std::uint32_t k = (bar ? y + 900000 : offset + y - header) * 2654435761u;
            // Mixes higher bits into the low ones, because red takes the lowest 7 bits of the
            // result.
            k ^= k >> 13;
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = f.at(x, y);
                // At most 127 + 100 = 227, so the sum never wraps. Rows differ by their hash and
                // columns by x % 101, which gives every row some change from left to right and
                // keeps it from looking flat.
                p[0] = std::uint8_t((k & 0x7f) + x % 101);
                p[1] = std::uint8_t(k >> 8);
                p[2] = std::uint8_t(x);
                p[3] = 255;
            }
        }
        return f;
    }
};

// Flipped left to right, so nothing in it lines up with the page at any shift.
RgbaFrame mirrored(RgbaFrame f) {
    // Only the left half is walked, as each step swaps two pixels. Going over the full width would
    // swap them back. The frame is a copy, so the caller's stays as it was.
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width / 2; ++x) std::swap_ranges(f.at(x, y), f.at(x, y) + 4, f.at(f.width - 1 - x, y));
    return f;
}

// A new store for each call, so counting its frames tells about one run only. It is shared because
// the worker's state and the test both hold it.
std::shared_ptr<Guarded<FrameStore>> frame_store() {
    return std::make_shared<Guarded<FrameStore>>("frames", FrameStore(platform::new_uuid_hex));
}

// All four channels are 77, so no row can be told from another.
RgbaFrame flat_frame(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 77)}; }

// What the worker sees, pass by pass; the script ending stops the worker.
struct Script {
    // An entry without a frame stands for a grab that failed. That is different from an empty
    // queue, which ends the run.
    std::deque<std::optional<RgbaFrame>> grabs;
    // Inside the default region of run_worker. A test with another region has to move the pointer
    // as well, or set none to act as a desktop that can't tell.
    std::optional<platform::ScreenPoint> pointer = platform::ScreenPoint{50, 50};
    bool wheel_refused = false;
    platform::WheelInjector* injector = nullptr;  // turns the wheel instead when set
    int wheel_turns = 0;
    // Counted from 0 in calls of grab, failed ones included.
    std::optional<std::size_t> auto_on_at;  // automatic scrolling switched on before this grab
    std::size_t served = 0;
};

// shared still points to the state the worker used, while progress and frames are copies taken
// after it returned. A test that wants to change the state has to go through shared.
struct WorkerRun {
    ScrollShared shared;
    ScrollCaptureProgress progress;
    std::vector<ScrollFrame> frames;
};

// Runs the worker on the test's own thread and returns once it has ended, either because the
// script ran out or because the height cap was met. No timing is involved, so a script gives the
// same result every time.
WorkerRun run_worker(Script& script, const RgbaFrame& first, bool auto_scroll, std::uint32_t cap = 16000,
                     ScreenRect rect = {0, 0, 160, 600}) {
    WorkerRun run;
    run.shared.frameStore = frame_store();
    run.shared.autoScroll->store(auto_scroll);
    {
        auto p = run.shared.progress->lock_ignoring_poison();
        p->status = "capturing";
        // No worker message reads like this. A test that finds "start" afterwards knows that the
        // worker has never set a message.
        p->statusMessage = "start";
        // The first frame is taken before the worker starts, so both counters begin at 1 and the
        // expected numbers in the tests include it.
        p->mergedFrames = 1;
        p->frameCount = 1;
        p->outputHeight = first.height;
        p->autoScrollActive = auto_scroll;
    }
    run.shared.frames->lock_ignoring_poison()->push_back({first.pixels, first.width, first.height, 0});
    ScrollWorkerInput input{run.shared, first.pixels, first.width, first.height, "", rect, cap};
    auto stop = run.shared.stop;
    ScrollWorkerIo io;
    io.grab = [&script, stop, autoScroll = run.shared.autoScroll]() -> std::optional<RgbaFrame> {
        // An optional without a value equals no number, so without auto_on_at the switch is never
        // touched. The counter goes up either way, and the switch is on before this grab returns.
        if (script.auto_on_at == script.served++) autoScroll->store(true);
        // The end of the script is the only thing here that sets the stop flag. The worker sees a
        // failed grab in the same pass, which it drops without counting.
        if (script.grabs.empty()) {
            stop->store(true);
            return std::nullopt;
        }
        const bool grabbed = script.grabs.front().has_value();
        // The frame is moved out before pop_front destroys its place in the queue.
        RgbaFrame next = grabbed ? std::move(*script.grabs.front()) : RgbaFrame{};
        script.grabs.pop_front();
        if (!grabbed) return std::nullopt;
        return next;
    };
    io.cursor = [&script] { return script.pointer; };
    io.turn_wheel = [&script](std::int32_t delta) -> Status {
        ++script.wheel_turns;
        // Checked at every turn: 120 units make a notch, so three notches are 360, and a negative
        // number moves down the page. The tests that use this script never come to the slower
        // single notches.
        EXPECT_EQ(delta, -360) << "three notches towards the user";
        // A real injector takes precedence over wheel_refused, so its own refusal reaches the
        // worker.
        if (script.injector) return script.injector->scroll_wheel(delta);
        return script.wheel_refused ? Status(fail("refused")) : ok();
    };
    // The worker's waits between passes are left out, so a long script takes no time.
    io.pause = [] {};
    run_scroll_stitch_worker(std::move(input), std::move(io));
    run.progress = *run.shared.progress->lock_ignoring_poison();
    run.frames = *run.shared.frames->lock_ignoring_poison();
    return run;
}

TEST(ScrollWorker, OutcomesOfScriptedPasses) {
    const Page page;
    // 60 rows at the top and 40 at the bottom stand still, which leaves 500 of the 600 rows
    // moving.
    const Page bars{.header = 60, .footer = 40};
    struct Case {
        const char* name;
        Page page;
        std::uint32_t start;
        std::vector<std::optional<RgbaFrame>> grabs;
        bool auto_scroll;
        std::uint32_t merged, height, frames_counted;
        std::string status;
        bool auto_after;
        std::uint32_t header = 0, footer = 0;
    };
    // Five frames equal to the first: the number after which the worker takes the page's end as
    // reached, if it turns the wheel itself.
    const std::vector<std::optional<RgbaFrame>> five_same(5, page.at(0));
    // A join adds as many rows as the page moved: 600 + 100 = 700, and with the bars 600 + 120 +
    // 130 = 850, as the bars count once. Frames of the right size are counted even when they
    // aren't joined, so five still ones give 1 + 5 = 6, while failed grabs and other sizes don't
    // count. A flat frame neither adds to the five still frames nor starts them over.
    const Case cases[] = {
        {"moved up by 100", page, 0, {page.at(100)}, false, 2, 700, 2, scroll_text::merged(2, 700), false},
        {"moved down by 100", page, 100, {page.at(0)}, false, 1, 600, 2, std::string(scroll_text::kReversed), false},
        {"one flat colour", page, 0, {flat_frame(160, 600)}, false, 1, 600, 2, std::string(scroll_text::kFlat), false},
        {"unrelated picture", page, 0, {mirrored(page.at(9000))}, false, 1, 600, 2, std::string(scroll_text::kUnmatched), false},
        {"a failed grab and a frame of another size are dropped", page, 0,
         {std::nullopt, page.at(100, 160, 599), page.at(100, 159, 600)}, false, 1, 600, 1, "start", false},
        {"five still frames with the wheel on: bottom reached", page, 0, five_same, true, 1, 600, 6,
         std::string(scroll_text::kBottomReached), false},
        {"four still frames keep the wheel on", page, 0, {page.at(0), page.at(0), page.at(0), page.at(0)}, true, 1, 600,
         5, "start", true},
        {"five still frames without the wheel only count", page, 0, five_same, false, 1, 600, 6, "start", false},
        {"still frames around a flat one still add up", page, 0,
         {page.at(0), page.at(0), flat_frame(160, 600), page.at(0), page.at(0), page.at(0)}, true, 1, 600, 7,
         std::string(scroll_text::kBottomReached), false},
        {"fixed bars found and kept", bars, 0, {bars.at(120), bars.at(250)}, false, 3, 850, 3,
         scroll_text::merged(3, 850), false, 60, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        for (const auto& g : c.grabs) script.grabs.push_back(g);
        const auto run = run_worker(script, c.page.at(c.start), c.auto_scroll);
        EXPECT_EQ(run.progress.mergedFrames, c.merged);
        EXPECT_EQ(run.progress.outputHeight, c.height);
        EXPECT_EQ(run.progress.frameCount, c.frames_counted);
        EXPECT_EQ(run.progress.statusMessage, c.status);
        EXPECT_EQ(run.progress.autoScrollActive, c.auto_after);
        // The switch and the copy of it in the progress have to agree, since the worker reads one
        // and the other is what gets shown.
        EXPECT_EQ(run.shared.autoScroll->load(), c.auto_after);
        // Only joined frames are kept, the first one included. A dropped or unmatched frame must
        // not end up in the list the long image is made from.
        EXPECT_EQ(run.frames.size(), c.merged);
        EXPECT_EQ(run.progress.stickyHeaderPx, c.header);
        EXPECT_EQ(run.progress.stickyFooterPx, c.footer);
    }
}

// A terminal-like page of numbered lines, 20 rows each: ten blank rows (alike in every line, as a
// terminal's leading is), then the line number as bright cells, then two blank rows. The wheel
// moves it `step` rows a notch.
struct LinesPage {
    // 200 lines of 20 rows make a page of 4000 rows, seen through 600 rows at a time.
    std::uint32_t width = 160, height = 600, lines = 200, step = 100;
    std::uint32_t offset = 0;
    // With the margin every row of a line has its own grey, so a shift by a few rows can't be
    // mistaken for another. Without it the blank rows of all lines look the same, which is harder
    // to match.
    bool margin = true;
    // Rows that stand still under the text, as grey levels: a window's frame line, the desktop.
    std::vector<std::uint8_t> below;

    std::uint32_t tall() const { return lines * 20; }
    // The still rows take their space from the window, so the text gets that much less of the 600
    // rows.
    std::uint32_t text_rows() const { return height - std::uint32_t(below.size()); }
    std::uint8_t value(std::uint32_t y, std::uint32_t x) const {
        const std::uint32_t line = y / 20, r = y % 20;
        // From 40 for the first row of a line up to 40 + 19 * 8 = 192 for the last.
        if (margin && x < 8) return std::uint8_t(40 + r * 8);  // a margin that says which row of its line this is
        if (r < 10 || r >= 18) return 24;
        const std::uint32_t bit = (x - 8) / 15;
        // The bit is compared with 9 first, so the shift is never wider than the number. Nine bits
        // count up to 511, enough for the 200 lines.
        return bit < 9 && (line >> bit) & 1 ? 220 : 24;
    }
    // Text rows from..from + rows - 1, then the rows below.
    RgbaFrame frame(std::uint32_t from, std::uint32_t rows) const {
        const std::uint32_t all = rows + std::uint32_t(below.size());
        RgbaFrame f{width, all, std::vector<std::uint8_t>(std::size_t{width} * all * 4)};
        for (std::uint32_t y = 0; y < all; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                auto* p = f.at(x, y);
                // The rows below take no part in the scrolling: they depend on y alone and have
                // one grey over the whole width.
                p[0] = p[1] = p[2] = y < rows ? value(from + y, x) : below[y - rows];
                p[3] = 255;
            }
        return f;
    }
    RgbaFrame view() const { return frame(offset, text_rows()); }
    void turn(std::int32_t delta) {
        // A turn of -360 is -3 notches and adds 3 * step rows to the offset. The sum is signed and
        // 64 bits wide, so winding back past the top gives a negative number for the clamp below
        // to catch, not a huge unsigned one.
        const std::int64_t moved = std::int64_t(offset) - std::int64_t(delta) / 120 * step;
        // The last offset is the one at which the final line touches the lower edge: 4000 - 600 =
        // 3400 without still rows. From there further turns change nothing, and the worker sees
        // still frames.
        offset = std::uint32_t(std::clamp<std::int64_t>(moved, 0, tall() - text_rows()));
    }
};

// The worker with automatic scrolling over `page` until the wheel is switched off (at most 400
// grabs); every turn of the wheel is noted in `turns`.
ScrollShared scroll_with_the_wheel(LinesPage& page, std::vector<std::int32_t>& turns) {
    ScrollShared shared;
    shared.frameStore = frame_store();
    shared.autoScroll->store(true);
    const RgbaFrame first = page.view();
    shared.frames->lock_ignoring_poison()->push_back({first.pixels, first.width, first.height, 0});
    {
        auto p = shared.progress->lock_ignoring_poison();
        p->mergedFrames = 1;
        // The same limit as the worker's input. It has to be in the shared progress too, because
        // the session stitched from this state later takes its limit from there.
        p->maxHeightPx = 16000;
    }
    ScrollWorkerIo io;
    int grabs = 0;
    io.grab = [&, stop = shared.stop, autoScroll = shared.autoScroll]() -> std::optional<RgbaFrame> {
        // The worker switches the wheel off when it has found the end or given up, and the next
        // grab then stops it. The limit on grabs ends a run that would otherwise go back and forth
        // for good, so it shows up as a failed check and not as a hang.
        if (!autoScroll->load() || ++grabs > 400) {
            stop->store(true);
            return std::nullopt;
        }
        return page.view();
    };
    io.cursor = [] { return std::optional<platform::ScreenPoint>(platform::ScreenPoint{50, 50}); };
    io.turn_wheel = [&](std::int32_t delta) -> Status {
        turns.push_back(delta);
        // The page moves during the turn, so the next grab already shows the new place.
        page.turn(delta);
        return ok();
    };
    io.pause = [] {};
    run_scroll_stitch_worker({shared, first.pixels, first.width, first.height, "", {0, 0, 160, 600}, 16000}, io);
    return shared;
}

// Automatic scrolling over a page that the wheel moves too far: the wheel goes back and on in
// fewer notches, and the long image is the whole page with every line once; when a single notch
// is already more than the region shows, nothing is joined and the user is told.
TEST(ScrollWorker, AWheelStepPastTheLastFrameIsWoundBackAndSlowed) {
    struct Case {
        const char* name;
        std::uint32_t step;
        std::vector<std::int32_t> first_turns;  // the wheel's first turns
        std::uint32_t image_rows;               // the long image's height
        std::string status;
        bool auto_after;
    };
    // Three notches of 100 move 300 rows and leave 300 in common. Three of 240 move 720, past the
    // 600 shown, so the worker goes back by the same 360 and tries one notch, which leaves 360
    // rows in common. A notch of 700 has nothing in common either, so that is wound back too and
    // the image stays at the first 600 rows.
    const Case cases[] = {
        {"three notches within the region", 100, {-360, -360, -360}, 4000, std::string(scroll_text::kBottomReached), false},
        {"three notches past it: back, then one at a time", 240, {-360, 360, -120, -120}, 4000,
         std::string(scroll_text::kBottomReached), false},
        {"one notch past it: nothing joined", 700, {-360, 360, -120, 120}, 600, std::string(scroll_text::kWheelTooFar), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinesPage page;
        page.step = c.step;
        std::vector<std::int32_t> turns;
        const ScrollShared shared = scroll_with_the_wheel(page, turns);
        const ScrollCaptureProgress progress = *shared.progress->lock_ignoring_poison();
        EXPECT_EQ(progress.statusMessage, c.status);
        EXPECT_EQ(progress.autoScrollActive, c.auto_after);
        // Has to stop the test when it fails, because the next line takes that many turns from the
        // front of the list.
        ASSERT_GE(turns.size(), c.first_turns.size());
        EXPECT_EQ(std::vector<std::int32_t>(turns.begin(), turns.begin() + std::ptrdiff_t(c.first_turns.size())), c.first_turns);
        EXPECT_EQ(progress.stickyHeaderPx, 0u) << "the lines' alike blank rows are no header";
        EXPECT_EQ(progress.stickyFooterPx, 0u);
        ScrollSession session;
        session.shared = shared;
        auto image = stitch_scroll_session(session);
        ASSERT_TRUE(image.has_value()) << image.error();
        // Asserted before the pixels are compared: with another height the comparison would fail
        // anyway, and this says why.
        ASSERT_EQ(image->height, c.image_rows);
        // Compared as a plain truth value, since EXPECT_EQ would print both pixel lists on
        // failure, and the whole page has 160 * 4000 * 4 = 2,560,000 bytes.
        EXPECT_TRUE(image->pixels == page.frame(0, c.image_rows).pixels) << "every line once, in order";
    }
}

// Automatic scrolling over a terminal whose region reaches below the text, over the window's frame
// line and a desktop as dark as the terminal: the frame and the desktop stand still, are kept out
// of every join and come once at the end, and no line is lost.
TEST(ScrollWorker, RowsStandingStillUnderATerminalStayOutOfTheJoins) {
    struct Case {
        const char* name;
        std::uint32_t frame_line;  // rows of the frame line
        std::uint32_t desktop;     // rows of desktop under it
    };
    const Case cases[] = {{"a frame line of 3 px", 3, 0}, {"a frame line of 4 px and 13 of desktop", 4, 13},
                          {"a frame of 20 px", 20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinesPage page;
        // Without the margin, the blank rows at the lower end of the text look like still rows
        // too. This is the harder case for telling the two apart.
        page.margin = false;
        page.below.assign(c.frame_line, 0xB0);
        // 0x14 is a grey of 20 against the terminal's 24, so the desktop is nearly, but not
        // exactly, the colour of the blank rows above the frame line.
        page.below.insert(page.below.end(), c.desktop, 0x14);
        std::vector<std::int32_t> turns;
        const ScrollShared shared = scroll_with_the_wheel(page, turns);
        const ScrollCaptureProgress progress = *shared.progress->lock_ignoring_poison();
        EXPECT_EQ(progress.statusMessage, scroll_text::kBottomReached);
        EXPECT_TRUE(progress.reachedEnd);
        // A lower limit only: the still rows must all be found, and the test doesn't mind if rows
        // above them are counted in.
        EXPECT_GE(progress.stickyFooterPx, c.frame_line + c.desktop);
        ScrollSession session;
        session.shared = shared;
        auto image = stitch_scroll_session(session);
        ASSERT_TRUE(image.has_value()) << image.error();
        // The rows below are added once after all 4000 text rows, so the second case expects 4000
        // + 4 + 13 = 4017 rows.
        const RgbaFrame whole = page.frame(0, page.tall());
        ASSERT_EQ(image->height, whole.height);
        EXPECT_TRUE(image->pixels == whole.pixels) << "every line once, in order, then the frame and the desktop";
    }
}

// The HUD says the capture is done once the page's end is reached or a cap ended it, and takes
// that back when the user scrolls on by hand.
TEST(ScrollWorker, TheEndIsToldUntilTheUserScrollsOn) {
    const Page page;
    struct Case {
        const char* name;
        std::vector<RgbaFrame> grabs;
        bool auto_scroll;
        bool reached_end;
    };
    std::vector<RgbaFrame> five_same(5, page.at(0));
    // The fifth still frame switches the wheel off and reports the end. The frame moved by 100
    // rows then comes with the wheel off, as if the user had scrolled, and has to clear the
    // report.
    std::vector<RgbaFrame> then_on = five_same;
    then_on.push_back(page.at(100));
    const Case cases[] = {
        {"the page's end", five_same, true, true},
        {"the end, then a frame scrolled by hand", then_on, true, false},
        {"still frames without the wheel", five_same, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        for (const auto& g : c.grabs) script.grabs.push_back(g);
        EXPECT_EQ(run_worker(script, page.at(0), c.auto_scroll).progress.reachedEnd, c.reached_end);
    }
}

TEST(ScrollWorker, PointerAndWheelDecideAutomaticScrolling) {
    const Page page;
    // Left, top, right and bottom, not width and height: 260 - 100 = 160 columns and 800 - 200 =
    // 600 rows, the size of the page's frames.
    const ScreenRect rect{100, 200, 260, 800};
    struct Case {
        const char* name;
        std::optional<platform::ScreenPoint> pointer;
        bool refused;
        std::string status;
        bool auto_after;
        int turns;
    };
    // The right and lower edges lie just outside, so 259, 799 is in and 260 is out. A pointer that
    // has left stops the scrolling before any turn, hence 0 turns, while a refusal is only learned
    // by trying once. A pointer that can't be read is not held against the user.
    const Case cases[] = {
        {"inside", platform::ScreenPoint{150, 300}, false, scroll_text::merged(2, 700), true, 3},
        {"last column is inside", platform::ScreenPoint{259, 799}, false, scroll_text::merged(2, 700), true, 3},
        {"one past the right edge", platform::ScreenPoint{260, 300}, false, std::string(scroll_text::kPointerLeft), false, 0},
        {"above the top", platform::ScreenPoint{150, 199}, false, std::string(scroll_text::kPointerLeft), false, 0},
        {"unreadable pointer still scrolls", std::nullopt, false, scroll_text::merged(2, 700), true, 3},
        {"wheel refused", platform::ScreenPoint{150, 300}, true, std::string(scroll_text::kWheelRefused), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page moved by hand: the grabbing goes on either way and the frame is joined.
        Script moved;
        moved.pointer = c.pointer;
        moved.wheel_refused = c.refused;
        moved.grabs.push_back(page.at(100));
        const auto run = run_worker(moved, page.at(0), true, 16000, rect);
        EXPECT_EQ(moved.wheel_turns, c.turns);
        EXPECT_EQ(run.progress.autoScrollActive, c.auto_after);
        // Holds in every case: losing the wheel ends the automatic scrolling but not the capture.
        EXPECT_EQ(run.progress.mergedFrames, 2u);
        // The page stood still: the last word is the one about the wheel.
        Script still;
        still.pointer = c.pointer;
        still.wheel_refused = c.refused;
        still.grabs.push_back(page.at(0));
        const auto stood = run_worker(still, page.at(0), true, 16000, rect);
        // A still frame sets no message, so the reason for switching off stays readable. In the
        // cases that keep the wheel, the text from the start is left.
        EXPECT_EQ(stood.progress.statusMessage, c.auto_after ? std::string("start") : c.status);
    }
}

// Still frames count towards the end only while the wheel is on. Otherwise a user who had paused
// before switching it on would be told at once that the page had ended.
TEST(ScrollWorker, TurningTheWheelBackOnCountsTowardsTheEndAfresh) {
    const Page page;
    Script script;
    // Still frames while the wheel is off, then the wheel on and the page still for a while.
    for (int i = 0; i < 12; ++i) script.grabs.push_back(page.at(0));
    // The switch comes on during grab 6, counted from 0, so the grabs 7 to 11 are the five still
    // frames that follow it. With 7 in the second run only 8 to 11 are left, one too few.
    script.auto_on_at = 6;
    const auto run = run_worker(script, page.at(0), false);
    EXPECT_FALSE(run.shared.autoScroll->load()) << "the fifth still frame after turning it on ends it";
    EXPECT_EQ(run.progress.statusMessage, scroll_text::kBottomReached);
    EXPECT_EQ(script.wheel_turns, 5) << "five passes with the wheel on before the end is taken as found";

    Script shorter;
    for (int i = 0; i < 12; ++i) shorter.grabs.push_back(page.at(0));
    shorter.auto_on_at = 7;
    const auto resumed = run_worker(shorter, page.at(0), false);
    EXPECT_TRUE(resumed.shared.autoScroll->load()) << "four still frames with the wheel on are not the end yet";
    EXPECT_EQ(resumed.progress.statusMessage, "start");
}

TEST(ScrollWorker, TheNullInjectorsRefusalSwitchesToManualScrolling) {
    const Page page;
    // The script keeps a bare pointer to the injector, so the injector has to live until the
    // worker has returned.
    const auto injector = platform::make_null_wheel_injector();
    Script script;
    script.injector = injector.get();
    script.grabs = {page.at(0), page.at(100), page.at(100)};
    const auto run = run_worker(script, page.at(0), true, 16000, {0, 0, 160, 600});
    EXPECT_EQ(script.wheel_turns, 1) << "one refusal turns automatic scrolling off for good";
    EXPECT_FALSE(run.shared.autoScroll->load());
    EXPECT_FALSE(run.progress.autoScrollActive);
    // The last frame repeats the one just joined. It raises the count to 1 + 3 = 4 but leaves the
    // message about the join in place.
    EXPECT_EQ(run.progress.statusMessage, scroll_text::merged(2, 700)) << "grabbing and joining went on";
    EXPECT_EQ(run.progress.frameCount, 4u);
}

TEST(ScrollWorker, HeightCapEndsTheWorkerAndCapsTheImage) {
    const Page page;
    Script script;
    // The first grab would make 600 + 450 = 1050 rows, over the limit of 1000. The second is there
    // to show that it is never asked for.
    script.grabs = {page.at(450), page.at(900)};
    auto run = run_worker(script, page.at(0), true, 1000);
    EXPECT_EQ(run.progress.statusMessage, scroll_text::height_cap(1000));
    EXPECT_EQ(run.progress.outputHeight, 1000u);
    EXPECT_EQ(script.grabs.size(), 1u) << "the worker ended at the cap";
    EXPECT_TRUE(run.shared.autoScroll->load()) << "the cap leaves automatic scrolling as it was";
    EXPECT_TRUE(run.progress.reachedEnd) << "nothing more is joined after the cap";
    ScrollSession session;
    session.shared = run.shared;
    // run_worker gives the limit to the worker only and leaves the progress without it, so it is
    // set here before the session is stitched.
    session.shared.progress->lock_ignoring_poison()->maxHeightPx = 1000;
    auto image = stitch_scroll_session(session);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->height, 1000u);
    EXPECT_EQ(image->width, 160u);
}

TEST(ScrollWorker, PreviewFollowsTheLastAcceptedFrame) {
    const Page page;
    Script script;
    script.grabs = {page.at(100), page.at(200)};
    auto run = run_worker(script, page.at(0), false);
    // The lock is held to the end of the test, which is fine because the worker has already
    // returned.
    auto store = run.shared.frameStore->lock_ignoring_poison();
    EXPECT_EQ(store->size(), 1u) << "each new preview replaces the one before";
    auto preview = store->get_frame(run.progress.previewFrameId);
    ASSERT_NE(preview, nullptr);
    // 600 rows and two joins of 100 each, so the preview belongs to the last join and not to the
    // one before.
    EXPECT_EQ(preview->height, 800u);
    EXPECT_EQ(run.progress.previewFrameId.rfind("scroll_prev_", 0), 0u);
}

// A desktop of one 800 x 600 display at (1000, 0) whose grabs clamp the region to the display,
// as the screen facility does.
struct FakeDesktop {
    Page page{.width = 800, .height = 600};
    // How far the page has been scrolled. It goes up with each grab and not with the wheel, so
    // manual and automatic sessions see the same pages.
    std::uint32_t offset = 0;
    std::optional<platform::ScreenPoint> moved_to;
    std::optional<std::string> grab_error;
    // Atomic because the session grabs on a thread of its own while the test waits for the count.
    std::shared_ptr<std::atomic<int>> grabs = std::make_shared<std::atomic<int>>(0);

    // The functions keep a pointer to this object, so it must outlive the session's worker. The
    // tests stop the worker before the object goes out of scope.
    ScrollDesktop desktop() {
        ScrollDesktop d;
        d.displays = [] {
            DisplayInfo info;
            info.display_id = 7;
            // Not at 0, so a mix-up between places on the display and places on the whole desktop
            // shows.
            info.x = 1000;
            info.width_px = 800;
            info.height_px = 600;
            info.is_default = true;
            return std::vector<DisplayInfo>{info};
        };
        d.cursor = [] { return platform::ScreenPoint{1100, 100}; };
        d.grab = [this](std::optional<std::uint32_t>, const RectArea& r) -> Result<RgbaFrame> {
            // Fails before the count goes up, so only grabs that gave a picture are counted.
            if (grab_error) return fail(*grab_error);
            ++*grabs;
            // Regions are relative to the display, so only its size is needed here. A region of
            // 400 columns from 600 comes back 200 wide.
            const RectArea c = platform::clamp_region_to_display(r, 800, 600);
            RgbaFrame full = page.at(offset);
            RgbaFrame out{c.width, c.height, std::vector<std::uint8_t>(std::size_t{c.width} * c.height * 4)};
            for (std::uint32_t y = 0; y < c.height; ++y)
                std::copy_n(full.at(std::uint32_t(c.x), std::uint32_t(c.y) + y), std::size_t{c.width} * 4, out.at(0, y));
            // Raised after the picture was made: the grabs show offsets 0, 100 and 200, and 200
            // from then on.
            if (offset < 200) offset += 100;  // the page moves twice, then stands at its end
            return out;
        };
        d.move_cursor = [this](platform::ScreenPoint p) { moved_to = p; };
        d.turn_wheel = [](std::int32_t) { return ok(); };
        d.pause = [] {};
        return d;
    }
};

TEST(ScrollStart, RefusesOrBuildsTheSession) {
    struct Case {
        const char* name;
        RectArea region;
        bool auto_scroll;
        std::uint32_t max_height;
        std::optional<std::string> grab_error;
        std::string error;  // empty: started
        RectArea session_region;
        std::uint32_t cap;
        std::string status;
    };
    // 32 x 48 is the smallest region accepted, and 31 columns or 47 rows are refused. The size
    // counts after clamping: from column 790 only 10 of the 800 are left, so that region is
    // refused although 400 were asked for. A maximum height of 0 means no setting and gives 16000.
    const Case cases[] = {
        {"31 wide", {0, 0, 31, 200}, false, 0, {}, std::string(scroll_text::kRegionTooSmall)},
        {"47 high", {0, 0, 200, 47}, false, 0, {}, std::string(scroll_text::kRegionTooSmall)},
        {"32 x 48", {10, 20, 32, 48}, false, 0, {}, "", {10, 20, 32, 48}, 16000, std::string(scroll_text::kManualStarted)},
        {"cap of the settings", {0, 0, 400, 300}, true, 1200, {}, "", {0, 0, 400, 300}, 1200,
         std::string(scroll_text::kAutoStarted)},
        {"past the display's edge: clamped", {600, 100, 400, 600}, false, 0, {}, "", {600, 100, 200, 500}, 16000,
         std::string(scroll_text::kManualStarted)},
        {"clamped below the minimum", {790, 0, 400, 600}, false, 0, {}, std::string(scroll_text::kRegionTooSmall)},
        {"first grab fails", {0, 0, 400, 300}, false, 0, "no server", std::string(scroll_text::kFirstFrameFailed) + "no server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop fake;
        fake.grab_error = c.grab_error;
        auto store = frame_store();
        auto started = start_scroll_session({c.region, 7, c.auto_scroll, c.max_height}, store, fake.desktop());
        if (!c.error.empty()) {
            ASSERT_FALSE(started.has_value());
            EXPECT_EQ(started.error(), c.error);
            // A refused start leaves no frame behind in the store.
            EXPECT_EQ(store->lock_ignoring_poison()->size(), 0u);
            continue;
        }
        ASSERT_TRUE(started.has_value()) << started.error();
        const auto& p = started->progress;
        EXPECT_EQ(p.region, c.session_region);
        EXPECT_EQ(p.maxHeightPx, c.cap);
        EXPECT_EQ(p.statusMessage, c.status);
        EXPECT_EQ(p.status, "capturing");
        // Seven characters for "scroll_" and 32 for the id.
        EXPECT_EQ(p.sessionId.size(), 7u + 32u);
        EXPECT_EQ(p.sessionId.rfind("scroll_", 0), 0u);
        EXPECT_EQ(p.autoScrollActive, c.auto_scroll);
        EXPECT_EQ(p.outputWidth, c.session_region.width);
        // The pointer is moved only for automatic scrolling, where the wheel has to act on the
        // region. In a manual session it is left to the user.
        EXPECT_EQ(fake.moved_to.has_value(), c.auto_scroll);
        const ScreenRect rect = started->session->screenRect;
        // The region is moved by the display's place on the desktop, and its size is turned into
        // right and lower edges. The clamped region of 200 x 500 at 600, 100 becomes 1600, 100 to
        // 1800, 600.
        EXPECT_EQ(rect, (ScreenRect{1000 + c.session_region.x, c.session_region.y,
                                    1000 + c.session_region.x + std::int32_t(c.session_region.width),
                                    c.session_region.y + std::int32_t(c.session_region.height)}));
        if (c.auto_scroll) {
            // The middle of the region: for 400 x 300 at the display's corner that is 1200, 150.
            EXPECT_EQ(*fake.moved_to, (platform::ScreenPoint{rect.left + std::int32_t(c.session_region.width / 2),
                                                             rect.top + std::int32_t(c.session_region.height / 2)}));
        }
        // The page moved by 100 rows before the next grab: a clamped region still joins it.
        while (fake.grabs->load() < 3) std::this_thread::yield();
        stop_scroll_session_worker(*started->session);
        // The page moves 100 rows between grabs, so the region of 48 rows has nothing in common
        // from one to the next and can't be joined. The other two are 300 and 500 rows high and
        // must have at least one join.
        if (c.session_region.height > 200) {
            EXPECT_GE(started->session->progress_copy().mergedFrames, 2u);
        }
        EXPECT_EQ(store->lock_ignoring_poison()->size(), 0u) << "stopping removes the preview";
    }
}

// The panel is 360 x 340 at scale 1 and keeps 16 away from the region and the display's edges. The
// places are tried in turn: right of the region, left of it, below, above, then another display,
// and last the lower right corner of the same one.
TEST(ScrollPlacement, HudBesideTheRegion) {
    DisplayInfo d;
    d.display_id = 1;
    d.width_px = 1920;
    d.height_px = 1080;
    DisplayInfo right = d;
    right.display_id = 2;
    right.x = 1920;
    struct Case {
        const char* name;
        double scale;
        ScreenRect region;
        std::vector<DisplayInfo> displays;
        platform::ScreenPoint expected;
    };
    // Right of the region is 900 + 16 = 916, left is 1000 - 16 - 360 = 624, and above is 600 - 16
    // - 340 = 244. The lowest top that fits is 1080 - 340 - 16 = 724. On the next display the
    // distance is 32: 3840 - 360 - 32 = 3448. Scale 4 gives a width of 1440, so the left edge is
    // pulled back to 1920 - 1440 - 16 = 464.
    const Case cases[] = {
        {"right of it", 1.0, {100, 100, 900, 700}, {d}, {916, 100}},
        {"left when it hugs the right edge", 1.0, {1000, 50, 1920, 700}, {d}, {624, 50}},
        {"top clamped into the display", 1.0, {1000, 900, 1920, 1000}, {d}, {624, 724}},
        {"below when as wide as the display", 1.0, {0, 0, 1920, 500}, {d}, {16, 516}},
        {"above when below is full", 1.0, {0, 600, 1920, 1080}, {d}, {16, 244}},
        {"whole display: the next display", 1.0, {0, 0, 1920, 1080}, {d, right}, {3448, 32}},
        {"whole single display: bottom-right area", 1.0, {0, 0, 1920, 1080}, {d}, {1544, 724}},
        {"scale 2 makes it 720 x 680", 2.0, {100, 100, 1100, 700}, {d}, {1116, 100}},
        {"scale 8 counts as 4", 8.0, {0, 0, 200, 200}, {d}, {464, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayInfo shown = d;
        // Only the display the region is on gets the scale. The list of displays keeps its own
        // values.
        shown.scale_factor = c.scale;
        EXPECT_EQ(place_scroll_hud(shown, c.displays, c.region), c.expected);
    }
}

TEST(ScrollPlacement, MonitorChoiceAndWholeDisplayRegions) {
    DisplayInfo a, b;
    a.display_id = 1;
    b.display_id = 2;
    b.x = 1920;
    b.is_default = true;
    const std::vector<DisplayInfo> both{a, b};
    // The pointer is on the second display here, so this shows that a known id counts for more
    // than the pointer.
    EXPECT_EQ(pick_capture_monitor(both, 1, platform::ScreenPoint{2000, 10}).first.display_id, 1u);
    EXPECT_EQ(pick_capture_monitor(both, 9, platform::ScreenPoint{10, 10}).first.display_id, 1u) << "unknown id: pointer";
    EXPECT_EQ(pick_capture_monitor(both, std::nullopt, std::nullopt).first.display_id, 2u) << "then the primary";
    const auto fallback = pick_capture_monitor({}, 5, std::nullopt);
    EXPECT_EQ(fallback.first.name, "Primary");
    EXPECT_EQ(fallback.first.display_id, 5u);
    EXPECT_EQ(fallback.first.width_px, 1920u);
    EXPECT_TRUE(fallback.second.empty());

    struct Case {
        RectArea region;
        bool fits;
    };
    // A gap of up to 4 on each side still counts as the whole display: 4 + 1912 leaves 4 on the
    // right, while 4 + 1911 leaves 5 and fails. A region at least as large as the area fits even
    // when it starts at 5, but one column less at that place does not.
    const Case cases[] = {{{0, 0, 1920, 1080}, true},   {{4, 4, 1912, 1072}, true},  {{5, 0, 1920, 1080}, true},
                          {{5, 0, 1919, 1080}, false},  {{4, 4, 1911, 1072}, false}, {{0, 0, 800, 600}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(region_fits_area(c.region, 1920, 1080), c.fits) << c.region.x << "," << c.region.width;
    }
    // An area without width fits nothing, so a display of unknown size is never taken as covered.
    EXPECT_FALSE(region_fits_area({0, 0, 10, 10}, 0, 1080));
}

}  // namespace
}  // namespace corvane::app
