// The scrolling capture as a user meets it: a scrolling page on the LEFT monitor, the hotkey, a
// drag over the page, the HUD beside it, the border around it, the wheel turned by the program
// until the page's end, and the long image saved, copied, pinned, annotated and recorded in
// history; pins kept out of the picture meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <sstream>
#include <vector>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// The fixture page (tests/e2e/tools/scroll_page.c).
constexpr int kPageX = 200, kPageY = 200, kPageW = 800, kPageH = 600;
constexpr int kHeader = 60, kFooter = 40, kRows = 300, kRowH = 25;
constexpr std::uint32_t kHeaderColour = 0x7A3355, kFooterColour = 0x2F6B3A;

std::uint32_t row_colour(int i) {
    const std::uint32_t r = (std::uint32_t(i) * 231u) & 0xFF, g = 0x30u + (std::uint32_t(i) * 10u) % 160u;
    const std::uint32_t b = ((i % 2) ? 0xC0u : 0x20u) + (i >= 256 ? 0x10u : 0u);
    return (r << 16) | (g << 8) | b;
}

std::uint32_t rgb_at(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.at(x, y);
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Empty when the long image is the whole page: header once, rows 0..299 once each and in order,
// footer once, and neither the HUD's nor the border's colour anywhere.
std::string long_image_difference(const RgbaFrame& f) {
    if (f.width != std::uint32_t(kPageW) || f.height != std::uint32_t(kHeader + kRows * kRowH + kFooter))
        return "size " + std::to_string(f.width) + "x" + std::to_string(f.height);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const int body = int(y) - kHeader;
        const std::uint32_t want = y < std::uint32_t(kHeader)                 ? kHeaderColour
                                   : body >= kRows * kRowH ? kFooterColour
                                                                              : row_colour(body / kRowH);
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint32_t got = rgb_at(f, x, y);
            if (got == 0x0F172A || got == 0x38BDF8) return "a colour of our own at " + std::to_string(x) + "," + std::to_string(y);
            if (got != want) {
                char text[96];
                std::snprintf(text, sizeof text, "at (%u, %u): %06x, want %06x", x, y, got, want);
                return text;
            }
        }
    }
    return {};
}

// The terminal-like page (scroll_page.c in the mode "lines"): 400 numbered lines of 20 px.
constexpr int kLines = 400, kLineH = 20;

// Empty when the long image holds the numbered lines once each, in order, and nothing else: every
// row's margin names its row within the line, and each line's number is read back from its bits.
std::string numbered_lines_difference(const RgbaFrame& f) {
    std::string problems;
    if (f.width != std::uint32_t(kPageW)) return "width " + std::to_string(f.width);
    std::vector<int> seen;
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const std::uint32_t margin = rgb_at(f, 4, y);
        const int r = int((margin >> 16) - 0x20) / 8;
        if ((margin & 0xFFFF) != 0x3060 || r < 0 || r >= kLineH) return "row " + std::to_string(y) + " is not the page's";
        if (r != 13) continue;
        int line = 0;
        for (int bit = 0; bit < 10; ++bit)
            if (rgb_at(f, std::uint32_t(16 + bit * 72 + 36), y) == 0xE0E0E0) line |= 1 << bit;
        seen.push_back(line);
    }
    std::vector<int> count(kLines, 0);
    for (const int line : seen)
        if (line < kLines) ++count[std::size_t(line)];
    for (int line = 0; line < kLines; ++line) {
        if (count[std::size_t(line)] == 1) continue;
        problems += "line " + std::to_string(line) + " seen " + std::to_string(count[std::size_t(line)]) + " times; ";
        if (problems.size() > 400) break;
    }
    if (!problems.empty()) return problems;
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i] != seen[i - 1] + 1) return "line " + std::to_string(seen[i]) + " after " + std::to_string(seen[i - 1]);
    if (f.height != std::uint32_t(kLines * kLineH)) return "height " + std::to_string(f.height);
    return {};
}

// The terminal dragged over past its text (scroll_page.c in the mode "framed"): 563 rows of lines
// without the margin, then a fixed status line, the window's frame line and the desktop.
constexpr int kStatusH = 20, kFrameH = 4, kDesktopH = 13, kStatusBits = 0x2AB;

std::uint32_t terminal_cells(int x, int line, int r) {
    if (r >= 10 && r < 18 && x >= 16 && x < 16 + 10 * 72 && ((line >> ((x - 16) / 72)) & 1)) return 0xE0E0E0;
    return 0x181818;
}

// Empty when the long image is every line once and in order, then the status line, the frame line
// and the desktop once; otherwise how many rows differ and where the first one is.
std::string framed_terminal_difference(const RgbaFrame& f) {
    const int text = kLines * kLineH, want_height = text + kStatusH + kFrameH + kDesktopH;
    if (f.width != std::uint32_t(kPageW)) return "width " + std::to_string(f.width);
    int differing = 0, first = -1;
    for (int y = 0; y < int(f.height); ++y) {
        for (int x = 0; x < kPageW; ++x) {
            const std::uint32_t want = y < text                       ? terminal_cells(x, y / kLineH, y % kLineH)
                                       : y < text + kStatusH           ? terminal_cells(x, kStatusBits, y - text)
                                       : y < text + kStatusH + kFrameH ? 0xB0B0B0
                                                                       : 0x141414;
            if (rgb_at(f, std::uint32_t(x), std::uint32_t(y)) != want) {
                if (first < 0) first = y;
                ++differing;
                break;
            }
        }
    }
    if (differing == 0 && int(f.height) == want_height) return {};
    return "height " + std::to_string(f.height) + " (want " + std::to_string(want_height) + "), " +
           std::to_string(differing) + " rows differ, the first at " + std::to_string(first);
}

std::optional<RgbaFrame> clipboard_png(const fs::path& scratch) {
    run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + scratch.string() + "' 2>/dev/null");
    auto loaded = platform::load_own_image_file(scratch);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

// The program starts once for the suite; every case gets a fresh page at its top.
class ScrollCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        input = new X11InputLock();
        const Json settings = {{"autoCopyAfterCapture", false}, {"autoSaveToHistory", true},
                               {"autoSaveToDownloadDir", true}, {"enableSmartSnap", false},
                               {"playShutterSound", false},     {"hdrToneMappingEnabled", false}};
        program = new Program(ProgramOptions{.consent = true, .settings = settings});
    }
    static void TearDownTestSuite() {
        delete program;
        delete input;
        program = nullptr;
        input = nullptr;
    }

    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("scroll_capture"); }, 20000));
        ASSERT_TRUE(program->wait_for_page("overlay"));
        presses_log = program->dir() / ("presses-" + std::to_string(++cases) + ".log");
        page = std::make_unique<Child>(std::vector<std::string>{CORVANE_SCROLL_PAGE, std::to_string(kPageX),
                                                                std::to_string(kPageY), presses_log.string()});
        ASSERT_TRUE(Program::wait_until([] { return x_windows_matching("corvane-scroll-fixture").size() == 1; }, 10000));
        run_command("xdotool mousemove 600 500");
    }

    void TearDown() override {
        if (program) (void)invoke("cancel_scroll_capture");
        page.reset();
        if (program) {
            Program::wait_until([] { return x_windows_matching("corvane-scroll-fixture").empty(); }, 5000);
        }
    }

    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program->eval("main", invoke_script(name, args));
    }

    // Every offset the page reported, in order.
    std::vector<int> page_offsets() const {
        std::ifstream in(presses_log);
        std::vector<int> offsets;
        std::string word;
        int presses = 0, offset = 0;
        for (std::string line; std::getline(in, line);)
            if (std::istringstream(line) >> word >> presses >> offset) offsets.push_back(offset);
        return offsets;
    }

    // The page shown anew in another mode, `dx` to the right of its usual place.
    void replace_page(const std::string& mode, int dx = 0) {
        page.reset();
        ASSERT_TRUE(Program::wait_until([] { return x_windows_matching("corvane-scroll-fixture").empty(); }, 5000));
        std::error_code ec;
        fs::remove(presses_log, ec);
        page = std::make_unique<Child>(std::vector<std::string>{CORVANE_SCROLL_PAGE, std::to_string(dx + kPageX), std::to_string(kPageY),
                                                                presses_log.string(), mode});
        ASSERT_TRUE(Program::wait_until([] { return x_windows_matching("corvane-scroll-fixture").size() == 1; }, 10000));
        run_command("xdotool mousemove 600 500");
    }

    // The presses the page counted and the offset it reached.
    std::pair<int, int> page_state() const {
        std::ifstream in(presses_log);
        std::string word, last;
        int presses = 0, offset = 0;
        for (std::string line; std::getline(in, line);) last = line;
        std::istringstream(last) >> word >> presses >> offset;
        return {presses, offset};
    }

    Json progress() { return invoke("get_scroll_progress")["ok"]; }

    std::string hud_text() { return program->eval("scroll-hud", "return document.body.innerText").get<std::string>(); }

    void click_hud_button(const std::string& label) {
        const Json r = program->eval("scroll-hud", "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
                                                       Json(label).dump() + "); if (!b || b.disabled) return false; b.click(); return true;");
        ASSERT_EQ(r, Json(true)) << label;
    }

    // "复制" on the HUD ends the session; the long image then read back from the clipboard.
    std::optional<RgbaFrame> copy_from_hud(const std::string& scratch_name) {
        run_command("printf '' | xclip -selection clipboard -i >/dev/null 2>&1");
        click_hud_button("复制");
        if (!Program::wait_until([&] { return progress()["status"] == Json("idle"); }, 20000)) return std::nullopt;
        std::optional<RgbaFrame> copied;
        Program::wait_until([&] {
            copied = clipboard_png(program->dir() / scratch_name);
            return copied && copied->width == std::uint32_t(kPageW);
        }, 10000);
        if (copied && copied->width != std::uint32_t(kPageW)) copied.reset();
        return copied;
    }

    // The hotkey and a drag over the page (`dx` to the right of its usual place): the overlay in
    // scroll mode starts the session.
    void start_over_page(int dx = 0) {
        run_command("xdotool mousemove " + std::to_string(dx + 600) + " 500 key ctrl+shift+l");
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
        ASSERT_TRUE(Program::wait_until(
            [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); },
            15000));
        std::string cmd = "xdotool mousemove " + std::to_string(dx + kPageX) + " " + std::to_string(kPageY) + " sleep 0.1 mousedown 1";
        for (int i = 1; i <= 8; ++i)
            cmd += " sleep 0.03 mousemove " + std::to_string(dx + kPageX + kPageW * i / 8) + " " + std::to_string(kPageY + kPageH * i / 8);
        cmd += " sleep 0.1 mouseup 1";
        run_command(cmd);
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("scroll-hud"); }, 15000))
            << "no HUD; overlay: " << program->eval("overlay", "return document.body.innerText").dump()
            << "; progress: " << progress().dump();
    }

    void wait_for_bottom() {
        ASSERT_TRUE(Program::wait_until([&] { return hud_text().find("已滚动至页面底部，点击「保存长图」或「复制」导出长图") != std::string::npos; }, 90000))
            << hud_text();
    }

    // A small picture on the clipboard pinned; its window label once the pin is mapped.
    std::string pin_from_clipboard() {
        RgbaFrame picture{120, 80, std::vector<std::uint8_t>(120 * 80 * 4, 200)};
        const fs::path file = program->dir() / "pin-source.png";
        auto png = platform::encode_png_fast(picture);
        if (!png) return {};
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        run_command("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1");
        Json made;
        Program::wait_until([&] {
            made = invoke("pin_from_clipboard");
            return made.contains("ok");
        }, 10000);
        return made.contains("ok") ? made["ok"]["windowLabel"].get<std::string>() : std::string();
    }

    bool pin_mapped(const std::string& label) {
        const Json w = program->window(label);
        return w.contains("xid") && w["xid"].get<std::uint64_t>() != 0 && x_window_mapped(w["xid"].get<std::uint64_t>());
    }

    static inline X11InputLock* input = nullptr;
    static inline Program* program = nullptr;
    static inline int cases = 0;
    std::unique_ptr<Child> page;
    fs::path presses_log;
};

TEST_F(ScrollCapture, HotkeyDragScrollsToTheEndAndSavesTheWholePage) {
    start_over_page();
    screenshot("scroll-hud-start");
    const XGeometry hud = x_geometry(program->window("scroll-hud")["xid"].get<std::uint64_t>());
    EXPECT_EQ(hud.x, kPageX + kPageW + 16) << "the HUD sits right of the region";
    EXPECT_EQ(hud.y, kPageY);

    // The border: one override-redirect window 5 px outside the region, 810 x 610.
    const auto borders = x_windows_matching("Corvane Native Recording Border");
    ASSERT_EQ(borders.size(), 1u);
    const std::uint64_t border_xid = std::stoull(borders.front(), nullptr, 16);
    const XGeometry ring_at = x_geometry(border_xid);
    EXPECT_EQ(ring_at.x, kPageX - 5);
    EXPECT_EQ(ring_at.y, kPageY - 5);
    EXPECT_EQ(ring_at.width, 810);
    EXPECT_EQ(ring_at.height, 610);
    EXPECT_NE(run_command("xwininfo -id " + std::to_string(border_xid)).find("Override Redirect State: yes"), std::string::npos);

    // An independent grab of the root: the ring in the border's colour, what lies beneath in the
    // 1 px gap, and the page inside.
    ASSERT_TRUE(Program::wait_until([&] {
        auto ring = platform::screen_source().grab_area({kPageX - 5, kPageY - 5, 810, 610}, platform::CursorInGrab::Leave);
        return ring && rgb_at(*ring, 0, 0) == 0x38BDF8 && rgb_at(*ring, 3, 300) == 0x38BDF8 &&
               rgb_at(*ring, 809, 609) == 0x38BDF8 && rgb_at(*ring, 4, 300) != 0x38BDF8 && rgb_at(*ring, 805, 300) != 0x38BDF8 &&
               rgb_at(*ring, 5, 8) == kHeaderColour && rgb_at(*ring, 5, 600) == kFooterColour;
    }, 10000)) << "no hollow ring around the region";

    // Midway, the HUD over the region's top-left corner for a few passes.
    ASSERT_TRUE(Program::wait_until([&] { return page_state().second >= 2400; }, 60000)) << "the wheel never reached the page";
    const std::uint64_t hud_xid = program->window("scroll-hud")["xid"].get<std::uint64_t>();
    run_command("xdotool windowmove " + std::to_string(hud_xid) + " " + std::to_string(kPageX + 10) + " " + std::to_string(kPageY + 10));
    screenshot("scroll-hud-stitching");
    const int before = page_state().first;
    ASSERT_TRUE(Program::wait_until([&] { return page_state().first >= before + 9; }, 30000));
    run_command("xdotool windowmove " + std::to_string(hud_xid) + " " + std::to_string(hud.x) + " " + std::to_string(hud.y));

    ASSERT_TRUE(Program::wait_until([&] { return hud_text().find("已滚动至页面底部，点击「保存长图」或「复制」导出长图") != std::string::npos; }, 90000))
        << hud_text();
    screenshot("scroll-hud-bottom");
    const auto [presses, offset] = page_state();
    EXPECT_EQ(offset, kRows * kRowH - (kPageH - kHeader - kFooter));
    EXPECT_EQ(presses % 3, 0) << "the wheel turns three notches at a time";
    EXPECT_NE(hud_text().find("已自动剔除固定栏：顶栏 60px · 底栏 40px"), std::string::npos) << hud_text();

    click_hud_button("保存长图");
    fs::path saved;
    ASSERT_TRUE(Program::wait_until([&] {
        // Straight into the images folder; the history keeps its own copy under captures/.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(program->data_root() / "images", ec))
            if (e.path().extension() == ".png") saved = e.path();
        return !saved.empty();
    }, 20000)) << "no long image under " << program->data_root();
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("scroll-hud"); }, 10000));
    RgbaFrame image;
    ASSERT_TRUE(Program::wait_until([&] {
        auto loaded = platform::load_own_image_file(saved);
        if (loaded) image = std::move(*loaded);
        return loaded.has_value();
    }, 10000));
    EXPECT_EQ(long_image_difference(image), "");

    fs::path history_file;
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
            if (e.path().filename() == "history.json") history_file = e.path();
        return !history_file.empty() && read_text_file(history_file).find("滚动长截图 (800×7600)") != std::string::npos;
    }, 10000)) << "no history record";
}

// Under a compositor that draws shadows and fades windows out (picom as a desktop runs it): the
// border around the region casts no shadow over the page, so the screen inside it shows the page
// as it is, the overlay's fade has ended before the first frame, and the frames join all the way
// to the page's end.
TEST_F(ScrollCapture, UnderAShadowingFadingCompositorThePageIsSeenAsItIsAndJoinsToItsEnd) {
    if (run_command("command -v picom").empty()) GTEST_SKIP() << "picom is not installed";
    // picom's sample configuration's pace: about a third of a second for a window to fade out.
    Child compositor({"sh", "-c", "exec picom --backend xrender --shadow --fading --fade-in-step=0.03 --fade-out-step=0.03 2>/dev/null"});
    ASSERT_TRUE(Program::wait_until(compositor_owns_screen, 10000)) << "picom did not take the screen";
    start_over_page();
    ASSERT_EQ(x_windows_matching("Corvane Native Recording Border").size(), 1u);
    // Inside the region, clear of the border's own band: the fixed header and footer, which stand
    // still while the wheel turns.
    const XGeometry header_line{kPageX + 20, kPageY + 20, kPageW - 40, 1, true};
    const XGeometry footer_line{kPageX + 20, kPageY + kPageH - 20, kPageW - 40, 1, true};
    std::uint32_t header = 0, footer = 0;
    EXPECT_TRUE(Program::wait_until([&] {
        const RgbaFrame a = screen_pixels(header_line), b = screen_pixels(footer_line);
        if (a.width == 0 || b.width == 0) return false;
        header = rgb_at(a, 0, 0);
        footer = rgb_at(b, b.width - 1, 0);
        return header == kHeaderColour && rgb_at(a, a.width - 1, 0) == kHeaderColour && footer == kFooterColour;
    }, 5000)) << std::hex << "header " << header << ", footer " << footer << " (want " << kHeaderColour << ", "
              << kFooterColour << ")";
    screenshot("scroll-hud-under-fading-compositor");
    wait_for_bottom();
    EXPECT_EQ(page_state().second, kRows * kRowH - (kPageH - kHeader - kFooter));
}

// A terminal whose three wheel notches scroll more than the region shows: the program winds the
// wheel back and goes on one notch at a time, so no two frames are joined without an overlap and
// every line is in the long image exactly once; lines alike at their top are no fixed header.
TEST_F(ScrollCapture, AFastTerminalKeepsEveryLineOnce) {
    replace_page("lines");
    start_over_page();
    wait_for_bottom();
    screenshot("scroll-hud-terminal-bottom");
    const std::vector<int> offsets = page_offsets();
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.back(), kLines * kLineH - kPageH);
    EXPECT_NE(std::adjacent_find(offsets.begin(), offsets.end(), std::greater<int>()), offsets.end())
        << "the wheel never went back after carrying the page past the last frame";
    EXPECT_EQ(hud_text().find("已自动剔除固定栏"), std::string::npos) << hud_text();
    EXPECT_EQ(progress()["stickyHeaderPx"], Json(0));
    EXPECT_EQ(progress()["stickyFooterPx"], Json(0));

    const std::optional<RgbaFrame> copied = copy_from_hud("terminal.png");
    ASSERT_TRUE(copied) << hud_text();
    EXPECT_EQ(numbered_lines_difference(*copied), "");
}

// A terminal dragged over past its text, as is easy by hand: the region takes in its fixed status
// line, the window's frame line and the desktop under it, all standing still while the lines
// scroll. They come once, at the end of the long image, and no line is lost at a join; the HUD
// says the capture is done once the end is reached.
TEST_F(ScrollCapture, RowsStandingStillUnderATerminalComeOnceAtTheEnd) {
    replace_page("framed");
    start_over_page();
    wait_for_bottom();
    const auto title = [&] {
        return program->eval("scroll-hud", "return document.querySelector('[data-testid=scroll-title]')?.textContent ?? ''")
            .get<std::string>();
    };
    EXPECT_TRUE(Program::wait_until([&] { return title() == "滚动长截图已完成"; }, 10000)) << title();
    screenshot("scroll-hud-framed-terminal-done");
    EXPECT_GE(progress()["stickyFooterPx"].get<int>(), kStatusH + kFrameH + kDesktopH) << progress().dump();
    EXPECT_NE(hud_text().find("已自动剔除固定栏"), std::string::npos) << hud_text();

    const std::optional<RgbaFrame> copied = copy_from_hud("framed.png");
    ASSERT_TRUE(copied) << hud_text();
    EXPECT_EQ(framed_terminal_difference(*copied), "");
}

TEST_F(ScrollCapture, PointerLeavingPausesTheWheelPinsWaitAndClosingTheHudCancels) {
    const std::string before_pin = pin_from_clipboard();
    ASSERT_FALSE(before_pin.empty());
    ASSERT_TRUE(Program::wait_until([&] { return pin_mapped(before_pin); }, 10000));
    start_over_page();
    EXPECT_FALSE(pin_mapped(before_pin)) << "a pin on screen at the start is kept out of the picture";

    ASSERT_TRUE(Program::wait_until([&] { return page_state().first >= 6; }, 30000));
    run_command("xdotool mousemove 1500 900");
    ASSERT_TRUE(Program::wait_until([&] { return hud_text().find("鼠标已移出选区") != std::string::npos; }, 10000)) << hud_text();
    const int paused_at = page_state().first;
    // A few passes later the count still stands.
    const auto frames = progress()["frameCount"].get<int>();
    ASSERT_TRUE(Program::wait_until([&] { return progress()["frameCount"].get<int>() >= frames + 4; }, 20000));
    EXPECT_EQ(page_state().first, paused_at);
    EXPECT_EQ(progress()["autoScrollActive"], Json(false));

    // "自动滚轮" brings the pointer back to the region's centre and the wheel turns again.
    click_hud_button("自动滚轮");
    ASSERT_TRUE(Program::wait_until([&] { return page_state().first >= paused_at + 6; }, 20000)) << hud_text();
    EXPECT_NE(hud_text().find("暂停自动滚轮"), std::string::npos);

    // A pin made meanwhile waits for the end of the session.
    const std::string during_pin = pin_from_clipboard();
    ASSERT_FALSE(during_pin.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(pin_mapped(during_pin));

    const std::string preview = progress()["previewFrameId"].get<std::string>();
    ASSERT_FALSE(preview.empty());
    // Closed by the window manager, as its own ✕ closes it: the session is cancelled.
    send_close_request(program->window("scroll-hud")["xid"].get<std::uint64_t>());
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("scroll-hud"); }, 10000))
        << program->windows().dump() << "\n" << progress().dump();
    ASSERT_TRUE(Program::wait_until([&] { return progress()["status"] == Json("idle"); }, 10000));
    // The worker is joined after the session leaves the slot; then its preview is gone.
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("main", "const r = await fetch('corvane://localhost/frame/' + " + Json(preview).dump() +
                                         "); return r.status;") == Json(404);
    }, 5000));
    EXPECT_TRUE(Program::wait_until([&] { return pin_mapped(before_pin) && pin_mapped(during_pin); }, 10000))
        << "both pins show again once the session has ended";
    (void)invoke("close_all_pins");
}

// With saving asking where, a page on the RIGHT monitor: "保存长图" shows the save dialog above
// the HUD on that monitor, and cancelling it keeps the session and its HUD for another finish.
TEST_F(ScrollCapture, TheSaveDialogShowsAboveTheHudAndCancellingKeepsTheSession) {
    const Json settings = invoke("get_app_settings");
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    Json asking = settings["ok"];
    asking["autoSaveToDownloadDir"] = false;
    ASSERT_TRUE(invoke("save_app_settings", "{settings: " + asking.dump() + "}").contains("ok"));
    replace_page("", 1920);
    start_over_page(1920);
    wait_for_bottom();
    const XGeometry hud = x_geometry(program->window("scroll-hud")["xid"].get<std::uint64_t>());
    click_hud_button("保存长图");
    XGeometry dialog;
    const auto dialog_up = [&] {
        for (const auto& id : x_windows_matching("\"保存文件\""))
            if ((dialog = x_geometry(std::stoull(id, nullptr, 16))).viewable) return true;
        return false;
    };
    ASSERT_TRUE(Program::wait_until(dialog_up, 15000)) << "no save dialog";
    const int monitor_x = hud.center_x() < 1920 ? 0 : 1920;
    EXPECT_TRUE(dialog.x >= monitor_x && dialog.x + dialog.width <= monitor_x + 1920) << "the dialog is not on the HUD's monitor";
    double light = 0;
    EXPECT_TRUE(Program::wait_until([&] { return (light = dialog_light_share(dialog)) > 0.5; }, 10000))
        << "the dialog is not seen: " << int(light * 100) << "% of it light";
    screenshot("scroll-hud-save-dialog");
    run_command("xdotool key Escape");
    EXPECT_TRUE(Program::wait_until([&] { return !dialog_up(); }, 10000)) << "Esc left the dialog up";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(program->window_visible("scroll-hud"));
    EXPECT_NE(progress()["status"], Json("idle"));
    asking["autoSaveToDownloadDir"] = true;
    ASSERT_TRUE(invoke("save_app_settings", "{settings: " + asking.dump() + "}").contains("ok"));
}

TEST_F(ScrollCapture, AFailedSaveKeepsTheLongImageForCopy) {
    start_over_page();
    wait_for_bottom();
    const fs::path images = program->data_root() / "images";
    fs::create_directories(images);
    ReadOnlyFolder refusing(images);
    if (refusing.writable()) GTEST_SKIP() << "no way to make " << images << " refuse files here";

    click_hud_button("保存长图");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("toast", "return document.body.innerText").dump().find("长截图未完成") != std::string::npos; },
        15000)) << "no warning toast";
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("scroll-hud"); }, 10000))
        << "the HUD comes back for another finish";
    // The failure stays in view on the HUD, and the session is there to finish again.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json shown = program->eval("scroll-hud", "return document.querySelector('[data-testid=scroll-status]')?.textContent ?? ''");
        return shown.get<std::string>().find("失败") != std::string::npos;
    }, 10000)) << hud_text();
    EXPECT_NE(progress()["sessionId"], Json(""));
    screenshot("scroll-hud-save-failed");

    const std::optional<RgbaFrame> copied = copy_from_hud("copied.png");
    ASSERT_TRUE(copied) << hud_text();
    EXPECT_EQ(long_image_difference(*copied), "");

    // One history item for the one long image, although it was finished twice.
    fs::path history_file;
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
            if (e.path().filename() == "history.json") history_file = e.path();
        return !history_file.empty() && read_text_file(history_file).find("滚动长截图 (800×7600)") != std::string::npos;
    }, 10000));
    const std::string history = read_text_file(history_file);
    EXPECT_EQ(history.find("滚动长截图 (800×7600)"), history.rfind("滚动长截图 (800×7600)"));
}

TEST_F(ScrollCapture, PinAnnotateAndTheHotkeyFinishASession) {
    const auto merged_twice = [&] { return progress()["mergedFrames"].get<int>() >= 2; };

    start_over_page();
    ASSERT_TRUE(Program::wait_until(merged_twice, 20000));
    const std::size_t pins_before = invoke("list_pins")["ok"].size();
    click_hud_button("贴图");
    Json pins;
    ASSERT_TRUE(Program::wait_until([&] { pins = invoke("list_pins")["ok"]; return pins.size() == pins_before + 1; }, 15000));
    const Json pin = pins.back();
    EXPECT_EQ(pin["frameId"].get<std::string>().rfind("scroll_pin_", 0), 0u) << pin.dump();
    EXPECT_EQ(pin["originalWidth"], Json(kPageW));
    ASSERT_TRUE(Program::wait_until([&] { return pin_mapped(pin["windowLabel"]); }, 10000));
    (void)invoke("close_all_pins");

    start_over_page();
    ASSERT_TRUE(Program::wait_until(merged_twice, 20000));
    click_hud_button("标注");
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
    const Json session = invoke("get_active_capture_session")["ok"];
    EXPECT_EQ(session["frameId"].get<std::string>().rfind("scroll_edit_", 0), 0u) << session.dump();
    (void)invoke("cancel_capture");
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));

    start_over_page();
    ASSERT_TRUE(Program::wait_until(merged_twice, 20000));
    const int merged = progress()["mergedFrames"].get<int>();
    run_command("printf '' | xclip -selection clipboard -i >/dev/null 2>&1");
    run_command("xdotool key ctrl+shift+l");
    ASSERT_TRUE(Program::wait_until([&] { return progress()["status"] == Json("idle"); }, 15000));
    EXPECT_FALSE(program->window_visible("overlay")) << "the hotkey finished the session instead of starting another";
    std::optional<RgbaFrame> copied;
    ASSERT_TRUE(Program::wait_until([&] {
        copied = clipboard_png(program->dir() / "hotkey.png");
        return copied && copied->width == std::uint32_t(kPageW);
    }, 10000));
    EXPECT_EQ(copied->width, std::uint32_t(kPageW));
    EXPECT_GT(copied->height, std::uint32_t(kPageH + (merged - 2) * 100)) << "the long image, not one frame";
}

}  // namespace
}  // namespace corvane::e2e
