// The program as the desktop starts it at login: the command of the autostart entry the program
// itself writes ("--minimized"), with the environment a user's session has and nothing else (no
// test hook, no test variable), and the settings and consent an earlier run left in ~/.config.
// It is driven only by keys and clicks (XTEST), xclip and files, and judged only by the X window
// tree, the screen's pixels, files and the clipboard. Once on the plain X server, once under picom.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/keysym.h>

#include <fstream>
#include <set>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"
#include "login_session.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRightX = 1920;
constexpr int kMonitorW = 1920, kMonitorH = 1080;
constexpr int kScreenW = 2 * kMonitorW;

// The screenshot with Chinese and English lines, on RIGHT inside a white margin.
constexpr int kShotX = kRightX + 300, kShotY = 180, kShotMargin = 40;

const RgbaFrame& shot() {
    static const RgbaFrame frame = [] {
        auto f = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png");
        return f ? std::move(*f) : RgbaFrame{};
    }();
    return frame;
}

std::string shot_text() {
    std::ifstream in(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.json");
    const Json doc = Json::parse(in);
    std::string text;
    for (const auto& line : doc["lines"]) text += (text.empty() ? "" : "\n") + line["text"].get<std::string>();
    return text;
}

// The desktop: neighbouring pixels differ (so any window over it shows), with the screenshot on RIGHT.
std::uint32_t desktop(int x, int y) {
    const RgbaFrame& f = shot();
    const int fx = x - kShotX, fy = y - kShotY;
    if (fx >= 0 && fy >= 0 && fx < int(f.width) && fy < int(f.height)) {
        const std::uint8_t* p = f.at(std::uint32_t(fx), std::uint32_t(fy));
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
    if (fx >= -kShotMargin && fy >= -kShotMargin && fx < int(f.width) + kShotMargin && fy < int(f.height) + kShotMargin)
        return 0xFFFFFF;
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

std::uint32_t rgb_at(const RgbaFrame& f, int x, int y) {
    const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// What a window's rectangle shows: how much of it is not the desktop, and in how many colours.
struct Shown {
    double foreign = 0;  // share of the pixels that differ from the desktop there
    std::size_t colours = 0;
    // A page with text on it: over the desktop, and more than a flat strip of one or two colours.
    bool painted() const { return foreign > 0.6 && colours >= 8; }
};

Shown shown_in(const RgbaFrame& f, const XGeometry& g) {
    Shown s;
    if (f.width == 0) return s;
    std::set<std::uint32_t> colours;
    long foreign = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const std::uint32_t c = rgb_at(f, x, y);
            if (c != desktop(g.x + x, g.y + y)) ++foreign;
            if (colours.size() < 256) colours.insert(c);
        }
    s.foreign = double(foreign) / (double(g.width) * g.height);
    s.colours = colours.size();
    return s;
}

std::string describe(const XGeometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y) +
           (g.viewable ? " viewable" : " not viewable");
}

bool on_monitor(const XGeometry& g, int monitor_x) {
    return g.viewable && g.x >= monitor_x && g.x + g.width <= monitor_x + kMonitorW && g.y >= 0 && g.y + g.height <= kMonitorH;
}

// The X windows whose title matches, mapped or not (xdotool reads _NET_WM_NAME as the user's tools do).
std::vector<std::uint64_t> windows_titled(const std::string& pattern) {
    std::vector<std::uint64_t> ids;
    std::istringstream lines(run_command("xdotool search --name '" + pattern + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(std::stoull(line));
    return ids;
}

// The place of a viewable window of that title once there is one; not viewable when none maps in time.
XGeometry mapped_window(const std::string& pattern, int timeout_ms = 15000) {
    XGeometry found;
    Program::wait_until([&] {
        for (auto id : windows_titled(pattern))
            if (const XGeometry g = x_geometry(id); g.viewable && g.width > 1) return (found = g), true;
        return false;
    }, timeout_ms);
    return found;
}

std::string window_states(const std::string& pattern) {
    std::string out;
    for (auto id : windows_titled(pattern)) out += "\n  " + std::to_string(id) + ": " + describe(x_geometry(id));
    return out.empty() ? " none" : out;
}

// The rectangle once it shows a painted page, or the last look at it.
Shown await_painted(const XGeometry& g, int timeout_ms = 10000) {
    Shown s;
    Program::wait_until([&] { return (s = shown_in(screen_pixels(g), g)).painted(); }, timeout_ms);
    return s;
}

std::string describe(const Shown& s) {
    return std::to_string(int(s.foreign * 100)) + "% over the desktop, " + std::to_string(s.colours) + " colours";
}

// Drags with the left button in steps, as a hand would.
void drag(int x0, int y0, int x1, int y1) {
    std::string cmd = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " sleep 0.1 mousedown 1";
    for (int i = 1; i <= 8; ++i)
        cmd += " sleep 0.03 mousemove " + std::to_string(x0 + (x1 - x0) * i / 8) + " " + std::to_string(y0 + (y1 - y0) * i / 8);
    run_command(cmd + " sleep 0.1 mouseup 1");
}

// Closes the window as its title bar's close button does (Alt+F4 to the window manager); empty once
// it is gone, else what the desktop shows.
std::string close_by_window_manager(const std::string& pattern) {
    for (auto id : windows_titled(pattern))
        if (x_window_mapped(id)) run_command("xdotool windowactivate --sync " + std::to_string(id) + " sleep 0.2 key alt+F4");
    if (Program::wait_until([&] { return !mapped_window(pattern, 0).viewable; }, 10000)) return {};
    return "still mapped:" + window_states(pattern) + "\n  active: " + run_command("xdotool getactivewindow getwindowname 2>&1");
}

// The desktop without a compositing manager, and with picom as the compositor e2e starts it.
struct PlainX {
    static constexpr bool picom = false;
};
struct UnderPicom {
    static constexpr bool picom = true;
};

template <class Desktop>
class DesktopSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world() || (Desktop::picom && run_command("command -v picom").empty())) return;
        s_input = new X11InputLock();
        run_command("xdotool mousemove 2600 900");
        s_desktop = new DesktopPattern();
        s_desktop->show(desktop, 0, 0, kScreenW, kMonitorH);
        if (Desktop::picom) {
            s_compositor = new Child({"sh", "-c", "exec picom --backend xrender --no-fading-openclose 2>/dev/null"});
            s_compositor_up = Program::wait_until(compositor_owns_screen, 10000);
        }
        s_session = new LoginSession({{"onboardingCompleted", true},   {"launchAtStartup", true},
                                       {"autoCheckUpdates", false},     {"enableSmartSnap", false},
                                       {"playShutterSound", false},     {"ocrPreferredLanguage", "zh-Hans"}});
        // Started once its keys are taken: another client's grab of them is refused.
        OtherXClient other;
        s_ready = Program::wait_until([&] {
            return other.try_grab(XK_F1, 0) == OtherXClient::Grab::Occupied &&
                   other.try_grab(XK_v, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT) == OtherXClient::Grab::Occupied;
        }, 60000);
    }
    static void TearDownTestSuite() {
        delete s_session;
        delete s_compositor;
        delete s_desktop;
        delete s_input;
        s_session = nullptr, s_compositor = nullptr, s_desktop = nullptr, s_input = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        if (Desktop::picom && !s_compositor) GTEST_SKIP() << "picom is not installed";
        ASSERT_TRUE(!Desktop::picom || s_compositor_up) << "picom did not take the screen";
        ASSERT_TRUE(s_session->running()) << "the program ended";
        ASSERT_TRUE(s_ready) << "the program never took its keys";
    }
    void TearDown() override {
        // An overlay a failed case left up is closed as the user would, so it does not fail the next case too.
        if (s_session && mapped_window("^珂梵 Corvane Capture Overlay$", 0).viewable) {
            run_command("xdotool key Escape");
            Program::wait_until([] { return !mapped_window("^珂梵 Corvane Capture Overlay$", 0).viewable; }, 5000);
        }
        if (HasFailure())
            std::printf("---- the autostart entry\n%s---- the program's output (end)\n%s\n", s_session->entry().c_str(),
                        s_session->log_tail().c_str());
    }

    static LoginSession& session() { return *s_session; }

    // A capture key pressed with the pointer at (x, y): the overlay over that monitor, showing its frame.
    static void open_overlay(const std::string& key, int x, int y) {
        run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key " + key);
        const XGeometry g = mapped_window("^珂梵 Corvane Capture Overlay$");
        ASSERT_TRUE(on_monitor(g, x < kRightX ? 0 : kRightX)) << key << ": no overlay over the pointer's monitor:"
                                                             << window_states("^珂梵 Corvane Capture Overlay$");
        // Its frozen frame under the dimming veil: the desktop's colours, darker, not the desktop as it is.
        const XGeometry probe{g.x + 40, g.y + 40, 200, 100, true};
        Shown seen;
        ASSERT_TRUE(Program::wait_until([&] { return (seen = shown_in(screen_pixels(probe), probe)).painted(); }, 15000))
            << key << ": the overlay " << describe(g) << " never showed its frame; it shows " << describe(seen);
    }

    static inline X11InputLock* s_input = nullptr;
    static inline DesktopPattern* s_desktop = nullptr;
    static inline Child* s_compositor = nullptr;
    static inline LoginSession* s_session = nullptr;
    static inline bool s_compositor_up = false, s_ready = false;
};

struct DesktopName {
    template <class T>
    static std::string GetName(int) {
        return T::picom ? "UnderPicom" : "PlainX";
    }
};
using Desktops = ::testing::Types<PlainX, UnderPicom>;
TYPED_TEST_SUITE(DesktopSession, Desktops, DesktopName);

// F1, a drag, Ctrl+C: the crop on the clipboard pixel for pixel, and the corner toast seen over the desktop.
TYPED_TEST(DesktopSession, ACopiedRegionIsTheExactCropAndItsToastShows) {
    ASSERT_TRUE(put_clipboard_text("nothing"));
    ASSERT_NO_FATAL_FAILURE(TestFixture::open_overlay("F1", 2600, 900));
    constexpr int x = kRightX + 120, y = 960, w = 240, h = 90;  // on the pattern, below the screenshot
    drag(x, y, x + w, y + h);
    std::this_thread::sleep_for(300ms);
    run_command("xdotool key ctrl+c");

    RgbaFrame copied;
    Program::wait_until([&] {
        copied = read_clipboard_png(this->session().dir() / "copied.png");
        return copied.width == std::uint32_t(w) && copied.height == std::uint32_t(h);
    }, 10000);
    if (copied.width != std::uint32_t(w)) screenshot("desktop-session-no-copy");
    ASSERT_EQ(copied.width, std::uint32_t(w)) << "no crop of the drag on the clipboard; overlay:"
                                              << window_states("^珂梵 Corvane Capture Overlay$");
    ASSERT_EQ(copied.height, std::uint32_t(h));
    int wrong = 0;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) wrong += rgb_at(copied, xx, yy) != desktop(x + xx, y + yy);
    EXPECT_EQ(wrong, 0) << "pixels of the copy that are not the desktop's";

    // The toast maps for 2.2 s at the corner of the primary monitor; its card must be seen there.
    const XGeometry toast = mapped_window("^珂梵 Corvane Toast$", 5000);
    ASSERT_TRUE(on_monitor(toast, 0)) << "no toast after the copy:" << window_states("^珂梵 Corvane Toast$");
    const Shown seen = await_painted(toast, 2000);
    EXPECT_TRUE(seen.painted()) << "the toast's rectangle " << describe(toast) << " shows " << describe(seen);
    screenshot("desktop-session-toast");
}

// The picture on the clipboard as PNG (written to `file` for xclip), once xclip serves it whole.
bool put_clipboard_picture(const RgbaFrame& picture, const fs::path& file) {
    const auto png = platform::encode_png_fast(picture);
    if (!png) return false;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    run_command("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1");
    const std::string size = std::to_string(png->size());
    return Program::wait_until([&] {
        return run_command("timeout 3 xclip -selection clipboard -t image/png -o 2>/dev/null | wc -c | tr -d ' \\n'") == size;
    }, 10000);
}

// The PNG files directly in the folder.
std::set<fs::path> pictures_in(const fs::path& folder) {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".png") found.insert(e.path());
    return found;
}

// F1, a drag and Ctrl+S on either monitor: the save dialog above the overlay on that monitor; Esc
// cancels it and the next Esc still closes the overlay. Enter saves in the images folder, and
// the next dialog starts in the folder the user chose last.
TYPED_TEST(DesktopSession, TheSaveDialogShowsAboveTheOverlayAndGivesTheKeysBack) {
    struct Case {
        const char* name;
        int px, py, monitor_x;
    };
    for (const Case c : {Case{"left", 700, 500, 0}, Case{"right", 2600, 900, kRightX}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(TestFixture::open_overlay("F1", c.px, c.py));
        drag(c.monitor_x + 100, 100, c.monitor_x + 260, 180);
        std::this_thread::sleep_for(300ms);
        run_command("xdotool key ctrl+s");
        const XGeometry dialog = mapped_window("^保存文件$");
        ASSERT_TRUE(on_monitor(dialog, c.monitor_x)) << "no save dialog on the capture's monitor:" << window_states("^保存文件$") << this->session().log_tail();
        double light = 0;
        EXPECT_TRUE(Program::wait_until([&] { return (light = dialog_light_share(dialog)) > 0.5; }, 10000))
            << "the dialog " << describe(dialog) << " is not seen: " << int(light * 100) << "% of it light";
        screenshot(std::string("desktop-session-save-dialog-") + c.name);
        run_command("xdotool key Escape");
        ASSERT_TRUE(Program::wait_until([] { return !mapped_window("^保存文件$", 0).viewable; }, 10000)) << "Esc left the dialog up";
        EXPECT_TRUE(mapped_window("^珂梵 Corvane Capture Overlay$", 0).viewable) << "a cancelled save closed the overlay";
        std::this_thread::sleep_for(300ms);
        run_command("xdotool key Escape");
        EXPECT_TRUE(Program::wait_until([] { return !mapped_window("^珂梵 Corvane Capture Overlay$", 0).viewable; }, 10000))
            << "Esc no longer reaches the overlay after the cancelled dialog; focus: "
            << run_command("xdotool getwindowfocus getwindowname 2>&1");
    }

    const fs::path images = this->session().dir() / "bin" / "Corvane_Data" / "images";
    const fs::path chosen = this->session().dir() / "chosen";
    fs::create_directories(chosen);
    const auto save_with = [&](const std::string& keys) {
        TestFixture::open_overlay("F1", 2600, 900);
        drag(kRightX + 100, 100, kRightX + 260, 180);
        std::this_thread::sleep_for(300ms);
        run_command("xdotool key ctrl+s");
        ASSERT_TRUE(mapped_window("^保存文件$").viewable) << "no save dialog";
        std::this_thread::sleep_for(500ms);
        if (!keys.empty()) run_command("xdotool " + keys + " && sleep 0.5");
        run_command("xdotool key Return");
        ASSERT_TRUE(Program::wait_until([] { return !mapped_window("^珂梵 Corvane Capture Overlay$", 0).viewable; }, 10000));
    };
    ASSERT_NO_FATAL_FAILURE(save_with(""));
    EXPECT_TRUE(Program::wait_until([&] { return pictures_in(images).size() == 1; }, 10000))
        << "Enter did not save in " << images << "; the home holds " << pictures_in(this->session().home()).size();
    // A path typed in the name field chooses its folder.
    ASSERT_NO_FATAL_FAILURE(save_with("key ctrl+a && xdotool type --delay 20 '" + (chosen / "chosen.png").string() + "'"));
    ASSERT_TRUE(Program::wait_until([&] { return fs::exists(chosen / "chosen.png"); }, 10000));
    ASSERT_NO_FATAL_FAILURE(save_with(""));
    EXPECT_TRUE(Program::wait_until([&] { return pictures_in(chosen).size() == 2; }, 10000))
        << "the dialog did not start in the folder chosen last";
    EXPECT_EQ(pictures_in(images).size(), 1u);
}

// A dark pin on RIGHT, clicked, Ctrl+S: the save dialog above the pin on its monitor; after Esc
// cancels it the pin has the keys again, and its Esc closes it.
TYPED_TEST(DesktopSession, ThePinsSaveDialogShowsAboveItAndGivesTheKeysBack) {
    constexpr std::uint32_t W = 1600, H = 1000;
    RgbaFrame picture{W, H, std::vector<std::uint8_t>(std::size_t(W) * H * 4, 255)};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0x30, picture.pixels[i + 1] = 0x30, picture.pixels[i + 2] = 0x40;
    ASSERT_TRUE(put_clipboard_picture(picture, this->session().dir() / "dark.png")) << "the picture was never served";
    run_command("xdotool mousemove 2400 300 key F3");
    const XGeometry pin = mapped_window("^珂梵 Corvane · pin_", 20000);
    ASSERT_TRUE(on_monitor(pin, kRightX)) << "no pin on the pointer's monitor:" << window_states("^珂梵 Corvane · pin_");
    ASSERT_TRUE(Program::wait_until([&] { return shown_in(screen_pixels(pin), pin).foreign > 0.9; }, 10000)) << "the pin never painted";
    run_command("xdotool mousemove " + std::to_string(pin.center_x()) + " " + std::to_string(pin.center_y()) +
                " click 1 sleep 0.4 key ctrl+s");
    const XGeometry dialog = mapped_window("^保存文件$");
    ASSERT_TRUE(on_monitor(dialog, kRightX)) << "no save dialog on the pin's monitor:" << window_states("^保存文件$");
    double light = 0;
    EXPECT_TRUE(Program::wait_until([&] { return (light = dialog_light_share(dialog)) > 0.5; }, 10000))
        << "the dialog " << describe(dialog) << " is not seen: " << int(light * 100) << "% of it light";
    screenshot("desktop-session-pin-save-dialog");
    run_command("xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([] { return !mapped_window("^保存文件$", 0).viewable; }, 10000)) << "Esc left the dialog up";
    std::this_thread::sleep_for(300ms);
    run_command("xdotool key Escape");
    EXPECT_TRUE(Program::wait_until([] { return !mapped_window("^珂梵 Corvane · pin_", 0).viewable; }, 10000))
        << "Esc no longer reaches the pin after the cancelled dialog; focus: " << run_command("xdotool getwindowfocus getwindowname 2>&1");
}

// Ctrl+Shift+V: the popup at the pointer, painted, its rows the copies just made.
TYPED_TEST(DesktopSession, TheClipboardPopupShowsTheCopiedTextsRows) {
    ASSERT_TRUE(put_clipboard_text("甲 alpha-row 第一条"));
    std::this_thread::sleep_for(1500ms);  // the history records a copy within its watch period
    ASSERT_TRUE(put_clipboard_text("乙 beta-row 第二条"));
    std::this_thread::sleep_for(1500ms);
    run_command("xdotool mousemove 2600 500 key ctrl+shift+v");
    const XGeometry popup = mapped_window("^珂梵 Corvane 剪贴板$");
    ASSERT_TRUE(on_monitor(popup, kRightX)) << window_states("^珂梵 Corvane 剪贴板$");
    const Shown seen = await_painted(popup);
    EXPECT_TRUE(seen.painted()) << "the popup " << describe(popup) << " shows " << describe(seen);
    screenshot("desktop-session-clipboard-popup");
    // The newest copy heads the list; the row below it is the copy before, and Enter copies it back.
    run_command("xdotool key Down Return");
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == "甲 alpha-row 第一条"; }, 10000))
        << "the clipboard holds " << clipboard_text();
    EXPECT_TRUE(Program::wait_until([&] { return !mapped_window("^珂梵 Corvane 剪贴板$", 0).viewable; }, 10000))
        << "the popup stayed up after Enter";
}

// Ctrl+Shift+O, a drag over the Chinese and English lines: the result window, painted, with their text.
TYPED_TEST(DesktopSession, RecognisedTextComesUpInTheResultWindow) {
    ASSERT_NO_FATAL_FAILURE(TestFixture::open_overlay("ctrl+shift+o", 2600, 900));
    const RgbaFrame& f = shot();
    drag(kShotX - 10, kShotY - 10, kShotX + int(f.width) + 10, kShotY + int(f.height) + 10);
    const XGeometry result = mapped_window("^珂梵 Corvane 离线 OCR 识字$", 120000);
    ASSERT_TRUE(on_monitor(result, kRightX)) << "no result window on the pointer's monitor:"
                                             << window_states("^珂梵 Corvane 离线 OCR 识字$");
    const Shown seen = await_painted(result);
    EXPECT_TRUE(seen.painted()) << "the result window " << describe(result) << " shows " << describe(seen);
    screenshot("desktop-session-ocr-result");
    // The text as the user takes it: a click into the text box (the right pane), select all, copy.
    ASSERT_TRUE(put_clipboard_text("before"));
    run_command("xdotool mousemove " + std::to_string(result.x + 690) + " " + std::to_string(result.y + 420) +
                " click 1 sleep 0.2 key ctrl+a sleep 0.1 key ctrl+c");
    const std::string want = shot_text();
    EXPECT_TRUE(Program::wait_until([&] { return clipboard_text() == want; }, 10000)) << "the clipboard holds " << clipboard_text();
    EXPECT_EQ(close_by_window_manager("^珂梵 Corvane 离线 OCR 识字$"), "");
}

// Alt+Shift+R, a drag, Enter: the recorder bar painted and counting; the key again: an MP4 and the studio.
TYPED_TEST(DesktopSession, ARegionRecordingShowsItsBarAndEndsInTheStudio) {
    ASSERT_NO_FATAL_FAILURE(TestFixture::open_overlay("alt+shift+r", 2600, 900));
    drag(kRightX + 200, 150, kRightX + 1000, 650);
    std::this_thread::sleep_for(300ms);
    run_command("xdotool key Return");
    const XGeometry bar = mapped_window("^珂梵 Corvane 录屏控制栏$", 20000);
    ASSERT_TRUE(bar.viewable) << "no recorder bar:" << window_states("^珂梵 Corvane 录屏控制栏$");
    const Shown seen = await_painted(bar);
    EXPECT_TRUE(seen.painted()) << "the recorder bar " << describe(bar) << " shows " << describe(seen);
    // The take starts once its sound flows (the bar reads 准备中… until then): its first change.
    const RgbaFrame preparing = screen_pixels(bar);
    Program::wait_until([&] { return screen_pixels(bar).pixels != preparing.pixels; }, 5000);
    const RgbaFrame first = screen_pixels(bar);
    screenshot("desktop-session-recorder-bar");
    std::this_thread::sleep_for(1200ms);
    const RgbaFrame second = screen_pixels(bar);
    ASSERT_EQ(first.width, second.width);
    EXPECT_NE(first.pixels, second.pixels) << "the bar's timer did not change in a second";

    run_command("xdotool key alt+shift+r");
    fs::path video;
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(this->session().dir(), fs::directory_options::skip_permission_denied))
            if (e.path().extension() == ".mp4" && e.is_regular_file() && e.file_size() > 0) return (video = e.path()), true;
        return false;
    }, 30000)) << "no MP4 after the key";
    // Read once the recorder has closed it.
    std::string probe;
    EXPECT_TRUE(Program::wait_until([&] {
        probe = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=codec_type,width,height -of csv=p=0 '" +
                            video.string() + "' 2>&1");
        return probe.starts_with("video,");
    }, 15000)) << video << ": " << probe;
    const XGeometry studio = mapped_window("^珂梵 Corvane 演播室视频工作台$", 30000);
    EXPECT_TRUE(studio.viewable) << "no studio window:" << window_states("^珂梵 Corvane 演播室视频工作台$");
    if (studio.viewable) {
        const Shown painted = await_painted(studio);
        EXPECT_TRUE(painted.painted()) << "the studio " << describe(studio) << " shows " << describe(painted);
    }
    screenshot("desktop-session-studio");
    EXPECT_EQ(close_by_window_manager("^珂梵 Corvane 演播室视频工作台$"), "");
}

// F3 with a 4000 × 3000 picture on the clipboard: a pin on the pointer's monitor showing its colours.
TYPED_TEST(DesktopSession, F3PinsALargeClipboardPictureOnThePointersMonitor) {
    constexpr std::uint32_t W = 4000, H = 3000;
    constexpr std::uint8_t colours[4][3] = {{220, 40, 40}, {40, 180, 60}, {40, 80, 220}, {240, 200, 30}};
    RgbaFrame picture{W, H, std::vector<std::uint8_t>(std::size_t(W) * H * 4, 255)};
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const auto* c = colours[(y >= H / 2 ? 2 : 0) + (x >= W / 2 ? 1 : 0)];
            std::memcpy(&picture.pixels[(std::size_t(y) * W + x) * 4], c, 3);
        }
    ASSERT_TRUE(put_clipboard_picture(picture, this->session().dir() / "large.png")) << "the picture was never served";

    run_command("xdotool mousemove 2600 500 key F3");
    const XGeometry pin = mapped_window("^珂梵 Corvane · pin_", 20000);
    ASSERT_TRUE(on_monitor(pin, kRightX)) << "no pin on the pointer's monitor:" << window_states("^珂梵 Corvane · pin_");
    // Each quarter's colour fills a good part of the window once the picture is painted.
    const auto share_of = [](const RgbaFrame& f, const std::uint8_t* c) {
        long n = 0;
        for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4)
            n += std::abs(f.pixels[i] - c[0]) < 24 && std::abs(f.pixels[i + 1] - c[1]) < 24 && std::abs(f.pixels[i + 2] - c[2]) < 24;
        return f.pixels.empty() ? 0.0 : double(n) * 4 / double(f.pixels.size());
    };
    std::string shares;
    const bool shows = Program::wait_until([&] {
        const RgbaFrame f = screen_pixels(pin);
        shares.clear();
        bool all = true;
        for (const auto* c : colours) {
            const double s = share_of(f, c);
            shares += " " + std::to_string(int(s * 100)) + "%";
            all = all && s > 0.15;
        }
        return all;
    }, 10000);
    EXPECT_TRUE(shows) << "the pin " << describe(pin) << " shows the quarters' colours at" << shares;
    screenshot("desktop-session-pin");
}

}  // namespace
}  // namespace corvane::e2e
