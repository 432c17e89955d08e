// A plain WebKitGTK window showing one local HTML file, as a browser would: the exported guide
// rendered by WebKit for the tests to look at. Once the page has loaded, the title tells how many
// of its pictures decoded: "操作手册预览 · 图片 N".
// Usage: html_view FILE X Y WIDTH HEIGHT
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_counted(GObject* view, GAsyncResult* result, gpointer window) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    char title[64];
    snprintf(title, sizeof title, "操作手册预览 · 图片 %d", value ? jsc_value_to_int32(value) : -1);
    gtk_window_set_title(GTK_WINDOW(window), title);
    if (value) g_object_unref(value);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Pictures below the fold may wait to be scrolled to: each is asked to load and decode.
    static const char count[] =
        "for (const i of document.images) i.loading = 'eager';"
        "const done = await Promise.all([...document.images].map((i) => i.decode().then(() => 1, () => 0)));"
        "return done.reduce((a, b) => a + b, 0);";
    webkit_web_view_call_async_javascript_function(view, count, -1, NULL, NULL, NULL, NULL, on_counted, window);
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: html_view FILE X Y WIDTH HEIGHT\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "操作手册预览");
    gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[4]), atoi(argv[5]));
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(file);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
