// Pinned images as a user meets them: clipboard contents put there by xclip become frameless
// always-on-top windows at the cascade place of the monitor under the pointer, showing the image
// (read back from the screen); transforms size the real window; nudges keep it on a screen;
// closing ends the window and its frame; hiding all unmaps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRightX = 1920;

// Four quadrants of distinct colours: a scaled copy shows the same colour in each quadrant's middle.
constexpr std::uint32_t kQuadrant[4] = {0xE53935, 0x43A047, 0x1E88E5, 0xFDD835};

RgbaFrame quadrants(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t c = kQuadrant[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c), p[3] = 255;
        }
    return f;
}

std::uint32_t rgb_at(const RgbaFrame& f, int x, int y) {
    const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

class PinWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 2600 500");
        program = std::make_unique<Program>(ProgramOptions{.consent = true,
                                                           .settings = Json{{"defaultPinOpacity", 1.0}}});
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program->eval("main", invoke_script(name, args));
    }

    void clipboard_image(const RgbaFrame& image) {
        const fs::path file = program->dir() / "clip.png";
        auto png = platform::encode_rgba_image(image, platform::ExportFormat::Png, 90);
        ASSERT_TRUE(png);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        // xclip keeps serving the selection in the background until another owner takes it.
        run_command("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1");
        // The new owner takes the selection from the background: wait until it serves this picture,
        // or a pin made at once reads the one before.
        const std::string size = std::to_string(png->size());
        Program::wait_until([&] {
            return run_command("timeout 3 xclip -selection clipboard -t image/png -o 2>/dev/null | wc -c | tr -d ' \\n'") == size;
        }, 5000);
    }

    void clipboard_text(const std::string& text) {
        const fs::path file = program->dir() / "clip.txt";
        std::ofstream(file, std::ios::binary) << text;
        run_command("xclip -selection clipboard -i '" + file.string() + "' >/dev/null 2>&1");
        // xclip serves the selection from the background: wait until it answers with this text.
        Program::wait_until([&] { return run_command("timeout 10 xclip -selection clipboard -o 2>/dev/null") == text; }, 5000);
    }

    Json pin_clipboard() {
        const Json r = invoke("pin_from_clipboard");
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return r.value("ok", Json());
    }

    // The pin's X window once it is mapped.
    std::uint64_t mapped_window(const std::string& label) { return mapped_program_window(*program, label); }

    // HTTP status of a frame address fetched by the main page.
    int frame_status(const std::string& frame_id) {
        const Json r = program->eval("main", "const r = await fetch('corvane://localhost/frame/' + encodeURIComponent(" +
                                                 Json(frame_id).dump() + ")); return r.status;");
        return r.is_number() ? r.get<int>() : -1;
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

TEST_F(PinWindows, ClipboardImageBecomesAScaledAlwaysOnTopWindowOnTheMonitorUnderThePointer) {
    clipboard_image(quadrants(4000, 3000));
    const Json meta = pin_clipboard();
    ASSERT_TRUE(meta.is_object());
    const std::string pin_id = meta["pinId"], label = meta["windowLabel"];
    EXPECT_EQ(pin_id.size(), 36u);
    EXPECT_EQ(label, "pin-" + pin_id.substr(4, 10));
    EXPECT_EQ(meta["originalWidth"], 4000);
    EXPECT_DOUBLE_EQ(meta["scale"].get<double>(), 0.24);
    EXPECT_FALSE(meta.contains("cardText"));

    const std::uint64_t xid = mapped_window(label);
    ASSERT_NE(xid, 0u) << "the pin window never mapped";
    const XGeometry g = x_geometry(xid);
    EXPECT_EQ(g.x, 2040);
    EXPECT_EQ(g.y, 120);
    EXPECT_EQ(g.width, 960);
    EXPECT_EQ(g.height, 720);

    // What a window manager and a taskbar read: above all, no taskbar button, our title.
    const std::string frame = x_windows_matching("珂梵 Corvane · " + pin_id).empty() ? "" : x_windows_matching("珂梵 Corvane · " + pin_id).front();
    ASSERT_FALSE(frame.empty()) << "no X window titled for the pin";
    std::string state;
    for (const auto& id : x_windows_matching(pin_id)) state += run_command("xprop -id " + id + " _NET_WM_STATE 2>/dev/null");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;

    // The page shows the whole image scaled into the window: each quadrant's colour in its middle.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval(label, "const i = document.querySelector('.cv-pin-image'); return !!i && i.complete && i.naturalWidth === 1000 && i.naturalHeight === 750;") == Json(true);
    }, 15000)) << "the pin page never loaded its image";
    bool shown = Program::wait_until([&] {
        auto grab = platform::capture_display_rgba(std::nullopt, {0, 0, 1920, 1080});
        if (!grab) return false;
        const int lx = g.x - kRightX;
        return rgb_at(*grab, lx + 240, g.y + 180) == kQuadrant[0] && rgb_at(*grab, lx + 720, g.y + 180) == kQuadrant[1] &&
               rgb_at(*grab, lx + 240, g.y + 540) == kQuadrant[2] && rgb_at(*grab, lx + 720, g.y + 540) == kQuadrant[3];
    }, 15000);
    EXPECT_TRUE(shown) << "the screen does not show the scaled image in the pin window";
    screenshot("pin-image-full");

    const Json listed = invoke("list_pins");
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["pinId"], pin_id);
    EXPECT_EQ(invoke("get_pin_meta", "{pinId: 'pin_nothing'}")["ok"], Json());
}

TEST_F(PinWindows, F3PinsTheClipboardAndAnEmptyClipboardIsToldWithAWarning) {
    ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("pin_clipboard"); }, 20000));
    // With the main window away, the success toast is shown (it keeps quiet over the main window).
    program->eval("main", invoke_script("shell:window:hide", "{}"));
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("main"); }, 10000));
    clipboard_image(quadrants(4000, 3000));
    run_command("xdotool mousemove 2600 500 key F3");
    Json pins;
    ASSERT_TRUE(Program::wait_until([&] { pins = invoke("list_pins")["ok"]; return pins.size() == 1; }, 15000)) << "F3 pinned nothing";
    const std::uint64_t xid = mapped_window(pins[0]["windowLabel"]);
    ASSERT_NE(xid, 0u);
    const XGeometry g = x_geometry(xid);
    EXPECT_EQ(g.x, 2040);
    EXPECT_EQ(g.y, 120);
    EXPECT_EQ(g.width, 960);
    EXPECT_EQ(g.height, 720);
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("toast", "return document.body.innerText.includes('剪贴板图片已贴图')") == Json(true);
    }, 10000)) << "no success toast: " << program->eval("toast", "return document.body.innerText").dump();

    // F3 again on the same copy pins it again; after a new copy, F3 pins the new picture, not
    // the one read before.
    const auto f3_pins = [&](std::size_t count) {
        run_command("xdotool key F3");
        Json now;
        EXPECT_TRUE(Program::wait_until([&] { now = invoke("list_pins")["ok"]; return now.size() == count; }, 15000)) << now.dump();
        return now.size() == count ? now[count - 1] : Json();
    };
    EXPECT_EQ(f3_pins(2).value("originalWidth", 0), 4000);
    clipboard_image(quadrants(3000, 2000));
    const Json fresh = f3_pins(3);
    EXPECT_EQ(fresh.value("originalWidth", 0), 3000) << "F3 after a new copy pinned the picture before it";
    EXPECT_EQ(fresh.value("originalHeight", 0), 2000);

    clipboard_text("  ");
    run_command("xdotool key F3");
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("toast", "const t = document.body.innerText; return t.includes('没能贴出剪贴板内容') && t.includes('系统剪贴板中没有可贴图的图片或文本');") == Json(true);
    }, 10000)) << "no warning for an empty clipboard";
    EXPECT_EQ(invoke("list_pins")["ok"].size(), 3u);
}

// A large picture as the first copy after start: the history's read of it and F3's read meet on
// the same transfer (xclip serves a big PNG in pieces, to one reader at a time); both get it.
TEST_F(PinWindows, F3AtOnceOnAFreshLargeCopyPinsItAndTheHistoryKeepsItToo) {
    ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("pin_clipboard"); }, 20000));
    ASSERT_EQ(invoke("list_clipboard_entries")["ok"].size(), 0u);
    // Quadrants with noise in every channel: tens of megabytes of PNG, still a colour per quadrant.
    RgbaFrame image = quadrants(4000, 3000);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        seed = seed * 1664525u + 1013904223u;
        const int v = int(image.pixels[i]) + int((seed >> 24) % 25) - 12;
        image.pixels[i] = std::uint8_t(std::clamp(v, 0, 255));
    }
    const fs::path file = program->dir() / "big.png";
    auto png = platform::encode_rgba_image(image, platform::ExportFormat::Png, 90);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 15u << 20);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    run_command("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1");
    // F3 the moment xclip owns the selection (asking its targets moves no picture).
    ASSERT_TRUE(Program::wait_until([&] {
        return run_command("timeout 3 xclip -selection clipboard -t TARGETS -o 2>/dev/null").find("image/png") != std::string::npos;
    }, 5000));
    run_command("xdotool mousemove 2600 500 key F3");

    Json pins;
    ASSERT_TRUE(Program::wait_until([&] { pins = invoke("list_pins")["ok"]; return pins.size() == 1; }, 20000))
        << "F3 pinned nothing; toast: " << program->eval("toast", "return document.body.innerText").dump();
    EXPECT_EQ(pins[0]["originalWidth"], 4000);
    const std::string label = pins[0]["windowLabel"];
    const std::uint64_t xid = mapped_window(label);
    ASSERT_NE(xid, 0u) << "the pin window never mapped";
    const XGeometry g = x_geometry(xid);
    const auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
        return true;
    };
    EXPECT_TRUE(Program::wait_until([&] {
        auto grab = platform::capture_display_rgba(std::nullopt, {0, 0, 1920, 1080});
        if (!grab) return false;
        const int lx = g.x - kRightX, qw = g.width / 4, qh = g.height / 4;
        return near(rgb_at(*grab, lx + qw, g.y + qh), kQuadrant[0]) && near(rgb_at(*grab, lx + 3 * qw, g.y + qh), kQuadrant[1]) &&
               near(rgb_at(*grab, lx + qw, g.y + 3 * qh), kQuadrant[2]) && near(rgb_at(*grab, lx + 3 * qw, g.y + 3 * qh), kQuadrant[3]);
    }, 20000)) << "the screen does not show the picture in the pin window";
    screenshot("pin-f3-large-first-copy");

    Json entries;
    EXPECT_TRUE(Program::wait_until([&] {
        entries = invoke("list_clipboard_entries")["ok"];
        return entries.size() == 1 && entries[0]["kind"] == Json("image");
    }, 20000)) << "the history did not keep the copy: " << entries.dump().substr(0, 400);
}

TEST_F(PinWindows, ClipboardTextBecomesANoteCardAndAnEmptyClipboardIsRefused) {
    const std::string text = "贴图便签：中文内容应当清晰可读\n第二行 Second line";
    clipboard_text(text);
    const Json meta = pin_clipboard();
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["isTextCard"], true);
    EXPECT_EQ(meta["cardText"], text);
    EXPECT_EQ(meta["originalWidth"], 520);
    ASSERT_NE(mapped_window(meta["windowLabel"]), 0u);
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval(meta["windowLabel"], "return document.querySelector('.cv-pin-text-body')?.textContent") == Json(text);
    }, 15000));
    screenshot("pin-text-card");
    // The card's own pixels (what a copy or save hands on) are written with real glyphs.
    const fs::path card = program->dir() / "card.png";
    const Json saved = invoke("save_pin_image", "{pinId: '" + std::string(meta["pinId"]) + "', targetPath: " + Json(card.string()).dump() + "}");
    ASSERT_EQ(saved["ok"], card.string()) << saved.dump();
    auto card_image = platform::load_own_image_file(card);
    ASSERT_TRUE(card_image);
    EXPECT_EQ(card_image->width, 520u);
    if (const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR")) fs::copy_file(card, fs::path(dir) / "pin-text-card-image.png", fs::copy_options::overwrite_existing);

    for (const std::string blank : {" ", "   \n\t "}) {
        clipboard_text(blank);
        const Json r = invoke("pin_from_clipboard");
        EXPECT_EQ(r["err"], "系统剪贴板中没有可贴图的图片或文本") << r.dump();
    }
    EXPECT_EQ(invoke("list_pins")["ok"].size(), 1u) << "a refused clipboard made a pin";
    // The window made for the pin while the clipboard was read goes with the refusal.
    const auto pin_windows = [&] {
        std::size_t n = 0;
        for (const auto& w : program->windows()) n += std::string(w["label"]).starts_with("pin-");
        return n;
    };
    EXPECT_TRUE(Program::wait_until([&] { return pin_windows() == 1; }, 5000))
        << "windows of refused pins stayed: " << program->windows().dump();
    EXPECT_EQ(invoke("pin_frame", "{frameId: 'pin_gone', rect: null, isTextCard: null}")["err"], "目标贴图帧不存在或已释放");
}

// Small pins keep only the controls they have room for, and a collapsed pin is a bar with its
// scale, "展开" and "✕"; a thumbnail shows its badges.
TEST_F(PinWindows, SmallPinsShowFewerControlsAndACollapsedPinIsABar) {
    struct Case {
        std::string name;
        std::uint32_t width, height;
        std::string buttons;
    };
    const Case cases[] = {
        {"pin-micro", 150, 60, "⋯|✕"},
        {"pin-compact", 300, 100, "复制|↺|↻|⋯|✕"},
        {"pin-full", 420, 160, "标注|复制|保存|OCR|↺|↻|⋯|✕"},
    };
    // The pointer's crossing into a freshly mapped window does not reliably reach the page under
    // the test server, so the page is told the pointer entered, as WebKit tells it.
    const std::string hover = R"JS(
        for (let i = 0; i < 50 && !document.querySelector('.cv-pin-image'); i++) await new Promise((r) => setTimeout(r, 100));
        document.querySelector('.cv-pin-stage').dispatchEvent(new MouseEvent('mouseenter'));
    )JS";
    const std::string read_bar = R"JS(
        for (let i = 0; i < 50 && !document.querySelector('.cv-pin-toolbar'); i++) await new Promise((r) => setTimeout(r, 100));
        return [...document.querySelectorAll('.cv-pin-toolbar button, .cv-pin-bar button')].map((b) => b.textContent).join('|');
    )JS";
    Json last;
    for (const auto& c : cases) {
        clipboard_image(quadrants(c.width, c.height));
        const Json meta = pin_clipboard();
        ASSERT_TRUE(meta.is_object()) << c.name;
        const std::uint64_t xid = mapped_window(meta["windowLabel"]);
        ASSERT_NE(xid, 0u) << c.name;
        ASSERT_TRUE(program->wait_for_page(meta["windowLabel"]));
        const XGeometry g = x_geometry(xid);
        EXPECT_EQ(g.width, int(c.width)) << c.name;
        // The pin's window may have been made before its picture was known, at another size: its
        // page lays out again once the resize reaches it.
        Json buttons;
        Program::wait_until([&] { return (buttons = program->eval(meta["windowLabel"], hover + read_bar)) == Json(c.buttons); }, 5000);
        EXPECT_EQ(buttons, Json(c.buttons)) << c.name;
        screenshot(c.name);
        last = meta;
    }

    const std::string id = last["pinId"];
    ASSERT_TRUE(invoke("update_pin_transform", "{pinId: '" + id + "', collapsed: true}").contains("ok"));
    const std::uint64_t xid = mapped_window(last["windowLabel"]);
    ASSERT_TRUE(Program::wait_until([&] { const XGeometry g = x_geometry(xid); return g.width == 220 && g.height == 44; }, 10000))
        << "the collapsed pin is no 220 x 44 bar";
    EXPECT_EQ(program->eval(last["windowLabel"], "return document.querySelector('.cv-pin-bar-title')?.textContent"), Json("📌 贴图 · 100%"));
    EXPECT_EQ(program->eval(last["windowLabel"], read_bar), Json("展开|✕"));
    screenshot("pin-collapsed");
    ASSERT_TRUE(invoke("update_pin_transform", "{pinId: '" + id + "', thumbnailMode: true, locked: true}").contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { const XGeometry g = x_geometry(xid); return g.width == 96 && g.height == 96; }, 10000));
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval(last["windowLabel"], "return document.body.innerText.includes('⤢') && document.body.innerText.includes('🔒')") == Json(true);
    }, 10000)) << "the thumbnail shows no badges";
    screenshot("pin-thumbnail-badges");
}

TEST_F(PinWindows, TransformsSizeTheWindowAndALockedPinRefusesThem) {
    clipboard_image(quadrants(1000, 500));
    const Json meta = pin_clipboard();
    ASSERT_TRUE(meta.is_object());
    const std::string pin_id = meta["pinId"], label = meta["windowLabel"];
    const std::uint64_t xid = mapped_window(label);
    ASSERT_NE(xid, 0u);

    const Json turned = invoke("update_pin_transform", "{pinId: '" + pin_id + "', scale: 0.5, rotationDeg: 90}");
    ASSERT_TRUE(turned.contains("ok")) << turned.dump();
    EXPECT_EQ(turned["ok"]["width"], 250);
    EXPECT_EQ(turned["ok"]["height"], 500);
    EXPECT_EQ(turned["ok"]["rotationDeg"], 90);
    EXPECT_TRUE(Program::wait_until([&] {
        const XGeometry g = x_geometry(xid);
        return g.width == 250 && g.height == 500;
    }, 10000)) << "the window was not sized to the turned pin";
    // The screen shows the image turned clockwise: the left column (red over blue) is now the top row.
    const bool turned_on_screen = Program::wait_until([&] {
        const XGeometry g = x_geometry(xid);
        auto grab = platform::capture_display_rgba(std::nullopt, {0, 0, 1920, 1080});
        if (!grab) return false;
        const int lx = g.x - kRightX;
        return rgb_at(*grab, lx + 62, g.y + 125) == kQuadrant[2] && rgb_at(*grab, lx + 187, g.y + 125) == kQuadrant[0] &&
               rgb_at(*grab, lx + 62, g.y + 375) == kQuadrant[3] && rgb_at(*grab, lx + 187, g.y + 375) == kQuadrant[1];
    }, 15000);
    EXPECT_TRUE(turned_on_screen) << "the pin window does not show the turned image";
    screenshot("pin-image-turned");

    const Json locked = invoke("update_pin_transform", "{pinId: '" + pin_id + "', locked: true, rotationDeg: 180, scale: 2, opacity: 0}");
    EXPECT_EQ(locked["ok"]["rotationDeg"], 90);
    EXPECT_EQ(locked["ok"]["width"], 250);
    EXPECT_DOUBLE_EQ(locked["ok"]["opacity"].get<double>(), 0.2) << "opacity still applies to a locked pin";
    const Json nudged = invoke("nudge_pin_position", "{pinId: '" + pin_id + "', dx: 40, dy: 0}");
    EXPECT_EQ(nudged["ok"]["x"], locked["ok"]["x"]);
    EXPECT_EQ(invoke("update_pin_transform", "{pinId: 'pin_none', scale: 1}")["err"], "未找到目标贴图窗口");

    // Unlocked, nudges never leave the pin off every screen: 32 x 32 stays on the RIGHT monitor.
    invoke("update_pin_transform", "{pinId: '" + pin_id + "', locked: false}");
    Json last;
    for (int i = 0; i < 20; ++i) last = invoke("nudge_pin_position", "{pinId: '" + pin_id + "', dx: 1000, dy: 1000}");
    EXPECT_EQ(last["ok"]["x"], 3840 - 32);
    EXPECT_EQ(last["ok"]["y"], 1080 - 32);
    // The window manager may keep the window a little further in; it never goes further out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const XGeometry g = x_geometry(xid);
    EXPECT_TRUE(g.viewable);
    EXPECT_LE(g.x, 3840 - 32) << g.x;
    EXPECT_LE(g.y, 1080 - 32) << g.y;
    EXPECT_GE(g.x, kRightX + 32 - g.width) << g.x;
}

// A pin of a large picture holds it once in the frame store, beside no full-size encoding (its page
// loads the picture shrunk to the window), and the clipboard history keeps that copy as its PNG
// file with no decoded frame, however often it is pinned.
TEST_F(PinWindows, LargePinsHoldTheirPictureOnceAndTheHistoryKeepsItEncoded) {
    constexpr std::uint32_t kWidth = 4000, kHeight = 3000;
    constexpr std::size_t kPixelBytes = std::size_t(kWidth) * kHeight * 4;
    clipboard_image(quadrants(kWidth, kHeight));
    const auto figures = [&](const char* name) {
        const Json reply = program->request({{"op", "probe"}, {"name", name}});
        EXPECT_EQ(reply["ok"], Json(true)) << reply.dump();
        return reply.value("value", Json::object());
    };
    Json entries;
    ASSERT_TRUE(Program::wait_until([&] {
        entries = invoke("list_clipboard_entries")["ok"];
        return entries.size() == 1;
    }, 20000)) << "the history did not keep the copy";

    std::vector<std::string> labels;
    for (int n = 1; n <= 2; ++n) {
        const Json meta = pin_clipboard();
        ASSERT_TRUE(meta.is_object());
        labels.push_back(meta["windowLabel"]);
        EXPECT_TRUE(Program::wait_until([&] {
            return program->eval(labels.back(), "const img = document.querySelector('img');"
                                                "return !!img && img.complete && img.naturalWidth > 0") == Json(true);
        }, 20000)) << "pin " << n << " never showed its picture";
        const Json frames = figures("frame-store");
        EXPECT_EQ(frames["frames"], n);
        EXPECT_EQ(frames["pixelBytes"], kPixelBytes * std::size_t(n)) << "a pin holds other than one copy of its picture";
        EXPECT_LT(frames["pngBytes"].get<std::size_t>(), kPixelBytes / 8 * std::size_t(n))
            << "a full-size encoding is kept beside the picture";
    }

    const Json history = figures("clipboard-history");
    EXPECT_EQ(history["imageEntries"], 1);
    EXPECT_EQ(history["framesHeld"], 0) << history.dump();
    EXPECT_EQ(history["pixelBytesHeld"], 0) << history.dump();
    entries = invoke("list_clipboard_entries")["ok"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(history["storedImageBytes"], entries[0]["byteSize"]) << "the entry is not its stored PNG";
    EXPECT_LT(history["recordBytes"].get<std::size_t>(), std::size_t(64) << 10);
}

TEST_F(PinWindows, ClosingEndsTheWindowAndTheFrameOnceNoPinShowsIt) {
    clipboard_image(quadrants(200, 100));
    const Json first = pin_clipboard();
    ASSERT_TRUE(first.is_object());
    const std::string frame_id = first["frameId"];
    const Json second = invoke("pin_frame", "{frameId: '" + frame_id + "', rect: {x: 100, y: 50, width: 200, height: 100}, isTextCard: null}");
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"]["x"], 100);
    EXPECT_EQ(second["ok"]["scale"], 1.0);
    const std::uint64_t first_xid = mapped_window(first["windowLabel"]);
    ASSERT_NE(first_xid, 0u);
    ASSERT_NE(mapped_window(second["ok"]["windowLabel"]), 0u);

    ASSERT_EQ(program->eval("main", "window.__pinsUpdated = 0; window.__CORVANE__.listen('pins-updated', () => window.__pinsUpdated++); return true;"), Json(true));
    EXPECT_EQ(invoke("close_pin_window", "{pinId: '" + std::string(first["pinId"]) + "'}")["ok"], Json());
    EXPECT_TRUE(Program::wait_until([&] { return program->window(first["windowLabel"]).is_null(); }, 10000)) << "the window stayed";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a late second event would arrive by now
    EXPECT_EQ(program->eval("main", "return window.__pinsUpdated"), Json(1)) << "closing sent other than one pins-updated";
    EXPECT_EQ(frame_status(frame_id), 200) << "the frame went while the second pin shows it";

    EXPECT_EQ(invoke("close_pin_window", "{pinId: '" + std::string(second["ok"]["pinId"]) + "'}")["ok"], Json());
    EXPECT_TRUE(Program::wait_until([&] { return frame_status(frame_id) == 404; }, 10000)) << "the frame outlived its pins";
    EXPECT_EQ(invoke("list_pins")["ok"], Json::array());
    EXPECT_EQ(invoke("close_pin_window", "{pinId: 'pin_unknown'}")["ok"], Json()) << "an unknown pin is no error";
}

TEST_F(PinWindows, APinWindowClosedByTheWindowManagerTakesItsRecordAndFrameAlong) {
    clipboard_image(quadrants(200, 100));
    const Json meta = pin_clipboard();
    ASSERT_TRUE(meta.is_object());
    const std::string label = meta["windowLabel"], frame_id = meta["frameId"];
    const std::uint64_t xid = mapped_window(label);
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(program->wait_for_page(label));
    ASSERT_EQ(program->eval("main", "window.__pinsUpdated = 0; window.__CORVANE__.listen('pins-updated', () => window.__pinsUpdated++); return true;"), Json(true));
    // Not through close_pin_window: the user closes the window with the window manager's key.
    run_command("xdotool windowactivate --sync " + std::to_string(xid) + " key alt+F4");
    EXPECT_TRUE(Program::wait_until([&] { return program->window(label).is_null(); }, 10000)) << "the window stayed";
    EXPECT_TRUE(Program::wait_until([&] { return invoke("list_pins")["ok"] == Json::array(); }, 10000)) << "the record stayed";
    EXPECT_TRUE(Program::wait_until([&] { return frame_status(frame_id) == 404; }, 10000)) << "the frame stayed";
    EXPECT_EQ(program->eval("main", "return window.__pinsUpdated"), Json(1));
}

TEST_F(PinWindows, HidingAllPinsUnmapsThemAndShowingBringsThemBack) {
    clipboard_image(quadrants(300, 200));
    const Json a = pin_clipboard();
    const Json b = pin_clipboard();
    ASSERT_TRUE(a.is_object() && b.is_object());
    EXPECT_EQ(b["x"].get<int>() - a["x"].get<int>(), 28) << "the second pin cascades";
    const std::uint64_t xa = mapped_window(a["windowLabel"]), xb = mapped_window(b["windowLabel"]);
    ASSERT_NE(xa, 0u);
    ASSERT_NE(xb, 0u);
    EXPECT_EQ(invoke("toggle_all_pins_visibility")["ok"], false);
    EXPECT_TRUE(Program::wait_until([&] { return !x_window_mapped(xa) && !x_window_mapped(xb); }, 10000));
    EXPECT_EQ(invoke("toggle_all_pins_visibility")["ok"], true);
    EXPECT_TRUE(Program::wait_until([&] { return x_window_mapped(xa) && x_window_mapped(xb); }, 10000));
    EXPECT_EQ(invoke("close_all_pins")["ok"], Json());
    EXPECT_TRUE(Program::wait_until([&] { return program->window(a["windowLabel"]).is_null() && program->window(b["windowLabel"]).is_null(); }, 10000));
}

}  // namespace
}  // namespace corvane::e2e
