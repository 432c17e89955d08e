// The cover a window paints over its page: a picture of the screen kept on the X server (so that
// making it and every redraw are copies inside the server) or a plain colour.
#include "corvane/shell/web_window.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane/platform/capture_exclusion.h"

// After our headers: Xlib defines Status and Bool as macros.
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvane::shell {
namespace {

constexpr const char* kCoverKey = "corvane-cover";
constexpr const char* kHookedKey = "corvane-cover-hooked";
constexpr const char* kPictureKey = "corvane-cover-picture";

struct Cover {
    cairo_surface_t* picture = nullptr;  // null: the colour alone
    int width = 0, height = 0;
    GdkRGBA colour{0, 0, 0, 1};

    ~Cover() {
        if (picture) cairo_surface_destroy(picture);
    }
};

// Runs before the window's own handler and stops it while covered: the web view would only draw
// what the cover hides, and at 4K that draw costs tens of milliseconds.
gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
    auto* cover = static_cast<Cover*>(g_object_get_data(G_OBJECT(widget), kCoverKey));
    if (!cover) return FALSE;
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (cover->picture && cover->width > 0 && cover->height > 0) {
        cairo_save(cr);
        cairo_scale(cr, double(w) / cover->width, double(h) / cover->height);
        cairo_set_source_surface(cr, cover->picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    } else {
        gdk_cairo_set_source_rgba(cr, &cover->colour);
        cairo_paint(cr);
    }
    cairo_restore(cr);
    return TRUE;
}

void install_cover(GtkWidget* window, Cover* cover) {
    if (!g_object_get_data(G_OBJECT(window), kHookedKey)) {
        g_signal_connect(window, "draw", G_CALLBACK(draw_cover), nullptr);
        g_object_set_data(G_OBJECT(window), kHookedKey, GINT_TO_POINTER(1));
    }
    g_object_set_data_full(G_OBJECT(window), kCoverKey, cover, [](gpointer p) { delete static_cast<Cover*>(p); });
    // The cover is one copy on the server, so it needs no back buffer; with one, every draw of a
    // 4K window would first have the server map a fresh 33 MB buffer.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(window, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_queue_draw(window);
}

// The window's picture of the given size, made once and kept: a 4K picture is 33 MB, and the X
// server maps fresh pages for every new one, which costs more than the copy into it.
cairo_surface_t* kept_picture(GtkWidget* window, GdkWindow* gdk, int w, int h) {
    auto* kept = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(window), kPictureKey));
    if (kept && cairo_xlib_surface_get_width(kept) == w && cairo_xlib_surface_get_height(kept) == h)
        return cairo_surface_reference(kept);
    g_object_set_data(G_OBJECT(window), kPictureKey, nullptr);
    cairo_surface_t* picture = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR, w, h);
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB ||
        cairo_xlib_surface_get_depth(picture) != DefaultDepth(dpy, DefaultScreen(dpy))) {
        cairo_surface_destroy(picture);
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(window), kPictureKey, cairo_surface_reference(picture),
                           [](gpointer p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
    return picture;
}

// Where our windows kept out of captures (a dock, a recording bar) lie on the screen's area at
// (x, y), relative to it: the screen shows them, the grab does not. A window gone meanwhile is
// left out, its error trapped.
std::vector<XRectangle> kept_out_areas(GdkDisplay* display, int x, int y, int w, int h) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    std::vector<XRectangle> areas;
    gdk_x11_display_error_trap_push(display);
    for (const std::uint32_t id : platform::excluded_windows()) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, Window(id), &a) || a.map_state != IsViewable) continue;
        int rx = 0, ry = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, Window(id), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) continue;
        const int left = std::max(rx - a.border_width, x), top = std::max(ry - a.border_width, y);
        const int right = std::min(rx + a.width + a.border_width, x + w), bottom = std::min(ry + a.height + a.border_width, y + h);
        if (right > left && bottom > top)
            areas.push_back({short(left - x), short(top - y), static_cast<unsigned short>(right - left),
                             static_cast<unsigned short>(bottom - top)});
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return areas;
}

// The frame's pixels (w x h RGBA rows) in those areas of the picture: what the grab made there.
void patch_from_frame(Display* dpy, Drawable target, const std::vector<XRectangle>& areas, const std::uint8_t* rgba, int w) {
    const int screen = DefaultScreen(dpy);
    GC gc = XCreateGC(dpy, target, 0, nullptr);
    for (const XRectangle& r : areas) {
        XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap, 0,
                                     nullptr, r.width, r.height, 32, 0);
        if (!image) continue;
        image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * r.height));
        if (!image->data) {
            XDestroyImage(image);
            continue;
        }
        for (int row = 0; row < r.height; ++row) {
            const std::uint8_t* src = rgba + (std::size_t(r.y + row) * std::size_t(w) + std::size_t(r.x)) * 4;
            for (int col = 0; col < r.width; ++col, src += 4)
                XPutPixel(image, col, row, (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) | src[2]);
        }
        XPutImage(dpy, target, gc, image, 0, 0, r.x, r.y, r.width, r.height);
        XDestroyImage(image);  // frees the data too
    }
    XFreeGC(dpy, gc);
}

// What the screen shows in the area, dimmed by `dim`, made on the X server into a picture for the
// window (no pixels travel through this process), or null when it cannot be made. Where `frame`
// is given (the grab of that area, w x h RGBA rows), the areas of our windows kept out of
// captures come from it: the page shows the frame without them, and the cover must not show
// them for a moment and then lose them.
cairo_surface_t* screen_picture(GtkWidget* window, int x, int y, int w, int h, double dim, const std::uint8_t* frame) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* picture = kept_picture(window, gdk, w, h);
    if (!picture) return nullptr;
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    cairo_surface_flush(picture);
    const Drawable target = cairo_xlib_surface_get_drawable(picture);
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;  // the windows on the root, not its background alone
    GC gc = XCreateGC(dpy, target, GCSubwindowMode, &values);
    XCopyArea(dpy, DefaultRootWindow(dpy), target, gc, x, y, unsigned(w), unsigned(h), 0, 0);
    XFreeGC(dpy, gc);
    if (frame) patch_from_frame(dpy, target, kept_out_areas(gdk_window_get_display(gdk), x, y, w, h), frame, w);
    cairo_surface_mark_dirty(picture);
    // Dimmed once here: the window draws without a back buffer while covered, so a dim drawn at
    // each redraw would flash the undimmed picture on screen.
    if (dim > 0) {
        cairo_t* cr = cairo_create(picture);
        cairo_set_source_rgba(cr, 0, 0, 0, dim);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return picture;
}

}  // namespace

void WebWindow::cover_with_screen(int x, int y, int width, int height, double dim, Rgba fallback,
                                  const std::uint8_t* frame) {
    if (!m_window) return;
    gtk_widget_realize(m_window);
    auto* cover = new Cover;
    cover->picture = screen_picture(m_window, x, y, width, height, std::clamp(dim, 0.0, 1.0), frame);
    cover->width = width;
    cover->height = height;
    cover->colour = GdkRGBA{fallback.r / 255.0, fallback.g / 255.0, fallback.b / 255.0, 1.0};
    install_cover(m_window, cover);
}

void WebWindow::cover(Rgba colour) {
    if (!m_window) return;
    auto* cover = new Cover;
    cover->colour = GdkRGBA{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0};
    install_cover(m_window, cover);
}

void WebWindow::uncover() {
    if (!m_window || !is_covered()) return;
    g_object_set_data(G_OBJECT(m_window), kCoverKey, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(m_window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_queue_draw(m_window);
}

bool WebWindow::is_covered() const { return m_window && g_object_get_data(G_OBJECT(m_window), kCoverKey); }

}  // namespace corvane::shell
