// The region capture as a user meets it: a known pattern on the RIGHT monitor, the pointer on it,
// the capture hotkey pressed through XTEST, a selection dragged on the real overlay page, and the
// result read back from the clipboard (xclip), the disk and the history.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstring>
#include <set>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"
#include "webdav_peer.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The RIGHT monitor starts at desktop x = 1920. Selections in the tests are given relative to that
// monitor and turned into desktop coordinates by adding kRightX, while the grabs take regions
// relative to the display itself.
constexpr int kRightX = 1920;
constexpr int kMonitorW = 1920, kMonitorH = 1080;

// Desktop pixel (x, y) of the first pattern: neighbouring pixels differ, so an offset by one shows.
std::uint32_t first_pattern(int x, int y) {
    // Desktop pixel (1920, 0) gives r = 13440 & 0xFF = 0x80, g = 240 = 0xF0 and b = 5760 & 0xFF =
    // 0x80. Its right neighbour gives 0x87, 0xF0, 0x83, so one step in x already moves red by 7.
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return (r << 16) | (g << 8) | b;
}
// The desktop after it changed: unrelated to the first at every pixel of the test regions.
std::uint32_t second_pattern(int x, int y) { return first_pattern(x * 3 + 11, y * 2 + 5) ^ 0x5A5A5Au; }

// Drops the alpha byte, so a caller that cares about opacity has to read it from the frame itself.
// No range check is made here: a negative coordinate would turn into a huge unsigned one.
std::uint32_t rgb_at(const RgbaFrame& f, int x, int y) {
    const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Empty when the image shows `pattern` with its top-left pixel at desktop (ox, oy), else the first difference.
std::string difference_from(const RgbaFrame& f, Pattern pattern, int ox, int oy) {
    // Stops at the first differing pixel in row order. A frame without pixels has nothing to
    // differ and also yields an empty string, so the size has to be checked separately, as the
    // tests do for copied and saved images.
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            if (const auto got = rgb_at(f, int(x), int(y)), want = pattern(ox + int(x), oy + int(y));
                got != want || f.at(x, y)[3] != 255) {
                char text[96];
                // Only the colours are printed. If both read the same, the pixel failed on its
                // alpha, which must be 255.
                std::snprintf(text, sizeof text, "at (%u, %u): %06x, want %06x", x, y, got, want);
                return text;
            }
    return {};
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask 07777 keeps the
// setuid, setgid and sticky bits, so an exact comparison with 0700 fails if one of them is set. A
// path that cannot be read gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Has to stay step for step the same as the loop in the overlay page's script: same start value,
// xor before multiply, result kept to 32 bits. Unsigned overflow wraps here; the script gets the
// same with Math.imul and >>> 0.
std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t h = 0x811C9DC5u;
    for (auto b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

// The arrow test judges the copied image by these values: red within reach of EF, 44, 44 and a
// stroke width of 6 passed to classify_arrow_pixel. Change them together.
Json tool_styles() {
    return {{"arrow", {{"color", "#EF4444"}, {"strokeWidth", 6}}}};
}

class CaptureRoad : public ::testing::Test {
protected:
    // The order matters. The input lock is taken before the first xdotool call, and the pattern is
    // confirmed on the screen before the program starts. A skip or a failed ASSERT leaves SetUp
    // early with the later members still null, and gtest then does not run the test body.
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        // x = 2600 lies 680 px into the RIGHT monitor. Both the hotkey and the grabs without a
        // display number go by the pointer, so it has to be there before either is used.
        run_command("xdotool mousemove 2600 500");
        painter = std::make_unique<DesktopPattern>();
        painter->show(first_pattern, kRightX, 0, kMonitorW, kMonitorH);
        ASSERT_TRUE(screen_shows(first_pattern)) << "the pattern never reached the screen";

        // Automatic copying is off so that the clipboard changes only when a test copies. Saving
        // to the download folder is on so that Ctrl+S writes without asking; the two save dialog
        // tests turn it off again for themselves.
        const Json settings = {{"autoCopyAfterCapture", false},  {"autoSaveToHistory", true},
                               {"autoSaveToDownloadDir", true},  {"enableSmartSnap", false},
                               {"playShutterSound", false},      {"hdrToneMappingEnabled", false},
                               {"toolStyles", tool_styles()}};
        program = std::make_unique<Program>(
            ProgramOptions{.consent = true, .settings = settings});
        ASSERT_TRUE(program->wait_for_page("main"));
        // The key press in press_capture_hotkey is sent once and not repeated, so the program must
        // have registered the hotkey before any test sends it. On a timeout the program's own view
        // of its hotkeys is printed.
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000))
            << program->eval("main", invoke_script("get_hotkey_statuses", "{}")).dump();
        ASSERT_TRUE(program->wait_for_page("overlay"));
    }

    // Whether an independent grab of the monitor under the pointer (RIGHT) shows the pattern.
    static bool screen_shows(Pattern pattern) {
        // A 64 by 64 corner stands for the whole monitor. The region is relative to the display
        // and the pattern is in desktop coordinates, hence (0, 0) on one side and (kRightX, 0) on
        // the other. A failed grab counts as not yet shown and is tried again until 10 seconds
        // have passed.
        return Program::wait_until([&] {
            auto f = platform::capture_display_rgba(std::nullopt, {0, 0, 64, 64});
            return f && difference_from(*f, pattern, kRightX, 0).empty();
        }, 10000);
    }

    // The hotkey as the user presses it; returns once the overlay page shows a loaded frame.
    void press_capture_hotkey() {
        run_command("xdotool key F1");
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000))
            << "no overlay after the hotkey; toast: " << program->eval("toast", "return document.body.innerText").dump();
        // A visible window does not yet mean a loaded page, so the hint element is awaited as
        // well. Comparing with Json(true) lets any other reply, such as null or an error object,
        // count as not ready instead of throwing.
        ASSERT_TRUE(Program::wait_until(
            [&] {
                return program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true);
            },
            15000))
            << "the overlay never showed its frame";
    }

    // Drags with the left button from one point of the desktop to another, in steps as a hand would.
    static void drag(int x0, int y0, int x1, int y1) {
        // The whole drag is one xdotool command, so no process start falls between its steps.
        // Multiplying before dividing makes the last step land exactly on the end point: from 2220
        // to 2460 the pointer passes 2250, 2280 and so on up to 2460.
        std::string cmd = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " sleep 0.1 mousedown 1";
        for (int i = 1; i <= 8; ++i)
            cmd += " sleep 0.03 mousemove " + std::to_string(x0 + (x1 - x0) * i / 8) + " " + std::to_string(y0 + (y1 - y0) * i / 8);
        cmd += " sleep 0.1 mouseup 1";
        run_command(cmd);
    }

    // Takes coordinates relative to the RIGHT monitor, so it cannot serve a capture on the left
    // one. The drag ends at x + w and y + h, which selects exactly w by h pixels. The toolbar is
    // awaited because the keys the tests send next act on a finished selection.
    void select_region(int x, int y, int w, int h) {
        drag(kRightX + x, y, kRightX + x + w, y + h);
        ASSERT_TRUE(Program::wait_until(
            [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-toolbar')") == Json(true); },
            10000))
            << "no toolbar after the drag";
    }

    // The X id of the save dialog once it is on screen; empty (with what the program showed) if never.
    std::string await_save_dialog() {
        // The name is a regular expression anchored at both ends, so a window whose title merely
        // contains the words does not match. While there is no match the output is empty and the
        // poll goes on.
        std::string dialog;
        const bool shown = Program::wait_until([&] {
            dialog = run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1");
            return !dialog.empty();
        }, 15000);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void. Callers must check for an empty id. The commands streamed in here run
        // only when the check has failed.
        EXPECT_TRUE(shown) << "no save dialog; focus: " << run_command("xdotool getwindowfocus getwindowname 2>&1")
                           << "overlay: "
                           << program->eval("overlay", "return document.hasFocus() + ' ' + document.body.innerText.slice(0, 300)").dump()
                           << "\ntoast: " << program->eval("toast", "return document.body.innerText").dump()
                           << "\nwindows: " << run_command("xdotool search --onlyvisible --name . getwindowname %@ 2>&1");
        return dialog;
    }

    RgbaFrame clipboard_png() { return read_clipboard_png(program->dir() / "clipboard.png"); }

    // Waits for the clipboard to hold a PNG of this size (the copy runs after the key returns).
    RgbaFrame await_clipboard(std::uint32_t w, std::uint32_t h) {
        // Only the size is compared while waiting, so an older image of the same size would be
        // accepted at once; clear_clipboard beforehand rules that out. After a timeout the last
        // image read is returned, and the caller has to assert its size.
        RgbaFrame got;
        Program::wait_until([&] {
            got = clipboard_png();
            return got.width == w && got.height == h;
        }, 10000);
        return got;
    }

    // Replaces an image left from before with text, so the next PNG that await_clipboard finds
    // comes from a copy made after this call.
    void clear_clipboard() { put_clipboard_text("nothing"); }

    // Members are destroyed in reverse order: the program first, then the painted desktop, and the
    // input lock last, so the lock is held for as long as the other two exist.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
    std::unique_ptr<Program> program;
};

TEST_F(CaptureRoad, HotkeyShowsTheOverlayOverTheMonitorUnderThePointerWithTheFrozenFrame) {
    // Taken before the hotkey, because afterwards the overlay covers the monitor. The check
    // against the pattern also proves that every alpha byte is 255, which the hash comparison
    // below relies on.
    auto independent = platform::capture_display_rgba(std::nullopt, {0, 0, kMonitorW, kMonitorH});
    ASSERT_TRUE(independent) << independent.error().text();
    ASSERT_EQ(difference_from(*independent, first_pattern, kRightX, 0), "");

    press_capture_hotkey();
    // The window has to cover the RIGHT monitor exactly, with its origin at (1920, 0) and a size
    // of 1920 by 1080. An offset here would shift every selection against the pixels the user
    // sees.
    const XGeometry g = x_geometry(program->window("overlay")["xid"].get<std::uint64_t>());
    EXPECT_TRUE(g.viewable);
    EXPECT_EQ(g.x, kRightX);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, kMonitorW);
    EXPECT_EQ(g.height, kMonitorH);

    // The page's own frame address, decoded and read back through a canvas.
    const Json page = program->eval("overlay", R"JS(
        const s = await window.__CORVANE__.invoke("get_active_capture_session", {});
        const img = new Image();
        img.src = "corvane://localhost/frame/" + encodeURIComponent(s.frameId);
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let h = 0x811c9dc5;
        for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619) >>> 0;
        return { width: c.width, height: c.height, hash: h, displayOriginX: s.displayOriginX, mode: s.mode };
    )JS");
    // The reply is printed if the script failed. The lookups below need this check, since
    // operator[] on a const Json requires the key to exist.
    ASSERT_TRUE(page.contains("hash")) << page.dump();
    EXPECT_EQ(page["width"], kMonitorW);
    EXPECT_EQ(page["height"], kMonitorH);
    EXPECT_EQ(page["displayOriginX"], kRightX);
    EXPECT_EQ(page["mode"], "standard");
    // getImageData returns rows of R, G, B, A bytes, the layout the frame's pixels are hashed in.
    // With opaque pixels the canvas loses nothing to premultiplied alpha. Comparing hashes avoids
    // sending 1920 * 1080 * 4 = 8,294,400 bytes through eval.
    EXPECT_EQ(page["hash"].get<std::uint32_t>(), fnv1a(independent->pixels)) << "the frame differs from the screen";

    screenshot("capture-overlay-open");
    run_command("xdotool key Escape");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000)) << "Esc left the overlay up";
}

TEST_F(CaptureRoad, DraggedSelectionAndCtrlCCopyExactlyThatCrop) {
    clear_clipboard();
    press_capture_hotkey();
    // On the desktop this runs from (2220, 200) to (2460, 360).
    select_region(300, 200, 240, 160);
    screenshot("capture-overlay-selection");
    run_command("xdotool key ctrl+c");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000)) << "the overlay stayed up after copying";
    const RgbaFrame copied = await_clipboard(240, 160);
    ASSERT_EQ(copied.width, 240u);
    ASSERT_EQ(copied.height, 160u);
    // The comparison is exact, without tolerance, so a crop shifted by one pixel, a scaled one or
    // one with a trace of the dimming fails.
    EXPECT_EQ(difference_from(copied, first_pattern, kRightX + 300, 200), "");
}

// The arrow as drawn from `from` to `to` with stroke width `w`: a round-capped shaft and a
// triangular head. Pixels clearly inside are `inside`, clearly outside `outside`; the edge band,
// where anti-aliasing decides, is neither.
enum class ArrowPixel { Inside, Outside, Edge };
// Works with signed distances, negative inside. For the test's width of 6 the head is 4.2 * 6 =
// 25.2 long and 16.8 wide, so half is 8.4, and the shaft ends 0.72 * 25.2 = 18.1 px before the
// tip, inside the head. The two end points must differ, or the direction would be divided by a
// zero length.
ArrowPixel classify_arrow_pixel(double px, double py, double sx, double sy, double ex, double ey, double w) {
    const double len = std::hypot(ex - sx, ey - sy), ux = (ex - sx) / len, uy = (ey - sy) / len;
    const double head = std::max(12.0, 4.2 * w), half = std::max(8.0, 2.8 * w) / 2;
    const double shx = ex - ux * 0.72 * head, shy = ey - uy * 0.72 * head;
    // Projects the point onto the line and clamps the position to the segment, so beyond an end
    // the distance is measured to that end point. This is what gives the shaft its round caps.
    auto segment_distance = [](double px, double py, double ax, double ay, double bx, double by) {
        const double dx = bx - ax, dy = by - ay;
        const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(px - ax - t * dx, py - ay - t * dy);
    };
    const double shaft = segment_distance(px, py, sx, sy, shx, shy) - w / 2;
    // The head as the tip and its two back corners; signed distance, negative inside.
    const double bx = ex - ux * head, by = ey - uy * head;
    // (-uy, ux) is the arrow's direction turned by a quarter, so the two back corners lie half a
    // head width to either side of the axis.
    const double corners[3][2] = {{ex, ey}, {bx - uy * half, by + ux * half}, {bx + uy * half, by - ux * half}};
    double edge_min = 1e9;
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        const auto* a = corners[i];
        const auto* b = corners[(i + 1) % 3];
        // The sign of this cross product tells on which side of the edge the pixel lies. It has to
        // match the side of the third corner for all three edges, which works whichever way round
        // the corners are listed.
        const double cross = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
        const double third = (b[0] - a[0]) * (corners[(i + 2) % 3][1] - a[1]) - (b[1] - a[1]) * (corners[(i + 2) % 3][0] - a[0]);
        if ((cross > 0) != (third > 0)) inside = false;
        edge_min = std::min(edge_min, segment_distance(px, py, a[0], a[1], b[0], b[1]));
    }
    const double tip = inside ? -edge_min : edge_min;
    // The smaller of two signed distances is the distance to the union, so a pixel counts as
    // inside if either the shaft or the head contains it.
    const double d = std::min(shaft, tip);
    // Along a shaft 6 px wide, a pixel on the axis has distance -3 and is Inside, one 4 px off the
    // axis has +1 and is Edge, and one 5 px off has +2 and is Outside.
    if (d < -1.5) return ArrowPixel::Inside;
    if (d > 1.5) return ArrowPixel::Outside;
    return ArrowPixel::Edge;
}

TEST_F(CaptureRoad, AnArrowDrawnOnTheSelectionIsBurntIntoTheCopiedImage) {
    clear_clipboard();
    press_capture_hotkey();
    const int sel_x = 600, sel_y = 300, sel_w = 320, sel_h = 200;
    select_region(sel_x, sel_y, sel_w, sel_h);
    run_command("xdotool key 3");  // the arrow tool
    // The copied image starts at the selection's corner, so the same numbers serve for judging its
    // pixels. Only the drag needs desktop coordinates: it starts at (1920 + 600 + 40, 300 + 150) =
    // (2560, 450).
    const int ax0 = 40, ay0 = 150, ax1 = 260, ay1 = 50;  // within the selection
    drag(kRightX + sel_x + ax0, sel_y + ay0, kRightX + sel_x + ax1, sel_y + ay1);
    screenshot("capture-overlay-arrow");
    run_command("xdotool key ctrl+c");
    const RgbaFrame copied = await_clipboard(std::uint32_t(sel_w), std::uint32_t(sel_h));
    ASSERT_EQ(copied.width, std::uint32_t(sel_w));
    ASSERT_EQ(copied.height, std::uint32_t(sel_h));

    int inside = 0, inside_red = 0, outside = 0, outside_changed = 0;
    std::string first_outside;
    for (int y = 0; y < sel_h; ++y)
        for (int x = 0; x < sel_w; ++x) {
            // A pixel is judged at its centre, hence the half added to both coordinates.
            const auto kind = classify_arrow_pixel(x + 0.5, y + 0.5, ax0, ay0, ax1, ay1, 6);
            const std::uint32_t got = rgb_at(copied, x, y);
            if (kind == ArrowPixel::Inside) {
                ++inside;
                const int r = int(got >> 16), g = int((got >> 8) & 0xFF), b = int(got & 0xFF);
                if (std::abs(r - 0xEF) <= 24 && std::abs(g - 0x44) <= 24 && std::abs(b - 0x44) <= 24) ++inside_red;
            } else if (kind == ArrowPixel::Outside) {
                ++outside;
                if (got != first_pattern(kRightX + sel_x + x, sel_y + y)) {
                    if (first_outside.empty()) first_outside = std::to_string(x) + "," + std::to_string(y);
                    ++outside_changed;
                }
            }
        }
    // Without a minimum the next check would pass with no arrow pixels at all, since 0 >= 0.
    ASSERT_GT(inside, 500) << "the reference arrow is too small to judge";
    EXPECT_GE(inside_red, inside * 97 / 100) << inside_red << " of " << inside << " arrow pixels are the arrow's red";
    // The crop has 320 * 200 = 64,000 pixels, so at most 64 of those away from the arrow may
    // differ. They are compared exactly, without the tolerance allowed for the arrow's red.
    EXPECT_LE(outside_changed, outside / 1000) << outside_changed << " pixels away from the arrow changed, first at "
                                               << first_outside;
}

// A plain grey desktop: nothing in it comes near the text's colour.
std::uint32_t grey_pattern(int, int) { return 0x808080u; }

// Starts inside out, so the first pixel found sets all four sides. The sides are inclusive and
// relative to the searched area, and right stays at -1 when nothing was found.
struct InkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    std::string text() const {
        return "(" + std::to_string(left) + "," + std::to_string(top) + ")-(" + std::to_string(right) + "," +
               std::to_string(bottom) + ")";
    }
};

// The box of the pixels within (x, y, w, h) of `f` that show the text's colour #22C55E.
InkBox green_ink(const RgbaFrame& f, int x0, int y0, int w, int h) {
    // Subtracting the area's origin makes boxes from different images comparable: the editor's
    // text is searched on the whole monitor at the selection, the committed text in the crop at
    // (0, 0). The area is cut at the frame's right and bottom edges.
    InkBox box;
    for (int y = y0; y < y0 + h && y < int(f.height); ++y)
        for (int x = x0; x < x0 + w && x < int(f.width); ++x) {
            const std::uint32_t c = rgb_at(f, x, y);
            const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            // The tolerance takes in pixels slightly blended at the edges of letters. The grey
            // desktop stays out: its red of 0x80 is 94 away from 0x22.
            if (std::abs(r - 0x22) > 40 || std::abs(g - 0xC5) > 40 || std::abs(b - 0x5E) > 40) continue;
            box.left = std::min(box.left, x - x0), box.right = std::max(box.right, x - x0);
            box.top = std::min(box.top, y - y0), box.bottom = std::max(box.bottom, y - y0);
        }
    return box;
}

TEST_F(CaptureRoad, CommittedTextStaysWhereTheEditorShowedIt) {
    painter->show(grey_pattern, kRightX, 0, kMonitorW, kMonitorH);
    ASSERT_TRUE(screen_shows(grey_pattern));
    const Json styles = {{"text", {{"color", "#22C55E"}, {"strokeWidth", 4}}}};
    const Json settings = program->eval("main", invoke_script("get_app_settings", "{}"));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    // The current settings are read, toolStyles alone is replaced and the rest goes back
    // unchanged, so the choices made in SetUp survive. This has to happen before the hotkey for
    // the new session to pick up the style.
    Json changed = settings["ok"];
    changed["toolStyles"] = styles;
    ASSERT_TRUE(program->eval("main", invoke_script("save_app_settings", "{settings: " + changed.dump() + "}")).contains("ok"));
    clear_clipboard();
    press_capture_hotkey();
    const int sel_x = 500, sel_y = 300, sel_w = 420, sel_h = 220;
    select_region(sel_x, sel_y, sel_w, sel_h);
    run_command("xdotool key t");
    run_command("xdotool mousemove " + std::to_string(kRightX + sel_x + 60) + " " + std::to_string(sel_y + 70) +
                " sleep 0.1 click 1");
    // The typed keys go to whatever has the focus, so the text field must have it before xdotool
    // starts typing.
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return document.activeElement?.tagName === 'TEXTAREA'") == Json(true); },
        10000))
        << "no text editor after the click";
    run_command("xdotool type --delay 60 'Hg 42'");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return document.activeElement?.value") == Json("Hg 42"); }, 10000));
    // The field's value can be ahead of what is painted, so the screen gets a moment to catch up
    // before it is grabbed.
    std::this_thread::sleep_for(400ms);
    // What the user sees in the editor: the screen over the selection.
    auto shown = platform::capture_display_rgba(std::nullopt, {0, 0, kMonitorW, kMonitorH});
    ASSERT_TRUE(shown);
    screenshot("capture-overlay-text-editing");
    const InkBox editing = green_ink(*shown, sel_x, sel_y, sel_w, sel_h);
    ASSERT_FALSE(editing.empty()) << "no text of the editor's colour on the screen";
    run_command("xdotool key Return");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return !document.querySelector('.overlay-text-editor')") == Json(true); },
        10000));
    screenshot("capture-overlay-text-committed");
    run_command("xdotool key ctrl+c");
    const RgbaFrame copied = await_clipboard(std::uint32_t(sel_w), std::uint32_t(sel_h));
    ASSERT_EQ(copied.width, std::uint32_t(sel_w));
    const InkBox committed = green_ink(copied, 0, 0, sel_w, sel_h);
    ASSERT_FALSE(committed.empty()) << "no text in the copied image";
    // All four sides are compared, so a change in the text's size shows as well as a shift. One
    // pixel is allowed for rounding and anti-aliasing.
    EXPECT_LE(std::abs(committed.left - editing.left), 1) << "editor " << editing.text() << ", copied " << committed.text();
    EXPECT_LE(std::abs(committed.top - editing.top), 1) << "editor " << editing.text() << ", copied " << committed.text();
    EXPECT_LE(std::abs(committed.right - editing.right), 1) << "editor " << editing.text() << ", copied " << committed.text();
    EXPECT_LE(std::abs(committed.bottom - editing.bottom), 1) << "editor " << editing.text() << ", copied " << committed.text();
}

// "☁ 上传" sends the selection to a NAS (lighttpd's WebDAV on 127.0.0.1), closes the overlay, leaves
// the Markdown link on the clipboard and keeps the capture in history.
TEST_F(CaptureRoad, TheUploadButtonSendsTheCropToTheNasAndCopiesItsLink) {
    const testpeer::ScratchWebdav nas;
    ASSERT_GT(nas.pid, 0) << "lighttpd did not start";
    const std::string endpoint = nas.endpoint();
    const Json saved = program->eval("main", invoke_script("save_image_upload_config",
        Json{{"config", {{"enabled", true}, {"provider", "webdav"}, {"endpoint", endpoint}}}}.dump()));
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // The overlay reads its settings when a session starts.
    press_capture_hotkey();
    select_region(400, 300, 200, 120);
    screenshot("capture-overlay-upload-button");
    // The button is found by its text. A missing or disabled one returns false and fails the
    // assertion, where a click on it would do nothing and show up only as a later timeout.
    const Json clicked = program->eval("overlay", "const b = [...document.querySelectorAll('button')].find((b) => "
                                                  "b.textContent.trim() === '☁ 上传'); if (!b || b.disabled) return false; "
                                                  "b.click(); return true;");
    ASSERT_EQ(clicked, Json(true));
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 15000)) << "the overlay stayed up";
    std::string link;
    EXPECT_TRUE(Program::wait_until([&] {
        // The timeout keeps xclip from waiting forever on a clipboard owner that does not answer.
        // Until the link arrives, whatever else the clipboard holds fails the prefix check and is
        // read again.
        link = run_command("timeout 10 xclip -o -selection clipboard 2>/dev/null");
        return link.starts_with("![Shot](" + endpoint + "/corvane/");
    }, 15000)) << link;
    std::vector<fs::path> stored;
    for (const auto& e : fs::directory_iterator(nas.served() / "corvane")) stored.push_back(e.path());
    ASSERT_EQ(stored.size(), 1u);
    // The file name is taken from the server's folder, so the link must name the one file that was
    // really stored there.
    EXPECT_EQ(link, "![Shot](" + endpoint + "/corvane/" + stored[0].filename().string() + ")");
    const auto image = platform::load_own_image_file(stored[0]);
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_EQ(image->width, 200u);
    ASSERT_EQ(image->height, 120u);
    EXPECT_EQ(difference_from(*image, first_pattern, kRightX + 400, 300), "");
    EXPECT_TRUE(Program::wait_until([&] {
        const Json history = program->eval("main", invoke_script("list_history", "{}"));
        return history.contains("ok") && history["ok"].is_array() && !history["ok"].empty() &&
               history["ok"][0]["title"] == "截图并上传云端";
    }, 10000)) << program->eval("main", invoke_script("list_history", "{}")).dump();
}

TEST_F(CaptureRoad, SaveWritesTheCropAsPngAndRecordsItInHistoryWithAToast) {
    // The PNGs present before the capture are noted, so that the search after saving counts new
    // files only.
    std::set<fs::path> before;
    for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
        if (e.path().extension() == ".png") before.insert(e.path());
    press_capture_hotkey();
    select_region(1000, 600, 300, 200);
    run_command("xdotool key ctrl+s");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));

    // history.json gains the capture; the file saved is the other new PNG.
    Json item;
    fs::path history_file;
    // The file is looked up by name anywhere under the data folder. It may be missing or half
    // written when read; parsing then throws, which counts as not ready. Both a bare array and an
    // object with an items array are accepted. The record is copied out because the parsed
    // document ends with each attempt.
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
            if (e.path().filename() == "history.json") history_file = e.path();
        if (history_file.empty()) return false;
        try {
            const Json history = Json::parse(std::ifstream(history_file));
            const Json& list = history.is_array() ? history : history["items"];
            if (!list.is_array() || list.empty()) return false;
            item = list.front();
            return true;
        } catch (...) {
            return false;
        }
    }, 10000)) << "no history record under " << program->data_root();
    EXPECT_EQ(item["title"], "区域截图") << item.dump();
    EXPECT_EQ(item["width"], 300);
    EXPECT_EQ(item["height"], 200);
    // Its thumbnail is what the history list shows: the scheme's /thumb/ address of its frame id.
    ASSERT_EQ(item["frameId"], item["id"]) << item.dump();
    // dump() yields the id with quotes and escapes, ready to stand as a string in the script.
    // decode() rejects for an image that cannot be loaded, so a broken address fails the array
    // check below.
    const Json thumb = program->eval("main", "const img = new Image(); img.src = 'corvane://localhost/thumb/' + "
                                             "encodeURIComponent(" + item["frameId"].dump() + "); await img.decode(); "
                                             "return [img.naturalWidth, img.naturalHeight];");
    ASSERT_TRUE(thumb.is_array()) << thumb.dump();
    EXPECT_GT(thumb[0].get<int>(), 0);
    EXPECT_GT(thumb[1].get<int>(), 0);
    const fs::path kept = item["filePath"].get<std::string>();

    // A new PNG that is not the history copy must be the file the user saved. Exactly one is
    // expected: none would mean nothing was saved, two that it was written twice.
    std::vector<fs::path> saved;
    for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
        if (e.path().extension() == ".png" && !before.contains(e.path()) && e.path() != kept)
            saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u) << "expected one saved file beside the history copy";
    // Everything the program keeps in its data folder is its user's alone.
    for (const auto& e : fs::recursive_directory_iterator(program->data_root())) {
        if (const mode_t mode = mode_of(e.path()); mode != 0) {  // 0: a temporary file renamed meanwhile
            EXPECT_EQ(mode, e.is_directory() ? 0700u : 0600u) << e.path();
        }
    }
    EXPECT_EQ(mode_of(program->data_root()), 0700u);
    for (const fs::path& file : {saved.front(), kept}) {
        auto image = platform::load_own_image_file(file);
        ASSERT_TRUE(image) << file << ": " << image.error().text();
        ASSERT_EQ(image->width, 300u);
        ASSERT_EQ(image->height, 200u);
        EXPECT_EQ(difference_from(*image, first_pattern, kRightX + 1000, 600), "") << file;
    }

    // The corner toast tells where the file went.
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("toast"); }, 10000)) << "no toast after saving";
    EXPECT_TRUE(x_geometry(program->window("toast")["xid"].get<std::uint64_t>()).viewable);
    // The card takes the text from the "toast-show" event, which may land just after the window shows.
    Json text;
    // dump() leaves characters outside ASCII as they are by default, so the Chinese text can be
    // searched for in it directly.
    EXPECT_TRUE(Program::wait_until([&] {
        text = program->eval("toast", "return document.body.innerText");
        return text.dump().find("截图已保存") != std::string::npos;
    }, 5000)) << text.dump();
    screenshot("capture-saved-toast");
}

TEST_F(CaptureRoad, PinningASelectionCoversItOnTheDesktopAndIsRecordedInHistory) {
    press_capture_hotkey();
    select_region(100, 50, 240, 160);
    run_command("xdotool key p");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000)) << "the overlay stayed";
    Json pins;
    ASSERT_TRUE(Program::wait_until([&] {
        // A reply without ok gives null here, which is no array, so a failed call leads to another
        // try.
        pins = program->eval("main", invoke_script("list_pins", "{}"))["ok"];
        return pins.is_array() && pins.size() == 1;
    }, 10000)) << "no pin: " << pins.dump();
    // A pin's position is in desktop coordinates, so the selection at x = 100 on the RIGHT monitor
    // becomes 2020.
    EXPECT_EQ(pins[0]["x"], kRightX + 100);
    EXPECT_EQ(pins[0]["y"], 50);
    EXPECT_EQ(pins[0]["width"], 240);
    EXPECT_DOUBLE_EQ(pins[0]["scale"].get<double>(), 1.0);
    std::uint64_t xid = 0;
    // The pin can be listed before its window exists or is mapped, so both are awaited before its
    // geometry is read.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json w = program->window(pins[0]["windowLabel"]);
        if (!w.is_object()) return false;
        xid = w["xid"].get<std::uint64_t>();
        return x_window_mapped(xid);
    }, 10000));
    const XGeometry g = x_geometry(xid);
    EXPECT_EQ(g.x, kRightX + 100);
    EXPECT_EQ(g.y, 50);
    // The pin shows the selected pixels where they were: the screen there still shows the pattern.
    EXPECT_TRUE(Program::wait_until([&] {
        // The region is relative to the monitor, the pattern to the desktop. A border inside the
        // window, a shift or any scaling of the picture would differ from the pattern.
        auto f = platform::capture_display_rgba(std::nullopt, {100, 50, 240, 160});
        return f && difference_from(*f, first_pattern, kRightX + 100, 50).empty();
    }, 10000)) << "the pin does not show the selection";
    fs::path history_file;
    Json item;
    EXPECT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(program->data_root())) {
            if (e.path().filename() == "history.json") history_file = e.path();
        }
        if (history_file.empty()) return false;
        try {
            const Json history = Json::parse(std::ifstream(history_file));
            const Json& list = history.is_array() ? history : history["items"];
            if (!list.is_array() || list.empty()) return false;
            item = list.front();
            return true;
        } catch (...) {
            return false;
        }
    }, 10000));
    EXPECT_EQ(item["title"], "贴图截图") << item.dump();
}

TEST_F(CaptureRoad, WithoutAutomaticSavingTheSaveAsksWhereAndWritesThere) {
    const Json settings = program->eval("main", invoke_script("get_app_settings", "{}"));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    Json changed = settings["ok"];
    changed["autoSaveToDownloadDir"] = false;
    const Json saved = program->eval("main", invoke_script("save_app_settings", "{settings: " + changed.dump() + "}"));
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(mode_of(program->config_dir() / "settings.json"), 0600u);

    // Beside the data folder and not in it, so the rule that the program's own files are private
    // to the user does not apply. The name outside ASCII has to get through the dialog unharmed.
    const fs::path target = program->data_root().parent_path() / "chosen" / "选区.png";
    fs::create_directories(target.parent_path());
    // Noted before the save, to show at the end that saving left the folder's mode alone.
    const mode_t folder_mode = mode_of(target.parent_path());
    press_capture_hotkey();
    select_region(700, 300, 240, 160);
    run_command("xdotool key ctrl+s");
    // The dialog comes up over the overlay, which stays until the user has chosen.
    const std::string dialog = await_save_dialog();
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(program->window_visible("overlay"));
    // --sync waits until the dialog is the active window; the keys that follow would otherwise
    // reach the overlay.
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.3");
    // Pasted rather than typed: xdotool types characters missing from the keymap by remapping a
    // key on the fly, and under load the dialog can miss one of them.
    ASSERT_TRUE(put_clipboard_text(target.string()));
    // Ctrl+A selects the name the dialog suggests, so the pasted path replaces it instead of being
    // added to it.
    run_command("xdotool key ctrl+a && sleep 0.1 && xdotool key ctrl+v && sleep 0.3 && xdotool key Return");
    const auto written = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(target.parent_path())) names += " " + e.path().filename().string();
        return names;
    };
    ASSERT_TRUE(Program::wait_until([&] { return fs::exists(target); }, 10000))
        << "nothing written at " << target << "; the folder has:" << written();
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));
    auto image = platform::load_own_image_file(target);
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_EQ(image->width, 240u);
    ASSERT_EQ(image->height, 160u);
    EXPECT_EQ(difference_from(*image, first_pattern, kRightX + 700, 300), "");
    // A place the user chose: the file gets the usual mode of their files, the folder keeps its own.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file is expected to have mode 0644.
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
    EXPECT_EQ(mode_of(target.parent_path()), folder_mode);
}

// The dialog opens over the overlay: on the LEFT monitor, the one GTK centres it on.
TEST_F(CaptureRoad, UnderTheSaveDialogTheOverlayKeepsItsDimAndSelection) {
    const Json settings = program->eval("main", invoke_script("get_app_settings", "{}"));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    Json changed = settings["ok"];
    changed["autoSaveToDownloadDir"] = false;
    ASSERT_TRUE(program->eval("main", invoke_script("save_app_settings", "{settings: " + changed.dump() + "}")).contains("ok"));
    // This test works on the LEFT monitor: the pattern starts at desktop (0, 0) and the pointer
    // moves there before the hotkey, so monitor and desktop coordinates are the same from here on.
    painter->show(first_pattern, 0, 0, kMonitorW, kMonitorH);
    run_command("xdotool mousemove 900 700");
    ASSERT_TRUE(Program::wait_until([&] {
        auto f = platform::capture_display_rgba(std::nullopt, {0, 0, 64, 64});
        return f && difference_from(*f, first_pattern, 0, 0).empty();
    }, 10000));
    press_capture_hotkey();
    const int sel_x = 80, sel_y = 120, sel_w = 360, sel_h = 220;
    // Drags directly, because select_region would add kRightX and end up on the other monitor.
    drag(sel_x, sel_y, sel_x + sel_w, sel_y + sel_h);
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-toolbar')") == Json(true); }, 10000));
    std::this_thread::sleep_for(300ms);
    // Names the display instead of going by the pointer, so both grabs show the same monitor
    // wherever the pointer is by then.
    const auto grab = [] { return platform::capture_display_rgba(0, {0, 0, kMonitorW, kMonitorH}); };
    auto before = grab();
    ASSERT_TRUE(before);
    run_command("xdotool key ctrl+s");
    const std::string dialog = await_save_dialog();
    ASSERT_FALSE(dialog.empty());
    std::this_thread::sleep_for(800ms);
    const XGeometry box = x_geometry(std::stoull(dialog));
    auto shown = grab();
    ASSERT_TRUE(shown);
    screenshot("capture-overlay-under-save-dialog");
    // Every pixel clear of the dialog (and of its frame and shadow) shows what the overlay showed
    // before: the dimmed frame, the selection with its border, the bars and the toolbar.
    const auto near_dialog = [&](int x, int y) {
        // The margin covers 24 px on the sides and below and 48 px above, where a title bar may
        // sit. For a dialog at x = 500 and 800 wide, columns 476 to 1323 are left out.
        return x >= box.x - 24 && x < box.x + box.width + 24 && y >= box.y - 48 && y < box.y + box.height + 24;
    };
    int judged = 0, changed_pixels = 0;
    std::string first;
    // Every third pixel in both directions gives 640 * 360 = 230,400 samples, less those near the
    // dialog.
    for (int y = 0; y < kMonitorH; y += 3)
        for (int x = 0; x < kMonitorW; x += 3) {
            if (near_dialog(x, y)) continue;
            ++judged;
            const std::uint32_t was = rgb_at(*before, x, y), now = rgb_at(*shown, x, y);
            const auto channel = [](std::uint32_t c, int s) { return int((c >> s) & 0xFF); };
            if (std::abs(channel(was, 16) - channel(now, 16)) > 6 || std::abs(channel(was, 8) - channel(now, 8)) > 6 ||
                std::abs(channel(was, 0) - channel(now, 0)) > 6) {
                if (first.empty()) first = std::to_string(x) + "," + std::to_string(y);
                ++changed_pixels;
            }
        }
    // A dialog covering nearly everything would leave too few samples for the next check to mean
    // anything. That check then allows one changed sample in 200.
    ASSERT_GT(judged, 20000) << "too little of the screen lies clear of the dialog at " << box.x << "," << box.y;
    EXPECT_LE(changed_pixels, judged / 200) << changed_pixels << " of " << judged << " pixels changed, first at " << first;
    // The dim and the selection's border, as the overlay draws them, in what stays.
    const std::uint32_t dim_sample = rgb_at(*shown, 40, kMonitorH - 40), frame_sample = first_pattern(40, kMonitorH - 40);
    // The sample counts only if the dialog does not cover it. The pattern there is (40, 85, 168),
    // 293 in sum; 56 percent of that is 164, so sums from 152 to 176 are accepted.
    if (!near_dialog(40, kMonitorH - 40)) {
        const int got = int(dim_sample >> 16) + int((dim_sample >> 8) & 0xFF) + int(dim_sample & 0xFF);
        const int want = int(frame_sample >> 16) + int((frame_sample >> 8) & 0xFF) + int(frame_sample & 0xFF);
        EXPECT_NEAR(got, want * 56 / 100, 12) << "the frame outside the selection is not dimmed";
    }
    int border = 0;
    // 20 rows are left out at each end, away from the corners, which leaves 180 of the 220 rows.
    for (int y = sel_y + 20; y < sel_y + sel_h - 20; ++y) {
        // The 1.5 px line covers three quarters of the pixel on either side of the edge.
        const std::uint32_t c = rgb_at(*shown, sel_x - 1, y), d = rgb_at(*shown, sel_x, y);
        // Either of the two columns may carry the border's blue. The break counts a row once even
        // if both do, so border cannot exceed the number of rows.
        for (const std::uint32_t e : {c, d})
            if (int(e & 0xFF) >= 170 && int((e >> 8) & 0xFF) >= 130 && int(e >> 16) <= 140) {
                ++border;
                break;
            }
    }
    EXPECT_GE(border, (sel_h - 40) * 9 / 10) << border << " of " << sel_h - 40 << " pixels of the left edge are the border";
    // The dialog is activated first so that Escape goes to it. Sent to the overlay, the key would
    // close the capture, which this test expects to stay open.
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.2; xdotool key Escape");
    EXPECT_TRUE(Program::wait_until([&] { return run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null").empty(); }, 10000));
    // Leaves time for an overlay that wrongly closes along with the dialog to disappear before it
    // is checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program->window_visible("overlay")) << "cancelling the dialog must leave the capture open";
}

TEST_F(CaptureRoad, RepeatLastCaptureCopiesTheNewPixelsOfTheSameRegion) {
    press_capture_hotkey();
    select_region(123, 456, 210, 130);
    run_command("xdotool key ctrl+c");
    // The first copy must have arrived before the clipboard is cleared below, or it could land
    // afterwards and be taken for the repeated one. The overlay must be gone as well, since
    // screen_shows reads the monitor it covered.
    ASSERT_EQ(await_clipboard(210, 130).width, 210u);
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));

    painter->show(second_pattern, kRightX, 0, kMonitorW, kMonitorH);
    ASSERT_TRUE(screen_shows(second_pattern));
    // Both captures are 210 by 130, so size alone could not tell the new image from the old one.
    clear_clipboard();
    const Json repeated = program->eval("main", invoke_script("repeat_last_capture", "{}"));
    ASSERT_TRUE(repeated.contains("ok")) << repeated.dump();
    EXPECT_EQ(repeated["ok"]["message"], "已重复截取上次选区 (210×130) 并复制到剪贴板");
    const RgbaFrame again = await_clipboard(210, 130);
    ASSERT_EQ(again.width, 210u);
    // The whole crop must show the second pattern, so reusing the frozen frame of the first
    // capture fails, and so does a region that moved.
    EXPECT_EQ(difference_from(again, second_pattern, kRightX + 123, 456), "");
}

}  // namespace
}  // namespace corvane::e2e
