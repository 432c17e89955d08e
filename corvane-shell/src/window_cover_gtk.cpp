// The cover a window paints over its page: a picture of the screen kept on the X server (so that
// making it and every redraw are copies inside the server) or a plain colour.
#include "corvane/shell/web_window.h"

#include <algorithm>

// After our headers: Xlib defines Status and Bool as macros.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvane::shell {
namespace {

constexpr const char* kCoverKey = "corvane-cover";
constexpr const char* kHookedKey = "corvane-cover-hooked";

struct Cover {
    cairo_surface_t* picture = nullptr;  // null: the colour alone
    int width = 0, height = 0;
    double dim = 0;  // opacity of the black drawn over the picture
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
        if (cover->dim > 0) {
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source_rgba(cr, 0, 0, 0, cover->dim);
            cairo_paint(cr);
        }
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
    gtk_widget_queue_draw(window);
}

// What the screen shows in the area, copied on the X server into a picture for the window (no
// pixels travel through this process), or null when it cannot be made.
cairo_surface_t* screen_picture(GtkWidget* window, int x, int y, int w, int h) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* picture = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR, w, h);
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB ||
        cairo_xlib_surface_get_depth(picture) != DefaultDepth(dpy, DefaultScreen(dpy))) {
        cairo_surface_destroy(picture);
        return nullptr;
    }
    cairo_surface_flush(picture);
    const Drawable target = cairo_xlib_surface_get_drawable(picture);
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;  // the windows on the root, not its background alone
    GC gc = XCreateGC(dpy, target, GCSubwindowMode, &values);
    XCopyArea(dpy, DefaultRootWindow(dpy), target, gc, x, y, unsigned(w), unsigned(h), 0, 0);
    XFreeGC(dpy, gc);
    cairo_surface_mark_dirty(picture);
    return picture;
}

}  // namespace

void WebWindow::cover_with_screen(int x, int y, int width, int height, double dim, Rgba fallback) {
    if (!m_window) return;
    gtk_widget_realize(m_window);
    auto* cover = new Cover;
    cover->picture = screen_picture(m_window, x, y, width, height);
    cover->width = width;
    cover->height = height;
    cover->dim = std::clamp(dim, 0.0, 1.0);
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
    gtk_widget_queue_draw(m_window);
}

bool WebWindow::is_covered() const { return m_window && g_object_get_data(G_OBJECT(m_window), kCoverKey); }

}  // namespace corvane::shell
