/* The least a program pays for showing its interface in WebKitGTK: one hidden window holding one
 * web view with a line of Chinese text, nothing else. Its process tree (this program, WebKit's web
 * and network processes) is the floor under any tray program built on that web view.
 * Usage: webkit_floor_probe (runs until it is ended); used by bench/idle_footprint_bench.sh. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><meta charset=utf-8><body><p>珂梵 截图工具</p></body>", NULL);
    gtk_widget_realize(window);
    gtk_main();
    return 0;
}
