// Beautification and smart redaction as a user meets them on the real overlay: a picture painted
// on the RIGHT monitor, F1, a dragged selection, the toolbar's "美化" and "智能脱敏", and the
// results read back from the clipboard (xclip), settings.json and the pins.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "corvane/beautifier.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "corvane/platform/text_note_image.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the running program with key presses and pointer drags, then checks what it leaves on the
// clipboard, in settings.json and in its pin list. The fixture takes the X11 input lock, paints a
// known picture on the right monitor and starts the program. The tests select a region through
// capture_and_select, press toolbar buttons by their text and read copies back with
// await_clipboard. Where pixels are compared, the reference is a grab taken before the overlay
// comes up. Plain text is put on the clipboard at the start of each test, so an image found there
// later was copied during that test.
constexpr int kRightX = 1920;
constexpr int kShotX = 300, kShotY = 200;  // on RIGHT

// Rendered once, on first use, so the painted desktop and the selection's size come from the same
// frame. The text holds one phone number and one mail address, which is why the redaction notice
// must count 2.
RgbaFrame& note() {
    static RgbaFrame frame = platform::render_text_note_image("手机 138 1234 5678\n邮箱 test.user@example.com");
    return frame;
}

// The note at (kShotX, kShotY) of RIGHT on a pattern that differs from pixel to pixel.
std::uint32_t painted(int x, int y) {
    // Screen coordinates become note coordinates by taking off the offsets of the monitor and the
    // note: screen (2220, 200) is note pixel (0, 0). The pixel's fourth byte is left out of the
    // packed 0xRRGGBB value.
    const RgbaFrame& f = note();
    const int fx = x - kRightX - kShotX, fy = y - kShotY;
    if (fx >= 0 && fy >= 0 && fx < int(f.width) && fy < int(f.height)) {
        const std::uint8_t* p = f.at(std::uint32_t(fx), std::uint32_t(fy));
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
    // Red and blue change with every step to the right: (1920, 0) gives 0x800080 and (1921, 0)
    // gives 0x870081. A copy that is off by one column therefore does not match.
    return (std::uint32_t((x * 7 + y) & 0xFF) << 16) | (std::uint32_t((y * 5) & 0xFF) << 8) | std::uint32_t((x ^ y) & 0xFF);
}

class BeautifyRedact : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        // The pointer has to be on the right monitor, where the picture is painted, before F1
        // starts a capture.
        run_command("xdotool mousemove 2600 500");
        painter = std::make_unique<DesktopPattern>();
        painter->show(painted, kRightX, 0, 1920, 1080);
        const Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", false},
                               {"autoSaveToDownloadDir", true}, {"enableSmartSnap", false},
                               {"playShutterSound", false},     {"hdrToneMappingEnabled", false},
                               {"showMagnifier", false},        {"ocrPreferredLanguage", "zh-Hans"}};
        program = std::make_unique<Program>(
            ProgramOptions{.consent = true, .settings = settings});
        ASSERT_TRUE(program->wait_for_page("main"));
        // An F1 sent before the hotkey is registered would be lost, so the tests may not start
        // earlier.
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
        ASSERT_TRUE(program->wait_for_page("overlay"));
    }

    // The RIGHT monitor as an independent grab sees it.
    static RgbaFrame grab(int x, int y, int w, int h) {
        auto f = platform::capture_display_rgba(std::nullopt, {x, y, std::uint32_t(w), std::uint32_t(h)});
        return f ? std::move(*f) : RgbaFrame{};
    }

    // Takes x relative to the right monitor; y needs no offset because that monitor starts at
    // screen row 0. It returns once the toolbar is there, so callers can press its buttons
    // straight away. The return type must stay void for the ASSERT macros.
    void capture_and_select(int x, int y, int w, int h) {
        run_command("xdotool key F1");
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
        // A visible window does not mean that its page is ready for a drag; the hint in the page
        // is the sign waited for.
        ASSERT_TRUE(Program::wait_until(
            [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
            15000));
        std::string cmd = "xdotool mousemove " + std::to_string(kRightX + x) + " " + std::to_string(y) + " sleep 0.1 mousedown 1";
        // The drag moves in eight steps, so the page sees motion between press and release. With x
        // = 400 and w = 800 the pointer goes from 2320 to 2420 first and ends at 3120; at i = 8
        // the division leaves no remainder, so the end is exact.
        for (int i = 1; i <= 8; ++i)
            cmd += " sleep 0.03 mousemove " + std::to_string(kRightX + x + w * i / 8) + " " + std::to_string(y + h * i / 8);
        run_command(cmd + " sleep 0.1 mouseup 1");
        ASSERT_TRUE(Program::wait_until(
            [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-toolbar')") == Json(true); },
            10000));
    }

    // The whole text of the button must match. Dumping the text as JSON turns it into a quoted
    // JavaScript string, so quotes or backslashes in it cannot break the script.
    void click_button(const std::string& window, const std::string& text) {
        program->eval(window, "[...document.querySelectorAll('button')].find((b) => b.textContent === " + Json(text).dump() +
                                  ").click(); return true;");
    }
    std::string notice() {
        const Json t = program->eval("overlay", "return document.querySelector('.overlay-notice')?.textContent ?? ''");
        return t.is_string() ? t.get<std::string>() : "";
    }
    // Serves as the sign that annotations exist: the tests expect the clear button to be disabled
    // after an undo and enabled after a redo. Any answer other than true counts as disabled.
    bool clear_enabled() {
        return program->eval("overlay", "return !document.querySelector('button[title^=\"清空全部标注\"]').disabled") == Json(true);
    }
    // Polls until the clipboard holds an image of the given size. After a timeout it still returns
    // the last frame read, possibly an empty one, so callers have to check the size themselves.
    RgbaFrame await_clipboard(std::uint32_t w, std::uint32_t h) {
        const fs::path file = program->dir() / "clipboard.png";
        RgbaFrame got;
        Program::wait_until([&] {
            // The redirection empties the file on every round, so an earlier image cannot be read
            // twice. The timeout ends an xclip that waits for a clipboard owner that does not
            // answer.
            run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + file.string() + "' 2>/dev/null");
            auto frame = platform::load_own_image_file(file);
            got = frame ? std::move(*frame) : RgbaFrame{};
            return got.width == w && got.height == h;
        }, 15000);
        return got;
    }

    // Members are destroyed in reverse order: the program ends first, then the painted desktop
    // goes, and the input lock is released last.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> painter;
    std::unique_ptr<Program> program;
};

TEST_F(BeautifyRedact, SmartRedactionCoversThePhoneAndAddressInOneUndoStep) {
    put_clipboard_text("nothing");
    const int w = int(note().width), h = int(note().height);
    // Grabbed before F1, while nothing of the overlay covers the note.
    const RgbaFrame plain = grab(kShotX, kShotY, w, h);
    capture_and_select(kShotX, kShotY, w, h);
    click_button("overlay", "智能脱敏");
    ASSERT_TRUE(Program::wait_until([&] { return notice().starts_with("离线智能脱敏"); }, 60000)) << notice();
    EXPECT_EQ(notice(), "离线智能脱敏已自动打码 2 处敏感信息（支持撤销与微调）");
    screenshot("overlay-after-redaction");
    // A single undo has to take away both mosaics. The redo after it brings them back, because the
    // copy below must contain them.
    run_command("xdotool key ctrl+z");
    EXPECT_TRUE(Program::wait_until([&] { return !clear_enabled(); }, 5000)) << "one undo did not remove both mosaics";
    run_command("xdotool key ctrl+y");
    ASSERT_TRUE(Program::wait_until([&] { return clear_enabled(); }, 5000));

    run_command("xdotool key ctrl+c");
    const RgbaFrame copied = await_clipboard(std::uint32_t(w), std::uint32_t(h));
    ASSERT_EQ(copied.width, std::uint32_t(w));
    // Columns that changed lie right of the label's first character; the card's header stays as grabbed.
    int first_changed = w;
    // Three bytes per pixel are compared, so alpha plays no part. first_changed starts at w, one
    // past the last column, and keeps that value if no pixel differs.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::memcmp(copied.at(x, y), plain.at(x, y), 3) != 0) first_changed = std::min(first_changed, x);
    ASSERT_LT(first_changed, w) << "nothing was covered";
    EXPECT_GT(first_changed, 30) << "the label was covered too";
    // Inside the covered areas colour changes only at the edges of 12-pixel blocks: the edges of
    // one box share one position modulo 12, so two boxes give at most two.
    const auto changed = [&](int x, int y) { return std::memcmp(copied.at(x, y), plain.at(x, y), 3) != 0; };
    std::set<int> columns, rows;
    int transitions = 0;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            if (!changed(x, y)) continue;
            // Both neighbours must be covered pixels, otherwise the border between a box and the
            // untouched note would count as a block edge. For a box starting at column 50 the
            // inner edges lie at 62, 74 and 86, all 2 modulo 12.
            if (changed(x + 1, y) && std::memcmp(copied.at(x, y), copied.at(x + 1, y), 3) != 0) {
                columns.insert((x + 1) % 12);
                ++transitions;
            }
            if (changed(x, y + 1) && std::memcmp(copied.at(x, y), copied.at(x, y + 1), 3) != 0) rows.insert((y + 1) % 12);
        }
    // Without this a flat fill would pass, since it has no inner edges and leaves both sets empty.
    EXPECT_GT(transitions, 0);
    EXPECT_LE(columns.size(), 2u) << "block edges at " << columns.size() << " column phases";
    EXPECT_LE(rows.size(), 2u) << "block edges at " << rows.size() << " row phases";
}

TEST_F(BeautifyRedact, BeautifyPanelCopiesTheRenderedCanvasAndStoresItsValues) {
    put_clipboard_text("nothing");
    const RgbaFrame plain = grab(400, 200, 800, 600);
    capture_and_select(400, 200, 800, 600);
    click_button("overlay", "美化");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-beautify')") == Json(true); }, 5000));
    // One slider step: the record is stored switched on, keys in their order.
    program->eval("overlay",
                  "const row = [...document.querySelectorAll('.beautify-row')].find((r) => r.querySelector('.beautify-label')?.textContent === '阴影');"
                  "const input = row.querySelector('input'); input.value = '28'; input.dispatchEvent(new Event('input', {bubbles: true})); return true;");
    screenshot("overlay-beautify-panel");
    const fs::path file = program->config_dir() / "settings.json";
    Json stored;
    // Parsing runs without exceptions: a missing or half-written file gives a value that is not an
    // object, and the next round reads it again.
    ASSERT_TRUE(Program::wait_until([&] {
        std::ifstream in(file);
        stored = Json::parse(in, nullptr, false);
        return stored.is_object() && stored["beautifyConfig"].value("enabled", false);
    }, 10000));
    std::vector<std::string> keys;
    for (auto it = stored["beautifyConfig"].begin(); it != stored["beautifyConfig"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "presetId", "paddingPx", "cornerRadiusPx", "shadowBlurPx",
                                              "showWindowChrome", "gradientStart", "gradientEnd", "angleDeg",
                                              "aspectRatio", "autoEdgeGradient", "watermark"}));

    run_command("xdotool key ctrl+c");
    // The canvas is 96 pixels wider and 130 higher than the 800×600 selection.
    const RgbaFrame copied = await_clipboard(896, 730);
    ASSERT_EQ(copied.width, 896u);
    ASSERT_EQ(copied.height, 730u);
    // Everything except enabled keeps its default, so the panel with its shadow slider at 28 is
    // expected to draw exactly what the defaults draw.
    BeautifyConfig config;
    config.enabled = true;
    auto expected = render_beautified_frame(plain, config);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(copied.pixels == expected->pixels) << "the copy is not the renderer's output for the grab";
}

// The wide canvas on the clipboard, a beautified pin the size of the rendered canvas at the
// selection, and the binary preview's frame served at its rendered size.
TEST_F(BeautifyRedact, WideCanvasBeautifiedPinAndBinaryPreview) {
    put_clipboard_text("nothing");
    capture_and_select(400, 200, 800, 600);
    click_button("overlay", "美化");
    program->eval("overlay", "[...document.querySelectorAll('.overlay-beautify button')].find((b) => b.textContent === '16:9').click(); return true;");
    screenshot("overlay-beautify-wide");
    run_command("xdotool key ctrl+c");
    // The height stays 730 and the width grows to the ratio: 730 · 16 / 9 = 1297.8, rounded to
    // 1298.
    EXPECT_EQ(await_clipboard(1298, 730).width, 1298u);

    capture_and_select(400, 200, 800, 600);
    click_button("overlay", "美化");
    // Chosen explicitly because the same program has just used 16:9; the pin is expected at the
    // 896×730 size again.
    program->eval("overlay", "[...document.querySelectorAll('.overlay-beautify button')].find((b) => b.textContent === '自适应').click(); return true;");
    run_command("xdotool key p");
    Json pins;
    ASSERT_TRUE(Program::wait_until([&] {
        pins = program->eval("main", invoke_script("list_pins", "{}"))["ok"];
        return pins.is_array() && !pins.empty();
    }, 15000));
    EXPECT_EQ(pins[0]["width"], 896);
    EXPECT_EQ(pins[0]["height"], 730);
    // The larger canvas does not move the pin: its corner is the selection's own, at 1920 + 400 =
    // 2320 on the screen.
    EXPECT_EQ(pins[0]["x"], kRightX + 400);
    EXPECT_EQ(pins[0]["y"], 200);

    // The body is a 4-byte little-endian length, the JSON header and then 2 · 2 · 4 = 16 bytes of
    // pixels. It is filled with 200 first, and the length and JSON overwrite the front, so the
    // pixels keep that value. decode() makes the script wait until the served frame is a readable
    // image.
    const Json preview = program->eval("main", R"JS(
        const json = new TextEncoder().encode(JSON.stringify({ config: {}, width: 2, height: 2, pixelFormat: "rgba" }));
        const body = new Uint8Array(4 + json.length + 16).fill(200);
        new DataView(body.buffer).setUint32(0, json.length, true); body.set(json, 4);
        const id = await window.__CORVANE__.invoke("beautify_binary_preview", body);
        const img = new Image();
        img.src = "corvane://localhost/frame/" + encodeURIComponent(id);
        await img.decode();
        return { id, width: img.naturalWidth, height: img.naturalHeight };
    )JS");
    EXPECT_TRUE(preview.value("id", "").starts_with("beautify_")) << preview.dump();
    // The empty config adds 96 pixels each way to the 2×2 image.
    EXPECT_EQ(preview["width"], 98);
    EXPECT_EQ(preview["height"], 98);
}

}  // namespace
}  // namespace corvane::e2e
