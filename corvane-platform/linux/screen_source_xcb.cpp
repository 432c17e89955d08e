// The screen facility on X11: RandR 1.5 monitors, MIT-SHM grabs of the root window, the XFixes
// cursor image, and Composite pictures of windows for leaving our own windows out of a grab.
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "corvane/platform/capture_exclusion.h"
#include "corvane/platform/rect_grabber.h"
#include "corvane/platform/screen_grab.h"
#include "xcb_connection.h"

namespace corvane::platform {
namespace {

using x11::XcbConnection;

// Replies from xcb are allocated with malloc, so they have to be released with free rather than
// delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Half-open pixel rectangle in root coordinates. An intersection of disjoint boxes comes out
// inverted instead of as a special value, so test it with empty() before using its width or
// height.
struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    Box intersect(const Box& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
};

// The sums are made in 64 bits: x = 2,000,000,000 with a width of 4,000,000,000 ends at
// 6,000,000,000, which would wrap in 32 bits and could then pass a bounds check.
Box box_of(const RectArea& r) { return {r.x, r.y, std::int64_t(r.x) + r.width, std::int64_t(r.y) + r.height}; }

// Server pixels of depth 24/32 are 32-bit words 0x..RRGGBB in the client's byte order (checked at
// grab time); RGBA wants bytes R, G, B, 255.
void bgrx_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width, std::uint32_t rows,
                       std::uint8_t* dst, std::size_t dst_stride) {
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        std::uint32_t x = 0;
#ifdef __SSE2__
        // Four pixels at a time: the plain loop is not vectorised at -O2 and is then 4x slower.
        const __m128i low = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00), alpha = _mm_set1_epi32(int(0xFF000000u));
        // Swaps red and blue and keeps green in place: 0x00112233 gives r = 0x11, b = 0x330000 and
        // green 0x2200, which with alpha make 0xFF332211, in memory 11 22 33 FF. The loads and
        // stores are the unaligned kind, as a row may start at any address.
        for (; x + 4 <= width; x += 4) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
            __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
            __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
            __m128i out = _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(p, green), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), out);
        }
#endif
        // Does the pixels left over from the groups of four, the last 2 of a width of 10, or the
        // whole row without SSE2.
        for (; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, s + x * 4, 4);
            std::uint32_t rgba = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
            std::memcpy(d + x * 4, &rgba, 4);
        }
    }
}

// Has to hold before any pixels are converted or copied, as the row arithmetic here takes 4 bytes
// per pixel and blue in the lowest byte.
bool pixel_format_supported(XcbConnection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x.conn);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    if (x.screen->root_depth != 24 && x.screen->root_depth != 32) return false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == x.screen->root_depth) return f.data->bits_per_pixel == 32;
    return false;
}

// Serves full-colour grabs in three layers: the root window's pixels, then the rebuilt areas under
// excluded windows, then the cursor. It borrows the connection, which must outlive it because the
// destructor still sends a detach.
class XcbScreenSource final : public ScreenSource {
public:
    explicit XcbScreenSource(XcbConnection& x) : m_x(x) {}
    ~XcbScreenSource() override { release_segment(); }

    Result<std::vector<RawDisplay>> enumerate_displays() override;
    Result<RgbaFrame> grab_area(const RectArea& area, CursorInGrab cursor) override;
    std::optional<ScreenPoint> cursor_position() override;
    Status move_cursor(ScreenPoint point) override;

private:
    Result<RgbaFrame> copy_root_area(const RectArea& area);
    bool ensure_segment(std::size_t size);
    void release_segment();
    void leave_out_excluded(RgbaFrame& frame, const RectArea& area);
    void draw_cursor(RgbaFrame& frame, const RectArea& area);
    std::optional<double> scale_factor();

    // The most the segment holds: a 1920x1080 grab in one piece.
    static constexpr std::size_t kSegmentBytes = std::size_t(8) << 20;

    XcbConnection& m_x;
    std::mutex m_shm_mutex;  // guards the segment, reused by every grab
    // Meaningful only while `m_addr` is set; release_segment() leaves the old id in place.
    xcb_shm_seg_t m_seg = 0;
    std::uint8_t* m_addr = nullptr;
    std::size_t m_size = 0;
};

std::optional<double> XcbScreenSource::scale_factor() {
    // X has one resolution for the screen; desktops publish it as Xft.dpi in the resource database.
    auto db = x11::property_text(m_x, m_x.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
    if (!db) return std::nullopt;
    auto pos = db->find("Xft.dpi:");
    if (pos == std::string::npos) return std::nullopt;
    // Skips the 8 characters of the key; atof passes over the blanks that follow and stops at the
    // line's end. A value of 144 gives a scale of 1.5, while text that is no number gives 0 and is
    // treated as not published.
    double dpi = std::atof(db->c_str() + pos + 8);
    if (dpi <= 0) return std::nullopt;
    return dpi / 96.0;
}

Result<std::vector<RawDisplay>> XcbScreenSource::enumerate_displays() {
    std::vector<RawDisplay> out;
    auto scale = scale_factor();
    if (m_x.has_randr) {
        Reply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(m_x.conn, xcb_randr_get_monitors(m_x.conn, m_x.root, 1), nullptr));
        if (r) {
            bool any_primary = false;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                RawDisplay d;
                d.id = m->name;  // the monitor's name atom: stable for as long as the server runs
                d.name = x11::atom_name(m_x, m->name);
                d.scale_factor = scale;
                d.x = m->x;
                d.y = m->y;
                d.width = m->width;
                d.height = m->height;
                d.primary = m->primary != 0;
                any_primary = any_primary || m->primary;
                out.push_back(std::move(d));
            }
            // A server without a primary output has not said which one is primary.
            if (!any_primary)
                for (auto& d : out) d.primary.reset();
        }
    }
    // Reached without RandR, after a failed request, or when no monitor was listed. The whole root
    // window then stands in as a single display, with the root's id as its own.
    if (out.empty()) {
        RawDisplay d;
        d.id = m_x.root;
        d.scale_factor = scale;
        d.x = 0;
        d.y = 0;
        d.width = m_x.screen->width_in_pixels;
        d.height = m_x.screen->height_in_pixels;
        out.push_back(std::move(d));
    }
    return out;
}

// The caller must hold `m_shm_mutex`, since a growing segment is detached and replaced. It never
// shrinks: after a request for 8 MB, one for 2 MB reuses it. When this fails nothing stays
// attached, because the old segment went first.
bool XcbScreenSource::ensure_segment(std::size_t size) {
    if (m_addr && m_size >= size) return true;
    release_segment();
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null. Nobody is attached yet, so removing the id frees
    // the memory at once.
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_shm_seg_t seg = xcb_generate_id(m_x.conn);
    // The checked form waits for the server's verdict, so the server has attached, or refused,
    // before the id is marked for removal below. A server on another machine cannot attach and
    // ends up in the error branch.
    xcb_generic_error_t* err = xcb_request_check(m_x.conn, xcb_shm_attach_checked(m_x.conn, seg, std::uint32_t(id), 0));
    // Marked for removal now: the segment lives until both sides detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        std::free(err);
        shmdt(addr);
        return false;
    }
    m_seg = seg;
    m_addr = static_cast<std::uint8_t*>(addr);
    m_size = size;
    return true;
}

// `m_addr` tells whether a segment exists, so a second call does nothing. The flush sends the
// detach now; left in the output buffer, it would let the server hold the memory until some later
// request.
void XcbScreenSource::release_segment() {
    if (!m_addr) return;
    xcb_shm_detach(m_x.conn, m_seg);
    xcb_flush(m_x.conn);
    shmdt(m_addr);
    m_addr = nullptr;
    m_size = 0;
}

// `size` zero bytes whose pages four threads make at once: made one by one as the zeroing first
// touches them, a 4K frame's 8,100 pages take three times as long.
std::vector<std::uint8_t> fresh_pixels(std::size_t size) {
    // Reserving allocates without touching the pages, which leaves them to be made by the threads
    // below.
    std::vector<std::uint8_t> pixels;
    pixels.reserve(size);
    constexpr std::size_t kPage = 4096, kThreads = 4, kWorthIt = std::size_t(8) << 20;
    // Rounded inwards to whole pages, so that the advice never reaches memory outside the buffer.
    // With data at 0x10010 and a size of 0x800000, the range runs from 0x11000 to 0x810000, which
    // is 2047 pages.
    const auto start = (reinterpret_cast<std::uintptr_t>(pixels.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(pixels.data()) + size) & ~(kPage - 1);
    if (size >= kWorthIt && end > start) {
        const std::size_t pages = (end - start) / kPage;
        auto populate = [&](std::size_t part) {
            // Multiplying before dividing makes each part start where the one before ended: 2047
            // pages split at 511, 1023 and 1535, with none lost to rounding.
            const std::uintptr_t from = start + pages * part / kThreads * kPage, to = start + pages * (part + 1) / kThreads * kPage;
            // Best effort: where the kernel cannot, the zeroing below makes the pages.
            (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        };
        // Declared inside this block on purpose of lifetime: the threads are joined at its closing
        // brace, before resize() writes to the same pages.
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < kThreads; ++part) {
            try {
                helpers.emplace_back(populate, part);
            } catch (const std::system_error&) {
                // A thread that cannot be started is no failure; its share is done on this one.
                populate(part);
            }
        }
        populate(0);
    }
    // Stays within the reserved capacity, so the buffer does not move and the zeroing meets the
    // pages just made.
    pixels.resize(size);
    return pixels;
}

// Needs a non-empty area inside the screen, which grab_area() checks first: a zero width would
// divide by zero below, and the coordinates are cut to 16 bits for the requests.
Result<RgbaFrame> XcbScreenSource::copy_root_area(const RectArea& area) {
    RgbaFrame frame;
    frame.width = area.width;
    frame.height = area.height;
    frame.pixels = fresh_pixels(std::size_t(area.width) * area.height * 4);
    const std::size_t row_bytes = std::size_t(area.width) * 4;
    if (m_x.has_shm) {
        // Larger areas come through the segment in bands of rows, so that it never grows past
        // kSegmentBytes: it is kept for the next grab, and a whole frame's worth of it would stay
        // with an idle program (and the X server) after the last 4K capture.
        const std::uint32_t band = std::uint32_t(std::clamp<std::size_t>(kSegmentBytes / row_bytes, 1, area.height));
        std::lock_guard lock(m_shm_mutex);
        // A row of 3840 pixels is 15,360 bytes, so 8 MiB holds 546 rows and a height of 2160 takes
        // four bands, the last of 522 rows. A row larger than the limit still gets a band of one
        // row.
        bool whole = ensure_segment(row_bytes * band);
        // The bands are one moment of the screen, as one request is: no other client draws between
        // them (a playing video would otherwise tear at a band's edge).
        const bool banded = whole && band < area.height;
        if (banded) xcb_grab_server(m_x.conn);
        for (std::uint32_t y = 0; whole && y < area.height; y += band) {
            const std::uint32_t rows = std::min(band, area.height - y);
            xcb_generic_error_t* err = nullptr;
            Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                m_x.conn,
                xcb_shm_get_image(m_x.conn, m_x.root, std::int16_t(area.x), std::int16_t(area.y + std::int32_t(y)),
                                  std::uint16_t(area.width), std::uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                &err));
            std::free(err);
            // A failed band ends the loop but not the grab: the server is released and the socket
            // path starts again from row 0, overwriting what was already converted.
            whole = r != nullptr;
            if (whole) bgrx_rows_to_rgba(m_addr, row_bytes, area.width, rows, frame.pixels.data() + y * row_bytes, row_bytes);
        }
        if (banded) {
            // Until the ungrab reaches the server, other clients stay frozen, so it is flushed
            // instead of waiting for the next request.
            xcb_ungrab_server(m_x.conn);
            xcb_flush(m_x.conn);
        }
        if (whole) return frame;
    }
    // Without shared memory the pixels come through the socket, in bands that fit one reply.
    std::uint32_t band = std::max<std::uint32_t>(1, (1u << 22) / std::max<std::uint32_t>(area.width * 4, 1));
    // Each request asks for at most 4 MiB as long as a row fits in that: at a width of 3840 that
    // is 273 rows.
    for (std::uint32_t y = 0; y < area.height; y += band) {
        std::uint32_t rows = std::min(band, area.height - y);
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
            m_x.conn,
            xcb_get_image(m_x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_x.root, std::int16_t(area.x), std::int16_t(area.y + y),
                          std::uint16_t(area.width), std::uint16_t(rows), ~0u),
            &err));
        // One missing band fails the whole grab, so a caller never gets a partly filled frame. The
        // code is 0 when no X error came with the failure.
        if (!r) {
            int code = err ? err->error_code : 0;
            std::free(err);
            return fail("GetImage failed (X error " + std::to_string(code) + ")");
        }
        bgrx_rows_to_rgba(xcb_get_image_data(r.get()), std::size_t(area.width) * 4, area.width, rows, frame.at(0, y),
                          std::size_t(area.width) * 4);
    }
    return frame;
}

Result<RgbaFrame> XcbScreenSource::grab_area(const RectArea& area, CursorInGrab cursor) {
    if (area.width == 0 || area.height == 0) return fail("empty grab area");
    Box screen{0, 0, m_x.screen->width_in_pixels, m_x.screen->height_in_pixels};
    Box wanted = box_of(area);
    Box inside = wanted.intersect(screen);
    // Clipping leaves a box unchanged exactly when it lies inside. On a screen 1920 wide, x = 1900
    // with width 100 ends at 2000, is clipped to 1920 and is therefore refused, not shortened.
    if (inside.left != wanted.left || inside.top != wanted.top || inside.right != wanted.right ||
        inside.bottom != wanted.bottom)
        return fail("area " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) + "+" + std::to_string(area.y) + " lies outside the screen");
    if (!pixel_format_supported(m_x)) return fail("unsupported pixel format of the screen");
    auto frame = copy_root_area(area);
    if (!frame) return frame;
    // Comes before the cursor, because rebuilding paints over whole rectangles and would wipe out
    // a cursor already drawn there.
    leave_out_excluded(*frame, area);
    if (cursor == CursorInGrab::Draw) draw_cursor(*frame, area);
    return frame;
}

std::optional<ScreenPoint> XcbScreenSource::cursor_position() {
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(m_x.conn, xcb_query_pointer(m_x.conn, m_x.root), nullptr));
    // With the pointer on another X screen, the reply's coordinates do not refer to this root.
    if (!r || !r->same_screen) return std::nullopt;
    return ScreenPoint{r->root_x, r->root_y};
}

Status XcbScreenSource::move_cursor(ScreenPoint point) {
    // With no source window the move is unconditional, and with the root as destination the point
    // is absolute. The checked request hands a refusal back here instead of leaving it among the
    // events.
    xcb_generic_error_t* err = xcb_request_check(
        m_x.conn, xcb_warp_pointer_checked(m_x.conn, XCB_NONE, m_x.root, 0, 0, 0, 0, std::int16_t(point.x), std::int16_t(point.y)));
    if (err) {
        int code = err->error_code;
        std::free(err);
        return fail("WarpPointer refused (X error " + std::to_string(code) + ")");
    }
    return ok();
}

// Blends the XFixes cursor image over the area's pixels (RGBA, or BGRX when `bgrx`).
void draw_cursor_into(XcbConnection& x, std::uint8_t* base, std::size_t stride, const RectArea& area, bool bgrx) {
    if (!x.has_xfixes) return;
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(x.conn, xcb_xfixes_get_cursor_image(x.conn), nullptr));
    if (!r) return;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    // The reply's position is that of the hotspot, so the image starts further up and left.
    // Pointer (500, 300), hotspot (4, 4) and an area at (480, 290) put the image's corner at (16,
    // 6); it turns negative when the cursor hangs over the area's edge, and the loops skip those
    // pixels.
    std::int64_t ox = std::int64_t(r->x) - r->xhot - area.x, oy = std::int64_t(r->y) - r->yhot - area.y;
    for (std::int64_t cy = 0; cy < r->height; ++cy) {
        std::int64_t fy = oy + cy;
        if (fy < 0 || fy >= area.height) continue;
        for (std::int64_t cx = 0; cx < r->width; ++cx) {
            std::int64_t fx = ox + cx;
            if (fx < 0 || fx >= area.width) continue;
            std::uint32_t p = argb[cy * r->width + cx];  // premultiplied ARGB
            std::uint32_t a = p >> 24;
            if (a == 0) continue;
            std::uint8_t* d = base + std::size_t(fy) * stride + std::size_t(fx) * 4;
            const std::uint32_t rgb[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t src = rgb[bgrx ? 2 - c : c];
                // The colour already carries its alpha, so only the background is scaled; 127
                // rounds to nearest. With a = 128, a source of 64 over 200 gives 64 + 100 = 164.
                // The limit catches images whose colour exceeds their alpha. The fourth byte is
                // left alone.
                d[c] = std::uint8_t(std::min<std::uint32_t>(255, src + (d[c] * (255 - a) + 127) / 255));
            }
        }
    }
}

void XcbScreenSource::draw_cursor(RgbaFrame& frame, const RectArea& area) {
    draw_cursor_into(m_x, frame.pixels.data(), std::size_t(frame.width) * 4, area, false);
}

// A snapshot of one child of the root, in root coordinates. It goes stale as soon as the window
// moves, unless the server is held.
struct TopLevel {
    xcb_window_t id = XCB_NONE;
    Box box;  // border included
    std::uint16_t border_width = 0;
    std::uint8_t depth = 0;
    bool viewable = false;
};

// The children of the root window, bottom of the stack first.
std::vector<TopLevel> top_levels(XcbConnection& x) {
    std::vector<TopLevel> out;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, x.root), nullptr));
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attrs(static_cast<std::size_t>(n));
    std::vector<xcb_get_geometry_cookie_t> geoms(static_cast<std::size_t>(n));
    // All requests go out before any reply is read, so the wait is about one round trip instead of
    // two for each window.
    for (int i = 0; i < n; ++i) {
        attrs[std::size_t(i)] = xcb_get_window_attributes(x.conn, kids[i]);
        geoms[std::size_t(i)] = xcb_get_geometry(x.conn, kids[i]);
    }
    for (int i = 0; i < n; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x.conn, attrs[std::size_t(i)], nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.conn, geoms[std::size_t(i)], nullptr));
        // The window was destroyed after the tree was read; it is simply left out.
        if (!a || !g) continue;
        TopLevel t;
        t.id = kids[i];
        t.depth = g->depth;
        t.border_width = g->border_width;
        // Input-only windows can be mapped but have no pixels to show or copy.
        t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        // The position is the border's outer corner while the size excludes the border: x = 10,
        // width 100 and border 2 reach to 114.
        t.box = {g->x, g->y, std::int64_t(g->x) + g->width + 2 * g->border_width,
                 std::int64_t(g->y) + g->height + 2 * g->border_width};
        out.push_back(t);
    }
    return out;
}

// The child of the root that holds the window (the window manager's frame for a managed client).
xcb_window_t top_level_of(XcbConnection& x, xcb_window_t w) {
    for (int depth = 0; depth < 64 && w != XCB_NONE; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, w), nullptr));
        if (!tree) return XCB_NONE;
        // The root has no parent and is returned as itself. It is not among top_levels(), so a
        // lookup there finds nothing for it.
        if (tree->parent == x.root || tree->parent == XCB_NONE) return w;
        w = tree->parent;
    }
    return XCB_NONE;
}

// Copies part of a window's off-screen picture into the frame at (dx, dy).
bool copy_window_picture(XcbConnection& x, const TopLevel& t, const Box& part, std::uint8_t* dst, std::size_t dst_stride,
                         bool bgrx) {
    // Both depths are copied as 4 bytes per pixel; other depths are turned away before anything is
    // requested.
    if (!x.has_composite || (t.depth != 24 && t.depth != 32)) return false;
    xcb_pixmap_t pixmap = xcb_generate_id(x.conn);
    xcb_composite_name_window_pixmap(x.conn, t.id, pixmap);
    std::uint32_t w = std::uint32_t(part.right - part.left), h = std::uint32_t(part.bottom - part.top);
    // The picture starts at the border's outer corner, as `t.box` does, so subtracting the box's
    // corner is enough: a part at 130 in a window at 100 is read from column 30.
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        x.conn,
        xcb_get_image(x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, std::int16_t(part.left - t.box.left),
                      std::int16_t(part.top - t.box.top), std::uint16_t(w), std::uint16_t(h), ~0u),
        nullptr));
    // Gives up just this name for the picture; the window keeps its contents. It is sent on
    // failure too, so that no id is left behind.
    xcb_free_pixmap(x.conn, pixmap);
    // Naming is not checked on its own: if it failed, as for a window that is not redirected, the
    // image request fails too and no reply arrives. The length test keeps the row copies within
    // the reply.
    if (!r || std::size_t(xcb_get_image_data_length(r.get())) < std::size_t(w) * h * 4) return false;
    const std::uint8_t* src = xcb_get_image_data(r.get());
    if (bgrx) {
        for (std::uint32_t row = 0; row < h; ++row) std::memcpy(dst + row * dst_stride, src + std::size_t(row) * w * 4, std::size_t(w) * 4);
    } else {
        bgrx_rows_to_rgba(src, std::size_t(w) * 4, w, h, dst, dst_stride);
    }
    return true;
}

// What a window covers on the screen: its bounding shape when SHAPE has cut it (a hollow border
// covers only its band), else its box.
std::vector<Box> covered_parts(XcbConnection& x, const TopLevel& t) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.conn, &xcb_shape_id);
    if (ext && ext->present) {
        Reply<xcb_shape_query_extents_reply_t> extents(
            xcb_shape_query_extents_reply(x.conn, xcb_shape_query_extents(x.conn, t.id), nullptr));
        if (extents && extents->bounding_shaped) {
            Reply<xcb_shape_get_rectangles_reply_t> r(xcb_shape_get_rectangles_reply(
                x.conn, xcb_shape_get_rectangles(x.conn, t.id, XCB_SHAPE_SK_BOUNDING), nullptr));
            if (r) {
                // Shape rectangles are relative to the window's origin, inside its border.
                const std::int64_t ox = t.box.left + t.border_width, oy = t.box.top + t.border_width;
                std::vector<Box> parts;
                const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
                for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r.get()); ++i) {
                    const Box part{ox + rects[i].x, oy + rects[i].y, ox + rects[i].x + rects[i].width,
                                   oy + rects[i].y + rects[i].height};
                    // A shape may reach beyond the window but never shows there. The result can be
                    // empty, which the caller has to skip.
                    parts.push_back(part.intersect(t.box));
                }
                // An empty list is a valid answer: a window shaped down to nothing covers nothing.
                // Falling through to the box would black out pixels it does not hide.
                return parts;
            }
        }
    }
    return {t.box};
}

// Rebuilds the pixels under each visible excluded window from the pictures of every other window,
// bottom to top, over black where no window lies. `base` holds the grabbed area, `stride` bytes a row.
void leave_out_excluded_windows(XcbConnection& x, std::uint8_t* base, std::size_t stride, const RectArea& area, bool bgrx) {
    auto excluded_ids = excluded_windows();
    if (excluded_ids.empty()) return;
    std::vector<xcb_window_t> excluded;
    // Excluded ids may be client windows inside a frame, while the stack lists children of the
    // root, so they are compared by their top-level window.
    for (auto id : excluded_ids)
        if (auto top = top_level_of(x, id); top != XCB_NONE) excluded.push_back(top);
    auto stack = top_levels(x);
    auto is_excluded = [&](xcb_window_t w) { return std::find(excluded.begin(), excluded.end(), w) != excluded.end(); };
    Box grab = box_of(area);
    // Valid only for points inside `grab`; the offsets are unsigned, so callers clip first.
    auto at = [&](std::int64_t px, std::int64_t py) { return base + std::size_t(py - grab.top) * stride + std::size_t(px - grab.left) * 4; };
    for (const TopLevel& hidden : stack) {
        if (!hidden.viewable || !is_excluded(hidden.id) || hidden.box.intersect(grab).empty()) continue;
        for (const Box& covered : covered_parts(x, hidden)) {
            Box masked = covered.intersect(grab);
            if (masked.empty()) continue;
            // Clears to opaque black first, so that the excluded window's pixels do not show
            // through where nothing lies beneath. Black and the fourth byte are the same in both
            // channel orders.
            for (std::int64_t y = masked.top; y < masked.bottom; ++y)
                for (std::int64_t px = masked.left; px < masked.right; ++px) {
                    std::uint8_t* p = at(px, y);
                    p[0] = p[1] = p[2] = 0;
                    p[3] = 255;
                }
            // The stack runs from bottom to top, so higher windows overwrite lower ones as on the
            // screen. If a picture cannot be had, the pixels painted so far remain.
            for (const TopLevel& t : stack) {
                if (!t.viewable || is_excluded(t.id)) continue;
                Box part = t.box.intersect(masked);
                if (part.empty()) continue;
                copy_window_picture(x, t, part, at(part.left, part.top), stride, bgrx);
            }
        }
    }
}

// Holds the server for one frame: no other client draws between the grab of the screen and the
// grab of the window pictures that rebuild what lies under our own windows, so the frame's
// pixels come from one moment. Only when such a window exists; ours draw nothing meanwhile.
class ServerHold {
public:
    // A null `m_x` means that nothing is held. The choice is made once here, so a window excluded
    // later does not lead to an ungrab without a grab.
    explicit ServerHold(XcbConnection& x) : m_x(excluded_windows().empty() ? nullptr : &x) {
        if (m_x) xcb_grab_server(m_x->conn);
    }
    // Covers the early returns of capture() too; after an explicit release() it does nothing.
    ~ServerHold() { release(); }
    void release() {
        if (!m_x) return;
        xcb_ungrab_server(m_x->conn);
        xcb_flush(m_x->conn);
        m_x = nullptr;
    }
    // A copy would release the same hold a second time.
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    XcbConnection* m_x;
};

void XcbScreenSource::leave_out_excluded(RgbaFrame& frame, const RectArea& area) {
    leave_out_excluded_windows(m_x, frame.pixels.data(), std::size_t(frame.width) * 4, area, false);
}

}  // namespace

ScreenSource& screen_source() {
    // Chosen once, at the first call, and kept for the life of the process: if no display can be
    // reached then, the null source stays, even when one becomes available later.
    static std::unique_ptr<ScreenSource> source = []() -> std::unique_ptr<ScreenSource> {
        if (XcbConnection* x = x11::shared_xcb()) return std::make_unique<XcbScreenSource>(*x);
        return make_null_screen_source();
    }();
    return *source;
}

// Prefers the window's own off-screen picture, which also holds parts that are covered or off the
// screen, and otherwise cuts the window's place out of a screen grab.
PlatformResult<RgbaFrame> capture_window_rgba(std::uint32_t window_id) {
    auto error = [](std::string detail) { return std::unexpected(PlatformError{PlatformErrorKind::ScreenCapture, std::move(detail)}); };
    XcbConnection* x = x11::shared_xcb();
    if (!x) return error("unsupported: no display server");
    // A window that does not exist has no tree; an unmapped or minimised one has no picture.
    xcb_window_t top = window_id == XCB_NONE ? XCB_NONE : top_level_of(*x, window_id);
    if (top == XCB_NONE) return error("window id " + std::to_string(window_id) + " not found");
    auto stack = top_levels(*x);
    auto it = std::find_if(stack.begin(), stack.end(), [top](const TopLevel& t) { return t.id == top; });
    if (it == stack.end()) return error("window id " + std::to_string(window_id) + " not found");
    if (!it->viewable) return error("Capture window failed");
    RgbaFrame frame;
    frame.width = std::uint32_t(it->box.right - it->box.left);
    frame.height = std::uint32_t(it->box.bottom - it->box.top);
    frame.pixels.resize(std::size_t(frame.width) * frame.height * 4);
    if (copy_window_picture(*x, *it, it->box, frame.pixels.data(), std::size_t(frame.width) * 4, false)) {
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
        return frame;
    }
    // The fallback shows whatever lies over the window and can be smaller than it, since
    // grab_area() refuses areas beyond the screen: a window at x = -50 with width 400 yields 350
    // columns from 0.
    Box screen{0, 0, x->screen->width_in_pixels, x->screen->height_in_pixels};
    Box visible = it->box.intersect(screen);
    if (visible.empty()) return error("Capture window failed");
    auto grabbed = screen_source().grab_area({std::int32_t(visible.left), std::int32_t(visible.top),
                                              std::uint32_t(visible.right - visible.left),
                                              std::uint32_t(visible.bottom - visible.top)},
                                             CursorInGrab::Leave);
    if (!grabbed) return error(grabbed.error());
    return std::move(*grabbed);
}

namespace {

// One rectangle through its own shared-memory segment, reused for every frame.
class XcbRectGrabber final : public RectGrabber {
public:
    XcbRectGrabber(XcbConnection& x, RectArea area, bool draw_cursor) : m_x(x), m_area(area), m_draw_cursor(draw_cursor) {}
    ~XcbRectGrabber() override {
        // Null when attach() failed or was never called; there is then nothing to detach.
        if (!m_addr) return;
        xcb_shm_detach(m_x.conn, m_seg);
        xcb_flush(m_x.conn);
        shmdt(m_addr);
    }

    // Call it at most once for each object, as a second segment would replace the first without
    // detaching it. On failure `m_addr` stays null, and that is what sends capture() through the
    // socket.
    Status attach(std::size_t size) {
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return fail("shmget failed");
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return fail("shmat failed");
        }
        xcb_shm_seg_t seg = xcb_generate_id(m_x.conn);
        xcb_generic_error_t* err = xcb_request_check(m_x.conn, xcb_shm_attach_checked(m_x.conn, seg, std::uint32_t(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            std::free(err);
            shmdt(addr);
            return fail("ShmAttach refused");
        }
        m_seg = seg;
        m_addr = static_cast<std::uint8_t*>(addr);
        return ok();
    }

    RectArea area() const override { return m_area; }

    // Fills tightly packed rows of width * 4 bytes. The server's words already lie in memory as B,
    // G, R and a spare byte, so the screen is copied as it is, without conversion.
    Status capture(std::span<std::uint8_t> bgrx) override {
        const std::size_t bytes = std::size_t(m_area.width) * m_area.height * 4;
        if (bgrx.size() < bytes) return fail("capture buffer too small");
        xcb_generic_error_t* err = nullptr;
        // Lives until the function returns, so the screen, the window pictures and the cursor are
        // read under the same hold. Our own requests on this connection are still served.
        ServerHold hold(m_x);
        if (m_addr) {
            Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                m_x.conn,
                xcb_shm_get_image(m_x.conn, m_x.root, std::int16_t(m_area.x), std::int16_t(m_area.y), std::uint16_t(m_area.width),
                                  std::uint16_t(m_area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                &err));
            if (!r) {
                int code = err ? err->error_code : 0;
                std::free(err);
                return fail("ShmGetImage failed (X error " + std::to_string(code) + ")");
            }
            std::memcpy(bgrx.data(), m_addr, bytes);
        } else {
            Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
                m_x.conn,
                xcb_get_image(m_x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_x.root, std::int16_t(m_area.x), std::int16_t(m_area.y),
                              std::uint16_t(m_area.width), std::uint16_t(m_area.height), ~0u),
                &err));
            // A reply shorter than the frame counts as a failure, as the copy below would read
            // past its end; the reported code is then 0.
            if (!r || std::size_t(xcb_get_image_data_length(r.get())) < bytes) {
                int code = err ? err->error_code : 0;
                std::free(err);
                return fail("GetImage failed (X error " + std::to_string(code) + ")");
            }
            std::memcpy(bgrx.data(), xcb_get_image_data(r.get()), bytes);
        }
        leave_out_excluded_windows(m_x, bgrx.data(), std::size_t(m_area.width) * 4, m_area, true);
        if (m_draw_cursor) draw_cursor_into(m_x, bgrx.data(), std::size_t(m_area.width) * 4, m_area, true);
        return ok();
    }

private:
    XcbConnection& m_x;
    RectArea m_area;
    bool m_draw_cursor;
    xcb_shm_seg_t m_seg = 0;
    std::uint8_t* m_addr = nullptr;
};

}  // namespace

Result<std::unique_ptr<RectGrabber>> create_rect_grabber(const RectArea& requested, bool draw_cursor) {
    RectArea area = requested;
    // Requests below 2 are widened, so the grabber's area() can differ from what was asked for:
    // 1x1 becomes 2x2.
    area.width = std::max<std::uint32_t>(area.width, 2);
    area.height = std::max<std::uint32_t>(area.height, 2);
    // Keeps the sizes within a signed 16-bit number, as the requests carry 16-bit fields and a
    // larger value would be cut silently.
    if (area.width > 32767 || area.height > 32767) return fail("capture dimensions overflow");
    XcbConnection* x = x11::shared_xcb();
    if (!x) return fail("unsupported: no display server");
    if (!pixel_format_supported(*x)) return fail("unsupported pixel format of the screen");
    Box screen{0, 0, x->screen->width_in_pixels, x->screen->height_in_pixels};
    Box wanted = box_of(area);
    // Tested on the widened area: on a screen 1920 wide, x = 1919 with width 1 has become 2 wide,
    // ends at 1921 and is refused.
    Box inside = wanted.intersect(screen);
    if (inside.left != wanted.left || inside.top != wanted.top || inside.right != wanted.right || inside.bottom != wanted.bottom)
        return fail("area lies outside the screen");
    auto grabber = std::make_unique<XcbRectGrabber>(*x, area, draw_cursor);
    // Without shared memory every frame comes through the socket instead; slower, still correct.
    if (x->has_shm) (void)grabber->attach(std::size_t(area.width) * area.height * 4);
    return std::unique_ptr<RectGrabber>(std::move(grabber));
}

std::optional<PointerState> pointer_state() {
    XcbConnection* x = x11::shared_xcb();
    if (!x) return std::nullopt;
    // Position and button come from one reply, so they belong to the same moment.
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(x->conn, xcb_query_pointer(x->conn, x->root), nullptr));
    if (!r || !r->same_screen) return std::nullopt;
    return PointerState{{r->root_x, r->root_y}, (r->mask & XCB_BUTTON_MASK_1) != 0};
}

}  // namespace corvane::platform
