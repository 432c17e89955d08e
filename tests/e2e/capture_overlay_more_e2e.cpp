// The overlay's other roads as a user meets them: Tab moves the capture to the next display, the
// overlay covers another client's full-screen override-redirect window (a player, a game), and
// the colour picker shortcut picks a pixel into the clipboard and the swatch list.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fstream>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the running program through X keys and pointer moves or through scripts in its pages,
// then checks the result where it lands: root window pixels, the clipboard, swatches.json and the
// pages themselves. OverlayRoads paints a known pattern on the right display before it starts the
// program, so expected pixels come from a formula or from a reference grab. The swatch panel test
// stands alone and seeds swatches.json instead. Screen, clipboard and input are shared state, so
// steps run strictly in order, and nearly every effect is polled for with a limit, since the
// program answers in its own time.
constexpr int kRightX = 1920;
constexpr int kMonitorW = 1920, kMonitorH = 1080;

// A pattern over RIGHT with a #EF4444 patch at (2520, 400), 200 x 200.
std::uint32_t right_pattern(int x, int y) {
    // The patch spans x 2520 to 2719 and y 400 to 599. The colour picker test clicks at (2620,
    // 520), so moving or shrinking the patch also changes the colour it expects.
    if (x >= kRightX + 600 && x < kRightX + 800 && y >= 400 && y < 600) return 0xEF4444u;
    // The masks keep the low 8 bits, so each channel wraps: at (1920, 0) red is 9600 & 0xFF =
    // 0x80, and one pixel to the right it is 0x85.
    return ((std::uint32_t(x * 5 + y) & 0xFF) << 16) | ((std::uint32_t(y * 3 + (x >> 2)) & 0xFF) << 8) | (std::uint32_t(x ^ y) & 0xFF);
}

// The colour of a full-screen override-redirect window of another client over RIGHT.
constexpr std::uint32_t kFullScreenColour = 0x3C9A5Fu;
// Ignores the position; the two parameters are there because DesktopPattern::show takes a function
// of (x, y).
std::uint32_t full_screen_colour(int, int) { return kFullScreenColour; }

// What the screen shows at (x, y) as 0xRRGGBB, read from the root window as any client sees it.
std::uint32_t screen_pixel(int x, int y) {
    // A connection for each call keeps the reading independent of the program and of the painter,
    // at the price of a round trip each time it is polled.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    // Stays at this value when the grab gives no reply or too few bytes. A real reading is masked
    // to 24 bits, so a failure can't equal any expected colour.
    std::uint32_t colour = 0xFFFFFFFFu;
    if (auto* reply = xcb_get_image_reply(conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                                          nullptr)) {
        if (xcb_get_image_data_length(reply) >= 4) {
            // Takes the pixel as one 32-bit word with red in bits 16 to 23; the top byte is
            // padding and is masked off before comparing.
            std::memcpy(&colour, xcb_get_image_data(reply), 4);
            colour &= 0xFFFFFFu;
        }
        std::free(reply);
    }
    xcb_disconnect(conn);
    return colour;
}

// True when `got` is `full` darkened as the overlay dims the frame before a selection (by 10 to 40 %).
bool dimmed_from(std::uint32_t got, std::uint32_t full) {
    // Each channel must lie within 60 to 90 % of its full value. For 0x3C9A5F that is red 36 to
    // 54, green 92.4 to 138.6 and blue 57 to 85.5, so the undimmed colour fails, as does a black
    // or white screen.
    for (int shift : {16, 8, 0}) {
        const double g = (got >> shift) & 0xFF, f = (full >> shift) & 0xFF;
        if (g < f * 0.6 || g > f * 0.9) return false;
    }
    return true;
}

// Must stay in step with the hash loop in the Tab test's page script: same start value, same
// multiplier, XOR before multiply, 32-bit wrap. The page runs it over RGBA bytes in row order, so
// the bytes given here need that order too.
std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t h = 0x811C9DC5u;
    for (auto b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

// Gives each test a freshly started program with the pattern already on the right display and the
// capture key registered. Automatic copying is off, so an image on the clipboard comes from the
// test's own Ctrl+C.
class OverlayRoads : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the three members null; the test body does not run then, so nothing
        // uses them.
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        painter = std::make_unique<DesktopPattern>();
        painter->show(right_pattern, kRightX, 0, kMonitorW, kMonitorH);
        const Json settings = {{"autoCopyAfterCapture", false}, {"enableSmartSnap", false}, {"playShutterSound", false},
                               {"showMagnifier", true}};
        program = std::make_unique<Program>(
            ProgramOptions{.consent = true, .settings = settings});
        ASSERT_TRUE(program->wait_for_page("main"));
        // The tests press F1 without a retry, so the key has to be registered before the first
        // press.
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
        ASSERT_TRUE(program->wait_for_page("overlay"));
    }

    // Asks for the window's id and geometry anew on each call, so a poll sees the window move from
    // 0 to 1920.
    int overlay_x() { return x_geometry(program->window("overlay")["xid"].get<std::uint64_t>()).x; }

    // The picker shows no bottom hint; its own hint line tells that its frame is loaded.
    void wait_for_overlay_frame(const char* shown = ".overlay-bottom-hint") {
        // A visible window does not yet mean that its page has drawn the frame, hence the second
        // wait for an element. The selector is put inside single quotes in the script, so it must
        // hold none itself; a comma list matches when either element appears. A failed ASSERT
        // returns from this helper only, not from the test that called it.
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
        ASSERT_TRUE(Program::wait_until(
            [&] {
                return program->eval("overlay", std::string("return !!document.querySelector('") + shown + "')") == Json(true);
            },
            15000));
    }

    // Callers poll this and take width 0 to mean that no image is there yet.
    RgbaFrame clipboard_png() { return read_clipboard_png(program->dir() / "clipboard.png"); }

    // Another client's override-redirect window over all of RIGHT, stacked above every window as a
    // full-screen player's surface is: the capture key there shows the overlay above it, dimming
    // its frozen colour, takes the keyboard (Escape closes it), and a drag copies its colour.
    void expect_overlay_covers_a_full_screen_override_redirect_window() {
        DesktopPattern player;
        player.show(full_screen_colour, kRightX, 0, kMonitorW, kMonitorH, DesktopPattern::Stack::Above);
        // The probe at (3620, 150) is far from the pointer at (2500, 500) and outside the later
        // drag, so it shows the plain dimmed frame and no selection.
        const int px = kRightX + 1700, py = 150;
        // Proves the other window is really on top before the key is pressed; without it, the
        // later dimming check would say nothing about stacking.
        ASSERT_EQ(screen_pixel(px, py), kFullScreenColour);
        // Replaces any image left from before, so the wait for a crop below can't be met by an old
        // one.
        put_clipboard_text("nothing");
        run_command("xdotool mousemove 2500 500 key F1");
        wait_for_overlay_frame();
        EXPECT_EQ(overlay_x(), kRightX);
        // Set inside the polled condition, so the failure message prints the last colour read.
        std::uint32_t shown = 0;
        EXPECT_TRUE(Program::wait_until([&] { return dimmed_from(shown = screen_pixel(px, py), kFullScreenColour); }, 10000))
            << "the screen shows " << std::hex << shown << ", not the dimmed frame: the overlay is under the full-screen window";
        screenshot("overlay-over-full-screen-window");
        run_command("xdotool key Escape");
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000)) << "Escape did not reach the overlay";
        // The full colour must come back after Escape, which also gives the second capture an
        // undimmed screen to freeze.
        EXPECT_TRUE(Program::wait_until([&] { return screen_pixel(px, py) == kFullScreenColour; }, 10000));

        run_command("xdotool mousemove 2500 500 key F1");
        wait_for_overlay_frame();
        // From (2300, 300) to (2500, 420), which gives the 200 x 120 crop expected below. The drag
        // moves in steps with short pauses, and the last pause lets the release be handled before
        // the copy.
        run_command("xdotool mousemove 2300 300 mousedown 1 sleep 0.05 mousemove 2400 360 sleep 0.05 mousemove 2500 420 sleep 0.05 "
                    "mouseup 1 sleep 0.3 key ctrl+c");
        RgbaFrame copied;
        Program::wait_until([&] {
            copied = clipboard_png();
            return copied.width != 0;
        }, 15000);
        ASSERT_EQ(copied.width, 200u) << "the clipboard holds no crop of the drag";
        ASSERT_EQ(copied.height, 120u);
        // The window has a single colour, so each pixel of the crop must match; one that is
        // dimmed, or belongs to the pattern beneath, is counted.
        std::size_t other = 0;
        for (std::uint32_t y = 0; y < copied.height; ++y)
            for (std::uint32_t x = 0; x < copied.width; ++x) {
                const std::uint8_t* p = copied.at(x, y);
                if (((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]) != kFullScreenColour) ++other;
            }
        EXPECT_EQ(other, 0u) << "pixels of the crop are not the full-screen window's colour";
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));
    }

    // Members are destroyed in reverse order: the program ends first, then the painted desktop
    // goes, and the input lock is released last, so keep this order.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
    std::unique_ptr<Program> program;
};

TEST_F(OverlayRoads, TabMovesTheCaptureToTheOtherDisplay) {
    // The pointer's display decides where the capture opens; x 900 is on the left one, so the
    // overlay must start at 0.
    run_command("xdotool mousemove 900 500");
    run_command("xdotool key F1");
    wait_for_overlay_frame();
    EXPECT_EQ(overlay_x(), 0);
    // The script spells out 1920 because it can't see kRightX; the two must change together.
    const Json right = program->eval("main", R"JS(
        const ds = await window.__CORVANE__.invoke("list_displays", {});
        return ds.find((d) => d.x === 1920).displayId;
    )JS");
    // The reference has to be grabbed before Tab, while the overlay is still on the left display.
    // Afterwards it covers the right one and would be in the picture.
    auto expected = platform::capture_display_rgba(right.get<std::uint32_t>(), {0, 0, kMonitorW, kMonitorH});
    ASSERT_TRUE(expected);

    run_command("xdotool key Tab");
    ASSERT_TRUE(Program::wait_until([&] { return overlay_x() == kRightX; }, 15000)) << "the overlay stayed on LEFT";
    // The window's move alone doesn't show that the session has changed, so the script polls up to
    // 100 times, 50 ms apart, for the new origin. It then decodes the frame from the page's own
    // address, draws it at natural size and hashes it. Null, when the session never changes, fails
    // the is_object check below.
    const Json page = program->eval("overlay", R"JS(
        for (let i = 0; i < 100; i++) {
          const s = await window.__CORVANE__.invoke("get_active_capture_session", {});
          if (s && s.displayOriginX === 1920) {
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
            return { hash: h, mode: s.mode, width: c.width };
          }
          await new Promise((r) => setTimeout(r, 50));
        }
        return null;
    )JS");
    ASSERT_TRUE(page.is_object()) << page.dump();
    EXPECT_EQ(page["mode"], "standard");
    EXPECT_EQ(page["width"], kMonitorW);
    EXPECT_EQ(page["hash"].get<std::uint32_t>(), fnv1a(expected->pixels)) << "the switched frame differs from RIGHT";
    screenshot("overlay-switched-to-right");
    run_command("xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));
    // Runs in the same program, so it also covers an overlay that has already been moved between
    // displays.
    expect_overlay_covers_a_full_screen_override_redirect_window();
}

TEST_F(OverlayRoads, TheColourPickerShortcutCopiesTheTailwindNameAndKeepsTheSwatch) {
    put_clipboard_text("nothing");
    run_command("xdotool mousemove 2300 300");
    ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("color_picker"); }, 20000))
        << program->eval("main", invoke_script("get_hotkey_statuses", "{}")).dump();
    run_command("xdotool key ctrl+shift+c");
    wait_for_overlay_frame(".overlay-magnifier, .overlay-hint");
    EXPECT_EQ(program->eval("overlay", R"JS(
        return (await window.__CORVANE__.invoke("get_active_capture_session", {})).mode;
    )JS"), "eyedropper");
    // Both stops are inside the #EF4444 patch. Key 5 comes before the click, and the text then
    // expected is the name red-500, while the stored swatch still holds the hex value.
    run_command("xdotool mousemove 2600 500 sleep 0.3 mousemove 2620 520 sleep 0.3 key 5 sleep 0.3");
    screenshot("overlay-eyedropper-magnifier");
    run_command("xdotool click 1");
    // The comparison is exact, with no trailing newline; the timeout ends a paste that gets no
    // answer.
    ASSERT_TRUE(Program::wait_until([&] { return run_command("timeout 10 xclip -o -selection clipboard") == "red-500"; }, 10000))
        << run_command("timeout 10 xclip -o -selection clipboard");
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));
    const fs::path file = program->dir() / "config" / "com.corvane.corvane.desktop" / "swatches.json";
    ASSERT_TRUE(Program::wait_until([&] { return read_text_file(file).starts_with("[\n  {\n    \"id\": \"swatch_"); }, 10000))
        << read_text_file(file);
    // Worked from (239, 68, 68): green equals blue, so the hue is 0; lightness is (239 + 68) / 2 /
    // 255, about 60 %, and saturation comes to 84 %. The text stops before the createdAt value,
    // which differs from run to run.
    EXPECT_NE(read_text_file(file).find("\"hex\": \"#EF4444\",\n    \"rgb\": \"rgb(239, 68, 68)\",\n    \"hsl\": \"hsl(0, 84%, 60%)\",\n    \"createdAt\": "),
              std::string::npos)
        << read_text_file(file);
    // Searches the dumped JSON, so it relies on dump() writing these characters as they are, not
    // as escapes.
    EXPECT_TRUE(Program::wait_until(
        [&] { return program->eval("toast", "return document.body.innerText").dump().find("色值已复制") != std::string::npos; },
        10000));
    // The launchpad's panel shows the pick without a reload.
    EXPECT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return document.querySelector('.lp-swatch-tile')?.textContent ?? ''") == Json("#EF4444"); },
        10000));
}

// The launchpad's swatch panel with six stored colours: the exports reach the clipboard as the
// page builds them, a delete and a clear rewrite swatches.json.
TEST(SwatchPanel, ExportsDeletesAndClearsThroughTheRealClipboardAndFile) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    X11InputLock input;
    const char* hexes[] = {"#EF4444", "#F97316", "#22C55E", "#0EA5E9", "#6366F1", "#0F172A"};
    Json stored = Json::array();
    // The rgb and hsl texts deliberately don't fit the hex: #EF4444 is stored with rgb(0, 0, 0).
    // An export that recomputed them instead of passing the stored text on would fail below.
    for (int i = 0; i < 6; ++i)
        stored.push_back({{"id", "swatch_" + std::to_string(i)}, {"hex", hexes[i]}, {"rgb", "rgb(" + std::to_string(i) + ", 0, 0)"},
                          {"hsl", "hsl(" + std::to_string(i) + ", 0%, 0%)"}, {"createdAt", 1700000000000 - i}});
    Program program(ProgramOptions{.consent = true,
                                   .settings = Json{{"themeMode", "light"}, {"onboardingCompleted", true}},
                                   .prepare = [&](const fs::path& data_root) {
                                       const fs::path config = data_root.parent_path().parent_path() / "config" / "com.corvane.corvane.desktop";
                                       // The unnamed stream is destroyed at the end of this
                                       // statement, which flushes and closes the file before
                                       // prepare returns.
                                       std::ofstream(config / "swatches.json") << stored.dump(2);
                                   }});
    ASSERT_TRUE(program.wait_for_page("main"));
    run_command("xdotool search --name '珂梵' windowactivate 2>/dev/null");
    // Clicks through the page, not the pointer, and returns false when no element has the label,
    // so callers compare with true. The label sits inside both quote kinds, so it must contain
    // neither.
    auto click = [&](const std::string& label) {
        return program.eval("main", "const b = document.querySelector('[aria-label=\"" + label + "\"]'); if (!b) return false; "
                                    "b.scrollIntoView(); b.click(); return true;");
    };
    ASSERT_TRUE(Program::wait_until([&] { return program.eval("main", "return document.querySelectorAll('.lp-swatch-tile').length") == Json(6); }, 15000));
    program.eval("main", "document.querySelector('.lp-swatches').scrollIntoView(); return 0");
    screenshot("swatch-panel-six-light");

    ASSERT_EQ(click("将全部色板复制为 CSS 自定义变量"), Json(true));
    std::string css = ":root {\n";
    // The first five lines end in a newline and the sixth gets its own from the closing text, so
    // no blank line precedes the brace.
    for (int i = 0; i < 6; ++i)
        css += "  --corvane-color-" + std::to_string(i + 1) + ": " + hexes[i] + "; /* rgb(" + std::to_string(i) + ", 0, 0) | hsl(" +
               std::to_string(i) + ", 0%, 0%) */" + (i < 5 ? "\n" : "");
    css += "\n}";
    EXPECT_TRUE(Program::wait_until([&] { return run_command("timeout 10 xclip -o -selection clipboard") == css; }, 10000))
        << run_command("timeout 10 xclip -o -selection clipboard");
    ASSERT_EQ(click("将全部色板复制为 JSON 数组"), Json(true));
    // Checks the first object and the start of a second. hexNoHash is not in the stored file, so
    // the page has to derive it.
    EXPECT_TRUE(Program::wait_until([&] {
        return run_command("timeout 10 xclip -o -selection clipboard").starts_with(
            "[\n  {\n    \"hex\": \"#EF4444\",\n    \"hexNoHash\": \"EF4444\",\n    \"rgb\": \"rgb(0, 0, 0)\",\n    \"hsl\": \"hsl(0, 0%, 0%)\"\n  },\n  {");
    }, 10000)) << run_command("timeout 10 xclip -o -selection clipboard");

    const fs::path file = program.config_dir() / "swatches.json";
    ASSERT_EQ(click("删除色板 #22C55E"), Json(true));
    EXPECT_TRUE(Program::wait_until([&] {
        const std::string text = read_text_file(file);
        // The start of the file is checked too, because an empty or missing file would also lack
        // #22C55E and pass.
        return text.starts_with("[\n  {\n    \"id\": \"swatch_0\"") && text.find("#22C55E") == std::string::npos;
    }, 10000)) << read_text_file(file);
    // Reads all settings, changes one and saves the whole object, so the others keep their values.
    program.eval("main", R"JS(
        const s = await window.__CORVANE__.invoke("get_app_settings", {});
        s.themeMode = "dark";
        await window.__CORVANE__.invoke("save_app_settings", { settings: s });
        document.querySelector('.lp-swatches').scrollIntoView();
        return 0;
    )JS");
    screenshot("swatch-panel-five-dark");
    ASSERT_EQ(click("清空全部色板记录"), Json(true));
    // Clearing must leave a file with an empty array, not remove it.
    EXPECT_TRUE(Program::wait_until([&] { return read_text_file(file) == "[]"; }, 10000)) << read_text_file(file);
    EXPECT_TRUE(Program::wait_until([&] { return program.eval("main", "return document.querySelector('.lp-swatch-empty') !== null") == Json(true); }, 10000));
    screenshot("swatch-panel-empty-dark");
    program.eval("main", R"JS(
        const s = await window.__CORVANE__.invoke("get_app_settings", {});
        s.themeMode = "light";
        await window.__CORVANE__.invoke("save_app_settings", { settings: s });
        return 0;
    )JS");
    screenshot("swatch-panel-empty-light");
}

}  // namespace
}  // namespace corvane::e2e
