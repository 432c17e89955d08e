// Hiding our windows before a grab under a compositing manager (picom, started by the test): the
// screen shows what the compositor drew last, so the grab must wait for its repaint without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <fstream>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kMonitorW = 1920, kMonitorH = 1080;

// Neighbouring pixels differ, so that any pixel of a window over it shows.
std::uint32_t desktop_pattern(int x, int y) {
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// Pixels of `f` (the left monitor from its top-left corner) inside `area` that are not the pattern.
int foreign_pixels(const RgbaFrame& f, const XGeometry& area) {
    int foreign = 0;
    for (int y = std::max(0, area.y); y < std::min(int(f.height), area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(int(f.width), area.x + area.width); ++x) {
            const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
            if (((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]) != desktop_pattern(x, y)) ++foreign;
        }
    return foreign;
}

constexpr const char* click_region_capture = R"JS(
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("立即区域截图"));
    if (!button) return false;
    button.click();
    return true;
)JS";

class CaptureUnderCompositor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        if (run_command("command -v picom").empty()) GTEST_SKIP() << "picom is not installed";
        input = std::make_unique<X11InputLock>();
        // The pointer on the left monitor, beside the main window: the capture takes that monitor.
        run_command("xdotool mousemove 100 60");
        painter = std::make_unique<DesktopPattern>();
        painter->show(desktop_pattern, 0, 0, kMonitorW, kMonitorH);
        compositor = std::make_unique<Child>(std::vector<std::string>{
            "sh", "-c", "exec picom --backend xrender --no-fading-openclose 2>/dev/null"});
        ASSERT_TRUE(Program::wait_until(compositor_owns_screen, 10000)) << "picom did not take the screen";

        const Json settings = {{"autoCopyAfterCapture", false}, {"enableSmartSnap", false},
                               {"playShutterSound", false},     {"hdrToneMappingEnabled", false}};
        program = std::make_unique<Program>(
            ProgramOptions{.consent = true, .settings = settings});
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(program->wait_for_page("overlay"));
    }

    void TearDown() override {
        if (compositor) ::kill(compositor->pid(), SIGCONT);
        program.reset();
        compositor.reset();
    }

    // The window's place once an independent grab of the left monitor sees it over the pattern;
    // empty (with the reason) when it is elsewhere or never shows.
    XGeometry shown_on_left(const std::string& label) {
        // A window opened for the first time counts as shown at once but maps once its page has
        // built its view.
        const auto xid = [&] { return program->window(label).value("xid", std::uint64_t(0)); };
        EXPECT_TRUE(Program::wait_until([&] { return xid() != 0 && x_window_mapped(xid()); }, 10000)) << label << " never mapped";
        const XGeometry g = x_geometry(xid());
        const bool on_left = g.width > 0 && g.x + g.width < kMonitorW;
        EXPECT_TRUE(on_left) << label << " is expected on the left monitor";
        const bool seen = on_left && Program::wait_until([&] {
            auto f = platform::capture_display_rgba(std::nullopt, {0, 0, kMonitorW, kMonitorH});
            return f && foreign_pixels(*f, g) > g.width * g.height / 2;
        }, 10000);
        EXPECT_TRUE(seen) << label << " never showed";
        return seen ? g : XGeometry{};
    }

    // Once the overlay shows its frame, Enter copies the whole monitor as grabbed; that image, or an
    // empty one (with the reason).
    RgbaFrame whole_monitor_from_overlay() {
        const bool shown = Program::wait_until([&] { return program->window_visible("overlay"); }, 15000) &&
                           Program::wait_until([&] {
                               return program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true);
                           }, 15000);
        EXPECT_TRUE(shown) << "the overlay never showed its frame";
        if (!shown) return {};
        put_clipboard_text("nothing");
        run_command("xdotool key Return");
        RgbaFrame frame;
        const bool copied = Program::wait_until([&] {
            frame = clipboard_png();
            return frame.width == std::uint32_t(kMonitorW) && frame.height == std::uint32_t(kMonitorH);
        }, 10000);
        EXPECT_TRUE(copied) << "no whole-monitor image on the clipboard";
        return copied ? std::move(frame) : RgbaFrame{};
    }

    RgbaFrame clipboard_png() { return read_clipboard_png(program->dir() / "clipboard.png"); }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
    std::unique_ptr<Child> compositor;
    std::unique_ptr<Program> program;
};

TEST_F(CaptureUnderCompositor, TheMainWindowsButtonGivesAFrameWithoutTheMainWindow) {
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("main"); }));
    // The main window is on the screen: an independent grab sees it over the pattern.
    const XGeometry main = shown_on_left("main");
    ASSERT_GT(main.width, 0);

    // A compositor that is busy for a while after the hide, as a loaded desktop's is: the screen
    // keeps its last picture, with the main window, until it draws again.
    ASSERT_EQ(::kill(compositor->pid(), SIGSTOP), 0);
    const Json clicked = program->eval("main", click_region_capture);
    std::this_thread::sleep_for(150ms);
    ::kill(compositor->pid(), SIGCONT);
    ASSERT_EQ(clicked, true) << "no button 立即区域截图 in the main window";

    const RgbaFrame frame = whole_monitor_from_overlay();
    ASSERT_EQ(frame.width, std::uint32_t(kMonitorW));
    screenshot("capture-under-compositor");
    EXPECT_EQ(foreign_pixels(frame, main), 0) << "the frame shows the main window at " << main.x << "," << main.y << " "
                                              << main.width << "x" << main.height;
    EXPECT_EQ(foreign_pixels(frame, XGeometry{0, 0, kMonitorW, kMonitorH, true}), 0);
}

// "重截入 B" grabs the last region again with the compare window out of it, also while the
// compositor still shows the window a while after its hide.
TEST_F(CaptureUnderCompositor, TheComparesRecaptureOfBLeavesTheCompareWindowOut) {
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("main"); }));
    // The whole left monitor becomes the last region.
    ASSERT_EQ(program->eval("main", click_region_capture), true) << "no button 立即区域截图 in the main window";
    ASSERT_EQ(whole_monitor_from_overlay().width, std::uint32_t(kMonitorW));
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));

    RgbaFrame image{200, 200, std::vector<std::uint8_t>(200 * 200 * 4, 255)};
    const fs::path a = program->dir() / "a.png";
    auto png = platform::encode_png_fast(image);
    ASSERT_TRUE(png);
    std::ofstream(a, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    const std::string files = "{leftSourceKind: 'file', leftSourceId: " + Json(a.string()).dump() +
                              ", rightSourceKind: 'file', rightSourceId: " + Json(a.string()).dump() + "}";
    ASSERT_TRUE(program->eval("main", invoke_script("open_split_compare", files)).contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    const auto xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    run_command("xdotool windowmove --sync " + std::to_string(xid) + " 200 100");
    const XGeometry compare = shown_on_left("split-compare");
    ASSERT_GT(compare.width, 0);

    put_clipboard_text("nothing");
    // The page is asked before the compositor stops: a page's answer can wait for the compositor's
    // next frame. The click comes 200 ms later, while the compositor is stopped and still shows
    // the window the repeat hides.
    // The bridge comes before the page has rendered its buttons: asked again until the button is there.
    Json clicked;
    Program::wait_until([&] {
        clicked = program->eval("split-compare", R"JS(
            const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "重截入 B");
            if (!b) return false;
            setTimeout(() => b.click(), 200);
            return true;)JS");
        return clicked == Json(true);
    }, 10000);
    ASSERT_EQ(clicked, true) << "no button 重截入 B";
    ASSERT_EQ(::kill(compositor->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(350ms);
    ::kill(compositor->pid(), SIGCONT);
    ASSERT_TRUE(Program::wait_until([&] {
        const Json right = program->eval("main", invoke_script("get_split_compare_session", "{}"))["ok"].value("right", Json());
        return right.is_object() && right["sourceKind"] == "clipboard" && right["width"] == kMonitorW;
    }, 15000)) << "B was not grabbed again";
    RgbaFrame frame;
    ASSERT_TRUE(Program::wait_until([&] { return (frame = clipboard_png()).width == std::uint32_t(kMonitorW); }, 10000));
    EXPECT_EQ(foreign_pixels(frame, compare), 0) << "the new grab shows the compare window at " << compare.x << ","
                                                 << compare.y;
    // Back for the user once the grab is done.
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 10000));
}

}  // namespace
// The teleprompter stays on the screen for the presenter, but none of it reaches a capture.
TEST_F(CaptureUnderCompositor, TheTeleprompterIsOnTheScreenButNotInTheFrame) {
    const Json opened = program->eval("main", invoke_script("open_teleprompter_with_text", "{text: '第一段：开场白'}"));
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("teleprompter"); }, 10000));
    const XGeometry prompter = shown_on_left("teleprompter");
    ASSERT_GT(prompter.width, 0);

    ASSERT_EQ(program->eval("main", click_region_capture), true) << "no button 立即区域截图 in the main window";
    const RgbaFrame frame = whole_monitor_from_overlay();
    ASSERT_EQ(frame.width, std::uint32_t(kMonitorW));
    EXPECT_EQ(foreign_pixels(frame, prompter), 0) << "the frame shows the teleprompter at " << prompter.x << ","
                                                  << prompter.y;
    // Still there for the presenter once the overlay is gone.
    EXPECT_TRUE(program->window_visible("teleprompter"));
}

}  // namespace corvane::e2e
