// Many captures in a row, made as a user makes them: the capture key, a drag within one monitor
// once the overlay is up, Ctrl+C, over a desktop of noise that covers both monitors. Every copy
// holds exactly the dragged rectangle of the screen, whatever the captures before it did.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

constexpr int kMonitorW = 1920, kMonitorH = 1080;

// Capture i's drag: alternating monitors, starting points spread over each, sizes varying.
Drag drag_of(int i) {
    return {(i % 2) * kMonitorW + 200 + (37 * i) % 1500, 200 + (53 * i) % 500, 120 + i % 60, 80 + i % 40};
}

// A borderless client window of another program covering both monitors, as an image viewer
// shows a picture there: managed by the window manager, with the noise as its background.
class NoiseViewer {
public:
    NoiseViewer() : m_conn(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const int w = 2 * kMonitorW, h = kMonitorH;
        xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, 24, pixmap, screen->root, std::uint16_t(w), std::uint16_t(h));
        xcb_gcontext_t gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, gc, pixmap, 0, nullptr);
        std::vector<std::uint32_t> row(std::size_t(w) * 8);
        for (int y0 = 0; y0 < h; y0 += 8) {
            for (int yy = 0; yy < 8; ++yy)
                for (int x = 0; x < w; ++x) row[std::size_t(yy * w + x)] = noise_pixel(x, y0 + yy);
            xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), 8, 0, std::int16_t(y0), 0, 24,
                          std::uint32_t(w * 8 * 4), reinterpret_cast<const std::uint8_t*>(row.data()));
        }
        xcb_free_gc(m_conn, gc);
        m_window = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {pixmap};
        xcb_create_window(m_conn, 24, m_window, screen->root, 0, 0, std::uint16_t(w), std::uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP, values);
        xcb_free_pixmap(m_conn, pixmap);
        const auto atom = [&](const char* name) {
            auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : XCB_NONE;
            std::free(r);
            return a;
        };
        // No decorations (Motif hints: flags = decorations, decorations = none).
        const std::uint32_t hints[5] = {2, 0, 0, 0, 0};
        const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, motif, motif, 32, 5, hints);
        const char title[] = "noise viewer";
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
        xcb_map_window(m_conn, m_window);
        const std::uint32_t place[] = {0, 0};
        xcb_configure_window(m_conn, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    ~NoiseViewer() {
        xcb_destroy_window(m_conn, m_window);
        xcb_disconnect(m_conn);
    }
    NoiseViewer(const NoiseViewer&) = delete;
    NoiseViewer& operator=(const NoiseViewer&) = delete;

    // Where the window manager placed it.
    std::pair<int, int> origin() {
        auto* r = xcb_translate_coordinates_reply(
            m_conn, xcb_translate_coordinates(m_conn, m_window, xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root, 0, 0),
            nullptr);
        std::pair<int, int> at{r ? r->dst_x : -1, r ? r->dst_y : -1};
        std::free(r);
        return at;
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_window = 0;
};

class CaptureBurst : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        if (std::getenv("CORVANE_TEST_MONITORS") && std::string(std::getenv("CORVANE_TEST_MONITORS")) != "2")
            GTEST_SKIP() << "needs the two monitors of the test world";
        input = std::make_unique<X11InputLock>();
        viewer = std::make_unique<NoiseViewer>();
        ASSERT_TRUE(Program::wait_until([&] { return viewer->origin() == std::pair{0, 0}; }, 10000))
            << "the viewer stands at " << viewer->origin().first << "," << viewer->origin().second;
        ProgramOptions options;
        options.arguments = {"--minimized"};
        options.consent = true;
        options.settings = Json{{"playShutterSound", false}};
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("overlay"));
        ASSERT_TRUE(Program::wait_until([&] { return capture_key_registered(*program); }, 20000));
        overlay_xid = program->window("overlay")["xid"].get<std::uint64_t>();
    }

    // One capture as a hand makes it; what the clipboard then holds against what was dragged.
    std::string capture(const Drag& d) {
        put_clipboard_text("nothing");
        run_command("xdotool mousemove " + std::to_string(d.x) + " " + std::to_string(d.y) + " key F1");
        if (!Program::wait_until([&] { return x_window_mapped(overlay_xid); }, 10000)) return "the overlay did not come up";
        run_command("xdotool sleep 0.35 mousemove " + std::to_string(d.x) + " " + std::to_string(d.y) + " sleep 0.05 mousedown 1" +
                    drag_moves(d, 6) + " sleep 0.08 mouseup 1 sleep 0.25 key ctrl+c");
        RgbaFrame copied;
        Program::wait_until([&] {
            copied = read_clipboard_png(program->dir() / "clipboard.png");
            return copied.width != 0;
        }, 10000);
        if (!Program::wait_until([&] { return !x_window_mapped(overlay_xid); }, 10000)) return "the overlay stayed up";
        if (copied.width == 0) return "nothing copied";
        return difference_from_noise(copied, d.x, d.y, d.w, d.h);
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<NoiseViewer> viewer;
    std::unique_ptr<Program> program;
    std::uint64_t overlay_xid = 0;
};

TEST_F(CaptureBurst, EveryOneOfAHundredAndTwentyCapturesCopiesExactlyItsDrag) {
    int wrong = 0;
    for (int i = 0; i < 120 && wrong < 5; ++i) {
        const Drag d = drag_of(i);
        const std::string difference = capture(d);
        if (difference.empty()) continue;
        ++wrong;
        ADD_FAILURE() << "capture " << i << " (drag " << d.w << "x" << d.h << " at " << d.x << "," << d.y << "): " << difference;
        screenshot("capture-burst-" + std::to_string(i));
        run_command("xdotool key Escape");
    }
}

// The blocks of the program's web processes that could hold a monitor's frame: private anonymous
// mappings of a frame's bytes or more (up to twice that: the engine's own reserves are far larger),
// nearly all of them resident.
int resident_frame_blocks(pid_t program) {
    constexpr std::uint64_t kFrameKib = std::uint64_t(kMonitorW) * kMonitorH * 4 / 1024;
    int blocks = 0;
    for (const pid_t pid : web_processes_of(program)) {
        std::istringstream smaps(read_text_file("/proc/" + std::to_string(pid) + "/smaps"));
        std::uint64_t size_kib = 0;
        bool anonymous = false;
        for (std::string line; std::getline(smaps, line);) {
            std::istringstream fields(line);
            std::string first, second;
            fields >> first >> second;
            if (first.find('-') != std::string::npos && first.back() != ':') {
                std::string offset, device, inode, path;
                fields >> offset >> device >> inode >> path;
                anonymous = path.empty() && second.starts_with("rw") && second.ends_with("p");
            } else if (first == "Size:") {
                size_kib = std::stoull(second);
            } else if (first == "Rss:" && anonymous && size_kib >= kFrameKib && size_kib < 2 * kFrameKib) {
                blocks += std::stoull(second) * 10 >= kFrameKib * 9;
            }
        }
    }
    return blocks;
}

// What a burst's frames took in the web process (their pixels, the canvases they were put into,
// the stage that showed them) goes once the session has ended: the hidden overlay holds no block
// of a frame's size more than once the overlay has been shown and has rested, and its stage is
// empty. (A shown window may keep a surface of its own size; that one is no capture's.)
TEST_F(CaptureBurst, AnEndedBurstLeavesItsFramesNowhereInTheWebProcess) {
    constexpr int kCaptures = 20;
    for (const auto& w : program->windows()) ASSERT_TRUE(program->wait_for_page(w["label"].get<std::string>()));
    const int before_any = resident_frame_blocks(program->pid());
    ASSERT_EQ(capture(drag_of(kCaptures)), "") << "the first capture";
    int rested = 0;
    Program::wait_until([&] { return (rested = resident_frame_blocks(program->pid())) <= before_any; }, 60000);
    const int idle = rested;
    for (int i = 0; i < kCaptures; ++i) {
        const Drag d = drag_of(i);
        ASSERT_EQ(capture(d), "") << "capture " << i;
    }
    // Once the page has heard the session end (its bars are gone), the stage holds no frame: a
    // hidden page paints no more, so nothing of it may wait for a paint.
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("overlay", "return !document.querySelector('.overlay-topbars')") == Json(true); }, 10000));
    EXPECT_EQ(program->eval("overlay", "const c = document.querySelector('.overlay-stage'); return c.width * c.height <= 1"), Json(true));
    // The frames' buffers the page could not detach itself go with the collection the web process
    // makes once the hidden overlay has rested.
    int now = 0;
    const bool returned = Program::wait_until([&] { return (now = resident_frame_blocks(program->pid())) <= idle; }, 60000);
    EXPECT_TRUE(returned) << "the web processes hold " << now << " frame-sized blocks after " << kCaptures << " captures, " << idle
                          << " after one";
}

}  // namespace
}  // namespace corvane::e2e
