// A plain XCB client for the integration tests: windows painted with a known pattern by the
// server itself (a background pixmap), so they need no event loop of their own.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/rgba_frame.h"

namespace corvane::test {

#define CORVANE_REQUIRE_TEST_WORLD()                                                    \
    do {                                                                                \
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world"; \
    } while (0)

// The pattern at desktop pixel (x, y): every pixel of a large area differs from its neighbours.
inline std::uint32_t pattern_rgb(std::int32_t x, std::int32_t y) {
    std::uint32_t r = std::uint32_t(x * 7 + y) & 0xFF, g = std::uint32_t(y * 5 + (x >> 3)) & 0xFF,
                  b = std::uint32_t((x ^ y) * 3) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// Waits for a condition that some other process or the server makes true, up to a deadline.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string run_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class XTestClient {
public:
    XTestClient() {
        m_conn = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    }
    ~XTestClient() {
        for (auto w : m_windows) xcb_destroy_window(m_conn, w);
        xcb_disconnect(m_conn);
    }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    xcb_connection_t* conn() { return m_conn; }
    xcb_window_t root() { return m_screen->root; }

    // An unmanaged window at (x, y) showing the desktop pattern (or one solid colour).
    xcb_window_t pattern_window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                                std::optional<std::uint32_t> solid = std::nullopt, bool managed = false) {
        xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, 24, pixmap, m_screen->root, w, h);
        xcb_gcontext_t gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, gc, pixmap, 0, nullptr);
        const std::uint16_t band = 16;
        std::vector<std::uint32_t> rows(std::size_t(w) * band);
        for (std::uint16_t y0 = 0; y0 < h; y0 += band) {
            std::uint16_t n = std::min<std::uint16_t>(band, std::uint16_t(h - y0));
            for (std::uint16_t yy = 0; yy < n; ++yy)
                for (std::uint16_t xx = 0; xx < w; ++xx)
                    rows[std::size_t(yy) * w + xx] = solid ? *solid : pattern_rgb(x + xx, y + y0 + yy);
            xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, n, 0, std::int16_t(y0), 0, 24,
                          std::uint32_t(std::size_t(w) * n * 4), reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_free_gc(m_conn, gc);
        xcb_window_t win = xcb_generate_id(m_conn);
        std::uint32_t values[] = {pixmap, managed ? 0u : 1u};
        xcb_create_window(m_conn, 24, win, m_screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_free_pixmap(m_conn, pixmap);
        m_windows.push_back(win);
        return win;
    }

    void set_atom_property(xcb_window_t w, const char* property, const char* value) {
        xcb_atom_t v = intern(value);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, intern(property), XCB_ATOM_ATOM, 32, 1, &v);
    }

    void map(xcb_window_t w) {
        xcb_map_window(m_conn, w);
        sync();
    }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(m_conn, w);
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    // Returns once the window manager has handled everything sent to it before the call: it answers
    // a frame-extents request on a fresh window of ours, and it handles its events in order.
    bool window_manager_caught_up() {
        xcb_window_t probe = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, probe, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = probe;
        ev.type = intern("_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(m_conn, 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        const xcb_atom_t extents = intern("_NET_FRAME_EXTENTS");
        const bool answered = eventually([&] {
            auto* r = xcb_get_property_reply(
                m_conn, xcb_get_property(m_conn, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            const bool set = r && r->value_len == 4;
            std::free(r);
            return set;
        });
        xcb_destroy_window(m_conn, probe);
        sync();
        return answered;
    }

    xcb_atom_t intern(const char* name) {
        auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::vector<xcb_window_t> m_windows;
};

// Whether a frame grabbed at desktop (ox, oy) shows exactly the pattern.
inline bool shows_pattern(const RgbaFrame& f, std::int32_t ox, std::int32_t oy, std::string* first_difference = nullptr) {
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.at(x, y);
            std::uint32_t want = pattern_rgb(ox + std::int32_t(x), oy + std::int32_t(y));
            std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            if (got != want || p[3] != 255) {
                if (first_difference)
                    *first_difference = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") got " +
                                        std::to_string(got) + " want " + std::to_string(want);
                return false;
            }
        }
    return true;
}

}  // namespace corvane::test
