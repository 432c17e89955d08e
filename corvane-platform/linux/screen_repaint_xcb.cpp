/*
 * Waits on X11 until a compositing manager has painted over windows that were hidden, judged by
 * DAMAGE reports for the root window. One way waits for a stretch without any paint; the other
 * notes where given windows lie and then ticks off the repainted parts of those rectangles. That
 * watch has to be armed while the windows are still mapped and waited on once they are being
 * hidden, since it learns of the hide from their unmap events. Both ways open a private connection
 * for their events.
 */
#include "corvane/platform/screen_repaint.h"

#include <poll.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xcb_connection.h"

namespace corvane::platform {
namespace {

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Box {
    int x0, y0, x1, y1;  // half-open
    // Also true for an inverted box, which is what disjoint boxes give: spans 0 to 10 and 20 to 30
    // meet as 20 to 10.
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// `boxes` minus `cut`: each box that meets it is split into the up to four parts outside it.
void subtract(std::vector<Box>& boxes, const Box& cut) {
    std::vector<Box> out;
    for (const Box& b : boxes) {
        const Box in{std::max(b.x0, cut.x0), std::max(b.y0, cut.y0), std::min(b.x1, cut.x1), std::min(b.y1, cut.y1)};
        if (in.empty()) {
            out.push_back(b);
            continue;
        }
        // Above and below take the full width, left and right just the rows between, so the parts
        // never overlap. Cutting {2,3,5,6} out of {0,0,10,10} leaves {0,0,10,3}, {0,6,10,10},
        // {0,3,2,6} and {5,3,10,6}.
        for (const Box& part : {Box{b.x0, b.y0, b.x1, in.y0}, Box{b.x0, in.y1, b.x1, b.y1}, Box{b.x0, in.y0, in.x0, in.y1},
                                Box{in.x1, in.y0, b.x1, in.y1}})
            if (!part.empty()) out.push_back(part);
    }
    boxes = std::move(out);
}

// The child of the root that holds `w` (the window manager's frame, or `w` itself).
xcb_window_t top_level(x11::XcbConnection& x, xcb_window_t w) {
    for (int depth = 0; depth < 64 && w != XCB_NONE; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, w), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == x.root || tree->parent == XCB_NONE) return w;
        w = tree->parent;
    }
    return XCB_NONE;
}

// The answer itself is of no interest. The server handles a connection's requests in order, so
// once it arrives, everything sent before has been processed and the events it caused are already
// in the local queue.
void round_trip(x11::XcbConnection& x) {
    std::free(xcb_get_input_focus_reply(x.conn, xcb_get_input_focus(x.conn), nullptr));
}

}  // namespace

// A compositor that fades a window out repaints where it was every few milliseconds until it is
// gone: the screen is taken to be settled once the compositor has painted nothing for this long.
constexpr auto kPaintsSettled = std::chrono::milliseconds(40);

// Runs in two phases. While `mapped` holds a window, paints are ignored; when the last one goes,
// `unpainted` starts as a copy of `areas` and each later paint cuts its rectangle out of it.
struct HiddenWindowWatch::State {
    x11::XcbConnection* x = nullptr;
    std::uint8_t damage_event = 0;
    xcb_damage_damage_t damage = XCB_NONE;
    std::vector<xcb_window_t> mapped;  // watched top-levels not yet seen unmapped
    std::vector<Box> areas;             // their rectangles on the screen
    std::vector<Box> unpainted;         // what the compositor has not repainted since the last unmap

    ~State() {
        // arm() creates the state before it connects and may give up at several points, so both
        // the connection and the damage object can still be unset here.
        if (!x) return;
        if (damage != XCB_NONE) xcb_damage_destroy(x->conn, damage);
        xcb_flush(x->conn);
        x11::close_private_xcb(x);
    }

    void handle(const xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        xcb_window_t gone = XCB_NONE;
        if (type == XCB_UNMAP_NOTIFY) gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        else if (type == XCB_DESTROY_NOTIFY) gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        if (gone != XCB_NONE) {
            // A window can report both an unmap and a destroy. The second finds `mapped` already
            // empty, and without this count it would refill `unpainted` and undo the paints seen
            // since.
            const auto before = mapped.size();
            std::erase(mapped, gone);
            // A repaint counts only once it follows the last unmap in the server's order.
            if (mapped.empty() && before != 0) unpainted = areas;
            return;
        }
        if (type == damage_event && mapped.empty()) {
            const auto& r = reinterpret_cast<const xcb_damage_notify_event_t*>(event)->area;
            subtract(unpainted, Box{r.x, r.y, r.x + r.width, r.y + r.height});
        }
    }

    // `unpainted` is empty before the hide as well, so it proves nothing alone. Windows wholly off
    // the screen added no area, and for them the unmap is enough.
    bool done() const { return mapped.empty() && unpainted.empty(); }
};

bool compositing_manager_running() {
    x11::XcbConnection* x = x11::shared_xcb();
    if (!x) return false;
    const xcb_atom_t selection = x11::atom(*x, "_NET_WM_CM_S" + std::to_string(x->screen_number));
    if (selection == XCB_NONE) return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x->conn, xcb_get_selection_owner(x->conn, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

// True at once without a compositor; false without a connection or DAMAGE, on a broken connection
// or at the deadline. Each paint restarts the quiet period: one seen 30 ms in moves the earliest
// end from 40 to 70 ms.
bool wait_for_compositor_to_settle(std::chrono::steady_clock::time_point deadline) {
    if (!compositing_manager_running()) return true;
    x11::XcbConnection* x = x11::open_private_xcb();
    if (!x) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x->conn, &xcb_damage_id);
    bool settled = false;
    if (ext && ext->present) {
        std::free(xcb_damage_query_version_reply(x->conn, xcb_damage_query_version(x->conn, 1, 1), nullptr));
        const std::uint8_t damage_event = std::uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);
        const xcb_damage_damage_t damage = xcb_generate_id(x->conn);
        xcb_damage_create(x->conn, damage, x->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        // Creating the damage object reports the root's present content; that report is fetched
        // and dropped here so that it does not pass for a paint.
        round_trip(*x);
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(x->conn)) std::free(event);
        // Level "non-empty" reports once until the damage is taken away: each report is a new paint.
        xcb_damage_subtract(x->conn, damage, XCB_NONE, XCB_NONE);
        xcb_flush(x->conn);
        const int fd = xcb_get_file_descriptor(x->conn);
        auto last_paint = std::chrono::steady_clock::now();
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(x->conn)) {
                if ((event->response_type & 0x7F) == damage_event) {
                    last_paint = std::chrono::steady_clock::now();
                    xcb_damage_subtract(x->conn, damage, XCB_NONE, XCB_NONE);
                    xcb_flush(x->conn);
                }
                std::free(event);
                continue;
            }
            if (xcb_connection_has_error(x->conn)) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= last_paint + kPaintsSettled) {
                settled = true;
                break;
            }
            if (now >= deadline) break;
            // Sleeps until the nearer of the two limits. Rounded up, because 0.3 ms cut down to 0
            // would make poll return at once and the loop spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, last_paint + kPaintsSettled) - now);
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 1)));
        }
        xcb_damage_destroy(x->conn, damage);
        xcb_flush(x->conn);
    }
    x11::close_private_xcb(x);
    return settled;
}

HiddenWindowWatch::HiddenWindowWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HiddenWindowWatch::~HiddenWindowWatch() = default;

std::unique_ptr<HiddenWindowWatch> HiddenWindowWatch::arm(std::span<const std::uint32_t> window_ids) {
    if (window_ids.empty() || !compositing_manager_running()) return nullptr;
    auto state = std::make_unique<State>();
    state->x = x11::open_private_xcb();
    if (!state->x) return nullptr;
    auto& x = *state->x;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.conn, &xcb_damage_id);
    if (!ext || !ext->present) return nullptr;
    std::free(xcb_damage_query_version_reply(x.conn, xcb_damage_query_version(x.conn, 1, 1), nullptr));
    state->damage_event = std::uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);

    const Box screen{0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels};
    for (const std::uint32_t id : window_ids) {
        const xcb_window_t top = top_level(x, id);
        // Several ids can share one top-level window; it is watched once.
        if (top == XCB_NONE || std::find(state->mapped.begin(), state->mapped.end(), top) != state->mapped.end()) continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.conn, xcb_get_window_attributes(x.conn, top), nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.conn, xcb_get_geometry(x.conn, top), nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const int border = geometry->border_width;
        // X gives the outer corner but a size without the border, hence twice the border. The
        // clipping matters: no paint is reported off the screen, so an unclipped rest would keep
        // `unpainted` from ever emptying. With x = -20, width 100 and no border, the area spans 0
        // to 80.
        const Box area{std::max(screen.x0, int(geometry->x)), std::max(screen.y0, int(geometry->y)),
                       std::min(screen.x1, geometry->x + geometry->width + 2 * border),
                       std::min(screen.y1, geometry->y + geometry->height + 2 * border)};
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(x.conn, top, XCB_CW_EVENT_MASK, &mask);
        state->mapped.push_back(top);
        if (!area.empty()) state->areas.push_back(area);
    }
    if (state->mapped.empty()) return nullptr;
    state->damage = xcb_generate_id(x.conn);
    // This level reports the rectangle of every paint without the damage having to be taken away
    // in between, and handle() needs those rectangles.
    xcb_damage_create(x.conn, state->damage, x.root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // Everything is in place once the server answers. What came before the answer (the whole
    // root, reported when a damage object is created) is from before any hide.
    round_trip(x);
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(x.conn)) std::free(event);
    return std::unique_ptr<HiddenWindowWatch>(new HiddenWindowWatch(std::move(state)));
}

bool HiddenWindowWatch::wait_until_repainted(std::chrono::steady_clock::time_point deadline) {
    State& s = *m_state;
    xcb_flush(s.x->conn);
    const int fd = xcb_get_file_descriptor(s.x->conn);
    while (!s.done()) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(s.x->conn)) {
            s.handle(event);
            std::free(event);
            continue;
        }
        // No event can also mean a dead connection, on which poll would keep returning at once
        // until the deadline.
        if (xcb_connection_has_error(s.x->conn)) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
    }
    return true;
}

}  // namespace corvane::platform
