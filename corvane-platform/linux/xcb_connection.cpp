/*
 * Opens X connections, records which extensions the server offers, and reads atoms, properties and
 * window titles over them. One shared connection is made on first use and kept, while private ones
 * belong to their caller until handed to close_private_xcb. Atoms are cached per connection under
 * a mutex. The property readers return nothing unless both format and type match, and window_title
 * builds on them, choosing a conversion to UTF-8 by the type the server reports.
 */
#include "xcb_connection.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::platform::x11 {
namespace {

template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The returned record belongs to XCB's own cache and must not be freed, unlike the replies
// elsewhere.
bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
    return r && r->present;
}

// Returns null when there is no DISPLAY or the connection fails; otherwise the caller owns the
// result.
XcbConnection* open_connection() {
    if (!std::getenv("DISPLAY")) return nullptr;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        // A connection in the error state still holds memory and must be disconnected.
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    auto* x = new XcbConnection;
    x->conn = c;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // xcb_connect reports the screen as an index, while the setup data offers only an iterator, so
    // it is stepped that many times.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    x->screen = it.data;
    x->root = it.data->root;
    x->screen_number = screen_number;
    x->has_shm = has_extension(c, &xcb_shm_id);
    // The version must be negotiated before other XFixes requests are used; the answer itself
    // isn't needed, so the reply is freed unread.
    if ((x->has_xfixes = has_extension(c, &xcb_xfixes_id)))
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if ((x->has_randr = has_extension(c, &xcb_randr_id)))
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if ((x->has_composite = has_extension(c, &xcb_composite_id))) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        // Presence alone isn't enough: version 0.2 or later is required, so 0.4 passes, while 0.1
        // or a failed query clears the flag.
        x->has_composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    return x;
}

// Guards g_atoms, which is shared by the threads and connections that call atom.
std::mutex g_atom_mutex;
std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t, std::less<>> g_atoms;

}  // namespace

// A failed first attempt is remembered as well: later calls return the same null and don't try
// again.
XcbConnection* shared_xcb() {
    static XcbConnection* shared = [] {
        XcbConnection* x = open_connection();
        // Automatic redirection keeps an off-screen picture of every top-level window while the
        // server still paints the screen itself; grabs use those pictures to leave our own windows
        // out and to grab one window without what covers it.
        if (x && x->has_composite) {
            xcb_composite_redirect_subwindows(x->conn, x->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(x->conn);
        }
        return x;
    }();
    return shared;
}

XcbConnection* open_private_xcb() { return open_connection(); }

// Only for connections from open_private_xcb; the shared one is still referenced elsewhere. Null
// is accepted.
void close_private_xcb(XcbConnection* x) {
    if (!x) return;
    xcb_disconnect(x->conn);
    delete x;
}

// The lock is not held during the round trip, so two threads may intern the same name at once; the
// server gives both the same atom, and the second store changes nothing.
xcb_atom_t atom(XcbConnection& x, std::string_view name) {
    {
        std::lock_guard lock(g_atom_mutex);
        auto it = g_atoms.find(std::pair(x.conn, std::string(name)));
        if (it != g_atoms.end()) return it->second;
    }
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(x.conn, xcb_intern_atom(x.conn, 0, std::uint16_t(name.size()), name.data()), nullptr));
    // A failure is not cached, so the next call asks again.
    if (!r) return XCB_ATOM_NONE;
    std::lock_guard lock(g_atom_mutex);
    g_atoms[std::pair(x.conn, std::string(name))] = r->atom;
    return r->atom;
}

std::optional<std::string> atom_name(XcbConnection& x, xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(x.conn, xcb_get_atom_name(x.conn, a), nullptr));
    if (!r) return std::nullopt;
    // The name in the reply has no terminating NUL, so its length must be passed.
    return std::string(xcb_get_atom_name_name(r.get()), std::size_t(xcb_get_atom_name_name_length(r.get())));
}

// A missing property or one of another type gives nullopt, but an existing empty one gives an
// empty vector, so callers must check before indexing. The length limit counts 4-byte units: 1 <<
// 20 is 4 MiB.
std::optional<std::vector<std::uint32_t>> property_u32(XcbConnection& x, xcb_window_t w, xcb_atom_t prop,
                                                       xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(x.conn, xcb_get_property(x.conn, 0, w, prop, type, 0, 1u << 20), nullptr));
    if (!r || r->format != 32 || r->type != type) return std::nullopt;
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    int n = xcb_get_property_value_length(r.get()) / 4;
    return std::vector<std::uint32_t>(data, data + n);
}

// Builds the string by length, so embedded NULs survive; WM_CLASS depends on this to separate its
// two parts.
std::optional<std::string> property_text(XcbConnection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(x.conn, xcb_get_property(x.conn, 0, w, prop, type, 0, 1u << 16), nullptr));
    if (!r || r->format != 8 || r->type != type) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       std::size_t(xcb_get_property_value_length(r.get())));
}

// COMPOUND_TEXT (what older programs such as xterm put in WM_NAME for non-Latin-1 titles) is
// converted by Xlib, which knows its character sets; the display is opened once for that alone.
std::optional<std::string> compound_text_to_utf8(const std::string& bytes) {
    static std::mutex mutex;
    static Display* display = XOpenDisplay(nullptr);
    // One Display serves all callers, so its use is serialized.
    std::lock_guard lock(mutex);
    if (!display) return std::nullopt;
    XTextProperty prop;
    prop.value = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    prop.encoding = XInternAtom(display, "COMPOUND_TEXT", False);
    prop.format = 8;
    prop.nitems = bytes.size();
    char** list = nullptr;
    int count = 0;
    // Only negative results are errors; a positive one counts characters that couldn't be
    // converted, and the text is still used.
    if (Xutf8TextPropertyToTextList(display, &prop, &list, &count) < 0 || !list) return std::nullopt;
    std::string out;
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
    return out;
}

// Latin-1 codes equal the first 256 Unicode code points, so each byte becomes one or two UTF-8
// bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::string& bytes) {
    std::string out;
    // Unsigned, because a negative char would pass the test for ASCII below.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// _NET_WM_NAME wins whenever it exists as UTF-8, even if empty. Otherwise WM_NAME is read with any
// type, since its type tells how the bytes are encoded; unknown types give nullopt.
std::optional<std::string> window_title(XcbConnection& x, xcb_window_t w) {
    if (auto t = property_text(x, w, atom(x, "_NET_WM_NAME"), atom(x, "UTF8_STRING"))) return t;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        x.conn, xcb_get_property(x.conn, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16), nullptr));
    if (!r || r->format != 8) return std::nullopt;
    std::string bytes(static_cast<const char*>(xcb_get_property_value(r.get())),
                      std::size_t(xcb_get_property_value_length(r.get())));
    if (r->type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
    if (r->type == atom(x, "UTF8_STRING")) return bytes;
    if (r->type == atom(x, "COMPOUND_TEXT")) return compound_text_to_utf8(bytes);
    return std::nullopt;
}

}  // namespace corvane::platform::x11
