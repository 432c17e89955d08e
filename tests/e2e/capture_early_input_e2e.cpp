// Input given the overlay before its page is ready: the capture hotkey, then at once (no wait for
// anything) a drag on the RIGHT monitor and Ctrl+C, or Escape, all through XTEST as a quick hand
// gives them. What the page would have done with them is what happens, in their order.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRightX = 1920;
constexpr int kMonitorW = 1920, kMonitorH = 1080;

// Neighbouring pixels differ, so a crop off by one pixel shows; every channel at least 0x40, so
// a dimmed pixel still tells its pattern apart.
std::uint32_t desktop_pattern(int x, int y) {
    const auto r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
               b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return ((r | 0x40) << 16) | ((g | 0x40) << 8) | (b | 0x40);
}

// Empty when the image shows the pattern with its top-left pixel at desktop (ox, oy), else the first difference.
std::string difference_from(const RgbaFrame& f, int ox, int oy) {
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.at(x, y);
            const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            if (const std::uint32_t want = desktop_pattern(ox + int(x), oy + int(y)); got != want || p[3] != 255) {
                char text[96];
                std::snprintf(text, sizeof text, "at (%u, %u): %06x, want %06x", x, y, got, want);
                return text;
            }
        }
    return {};
}

// The hotkey and a drag from (x, y) by (w, h) on the RIGHT monitor in eight steps, then Ctrl+C:
// one xdotool run, so nothing waits for the overlay in between.
std::string key_then_drag_and_copy(int x, int y, int w, int h) {
    std::string cmd = "xdotool key F1 mousemove " + std::to_string(kRightX + x) + " " + std::to_string(y) + " mousedown 1";
    for (int i = 1; i <= 8; ++i)
        cmd += " sleep 0.01 mousemove " + std::to_string(kRightX + x + w * i / 8) + " " + std::to_string(y + h * i / 8);
    return cmd + " mouseup 1 key ctrl+c";
}

// A connection of the test's own to the X server: the overlay's map and unmap as they happen, and
// whether the pointer and keyboard are free for another client.
class XWatcher {
public:
    XWatcher() : m_conn(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~XWatcher() { xcb_disconnect(m_conn); }
    XWatcher(const XWatcher&) = delete;
    XWatcher& operator=(const XWatcher&) = delete;

    void watch(xcb_window_t window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, window, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }

    // Waits for the watched window's map and then its unmap; returns what it saw ("map unmap").
    std::string await_map_then_unmap(int timeout_ms) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen != "map unmap" && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_conn);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const int type = e->response_type & 0x7F;
            if (type == XCB_MAP_NOTIFY && seen.empty()) seen = "map";
            if (type == XCB_UNMAP_NOTIFY && seen == "map") seen = "map unmap";
            std::free(e);
        }
        return seen;
    }

    // True when this client could grab the pointer and the keyboard (given back at once).
    bool input_free() {
        auto* pointer = xcb_grab_pointer_reply(
            m_conn,
            xcb_grab_pointer(m_conn, 0, m_root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                             XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        auto* keyboard = xcb_grab_keyboard_reply(
            m_conn, xcb_grab_keyboard(m_conn, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool free = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
                          keyboard->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(pointer);
        std::free(keyboard);
        xcb_ungrab_pointer(m_conn, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(m_conn, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return free;
    }

    // Whether a block of the root window shows the plain pattern.
    bool shows_plain_pattern(int x, int y, int size) {
        auto* reply = xcb_get_image_reply(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(size), std::uint16_t(size), ~0u),
            nullptr);
        if (!reply) return false;
        bool same = xcb_get_image_data_length(reply) >= size * size * 4;
        const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
        for (int i = 0; same && i < size * size; ++i) same = (px[i] & 0xFFFFFFu) == desktop_pattern(x + i % size, y + i / size);
        std::free(reply);
        return same;
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root = 0;
};

class CaptureEarlyInput : public ::testing::Test {
protected:
    void start(std::vector<std::pair<std::string, std::string>> env = {}) {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 2600 500");
        desktop = std::make_unique<DesktopPattern>();
        desktop->show(desktop_pattern, kRightX, 0, kMonitorW, kMonitorH);
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"enableSmartSnap", false}, {"playShutterSound", false}, {"autoSaveToHistory", false},
                                {"autoCopyAfterCapture", false}};
        options.env = std::move(env);
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(program->wait_for_page("overlay"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("capture"); }, 20000));
        put_clipboard_text("nothing");
    }

    RgbaFrame clipboard_png() { return read_clipboard_png(program->dir() / "clipboard.png"); }

    // The drag and the copy given at once after the key end in exactly that crop on the clipboard.
    void expect_early_drag_copies_its_crop() {
        run_command(key_then_drag_and_copy(400, 300, 200, 150));
        RgbaFrame copied;
        Program::wait_until([&] {
            copied = clipboard_png();
            return copied.width != 0;
        }, 45000);
        ASSERT_EQ(copied.width, 200u) << "the clipboard holds no crop of the drag";
        ASSERT_EQ(copied.height, 150u);
        EXPECT_EQ(difference_from(copied, kRightX + 400, 300), "");
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000))
            << "the overlay stayed up after copying";
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<DesktopPattern> desktop;
    std::unique_ptr<Program> program;
};

TEST_F(CaptureEarlyInput, DragAndCtrlCRightAfterTheKeyCopyExactlyThatCrop) {
    start();
    expect_early_drag_copies_its_crop();
    // The same once more: the second capture reuses the overlay and its page.
    expect_early_drag_copies_its_crop();
}

TEST_F(CaptureEarlyInput, DragAndCtrlCWhileThePagesFirstPaintIsHeldBackCopyThatCrop) {
    start({{"CORVANE_TEST_OVERLAY_PAINT_HOLD_MS", "1000"}});
    expect_early_drag_copies_its_crop();
}

TEST_F(CaptureEarlyInput, ADragBegunBeforeThePageIsReadyAndEndedAfterGivesThatSelection) {
    start({{"CORVANE_TEST_OVERLAY_PAINT_HOLD_MS", "1000"}});
    const int x = 500, y = 260, w = 200, h = 150;
    run_command("xdotool key F1 mousemove " + std::to_string(kRightX + x) + " " + std::to_string(y) + " mousedown 1 sleep 0.02 mousemove " +
                std::to_string(kRightX + x + w / 4) + " " + std::to_string(y + h / 4));
    // The page takes over while the button is still down.
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("overlay", "return !!document.querySelector('.overlay-size-pill')") == Json(true); }, 15000))
        << "the page never showed the drag begun before it was ready";
    run_command("xdotool mousemove " + std::to_string(kRightX + x + w / 2) + " " + std::to_string(y + h / 2) + " sleep 0.03 mousemove " +
                std::to_string(kRightX + x + w) + " " + std::to_string(y + h) + " sleep 0.03 mouseup 1 sleep 0.1 key ctrl+c");
    RgbaFrame copied;
    Program::wait_until([&] {
        copied = clipboard_png();
        return copied.width != 0;
    }, 15000);
    ASSERT_EQ(copied.width, std::uint32_t(w)) << "the clipboard holds no crop of the drag";
    ASSERT_EQ(copied.height, std::uint32_t(h));
    EXPECT_EQ(difference_from(copied, kRightX + x, y), "");
}

TEST_F(CaptureEarlyInput, EscapeRightAfterTheKeyClosesTheOverlayAndLeavesNothing) {
    start();
    XWatcher x;
    x.watch(xcb_window_t(program->window("overlay")["xid"].get<std::uint64_t>()));
    run_command("xdotool key F1 sleep 0.02 key Escape");
    ASSERT_EQ(x.await_map_then_unmap(15000), "map unmap") << "the overlay did not come and go";
    EXPECT_FALSE(program->window_visible("overlay"));
    EXPECT_TRUE(Program::wait_until([&] { return x.input_free(); }, 5000)) << "the pointer or keyboard stays grabbed";
    EXPECT_TRUE(Program::wait_until([&] { return x.shows_plain_pattern(kRightX + 274, 324, 48); }, 5000))
        << "the screen does not show the desktop as it was";
    EXPECT_EQ(program->eval("main", invoke_script("get_active_capture_session", "{}")), Json({{"ok", nullptr}}));

    // Input reaches the desktop again: the next capture opens and takes a drag as usual.
    expect_early_drag_copies_its_crop();
}

}  // namespace
}  // namespace corvane::e2e
