// The recording border on X11: an override-redirect window on a private connection, its bounding
// and input shapes cut to the band by SHAPE, driven by client messages from other threads.
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include "../common/recording_border_internal.h"
#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/threads.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

using x11::XcbConnection;

// The window of the running border thread and its connection; both set together by that thread.
struct BorderWindow {
    XcbConnection* x = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t update_atom = XCB_NONE;
    xcb_atom_t close_atom = XCB_NONE;
    xcb_window_t watched = XCB_NONE;  // the dialog frame the band keeps below (border thread only)
};

std::atomic<BorderWindow*> g_window{nullptr};
std::mutex g_creation_mutex;

constexpr std::uint8_t kAlpha = 228;
constexpr std::uint16_t kHandCursorGlyph = 60;  // XC_hand2 of the standard cursor font

void set_opacity(XcbConnection& x, xcb_window_t w) {
    const std::uint32_t opacity = std::uint32_t(std::uint64_t{0xFFFFFFFFu} * kAlpha / 255);
    xcb_change_property(x.conn, XCB_PROP_MODE_REPLACE, w, x11::atom(x, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL,
                        32, 1, &opacity);
}

void set_hand_cursor(XcbConnection& x, xcb_window_t w) {
    xcb_font_t font = xcb_generate_id(x.conn);
    xcb_open_font(x.conn, font, 6, "cursor");
    xcb_cursor_t cursor = xcb_generate_id(x.conn);
    xcb_create_glyph_cursor(x.conn, cursor, font, font, kHandCursorGlyph, kHandCursorGlyph + 1, 0, 0, 0, 0xFFFF,
                            0xFFFF, 0xFFFF);
    xcb_change_window_attributes(x.conn, w, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(x.conn, cursor);
    xcb_close_font(x.conn, font);
}

// A compositor that draws shadows draws one under the window's whole rectangle, shape or not: over
// the region it would dim what is recorded or stitched. picom and its kin leave the shadow out for
// this property.
void refuse_shadow(XcbConnection& x, xcb_window_t w) {
    const std::uint32_t none = 0;
    xcb_change_property(x.conn, XCB_PROP_MODE_REPLACE, w, x11::atom(x, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 32, 1, &none);
}

// Never focused: no input hint for window managers that look, besides override-redirect.
void refuse_focus(XcbConnection& x, xcb_window_t w) {
    const std::uint32_t hints[9] = {1u /* InputHint */, 0u};
    xcb_change_property(x.conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
}

xcb_window_t create_window(XcbConnection& x) {
    xcb_window_t w = xcb_generate_id(x.conn);
    const std::uint32_t values[] = {0xEF4444u, 1u, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_generic_error_t* err = xcb_request_check(
        x.conn, xcb_create_window_checked(x.conn, XCB_COPY_FROM_PARENT, w, x.root, 0, 0, 320, 200, 0,
                                          XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen->root_visual,
                                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values));
    if (err) {
        std::free(err);
        return XCB_NONE;
    }
    static constexpr char kTitle[] = "Corvane Native Recording Border";
    xcb_change_property(x.conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(std::strlen(kTitle)), kTitle);
    set_opacity(x, w);
    refuse_shadow(x, w);
    set_hand_cursor(x, w);
    refuse_focus(x, w);
    return w;
}

// Bounding and input shapes: four rectangles around a hole, so the hole is neither drawn nor hit.
void shape_to_band(XcbConnection& x, xcb_window_t w, std::int32_t width, std::int32_t height, std::int32_t band) {
    const auto b = std::uint16_t(band), wi = std::uint16_t(width);
    const auto inner_h = std::uint16_t(std::max(0, height - 2 * band));
    const xcb_rectangle_t rects[] = {
        {0, 0, wi, b},
        {0, std::int16_t(height - band), wi, b},
        {0, std::int16_t(band), b, inner_h},
        {std::int16_t(width - band), std::int16_t(band), b, inner_h},
    };
    for (const auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
        xcb_shape_rectangles(x.conn, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 4, rects);
    }
}

// The child of the root that holds `window`: its frame under a reparenting window manager, which
// is what the band can be stacked against.
xcb_window_t top_level_of(XcbConnection& x, xcb_window_t window) {
    for (int depth = 0; window != XCB_NONE && depth < 16; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, window), nullptr);
        if (!tree) return XCB_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == x.root) return window;
        window = parent;
    }
    return XCB_NONE;
}

// On top of every window, or just below the dialog that is up. The dialog's frame is watched, so
// that the band follows when the window manager restacks it. A dialog gone in between leaves the
// band where it was.
void restack(BorderWindow& bw) {
    XcbConnection& x = *bw.x;
    const auto below = border_kept_below();
    const xcb_window_t sibling = below ? top_level_of(x, *below) : XCB_NONE;
    if (sibling != bw.watched) {
        const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (sibling != XCB_NONE) xcb_change_window_attributes(x.conn, sibling, XCB_CW_EVENT_MASK, &structure);
        bw.watched = sibling;
    }
    if (sibling == XCB_NONE) {
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(x.conn, bw.window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        return;
    }
    const std::uint32_t config[] = {sibling, XCB_STACK_MODE_BELOW};
    std::free(xcb_request_check(x.conn, xcb_configure_window_checked(x.conn, bw.window, XCB_CONFIG_WINDOW_SIBLING |
                                                                                          XCB_CONFIG_WINDOW_STACK_MODE,
                                                                     config)));
}

void apply_geometry(BorderWindow& bw) {
    XcbConnection& x = *bw.x;
    const NativeBorderGeometry g = border_geometry();
    if (!border_shown(g)) {
        xcb_unmap_window(x.conn, bw.window);
        xcb_flush(x.conn);
        return;
    }
    const std::uint32_t config[] = {std::uint32_t(g.x), std::uint32_t(g.y), std::uint32_t(g.width),
                                    std::uint32_t(g.height)};
    xcb_configure_window(x.conn, bw.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         config);
    restack(bw);
    shape_to_band(x, bw.window, g.width, g.height, border_band(g.width, g.height, g.thickness));
    const std::uint32_t pixel = g.colour & 0xFFFFFFu;  // TrueColor 24/32: the pixel is 0xRRGGBB
    xcb_change_window_attributes(x.conn, bw.window, XCB_CW_BACK_PIXEL, &pixel);
    xcb_map_window(x.conn, bw.window);
    xcb_clear_area(x.conn, 1, bw.window, 0, 0, 0, 0);
    xcb_flush(x.conn);
}

// The thread's loop: client messages carry updates and the close; a right-button release on the
// band asks for the menu.
void run_loop(BorderWindow* bw) {
    XcbConnection& x = *bw->x;
    bool open = true;
    while (open) {
        xcb_generic_event_t* e = xcb_wait_for_event(x.conn);
        if (!e) break;  // the connection broke
        const auto type = e->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == bw->update_atom) apply_geometry(*bw);
            if (m->type == bw->close_atom) open = false;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            // The watched dialog frame moved in the stack: stay below it while it is kept.
            auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            if (c->window == bw->watched && c->window != XCB_NONE && border_kept_below()) {
                restack(*bw);
                xcb_flush(x.conn);
            }
        } else if (type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<xcb_button_release_event_t*>(e);
            if (b->detail == 3) call_border_context_menu_handler({b->root_x, b->root_y});
        }
        std::free(e);
    }
    g_window.store(nullptr);
    unregister_excluded_window(bw->window);
    xcb_destroy_window(x.conn, bw->window);
    xcb_flush(x.conn);
    // The record and its connection are kept: another thread may be posting to them right now,
    // and this happens once, at exit.
}

Status send_message(BorderWindow& bw, xcb_atom_t type) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = bw.window;
    m.type = type;
    // An event mask of 0 delivers to the client that made the window: the border thread.
    xcb_generic_error_t* err = xcb_request_check(
        bw.x->conn,
        xcb_send_event_checked(bw.x->conn, 0, bw.window, 0, reinterpret_cast<const char*>(&m)));
    if (err) {
        const int code = err->error_code;
        std::free(err);
        return fail("border message refused (X error " + std::to_string(code) + ")");
    }
    return ok();
}

}  // namespace

std::optional<std::uint32_t> existing_native_border_window() {
    if (BorderWindow* bw = g_window.load()) return bw->window;
    return std::nullopt;
}

std::optional<std::uint32_t> native_border_window() {
    if (auto id = existing_native_border_window()) return id;
    std::lock_guard creation(g_creation_mutex);
    if (auto id = existing_native_border_window()) return id;
    std::promise<BorderWindow*> answer;
    auto answered = answer.get_future();
    auto thread = start_named_thread("corvane-win-border", [&answer] {
        XcbConnection* x = x11::open_private_xcb();
        const xcb_window_t w = x ? create_window(*x) : XCB_NONE;
        if (w == XCB_NONE) {
            if (x) x11::close_private_xcb(x);
            answer.set_value(nullptr);
            return;
        }
        auto* bw = new BorderWindow{x, w, x11::atom(*x, "_CORVANE_BORDER_UPDATE"), x11::atom(*x, "_CORVANE_BORDER_CLOSE")};
        register_excluded_window(w);
        xcb_flush(x->conn);
        g_window.store(bw);
        answer.set_value(bw);
        run_loop(bw);
    });
    if (!thread) return std::nullopt;
    thread->detach();
    BorderWindow* bw = answered.get();
    if (!bw) return std::nullopt;
    return bw->window;
}

Status post_border_update() {
    BorderWindow* bw = g_window.load();
    if (!bw) return fail("no native border window");
    return send_message(*bw, bw->update_atom);
}

void close_native_border_window() {
    hide_border_geometry();
    if (BorderWindow* bw = g_window.load()) (void)send_message(*bw, bw->close_atom);
}

}  // namespace corvane::platform
