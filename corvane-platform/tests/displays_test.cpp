/*
 * Exercises the display list, the choice of a display, region grabs and cursor moves against a
 * simulated desktop. Each test fills the fields of FakeScreen, calls the function under test with
 * it, and then looks at the result and at the recorded grabs. Since the fake's pixels carry
 * desktop coordinates, origin_of can tell from a returned frame where its first pixel was copied
 * from, which exposes a wrong offset or crop.
 */
#include <gtest/gtest.h>

#include "corvane/platform/screen_grab.h"

namespace corvane::platform {
namespace {

// A desktop whose pixel at (x, y) encodes its own coordinates, so a grab shows where it came from.
class FakeScreen final : public ScreenSource {
public:
    Result<std::vector<RawDisplay>> displays;
    std::optional<ScreenPoint> cursor;
    // Makes the first grab fail and lets later ones succeed, so a test can follow the fallback to
    // its end.
    bool area_grabs_fail = false;
    std::vector<RectArea> grabs;

    Result<std::vector<RawDisplay>> enumerate_displays() override { return displays; }
    Result<RgbaFrame> grab_area(const RectArea& area, CursorInGrab) override {
        // Recorded before the failure check, so a refused grab is counted too; the check for size
        // 1 relies on that.
        grabs.push_back(area);
        if (area_grabs_fail && grabs.size() == 1) return fail("copy refused");
        RgbaFrame f;
        f.width = area.width;
        f.height = area.height;
        f.pixels.resize(std::size_t(area.width) * area.height * 4);
        for (std::uint32_t y = 0; y < area.height; ++y)
            for (std::uint32_t x = 0; x < area.width; ++x) {
                std::uint8_t* p = f.at(x, y);
                // The low byte of x goes to red and the high byte to green, y likewise to blue and
                // alpha. For x = 1920 (0x0780) that is 128 and 7.
                p[0] = std::uint8_t(area.x + std::int32_t(x));
                p[1] = std::uint8_t((area.x + std::int32_t(x)) >> 8);
                p[2] = std::uint8_t(area.y + std::int32_t(y));
                p[3] = std::uint8_t((area.y + std::int32_t(y)) >> 8);
            }
        return f;
    }
    std::optional<ScreenPoint> cursor_position() override { return cursor; }
    Status move_cursor(ScreenPoint) override { return fail("not allowed"); }
};

// The top edge is 0, the height 1080 and the scale 1.0. An empty `primary` stands for a source
// that doesn't say which display is the primary one.
RawDisplay full(std::uint32_t id, const char* name, std::int32_t x, std::uint32_t w, std::optional<bool> primary) {
    return RawDisplay{id, name, 1.0, x, 0, w, 1080, primary};
}

// Reverses the encoding of grab_area: 128 | (7 << 8) is 1920. The bytes are read as unsigned, so
// this works for coordinates from 0 to 65535; -1 would come back as 65535.
ScreenPoint origin_of(const RgbaFrame& f) {
    const std::uint8_t* p = f.at(0, 0);
    return {p[0] | (p[1] << 8), p[2] | (p[3] << 8)};
}

TEST(DisplayList, LabelsAndFallbacks) {
    FakeScreen screen;
    // Without a name or size of its own, this display gets "Display 2" and 1920×1080. The 2 is its
    // place in the list, not its id 7, and the scale 0.25 is raised to 0.5.
    RawDisplay unreadable;
    unreadable.id = 7;
    unreadable.scale_factor = 0.25;
    screen.displays = std::vector<RawDisplay>{full(3, "LEFT", 0, 2560, true), unreadable};
    auto list = list_display_infos(screen);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "主屏幕 · LEFT (2560×1080)");
    EXPECT_TRUE((*list)[0].is_default);
    const DisplayInfo& second = (*list)[1];
    EXPECT_EQ(second.name, "显示器 #2 · Display 2 (1920×1080)");
    EXPECT_EQ(second.scale_factor, 0.5);
    EXPECT_EQ(second.x, 0);
    EXPECT_FALSE(second.is_default);
    // Compared as text, so the names and the order of the JSON keys are fixed as well as the
    // values.
    const std::string expected = R"j({"displayId":7,"name":"显示器 #2 · Display 2 (1920×1080)","x":0,"y":0,"widthPx":1920,"heightPx":1080,"scaleFactor":0.5,"isDefault":false})j";
    EXPECT_EQ(json_write(second).dump(), expected);
}

TEST(DisplayList, WithoutPrimaryFlagsTheFirstIsPrimary) {
    FakeScreen screen;
    // Neither display says whether it is primary, so the first one takes the primary label.
    screen.displays = std::vector<RawDisplay>{full(1, "A", 0, 1920, std::nullopt), full(2, "B", 1920, 1920, std::nullopt)};
    auto list = list_display_infos(screen);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].name, "主屏幕 · A (1920×1080)");
    EXPECT_EQ((*list)[1].name, "显示器 #2 · B (1920×1080)");
    EXPECT_EQ((*list)[0].scale_factor, 1.0);
}

TEST(DisplayList, EnumerationFailureIsAScreenCaptureError) {
    FakeScreen screen;
    screen.displays = fail("RandR gone");
    auto list = list_display_infos(screen);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "screen capture error: RandR gone");
}

TEST(DisplayAtPoint, Table) {
    auto d = [](std::uint32_t id, std::int32_t x, std::uint32_t w, bool primary) {
        DisplayInfo info;
        info.display_id = id, info.x = x, info.width_px = w, info.height_px = 1080, info.is_default = primary;
        return info;
    };
    // The primary display is second in the list, so an answer by fallback (2) can be told from
    // simply taking the first entry (1).
    const std::vector<DisplayInfo> two = {d(1, 0, 1920, false), d(2, 1920, 1920, true)};
    // With no primary display, a point outside both falls back to the first entry, id 5.
    const std::vector<DisplayInfo> no_primary = {d(5, 0, 100, false), d(6, 100, 100, false)};
    // The right edge would be 2147483000 + 4000000000 = 6147483000. Held at 2147483647 it still
    // lies just beyond the tested x of 2147483646.
    const std::vector<DisplayInfo> huge = {d(9, 2147483000, 4000000000u, false)};
    struct Case {
        const std::vector<DisplayInfo>* list;
        std::optional<ScreenPoint> point;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {&two, ScreenPoint{10, 10}, 1u},
        {&two, ScreenPoint{1919, 1079}, 1u},
        {&two, ScreenPoint{1920, 0}, 2u},  // the right edge belongs to the next display
        {&two, ScreenPoint{-5, 0}, 2u},    // outside every display: the primary one
        {&two, ScreenPoint{0, 1080}, 2u},
        {&two, std::nullopt, 2u},
        {&no_primary, ScreenPoint{500, 500}, 5u},
        {&huge, ScreenPoint{2147483646, 5}, 9u},  // sums stop at i32::MAX instead of wrapping
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_at_point(*c.list, c.point), c.want) << (c.point ? c.point->x : -1);
    // An empty list has nothing to fall back to, so there is no id at all.
    EXPECT_EQ(display_at_point({}, ScreenPoint{0, 0}), std::nullopt);
}

TEST(ActiveDisplay, ChoosesByIdCursorOrFirst) {
    FakeScreen screen;
    screen.displays = std::vector<RawDisplay>{full(1, "LEFT", 0, 1920, std::nullopt), full(2, "RIGHT", 1920, 1920, std::nullopt)};
    // x = 2500 lies between 1920 and 3839, on the second display.
    screen.cursor = ScreenPoint{2500, 300};
    auto under_cursor = find_active_display(std::nullopt, CursorInGrab::Leave, screen);
    ASSERT_TRUE(under_cursor);
    EXPECT_EQ(under_cursor->display.display_id, 2u);
    // The bare name from the source, without the label and size that list_display_infos adds.
    EXPECT_EQ(under_cursor->display.name, "RIGHT");
    EXPECT_FALSE(under_cursor->display.is_default);
    EXPECT_EQ(origin_of(under_cursor->frame), (ScreenPoint{1920, 0}));
    EXPECT_EQ(under_cursor->frame.width, 1920u);

    // The cursor is still over RIGHT, yet an unknown id leads to the first display and not to the
    // one under the cursor.
    auto unknown_id = find_active_display(99u, CursorInGrab::Leave, screen);
    ASSERT_TRUE(unknown_id);
    EXPECT_EQ(unknown_id->display.display_id, 1u);
    EXPECT_TRUE(unknown_id->display.is_default);

    // Here enumeration succeeds with an empty list, which is an error of its own for a grab.
    screen.displays = std::vector<RawDisplay>{};
    auto none = find_active_display(std::nullopt, CursorInGrab::Leave, screen);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "screen capture error: no active display detected");
}

TEST(RegionGrab, ClampsIntoTheDisplay) {
    // The start is moved into the display first, then the size is cut to what remains, with at
    // least one pixel: from x = 1900 a width of 500 becomes 20. A negative start moves to 0
    // without shortening the width, so -30 with width 100 still gives 100 columns.
    struct Case {
        RectArea region;
        RectArea want;  // relative to the display
    } cases[] = {
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{10, 20, 0, 0}, {10, 20, 1, 1}},             // width 0: one column
        {{5000, 10, 50, 5}, {1919, 10, 1, 5}},        // beyond the right edge: the last column
        {{-30, -4, 100, 10}, {0, 0, 100, 10}},
        {{1900, 1070, 500, 500}, {1900, 1070, 20, 10}},
    };
    for (const Case& c : cases) {
        FakeScreen screen;
        screen.displays = std::vector<RawDisplay>{full(1, "LEFT", 0, 1920, true), full(2, "RIGHT", 1920, 1920, false)};
        // The second display is grabbed because its offset of 1920 must be added to the region; on
        // the first one a forgotten offset would go unnoticed.
        auto frame = capture_display_rgba(2u, c.region, CursorInGrab::Leave, screen);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, c.want.width);
        EXPECT_EQ(frame->height, c.want.height);
        EXPECT_EQ(origin_of(*frame), (ScreenPoint{1920 + c.want.x, c.want.y}));
        ASSERT_EQ(screen.grabs.size(), 1u) << "only the region is copied";
    }
}

TEST(RegionGrab, FailedCopyFallsBackToCroppedWholeDisplay) {
    FakeScreen screen;
    screen.area_grabs_fail = true;
    screen.displays = std::vector<RawDisplay>{full(1, "LEFT", 0, 1920, true), full(2, "RIGHT", 1920, 1920, false)};
    auto frame = capture_display_rgba(2u, {100, 50, 64, 32}, CursorInGrab::Leave, screen);
    ASSERT_TRUE(frame);
    ASSERT_EQ(screen.grabs.size(), 2u);
    // The second attempt copies all of display 2. The crop then starts at 1920 + 100 = 2020 and
    // 50, the same place the direct grab would have used.
    EXPECT_EQ(screen.grabs[1], (RectArea{1920, 0, 1920, 1080}));
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(origin_of(*frame), (ScreenPoint{2020, 50}));

    FakeScreen broken;
    broken.displays = fail("no server");
    auto error = capture_display_rgba(std::nullopt, {0, 0, 10, 10}, CursorInGrab::Leave, broken);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().text(), "screen capture error: no server");
}

TEST(Cursor, RefusedMoveIsAnInputAutomationError) {
    FakeScreen screen;
    // The requested coordinates appear in the message as given, the negative one included,
    // followed by the source's own reason.
    auto moved = set_cursor_position(-3, 40, screen);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "input automation error: SetCursorPos(-3, 40) failed: not allowed");
}

TEST(NullBackend, AnswersUnsupported) {
    auto null = make_null_screen_source();
    auto list = list_display_infos(*null);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind, PlatformErrorKind::ScreenCapture);
    EXPECT_FALSE(null->cursor_position());
}

}  // namespace
}  // namespace corvane::platform
