// What the user sees while the capture overlay is up, read from the X server's root window as any
// screen reader of the desktop would: the frozen frame dimmed as the page paints it, the page's
// marks over it, and never the capture before. WebKit runs as the program sets it up (no
// environment to change how it paints), on an X server without a compositing manager.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

constexpr int kRightX = 1920;
constexpr int kMonitorW = 1920, kMonitorH = 1080;
// The page dims the whole frame with rgba(0, 0, 0, 0.22) before anything is selected.
constexpr double kDimmed = 0.78;

// Every channel at least 0x40, so a dimmed pixel still tells its pattern apart.
std::uint32_t first_pattern(int x, int y) {
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return ((r | 0x40) << 16) | ((g | 0x40) << 8) | (b | 0x40);
}
std::uint32_t second_pattern(int x, int y) { return first_pattern(x * 3 + 11, y * 2 + 5) ^ 0x151515u; }

// Pixels of the root window, as 0xRRGGBB.
class RootReader {
public:
    RootReader() : m_conn(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~RootReader() { xcb_disconnect(m_conn); }
    RootReader(const RootReader&) = delete;
    RootReader& operator=(const RootReader&) = delete;

    std::vector<std::uint32_t> read(int x, int y, int w, int h) {
        auto* reply = xcb_get_image_reply(m_conn,
                                          xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(x),
                                                        std::int16_t(y), std::uint16_t(w), std::uint16_t(h), ~0u),
                                          nullptr);
        std::vector<std::uint32_t> out;
        if (!reply) return out;
        const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
        if (xcb_get_image_data_length(reply) >= w * h * 4)
            for (int i = 0; i < w * h; ++i) out.push_back(px[i] & 0xFFFFFFu);
        std::free(reply);
        return out;
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root = 0;
};

// What a block of the screen shows, compared with a pattern painted at desktop (x, y).
enum class Seen { Other, Plain, Dimmed };

Seen block_shows(RootReader& root, Pattern pattern, int x, int y, int size = 48) {
    const auto px = root.read(x, y, size, size);
    if (px.size() != std::size_t(size) * size) return Seen::Other;
    int plain = 0, dimmed = 0;
    for (int i = 0; i < size * size; ++i) {
        const std::uint32_t got = px[std::size_t(i)], want = pattern(x + i % size, y + i / size);
        bool is_plain = got == want, is_dimmed = true;
        for (int c = 0; c < 24; c += 8)
            is_dimmed &= std::abs(double((got >> c) & 0xFF) - kDimmed * double((want >> c) & 0xFF)) <= 3.0;
        plain += is_plain;
        dimmed += is_dimmed;
    }
    // The crosshair guides may cross a block; nothing else of the page lies where the blocks are.
    const int most = size * size * 95 / 100;
    return dimmed >= most ? Seen::Dimmed : plain >= most ? Seen::Plain : Seen::Other;
}

// Blocks on the RIGHT monitor away from its bars and from the pointer's magnifier.
constexpr int kBlocks[][2] = {{274, 324}, {1371, 324}, {274, 648}, {1371, 648}};

bool all_blocks(RootReader& root, Pattern pattern, Seen seen) {
    for (const auto& b : kBlocks)
        if (block_shows(root, pattern, kRightX + b[0], b[1]) != seen) return false;
    return true;
}

bool any_block(RootReader& root, Pattern pattern, Seen seen) {
    for (const auto& b : kBlocks)
        if (block_shows(root, pattern, kRightX + b[0], b[1]) == seen) return true;
    return false;
}

bool bluish(std::uint32_t p) {
    const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
    return b >= 180 && b > r + 80 && g > r;
}

class CaptureOverlayPaint : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 2600 500");
        desktop = std::make_unique<DesktopPattern>();
        desktop->show(first_pattern, kRightX, 0, kMonitorW, kMonitorH);
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"enableSmartSnap", false}, {"playShutterSound", false}, {"autoSaveToHistory", false}};
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(program->wait_for_page("overlay"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
    }

    void end_capture() {
        run_command("xdotool key Escape");
        ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000)) << "Escape left the overlay up";
    }

    RootReader root;
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> desktop;
    std::unique_ptr<Program> program;
};

TEST_F(CaptureOverlayPaint, ScreenShowsTheFrozenFrameDimmedWithTheOverlayMarks) {
    // The dashed frame 2 px inside the display's left edge (a 2.5 px line centred on x = 2):
    // dashes of 10 px, gaps of 6 px. The page draws it; the frame may show dimmed before.
    int dash = 0, gap = 0;
    const auto dashed_edge = [&] {
        const auto edge = root.read(kRightX + 2, 0, 1, 200);
        dash = gap = 0;
        for (auto p : edge) (bluish(p) ? dash : gap)++;
        return dash > 80 && gap > 40;
    };
    run_command("xdotool key F1");
    ASSERT_TRUE(Program::wait_until([&] { return all_blocks(root, first_pattern, Seen::Dimmed); }, 10000))
        << "the screen never showed the frozen frame dimmed; overlay: " << program->window("overlay").dump();
    EXPECT_TRUE(Program::wait_until(dashed_edge, 10000)) << "no dashed frame along the left edge: " << dash
                                                          << " px of dashes, " << gap << " of gaps in 200";
    EXPECT_TRUE(all_blocks(root, first_pattern, Seen::Dimmed)) << "the page's frame is not the one the cover showed";
    screenshot("capture-overlay-painted");

    // The hint at the bottom centre and the mode bar at the top are drawn over the frame.
    EXPECT_NE(block_shows(root, first_pattern, kRightX + kMonitorW / 2 - 24, kMonitorH - 40, 24), Seen::Dimmed)
        << "no bottom hint over the frame";
    const Json bar = program->eval("overlay", "return document.querySelector('.overlay-bottom-hint')?.textContent ?? null");
    EXPECT_TRUE(bar.is_string() && bar.get<std::string>().starts_with("默认选中当前显示器全屏")) << bar.dump();

    // The left monitor keeps its own content: the overlay covers only the display it froze.
    EXPECT_NE(block_shows(root, first_pattern, kRightX - 100, 324), Seen::Dimmed);
    end_capture();
}

TEST_F(CaptureOverlayPaint, NextCaptureNeverShowsThePreviousFrame) {
    run_command("xdotool key F1");
    ASSERT_TRUE(Program::wait_until([&] { return all_blocks(root, first_pattern, Seen::Dimmed); }, 10000));
    end_capture();

    desktop->show(second_pattern, kRightX, 0, kMonitorW, kMonitorH);
    run_command("xdotool key F1");
    // Read as fast as the server answers from the key press until the new frame is painted: the
    // desktop (the frame as it was frozen) shows until then, never the capture before, nor an
    // empty overlay.
    int previous_seen = 0, blank_seen = 0, reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool painted = false;
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        ++reads;
        if (any_block(root, first_pattern, Seen::Dimmed) || any_block(root, first_pattern, Seen::Plain)) ++previous_seen;
        painted = all_blocks(root, second_pattern, Seen::Dimmed);
        if (!painted && any_block(root, second_pattern, Seen::Other)) ++blank_seen;
    }
    ASSERT_TRUE(painted) << "the second capture was never painted";
    EXPECT_EQ(previous_seen, 0) << "the previous capture showed in " << previous_seen << " of " << reads << " reads";
    EXPECT_EQ(blank_seen, 0) << "something other than the frame showed in " << blank_seen << " of " << reads << " reads";
    end_capture();
}

}  // namespace
}  // namespace corvane::e2e
