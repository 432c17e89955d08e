// The X desktop around the program under test, besides the shared input lock: another X client
// that competes for key grabs, windows standing for the desktop's pixels, the window tree as
// xwininfo shows it, and a tray host.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"
#include "x11_input_lock.h"

namespace corvane::e2e {

// Another X client on the same display.
class OtherXClient {
public:
    enum class Grab { Granted, Occupied, Failed };

    OtherXClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_ready = true;
    }
    ~OtherXClient() { xcb_disconnect(m_connection); }
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    bool ready() const { return m_ready; }

    // Grabs the exact combination on the root window; a grab that is granted is given back at
    // once, so the test leaves the key as it found it. The server is held from the grab to its
    // end: a program registering the key meanwhile would be refused it, and keep it refused.
    Grab try_grab(std::uint32_t keysym, std::uint16_t modifiers) {
        const xcb_keycode_t code = keycode_of(keysym);
        if (!m_ready || code == 0) return Grab::Failed;
        xcb_grab_server(m_connection);
        const xcb_void_cookie_t grab =
            xcb_grab_key_checked(m_connection, 1, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Ungrabbing a key that another client holds leaves that client's grab alone.
        const xcb_void_cookie_t ungrab = xcb_ungrab_key_checked(m_connection, code, m_root, modifiers);
        xcb_ungrab_server(m_connection);
        xcb_generic_error_t* error = xcb_request_check(m_connection, grab);
        std::free(xcb_request_check(m_connection, ungrab));
        if (!error) return Grab::Granted;
        const bool access = error->error_code == XCB_ACCESS;  // another client holds it
        std::free(error);
        return access ? Grab::Occupied : Grab::Failed;
    }

private:
    xcb_keycode_t keycode_of(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!reply) return 0;
        const auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && found == 0; ++k)
            for (int i = 0; i < reply->keysyms_per_keycode; ++i)
                if (syms[k * reply->keysyms_per_keycode + i] == keysym) {
                    found = xcb_keycode_t(setup->min_keycode + k);
                    break;
                }
        std::free(reply);
        return found;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    bool m_ready = false;
};

// Desktop pixel (x, y) as 0xRRGGBB.
using Pattern = std::uint32_t (*)(int x, int y);

// An unmanaged window painted by the server from a pixmap of a pattern, standing for what the
// desktop shows there. Showing another pattern replaces the previous window once the new one is up,
// so nothing else shows between them.
class DesktopPattern {
public:
    enum class Stack { Below, Above };  // under the program's windows, as a desktop; or over all

    DesktopPattern() : m_conn(xcb_connect(nullptr, nullptr)) {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    }
    ~DesktopPattern() {
        for (auto w : m_windows) xcb_destroy_window(m_conn, w);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    DesktopPattern(const DesktopPattern&) = delete;
    DesktopPattern& operator=(const DesktopPattern&) = delete;

    void show(Pattern pattern, int x, int y, int w, int h, Stack stack = Stack::Below) {
        xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, 24, pixmap, m_screen->root, std::uint16_t(w), std::uint16_t(h));
        xcb_gcontext_t gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, gc, pixmap, 0, nullptr);
        constexpr int band = 16;
        std::vector<std::uint32_t> rows(std::size_t(w) * band);
        for (int y0 = 0; y0 < h; y0 += band) {
            const int n = std::min(band, h - y0);
            for (int yy = 0; yy < n; ++yy)
                for (int xx = 0; xx < w; ++xx) rows[std::size_t(yy * w + xx)] = pattern(x + xx, y + y0 + yy);
            xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(w), std::uint16_t(n), 0,
                          std::int16_t(y0), 0, 24, std::uint32_t(w * n * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_free_gc(m_conn, gc);
        xcb_window_t win = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {pixmap, 1u};
        xcb_create_window(m_conn, 24, win, m_screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                          std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_free_pixmap(m_conn, pixmap);
        xcb_map_window(m_conn, win);
        const std::uint32_t mode = stack == Stack::Below ? XCB_STACK_MODE_BELOW : XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_conn, win, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        for (auto old : m_windows) xcb_destroy_window(m_conn, old);
        m_windows.assign(1, win);
        // A round trip: the server has painted the window's background once it answers.
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }

private:
    xcb_connection_t* m_conn;
    xcb_screen_t* m_screen = nullptr;
    std::vector<xcb_window_t> m_windows;
};

// An override-redirect window of another client filling (x, y, w, h) with one colour, stacked
// under the program's windows as the desktop's content would be. Returns its id, mapped and
// painted once the server has answered.
inline xcb_window_t create_desktop_client_window(xcb_connection_t* conn, int x, int y, int w, int h, std::uint32_t background) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t win = xcb_generate_id(conn);
    const std::uint32_t values[] = {background, 1u};
    xcb_create_window(conn, 24, win, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, win);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(conn, win, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    return win;
}

// The window ids of the X tree whose line matches `pattern` (xwininfo -root -tree).
inline std::vector<std::string> x_windows_matching(const std::string& pattern) {
    std::vector<std::string> ids;
    std::istringstream lines(run_command("xwininfo -root -tree 2>/dev/null"));
    const std::regex re(pattern);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, re) && std::regex_search(line, m, std::regex("0x[0-9a-f]+"))) ids.push_back(m.str());
    }
    return ids;
}

// Where a window is on the root and whether it is viewable (xwininfo, as a user's tool sees it).
struct XGeometry {
    int x = -1, y = -1, width = 0, height = 0;
    bool viewable = false;
    int center_x() const { return x + width / 2; }
    int center_y() const { return y + height / 2; }
};

inline XGeometry x_geometry(std::uint64_t xid) {
    const std::string info = run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
    const auto field = [&](const char* name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    XGeometry g;
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    g.viewable = info.find("IsViewable") != std::string::npos;
    return g;
}

// Whether a compositing manager holds the screen (owns _NET_WM_CM_S0).
inline bool compositor_owns_screen() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    bool owned = false;
    if (atom) {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// The screen's pixels in the rectangle, as a screenshot tool reads them (import -window root).
inline RgbaFrame screen_pixels(const XGeometry& g) {
    char path[] = "/tmp/corvane-e2e-screen-XXXXXX.png";
    const int fd = ::mkstemps(path, 4);
    if (fd < 0) return {};
    ::close(fd);
    run_command("import -window root -crop " + std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                std::to_string(g.x) + "+" + std::to_string(g.y) + " +repage png:" + path + " 2>/dev/null");
    auto f = platform::load_own_image_file(path);
    ::unlink(path);
    return f && int(f->width) == g.width && int(f->height) == g.height ? std::move(*f) : RgbaFrame{};
}

// The share of the rectangle's pixels that are the light grey and white of a GTK dialog; the
// overlay's dimmed frame has none.
inline double dialog_light_share(const XGeometry& g) {
    const RgbaFrame f = screen_pixels(g);
    if (f.width == 0) return 0;
    long light = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
            light += p[0] >= 0xE0 && p[1] >= 0xE0 && p[2] >= 0xE0;
        }
    return double(light) / (double(g.width) * g.height);
}

// What a window manager sends when the user closes a window: WM_PROTOCOLS with WM_DELETE_WINDOW.
inline void send_close_request(std::uint64_t xid) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto atom = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = xcb_window_t(xid);
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, xcb_window_t(xid), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

inline bool x_window_mapped(std::uint64_t xid) {
    return run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// A pin of the picture, made as a user does: the picture put on the clipboard as PNG (and served
// from there), then "pin_from_clipboard"; its record once its window is up and its page loaded.
inline Json pin_picture(Program& program, const RgbaFrame& picture) {
    const std::filesystem::path file = program.dir() / "pin.png";
    auto png = platform::encode_rgba_image(picture, platform::ExportFormat::Png, 90);
    if (!png) return nullptr;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    run_command("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1");
    // xclip serves the selection from the background: a pin made before it answers reads the one before.
    // A reader waits for ever on an owner that never answers: each try is bounded.
    const std::string size = std::to_string(png->size());
    Program::wait_until([&] {
        return run_command("timeout 3 xclip -selection clipboard -t image/png -o 2>/dev/null | wc -c | tr -d ' \\n'") == size;
    }, 5000);
    const Json r = program.eval("main", invoke_script("pin_from_clipboard", "{}"));
    const Json meta = r.value("ok", Json());
    if (!meta.is_object()) return r;
    if (!Program::wait_until([&] { return program.window_visible(meta["windowLabel"]); }, 15000) ||
        !program.wait_for_page(meta["windowLabel"]))
        return nullptr;
    return meta;
}

// A tray host for the test at the top right of a monitor (RandR's order: 0 is LEFT, 1 is RIGHT in
// the two-monitor world); the program's icon embeds into it. With `reserve_strip` it reserves its
// 32 rows as a desktop panel does (a strut), so the work area starts below it.
class TrayHost {
public:
    explicit TrayHost(int monitor = 0, bool reserve_strip = false)
        : m_trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true", "--SetPartialStrut", reserve_strip ? "true" : "false", "--expand", "true",
                    "--monitor", std::to_string(monitor)}) {
        Program::wait_until([] { return !x_windows_matching("\"panel\"").empty(); }, 10000);
    }

    // Our tray icon's X window once the panel has embedded it, else empty.
    static std::string icon_window() {
        auto ids = x_windows_matching("\\(\"corvane_tray\" \"corvane_tray\"\\)");
        return ids.empty() ? std::string() : ids.front();
    }
    // Whether our tray menu (a popup window of GTK's own) is mapped.
    static bool menu_mapped() {
        for (const auto& id : x_windows_matching("\"corvane\": \\(\"corvane\" \"Corvane\"\\)"))
            if (x_window_mapped(std::stoull(id, nullptr, 16))) return true;
        return false;
    }

private:
    Child m_trayer;
};

// The program's native menu (a popup window of GTK's own) once it is mapped.
inline std::optional<XGeometry> shown_menu_geometry() {
    for (const auto& id : x_windows_matching("\"corvane\": \\(\"corvane\" \"Corvane\"\\)")) {
        const XGeometry g = x_geometry(std::stoull(id, nullptr, 16));
        if (g.viewable) return g;
    }
    return std::nullopt;
}

// Whether a menu lies wholly on the monitor from `left` to `right` and touches the pointer's column
// and row (GTK flips or slides a menu to keep it on the monitor, so the pointer may lie on any of its
// edges).
inline bool menu_at_pointer(const XGeometry& menu, int left, int right, int px, int py) {
    return menu.x >= left && menu.x + menu.width <= right && menu.x <= px && menu.x + menu.width >= px &&
           menu.y <= py && menu.y + menu.height >= py;
}

// The X window of a program's window once it is mapped; 0 when it never maps within 15 s.
inline std::uint64_t mapped_program_window(Program& program, const std::string& label) {
    std::uint64_t xid = 0;
    Program::wait_until([&] {
        const Json w = program.window(label);
        if (!w.is_object() || !w.contains("xid")) return false;
        xid = w["xid"].get<std::uint64_t>();
        return x_window_mapped(xid);
    }, 15000);
    return xid;
}

// The clipboard's PNG as another program reads it (xclip), kept as `file`; empty when there is none.
inline RgbaFrame read_clipboard_png(const std::filesystem::path& file) {
    run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + file.string() + "' 2>/dev/null");
    auto frame = platform::load_own_image_file(file);
    return frame ? std::move(*frame) : RgbaFrame{};
}

// A drag on the desktop, in desktop pixels: from (x, y), w across and h down.
struct Drag {
    int x, y, w, h;
};

// The xdotool words that move a pressed pointer from the drag's corner to its far corner in
// `steps` even steps, `pause` seconds apart, as a hand drags.
inline std::string drag_moves(const Drag& d, int steps, const char* pause = "0.02") {
    std::string words;
    for (int k = 1; k <= steps; ++k)
        words += std::string(" sleep ") + pause + " mousemove " + std::to_string(d.x + d.w * k / steps) + " " +
                 std::to_string(d.y + d.h * k / steps);
    return words;
}

// The clipboard's PNG once it is the drag's size (two drags in a row differ in size, so a copy of
// this size is this capture's); what it held last when none comes within the limit.
inline RgbaFrame wait_for_copy_of(const Drag& d, const std::filesystem::path& file, int limit_ms = 10000) {
    RgbaFrame copied;
    Program::wait_until([&] {
        copied = read_clipboard_png(file);
        return copied.width == std::uint32_t(d.w) && copied.height == std::uint32_t(d.h);
    }, limit_ms);
    return copied;
}

// Noise for the desktop: no two nearby pixels alike, so a crop off by a pixel or cut short shows.
inline std::uint32_t noise_pixel(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & 0xFFFFFFu;
}

// Empty when the image is exactly the w x h of the pattern at desktop (ox, oy), else what differs.
inline std::string difference_from_pattern(const RgbaFrame& f, Pattern pattern, int ox, int oy, int w, int h) {
    char text[128];
    if (f.width != std::uint32_t(w) || f.height != std::uint32_t(h)) {
        std::snprintf(text, sizeof text, "%ux%u copied, %dx%d dragged", f.width, f.height, w, h);
        return text;
    }
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.at(x, y);
            const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            if (const std::uint32_t want = pattern(ox + int(x), oy + int(y)); got != want) {
                std::snprintf(text, sizeof text, "at (%u, %u): %06x, want %06x", x, y, got, want);
                return text;
            }
        }
    return {};
}

inline std::string difference_from_noise(const RgbaFrame& f, int ox, int oy, int w, int h) {
    return difference_from_pattern(f, noise_pixel, ox, oy, w, h);
}

// Whether the capture key is registered. Asked through the overlay's page: a program started for
// the tray has no main page until it is first wanted.
inline bool capture_key_registered(Program& program) {
    const Json r = program.eval("overlay", invoke_script("get_hotkey_statuses", "{}"));
    if (r.contains("ok"))
        for (const auto& s : r["ok"])
            if (s["action"] == "capture") return s["registered"] == true;
    return false;
}

}  // namespace corvane::e2e
