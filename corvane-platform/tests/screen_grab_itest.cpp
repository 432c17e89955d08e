/*
 * Grabs displays, regions and windows from a live two-monitor X server and compares the pixels
 * with a pattern computed from screen position, so a shifted, scaled or stale picture fails. The
 * fixture covers the right monitor with that pattern and waits until a grab shows it; the tests
 * then move the cursor, lay other windows on top or repaint the desktop. Regions passed to the
 * display grabs count from the display's own corner, whereas pattern windows, the cursor and
 * shows_pattern use desktop coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>

#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "x_test_client.h"

namespace corvane::platform {
namespace {

using test::eventually;
using test::shows_pattern;

// Added to a display-relative x to get the desktop x that the pattern is checked at: region column
// 100 is desktop column 2020.
constexpr std::int16_t kRightX = 1920;

// The RIGHT monitor covered by a window showing the pattern, with the cursor parked on LEFT.
class RightMonitorPattern : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the bodies can rely
    // on right and pattern being set.
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        if (std::string(std::getenv("CORVANE_TEST_MONITORS") ? std::getenv("CORVANE_TEST_MONITORS") : "") != "2")
            GTEST_SKIP() << "needs the two-monitor test world";
        auto displays = list_display_infos();
        ASSERT_TRUE(displays) << displays.error().text();
        ASSERT_EQ(displays->size(), 2u);
        right = (*displays)[1];
        ASSERT_EQ(right.x, kRightX);
        ASSERT_TRUE(set_cursor_position(100, 100));
        pattern = client.pattern_window(kRightX, 0, 1920, 1080);
        client.map(pattern);
        // Mapping a window only asks the server to show it, so this polls until a grab really
        // holds the pattern. Without the wait the first comparison could see the bare desktop.
        ASSERT_TRUE(eventually([&] {
            auto f = capture_display_rgba(right.display_id, {0, 0, 1920, 1080});
            return f && shows_pattern(*f, kRightX, 0);
        })) << "the pattern never reached the screen";
    }
    // A member, so that the connection stays open for the whole test: the X server destroys a
    // client's windows when it disconnects.
    test::XTestClient client;
    DisplayInfo right;
    xcb_window_t pattern = 0;
};

TEST_F(RightMonitorPattern, DisplaysAreTheTwoMonitors) {
    auto displays = list_display_infos();
    ASSERT_TRUE(displays);
    EXPECT_EQ((*displays)[0].name, "主屏幕 · LEFT (1920×1080)");
    EXPECT_TRUE((*displays)[0].is_default);
    EXPECT_EQ((*displays)[1].name, "显示器 #2 · RIGHT (1920×1080)");
    // Column 1920 is the first one of RIGHT, as LEFT covers 0 to 1919.
    EXPECT_EQ(display_at_point(*displays, ScreenPoint{1920, 5}), right.display_id);
    EXPECT_EQ(cursor_position(), (ScreenPoint{100, 100}));
}

TEST_F(RightMonitorPattern, DisplayAndRegionGrabsEqualThePattern) {
    auto whole = find_active_display(right.display_id);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->display.name, "RIGHT");
    EXPECT_EQ(whole->frame.width, 1920u);
    EXPECT_EQ(whole->frame.height, 1080u);
    std::string difference;
    EXPECT_TRUE(shows_pattern(whole->frame, kRightX, 0, &difference)) << difference;

    // Regions are clamped to the display. From 1800, a width of 500 is cut to 1920 - 1800 = 120,
    // and from 1000 the height to 80. A start of 5000 moves to the last column, 1919, and the zero
    // width becomes 1.
    struct Case {
        RectArea region;
        RectArea want;
    } cases[] = {
        {{100, 50, 301, 203}, {100, 50, 301, 203}},
        {{1800, 1000, 500, 500}, {1800, 1000, 120, 80}},
        {{5000, 7, 0, 9}, {1919, 7, 1, 9}},
    };
    for (const Case& c : cases) {
        auto crop = capture_display_rgba(right.display_id, c.region);
        ASSERT_TRUE(crop) << crop.error().text();
        EXPECT_EQ(crop->width, c.want.width);
        EXPECT_EQ(crop->height, c.want.height);
        EXPECT_TRUE(shows_pattern(*crop, kRightX + c.want.x, c.want.y, &difference)) << difference;
    }
}

// A grab larger than the shared segment comes through it in bands of rows, each in its place: the
// segment an idle program keeps after a grab of the whole desktop is no larger than a 1080p frame.
TEST_F(RightMonitorPattern, AWholeDesktopGrabComesInBandsThroughASmallSegment) {
    // Size of the largest System V shared memory mapping in this process, taken as end minus start
    // of the address range in its maps line; 0 when there is none.
    const auto segment_bytes = [] {
        std::ifstream maps("/proc/self/maps");
        std::size_t largest = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find("/SYSV") == std::string::npos) continue;
            const std::size_t dash = line.find('-'), end = line.find(' ');
            largest = std::max<std::size_t>(largest, std::stoull(line.substr(dash + 1, end - dash - 1), nullptr, 16) -
                                                          std::stoull(line.substr(0, dash), nullptr, 16));
        }
        return largest;
    };
    const RectArea desktop{0, 0, 3840, 1080};
    auto whole = screen_source().grab_area(desktop, CursorInGrab::Leave);
    ASSERT_TRUE(whole) << whole.error();
    // Only the right monitor carries the pattern. A band written to the wrong rows would show up
    // here as a difference.
    auto right_half = crop_frame(*whole, {kRightX, 0, 1920, 1080});
    ASSERT_TRUE(right_half);
    std::string difference;
    EXPECT_TRUE(shows_pattern(*right_half, kRightX, 0, &difference)) << difference;
    const std::size_t kept = segment_bytes();
    if (kept == 0) GTEST_SKIP() << "the X server grabs without shared memory";
    // At 4 bytes a pixel a 1920 x 1080 frame is 8,294,400 bytes and fits in 8 MiB (8,388,608); the
    // whole desktop would need 16,588,800.
    EXPECT_LE(kept, std::size_t(8) << 20) << "the segment grew to the whole desktop";
}

// The bands of such a grab are one moment of the screen: a client that repaints the whole desktop
// in one colour and then the other as fast as the server lets it (a playing video) never shows two
// colours in one grab.
TEST_F(RightMonitorPattern, AGrabInBandsIsOneMomentOfTheScreen) {
    // A connection of its own for the painting thread, apart from the fixture's client.
    test::XTestClient painter;
    const xcb_window_t cover = painter.pattern_window(0, 0, 3840, 1080, 0x000000u);
    painter.map(cover);
    xcb_gcontext_t gc = xcb_generate_id(painter.conn());
    xcb_create_gc(painter.conn(), gc, cover, 0, nullptr);
    std::atomic<bool> stop{false};
    std::thread painting([&] {
        const xcb_rectangle_t all{0, 0, 3840, 1080};
        // The XOR flips the colour between white and black on every pass.
        for (std::uint32_t colour = 0xffffff; !stop.load(); colour ^= 0xffffff) {
            xcb_change_gc(painter.conn(), gc, XCB_GC_FOREGROUND, &colour);
            xcb_poly_fill_rectangle(painter.conn(), cover, gc, 1, &all);
            // Waiting for a reply holds the loop to the server's pace: the fill before it has been
            // processed by then, so requests do not pile up.
            std::free(xcb_get_input_focus_reply(painter.conn(), xcb_get_input_focus(painter.conn()), nullptr));
        }
    });
    int torn = 0, grabs = 0;
    for (; grabs < 40; ++grabs) {
        auto whole = screen_source().grab_area({0, 0, 3840, 1080}, CursorInGrab::Leave);
        // Leaves the loop instead of asserting, because returning while the thread is still
        // joinable would terminate the program. The count then stays under 40 and fails after the
        // join.
        if (!whole) break;
        const std::uint8_t* top = whole->at(100, 0);
        const std::uint8_t* bottom = whole->at(100, 1079);
        // Every fill is a single colour, so one channel of the first and last rows is enough to
        // tell two paints apart.
        torn += top[0] != bottom[0];
    }
    stop.store(true);
    painting.join();
    EXPECT_EQ(grabs, 40);
    EXPECT_EQ(torn, 0) << "grabs with the top and the bottom from different moments";
}

TEST_F(RightMonitorPattern, CursorOnlyWhenAsked) {
    ASSERT_TRUE(set_cursor_position(kRightX + 500, 400));
    auto under_cursor = find_active_display(std::nullopt);
    ASSERT_TRUE(under_cursor);
    EXPECT_EQ(under_cursor->display.display_id, right.display_id) << "the display under the cursor";

    // The cursor stands at 500, 400 on this display, the middle of this 80 x 80 region.
    const RectArea around{460, 360, 80, 80};
    auto without = capture_display_rgba(right.display_id, around, CursorInGrab::Leave);
    auto with = capture_display_rgba(right.display_id, around, CursorInGrab::Draw);
    ASSERT_TRUE(without && with);
    EXPECT_TRUE(shows_pattern(*without, kRightX + 460, 360));
    EXPECT_FALSE(shows_pattern(*with, kRightX + 460, 360)) << "the cursor image was not drawn in";
    // Far from the cursor, the drawn grab is the pattern too.
    auto far = capture_display_rgba(right.display_id, {1500, 900, 50, 50}, CursorInGrab::Draw);
    ASSERT_TRUE(far);
    EXPECT_TRUE(shows_pattern(*far, kRightX + 1500, 900));
}

TEST_F(RightMonitorPattern, ExcludedWindowIsLeftOutOfGrabs) {
    // An opaque red window of ours lies over the pattern and stays visible.
    xcb_window_t bar = client.pattern_window(kRightX + 200, 100, 400, 300, 0xFF0000u);
    client.map(bar);
    // Waits until the red is on screen at 250, 150, which lies inside the bar. Otherwise the
    // exclusion check could pass merely because the bar had not been drawn yet.
    ASSERT_TRUE(eventually([&] {
        auto f = capture_display_rgba(right.display_id, {250, 150, 1, 1});
        return f && f->pixels[0] == 255 && f->pixels[1] == 0;
    }));
    register_excluded_window(bar);
    auto grab = capture_display_rgba(right.display_id, {150, 50, 600, 500});
    // Comes before the assertion, so that a failed grab does not leave the window registered for
    // later tests in this process.
    unregister_excluded_window(bar);
    ASSERT_TRUE(grab) << grab.error().text();
    std::string difference;
    EXPECT_TRUE(shows_pattern(*grab, kRightX + 150, 50, &difference)) << difference;

    auto plain = capture_display_rgba(right.display_id, {150, 50, 600, 500});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(shows_pattern(*plain, kRightX + 150, 50)) << "unregistered, the window shows again";

    // The window's own picture, without the window that covers it.
    auto window = capture_window_rgba(pattern);
    ASSERT_TRUE(window) << window.error().text();
    EXPECT_EQ(window->width, 1920u);
    EXPECT_TRUE(shows_pattern(*window, kRightX, 0, &difference)) << difference;
}

TEST_F(RightMonitorPattern, WindowGrabNamesAMissingWindowAndOneWithoutAPicture) {
    auto missing = capture_window_rgba(4242);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "screen capture error: window id 4242 not found");

    xcb_window_t unmapped = client.pattern_window(kRightX + 10, 10, 50, 40, 0x00FF00u);
    // The window has to exist on the server before the grab looks for it, or the error would be
    // the one for a missing id.
    client.sync();
    auto hidden = capture_window_rgba(unmapped);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().text(), "screen capture error: Capture window failed");
}

}  // namespace
}  // namespace corvane::platform
