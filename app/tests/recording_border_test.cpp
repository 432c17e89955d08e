// The border as features place it: its colour by mode, its window just outside the region, and
// the state its menu reads.
#include "windows/recording_border.h"
#include "windows/border_menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::app {
namespace {

// Pause is decided before the mode, so every paused row has the same colour. Modes are matched
// exactly: "GIF" in capitals and an empty mode both get the colour of "mp4".
TEST(RecordingBorder, ColourByModeAndPause) {
    struct Case {
        const char* mode;
        bool paused;
        std::uint32_t colour;
    };
    const Case cases[] = {{"scroll", false, 0x38BDF8}, {"gif", false, 0x0EA5E9}, {"mp4", false, 0xEF4444},
                          {"", false, 0xEF4444},       {"GIF", false, 0xEF4444}, {"scroll", true, 0xF59E0B},
                          {"mp4", true, 0xF59E0B}};
    for (const auto& c : cases) {
        EXPECT_EQ(border_color_for_mode(c.mode, c.paused), c.colour) << c.mode << " paused " << c.paused;
    }
}

// The window is the region widened by a margin on all four sides, so its size grows by twice the
// margin. The fifth expected number is the band's thickness, which in every row is no more than
// the margin and so stays off the region.
TEST(RecordingBorder, WindowJustOutsideTheRegion) {
    struct Case {
        const char* name;
        std::int32_t ox, oy;
        RectArea region;
        double scale;
        BorderPlacement expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At scale 1 the margin is 5: x is 1920 + 200 - 5 = 2115 and the width 800 + 10 = 810. At 1.5
    // it is 7.5, rounded up to 8, which gives 92 and 416. A region under 16 pixels is first raised
    // to 16 from its unchanged top left corner, hence 16 + 10 = 26. In the last row the left edge
    // would pass the smallest 32-bit value; signed overflow is undefined in C++, so the sum has to
    // stop at the limit.
    const Case cases[] = {
        {"10 x 10 at scale 1", 0, 0, {100, 50, 10, 10}, 1.0, {95, 45, 26, 26, 4}},
        {"a display to the right", 1920, 0, {200, 200, 800, 600}, 1.0, {2115, 195, 810, 610, 4}},
        {"scale 1.5 rounds the margin up", 0, 0, {100, 100, 400, 300}, 1.5, {92, 92, 416, 316, 7}},
        {"scale 4: margin 20, band 16", 0, 0, {100, 100, 400, 300}, 4.0, {80, 80, 440, 340, 16}},
        {"scale 0.25 counts as 0.5", 0, 0, {100, 100, 400, 300}, 0.25, {97, 97, 406, 306, 3}},
        {"a scale that is no number counts as 1", 0, 0, {100, 100, 400, 300}, nan, {95, 95, 410, 310, 4}},
        {"a tiny region grows to 16", 0, 0, {10, 10, 4, 2}, 1.0, {5, 5, 26, 26, 4}},
        {"sums saturate", std::numeric_limits<std::int32_t>::min(), 0, {-10, 0, 100, 100}, 1.0,
         {std::numeric_limits<std::int32_t>::min(), -5, 110, 110, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recording_border_placement(c.ox, c.oy, c.region, c.scale), c.expected) << c.name;
    }
}

// The dumped text is compared whole, so a renamed, missing or reordered key fails as surely as a
// wrong value.
TEST(RecordingBorder, ChangedStateIsAnnouncedInItsOwnKeyOrder) {
    const RecordingBorderState state{true, false, "scroll", 800, 600, 4};
    EXPECT_EQ(json_write(state).dump(),
              R"({"active":true,"paused":false,"mode":"scroll","width":800,"height":600,"borderPx":4})");
}

// Each entry as "id label" ("-" for a separator, "(off)" after a greyed one), in menu order.
std::vector<std::string> menu_lines(const NativeBorderMenuState& menu) {
    std::vector<std::string> lines;
    for (const shell::MenuElement& e : border_menu_elements(menu)) {
        // Separators are dealt with before any id is cut: for an id shorter than four characters
        // size() - 4 wraps round and substr throws.
        if (e.kind == shell::MenuElement::Kind::Separator) {
            lines.push_back("-");
            continue;
        }
        // The last four characters of the id are the entry's number; whatever stands before them
        // is dropped, which keeps the expected lines short.
        lines.push_back(e.id.substr(e.id.size() - 4) + " " + e.label + (e.enabled ? "" : " (off)"));
    }
    return lines;
}

// Whole lists are compared, so an entry that should be absent fails the test just like a wrong
// label or order. Entry numbers keep their meaning across modes: 1001 finishes and 1009 cancels in
// each list.
TEST(RecordingBorder, MenuEntriesFollowWhatRuns) {
    using Lines = std::vector<std::string>;
    NativeBorderMenuState running;
    running.mode = "mp4";
    // Copied from the running state, so the rows differ only by the fields set afterwards.
    NativeBorderMenuState paused_with_mic = running;
    paused_with_mic.paused = true;
    paused_with_mic.microphone_recorded = true;
    // The mute entry 1005 depends on microphone_recorded and its label on microphone_muted, so
    // both are set here.
    NativeBorderMenuState muted = running;
    muted.microphone_recorded = true;
    muted.microphone_muted = true;
    // A scrolling capture has neither pause nor bar entry, so the mode alone decides its three
    // lines.
    NativeBorderMenuState scroll;
    scroll.mode = "scroll";
    NativeBorderMenuState gif;
    gif.mode = "gif";
    gif.bar_visible = true;
    NativeBorderMenuState gif_paused_hidden;
    gif_paused_hidden.mode = "gif";
    gif_paused_hidden.paused = true;
    // Turns on all three companions at once, so that 1006, 1007 and 1008 each show their hiding
    // label.
    NativeBorderMenuState companions = running;
    companions.bar_visible = true;
    companions.camera_bubble_visible = true;
    companions.teleprompter_visible = true;
    struct Case {
        const char* name;
        NativeBorderMenuState menu;
        Lines lines;
    };
    // The fourth row reads border_menu_state() itself and relies on nothing in the process having
    // filled it before. Its bar counts as visible, so 1006 offers to hide it, whereas the running
    // state built above leaves bar_visible at its default and offers to show it.
    const Case cases[] = {
        {"a running take without microphone has no mute entry",
         running,
         {"1001 完成并导出视频 (Ctrl+Shift+R)", "1002 暂停录制", "1003 放弃当前片段并重新录制", "-",
          "1004 添加重点打点标记 (Ctrl+Shift+M)", "1006 显示录屏悬浮控制条", "1007 开启摄像头画中画", "1008 呼出录屏隐形提词器", "-", "1009 取消并放弃本次录屏"}},
        {"a paused take resumes and greys its marker",
         paused_with_mic,
         {"1001 完成并导出视频 (Ctrl+Shift+R)", "1002 恢复录制", "1003 放弃当前片段并重新录制", "-",
          "1004 添加重点打点标记 (Ctrl+Shift+M) (off)", "1005 静音麦克风", "1006 显示录屏悬浮控制条", "1007 开启摄像头画中画", "1008 呼出录屏隐形提词器", "-", "1009 取消并放弃本次录屏"}},
        {"a muted microphone offers to listen again",
         muted,
         {"1001 完成并导出视频 (Ctrl+Shift+R)", "1002 暂停录制", "1003 放弃当前片段并重新录制", "-",
          "1004 添加重点打点标记 (Ctrl+Shift+M)", "1005 恢复麦克风收音", "1006 显示录屏悬浮控制条", "1007 开启摄像头画中画", "1008 呼出录屏隐形提词器", "-", "1009 取消并放弃本次录屏"}},
        {"a state never filled shows the screen recording's entries",
         border_menu_state(),
         {"1001 完成并导出视频 (Ctrl+Shift+R)", "1002 暂停录制", "1003 放弃当前片段并重新录制", "-",
          "1004 添加重点打点标记 (Ctrl+Shift+M)", "1006 隐藏录屏悬浮条（转后台录屏）", "1007 开启摄像头画中画", "1008 呼出录屏隐形提词器", "-", "1009 取消并放弃本次录屏"}},
        {"a scrolling capture finishes or cancels", scroll, {"1001 完成滚动长截图并复制", "-", "1009 取消滚动长截图"}},
        {"a GIF recording saves, pauses and hides its bar", gif,
         {"1001 完成并保存 GIF 动图", "1002 暂停 GIF 录制", "1006 隐藏 GIF 控制栏（后台继续录）", "-", "1009 取消本次 GIF 录制"}},
        {"a paused GIF recording with its bar hidden", gif_paused_hidden,
         {"1001 完成并保存 GIF 动图", "1002 恢复 GIF 录制", "1006 显示 GIF 控制栏", "-", "1009 取消本次 GIF 录制"}},
        {"a screen take with every companion up", companions,
         {"1001 完成并导出视频 (Ctrl+Shift+R)", "1002 暂停录制", "1003 放弃当前片段并重新录制", "-",
          "1004 添加重点打点标记 (Ctrl+Shift+M)", "1006 隐藏录屏悬浮条（转后台录屏）", "1007 关闭摄像头画中画",
          "1008 隐藏录屏隐形提词器", "-", "1009 取消并放弃本次录屏"}},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_lines(c.menu), c.lines) << c.name;
}

}  // namespace
}  // namespace corvane::app
