// The window system on X11: EWMH properties of the window manager's client windows.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "corvane/platform/window_system.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

using x11::XcbConnection;

// XCB replies are allocated with malloc, so they must go back through free; the default deleter of
// unique_ptr would call delete on them.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
// Owns one XCB reply. A failed request yields a null pointer here, so each use tests the pointer
// before reading fields.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Action codes in the first data word of a _NET_WM_STATE client message.
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1;
constexpr std::uint32_t kSourcePager = 2;  // requests on behalf of the user, not of the window

// Reads window state straight from properties and geometry on each call and caches nothing but
// atoms, so an answer can be outdated as soon as it returns. Changes to other clients' windows are
// mostly requests to the window manager, sent through send_to_root, and take effect later or not
// at all.
class XcbWindowSystem final : public WindowSystem {
public:
    // Keeps only a reference, so the connection must outlive this object; window_system passes the
    // shared one.
    explicit XcbWindowSystem(XcbConnection& x) : m_x(x) {}

    Result<std::vector<RawWindow>> list_windows() override;
    std::optional<std::uint32_t> active_window() override;
    std::optional<std::string> window_title(std::uint32_t window) override { return x11::window_title(m_x, window); }
    std::optional<std::uint32_t> window_pid(std::uint32_t window) override;
    bool is_shell_window(std::uint32_t window) override;
    bool is_window(std::uint32_t window) override;
    bool is_visible(std::uint32_t window) override;
    bool is_minimized(std::uint32_t window) override;
    bool is_maximized(std::uint32_t window) override;
    void unminimize(std::uint32_t window) override;
    void set_maximized(std::uint32_t window, bool maximized) override;
    std::optional<Edges> outer_rect(std::uint32_t window) override;
    bool move_outer_rect(std::uint32_t window, const RectArea& rect) override;
    std::optional<Edges> desktop_work_area() override;
    std::optional<Edges> wait_for_work_area_change(const std::optional<Edges>& before,
                                                   std::chrono::milliseconds limit) override;
    bool set_dock_strut(std::uint32_t window, DockEdge edge, std::uint32_t thickness, const Edges& monitor) override;
    std::optional<std::string> window_class(std::uint32_t window) override;

private:
    // Cached per connection by x11::atom, so only the first use of a name costs a round trip.
    xcb_atom_t atom(std::string_view name) { return x11::atom(m_x, name); }
    bool has_state(std::uint32_t window, std::string_view state);
    Edges frame_extents(std::uint32_t window);
    std::optional<std::string> app_name(std::uint32_t window);
    void send_to_root(std::uint32_t window, xcb_atom_t type, const std::uint32_t (&data)[5]);

    XcbConnection& m_x;
};

// Fails only when the stacking list can't be read; an empty list is a success with no windows.
// Each entry takes several round trips, during which a window may close.
Result<std::vector<RawWindow>> XcbWindowSystem::list_windows() {
    auto stacking = x11::property_u32(m_x, m_x.root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (!stacking) return fail("the window manager publishes no client list");
    std::vector<RawWindow> out;
    // EWMH lists bottom to top; callers want the topmost window first.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
        // A window that vanishes midway is still listed, with whatever could be read; when
        // outer_rect fails, the position and size keep their RawWindow defaults.
        RawWindow w;
        w.id = *it;
        w.title = window_title(*it);
        w.app_name = app_name(*it);
        w.minimized = is_minimized(*it);
        if (auto r = outer_rect(*it)) {
            w.x = r->left;
            w.y = r->top;
            // Clamped at zero because a negative difference would turn into a huge unsigned size.
            w.width = std::uint32_t(std::max(0, r->right - r->left));
            w.height = std::uint32_t(std::max(0, r->bottom - r->top));
        }
        out.push_back(std::move(w));
    }
    return out;
}

// Prefers the file name of the process's executable and falls back to the class in WM_CLASS. The
// pid is whatever the client published, so 0 counts as absent.
std::optional<std::string> XcbWindowSystem::app_name(std::uint32_t window) {
    if (auto pid = window_pid(window); pid && *pid != 0) {
        // The error_code overload keeps a vanished process or an unreadable link from throwing;
        // either one leads on to WM_CLASS.
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
        if (!ec && !exe.filename().empty()) return exe.filename().string();
    }
    // WM_CLASS is "instance\0class\0"; the class names the program.
    if (auto cls = x11::property_text(m_x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        auto first_nul = cls->find('\0');
        if (first_nul != std::string::npos) {
            // For "term\0Term\0" the first NUL is at 4, substr(5) gives "Term\0", and the cut at
            // the next NUL leaves "Term". If the final NUL is missing, find returns npos and the
            // whole rest is kept.
            std::string name = cls->substr(first_nul + 1);
            name = name.substr(0, name.find('\0'));
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

// Same parsing as in app_name, but without the executable lookup: a missing, unterminated or empty
// class gives nullopt.
std::optional<std::string> XcbWindowSystem::window_class(std::uint32_t window) {
    // WM_CLASS is "instance\0class\0".
    auto cls = x11::property_text(m_x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!cls) return std::nullopt;
    auto first_nul = cls->find('\0');
    if (first_nul == std::string::npos) return std::nullopt;
    std::string name = cls->substr(first_nul + 1);
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return std::nullopt;
    return name;
}

// The window manager may publish XCB_NONE when no window has the focus, so that value is reported
// as no window, like a missing property.
std::optional<std::uint32_t> XcbWindowSystem::active_window() {
    auto v = x11::property_u32(m_x, m_x.root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!v || v->empty() || (*v)[0] == XCB_NONE) return std::nullopt;
    return (*v)[0];
}

// The client sets this property itself, so it may be missing, and 0 is passed through for the
// caller to handle.
std::optional<std::uint32_t> XcbWindowSystem::window_pid(std::uint32_t window) {
    auto v = x11::property_u32(m_x, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!v || v->empty()) return std::nullopt;
    return (*v)[0];
}

// A window can list several types in order of preference; one dock or desktop entry anywhere in
// the list is enough. Without the property the window counts as an ordinary one.
bool XcbWindowSystem::is_shell_window(std::uint32_t window) {
    auto types = x11::property_u32(m_x, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    if (!types) return false;
    const xcb_atom_t shell[] = {atom("_NET_WM_WINDOW_TYPE_DOCK"), atom("_NET_WM_WINDOW_TYPE_DESKTOP")};
    return std::any_of(types->begin(), types->end(),
                       [&](std::uint32_t t) { return std::find(std::begin(shell), std::end(shell), t) != std::end(shell); });
}

// Asks for the geometry merely because that request fails for an id that names no drawable; the
// reply's contents are not used.
bool XcbWindowSystem::is_window(std::uint32_t window) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(m_x.conn, xcb_get_geometry(m_x.conn, window), nullptr));
    return g != nullptr;
}

// Viewable means that the window and all its ancestors are mapped. Being covered by other windows
// or lying off screen doesn't make this false.
bool XcbWindowSystem::is_visible(std::uint32_t window) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(m_x.conn, xcb_get_window_attributes(m_x.conn, window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A window without _NET_WM_STATE has none of the states, so an unreadable property gives false.
bool XcbWindowSystem::has_state(std::uint32_t window, std::string_view state) {
    auto states = x11::property_u32(m_x, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    return states && std::find(states->begin(), states->end(), atom(state)) != states->end();
}

bool XcbWindowSystem::is_minimized(std::uint32_t window) {
    if (has_state(window, "_NET_WM_STATE_HIDDEN")) return true;
    // WM_STATE is both the property's name and its type, hence the same atom twice in the call
    // below.
    xcb_atom_t wm_state = atom("WM_STATE");
    auto v = x11::property_u32(m_x, window, wm_state, wm_state);
    return v && !v->empty() && (*v)[0] == 3;  // IconicState
}

// EWMH keeps the two directions as separate states; a window stretched in just one of them is not
// maximized here.
bool XcbWindowSystem::is_maximized(std::uint32_t window) {
    return has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Sends an EWMH request about window to the root, where the window manager listens. The array is
// taken by reference with its length, so sizeof data below is the full 20 bytes and not the size
// of a pointer.
void XcbWindowSystem::send_to_root(std::uint32_t window, xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t ev;
    // The whole event goes over the wire, so fields not set below must be zero and not stack
    // contents.
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    std::memcpy(ev.data.data32, data, sizeof data);
    // The window manager holds substructure redirection on the root, and this mask is what
    // delivers the event to it.
    xcb_send_event(m_x.conn, 0, m_x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // XCB buffers requests, and no reply is awaited here that would push them out.
    xcb_flush(m_x.conn);
}

void XcbWindowSystem::unminimize(std::uint32_t window) {
    // Mapping an iconic client asks the window manager to show it again (ICCCM 4.1.4).
    xcb_map_window(m_x.conn, window);
    xcb_flush(m_x.conn);
}

// Both directions travel in one message, so the window manager handles them as a single change.
// The result shows up in is_maximized only once it has acted.
void XcbWindowSystem::set_maximized(std::uint32_t window, bool maximized) {
    send_to_root(window, atom("_NET_WM_STATE"),
                 {maximized ? kStateAdd : kStateRemove, atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                  atom("_NET_WM_STATE_MAXIMIZED_HORZ"), kSourcePager, 0});
}

Edges XcbWindowSystem::frame_extents(std::uint32_t window) {
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    auto v = x11::property_u32(m_x, window, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // Windows without a published frame get zero extents, so their outer rectangle equals the
    // client area.
    if (!v || v->size() < 4) return {};
    // Edges is ordered left, top, right, bottom, so the property's indexes are taken as 0, 2, 1,
    // 3.
    return {std::int32_t((*v)[0]), std::int32_t((*v)[2]), std::int32_t((*v)[1]), std::int32_t((*v)[3])};
}

// Adds the frame to the client area, in root coordinates. A client of 800x600 at (100, 130) with a
// frame of 4 left, 4 right, 24 top and 4 bottom gives left 96, top 106, right 904, bottom 734.
std::optional<Edges> XcbWindowSystem::outer_rect(std::uint32_t window) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(m_x.conn, xcb_get_geometry(m_x.conn, window), nullptr));
    if (!g) return std::nullopt;
    // The geometry's own x and y are relative to the parent, often the window manager's frame, so
    // the client's origin is translated to the root instead.
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        m_x.conn, xcb_translate_coordinates(m_x.conn, window, m_x.root, 0, 0), nullptr));
    if (!t) return std::nullopt;
    Edges f = frame_extents(window);
    return Edges{t->dst_x - f.left, t->dst_y - f.top, t->dst_x + g->width + f.right, t->dst_y + g->height + f.bottom};
}

// True means that the request was sent, not that the window manager obeyed it.
bool XcbWindowSystem::move_outer_rect(std::uint32_t window, const RectArea& rect) {
    Edges f = frame_extents(window);
    // Signed 64-bit arithmetic lets a rectangle smaller than the frame come out negative and be
    // refused below. With the frame from outer_rect's example, 808x628 outside becomes 800x600 for
    // the client.
    std::int64_t w = std::int64_t(rect.width) - f.left - f.right, h = std::int64_t(rect.height) - f.top - f.bottom;
    if (w < 1 || h < 1 || !is_window(window)) return false;
    // North-west gravity: x and y name the frame's outer corner; the size is the client's.
    constexpr std::uint32_t kNorthWestGravity = 1, kAllFields = 0xF00u;
    // The first word holds the gravity in the low byte, the flags for x, y, width and height in
    // bits 8 to 11 and the source from bit 12: 0x1 | 0xF00 | 0x2000 = 0x2F01.
    send_to_root(window, atom("_NET_MOVERESIZE_WINDOW"),
                 {kNorthWestGravity | kAllFields | (kSourcePager << 12), std::uint32_t(rect.x), std::uint32_t(rect.y),
                  std::uint32_t(w), std::uint32_t(h)});
    return true;
}

// _NET_WORKAREA holds x, y, width, height for each desktop in turn; the current desktop's four
// values are converted to edges.
std::optional<Edges> XcbWindowSystem::desktop_work_area() {
    auto areas = x11::property_u32(m_x, m_x.root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    if (!areas || areas->size() < 4) return std::nullopt;
    std::size_t desktop = 0;
    if (auto cur = x11::property_u32(m_x, m_x.root, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL); cur && !cur->empty())
        desktop = (*cur)[0];
    // With two desktops there are 8 values: desktop 1 needs 8 and fits, while an index of 2 would
    // need 12 and falls back to the first desktop.
    if (desktop * 4 + 4 > areas->size()) desktop = 0;
    const std::uint32_t* a = areas->data() + desktop * 4;
    return Edges{std::int32_t(a[0]), std::int32_t(a[1]), std::int32_t(a[0] + a[2]), std::int32_t(a[1] + a[3])};
}

// Returns as soon as the work area differs from before, or the last value read when the time runs
// out or the connection fails. The caller tells these apart by comparing with before.
std::optional<Edges> XcbWindowSystem::wait_for_work_area_change(const std::optional<Edges>& before,
                                                                std::chrono::milliseconds limit) {
    // Fixed once, so wake-ups for unrelated properties don't lengthen the total wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    // A connection of its own: the root's property events go to this wait only.
    std::unique_ptr<XcbConnection, void (*)(XcbConnection*)> watch(x11::open_private_xcb(), x11::close_private_xcb);
    // Without a second connection there is nothing to wait on, so the current value is returned at
    // once.
    if (!watch) return desktop_work_area();
    const xcb_atom_t workarea = atom("_NET_WORKAREA"), desktop = atom("_NET_CURRENT_DESKTOP");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Listening before reading: a change published between the two still wakes the wait.
    std::free(xcb_request_check(
        watch->conn, xcb_change_window_attributes_checked(watch->conn, watch->root, XCB_CW_EVENT_MASK, &mask)));
    std::optional<Edges> area = desktop_work_area();
    const int fd = xcb_get_file_descriptor(watch->conn);
    while (area == before) {
        bool announced = false;
        // The queue is emptied before poll, which sees only unread bytes on the socket and not
        // events XCB has already taken in, for instance during the request check above.
        while (xcb_generic_event_t* event = xcb_poll_for_event(watch->conn)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                // A desktop switch counts too, because desktop_work_area picks its four values by
                // the current desktop.
                announced |= notify->atom == workarea || notify->atom == desktop;
            }
            std::free(event);
        }
        if (announced) {
            area = desktop_work_area();
            continue;
        }
        // A broken connection can leave the descriptor permanently ready, and the loop would then
        // spin until the deadline.
        if (xcb_connection_has_error(watch->conn)) break;
        // Rounded up, so 0.4 ms left becomes a 1 ms poll and not 0, which would end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, int(left.count()));
    }
    return area;
}

// Reserves space for a dock at the left or right edge, or releases it when thickness is 0. The
// result reflects only the last request, the one that is checked.
bool XcbWindowSystem::set_dock_strut(std::uint32_t window, DockEdge edge, std::uint32_t thickness, const Edges& monitor) {
    xcb_atom_t partial = atom("_NET_WM_STRUT_PARTIAL"), strut = atom("_NET_WM_STRUT");
    xcb_generic_error_t* err = nullptr;
    if (thickness == 0) {
        xcb_delete_property(m_x.conn, window, partial);
        err = xcb_request_check(m_x.conn, xcb_delete_property_checked(m_x.conn, window, strut));
    } else {
        // Struts are measured from the screen's edges, limited to the monitor's rows.
        std::uint32_t v[12] = {};
        // Rows in the partial strut are inclusive, hence bottom - 1: a monitor from 0 to 1080
        // gives rows 0 to 1079.
        std::uint32_t first_row = std::uint32_t(monitor.top), last_row = std::uint32_t(monitor.bottom - 1);
        if (edge == DockEdge::Left) {
            v[0] = std::uint32_t(monitor.left) + thickness;
            v[4] = first_row, v[5] = last_row;
        } else {
            // Counted from the right side of the whole X screen: with a screen 3840 wide, a
            // monitor ending at 1920 and a thickness of 300, the strut is 1920 + 300 = 2220.
            v[1] = std::uint32_t(m_x.screen->width_in_pixels - monitor.right) + thickness;
            v[6] = first_row, v[7] = last_row;
        }
        xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_x.conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        xcb_change_property(m_x.conn, XCB_PROP_MODE_REPLACE, window, partial, XCB_ATOM_CARDINAL, 32, 12, v);
        // The plain strut is the first four values of the partial one, so the same array serves
        // both. Waiting for this check also means the server has handled the two requests before
        // it.
        err = xcb_request_check(
            m_x.conn, xcb_change_property_checked(m_x.conn, XCB_PROP_MODE_REPLACE, window, strut, XCB_ATOM_CARDINAL, 32, 4, v));
    }
    bool accepted = err == nullptr;
    std::free(err);
    return accepted;
}

}  // namespace

// The choice is made on the first call and kept: if no display could be opened then, the null
// implementation stays for the life of the process.
WindowSystem& window_system() {
    static std::unique_ptr<WindowSystem> windows = []() -> std::unique_ptr<WindowSystem> {
        if (XcbConnection* x = x11::shared_xcb()) return std::make_unique<XcbWindowSystem>(*x);
        return make_null_window_system();
    }();
    return *windows;
}

}  // namespace corvane::platform
