/* A drag source for the end-to-end tests: a small window at (x, y) that offers the given URIs as
 * "text/uri-list" when the left button drags it, standing in for a file manager.
 *
 *   drag_source X Y URI...
 *
 * It prints one line per happening on standard output: "READY <xid>" once mapped, then
 * "BEGIN", "DATA", "FAILED <reason>" and "END" as the drag goes. It quits when standard input
 * closes, so it never outlives the test that started it. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quit_with_stdin.h"

static char *uri_list;

static void say(const char *line) {
    printf("%s\n", line);
    fflush(stdout);
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data) {
    char line[64];
    (void)event;
    (void)data;
    snprintf(line, sizeof line, "READY %lu", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
    say(line);
    return FALSE;
}

static void on_begin(GtkWidget *widget, GdkDragContext *context, gpointer data) {
    (void)widget;
    (void)context;
    (void)data;
    say("BEGIN");
}

static void on_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *selection, guint info,
                        guint time, gpointer data) {
    (void)widget;
    (void)context;
    (void)info;
    (void)time;
    (void)data;
    /* Raw bytes: the list must reach the target exactly as given, foreign hosts included. */
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, (const guchar *)uri_list,
                           (gint)strlen(uri_list));
    say("DATA");
}

static gboolean on_failed(GtkWidget *widget, GdkDragContext *context, GtkDragResult result, gpointer data) {
    char line[64];
    (void)widget;
    (void)context;
    (void)data;
    snprintf(line, sizeof line, "FAILED %d", (int)result);
    say(line);
    return TRUE; /* no snap-back animation */
}

static void on_end(GtkWidget *widget, GdkDragContext *context, gpointer data) {
    (void)widget;
    (void)context;
    (void)data;
    say("END");
}

int main(int argc, char **argv) {
    static const GtkTargetEntry targets[] = {{(gchar *)"text/uri-list", 0, 0}};
    GString *list;
    GtkWidget *window, *box, *label;
    GIOChannel *in;
    int i;

    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: drag_source X Y URI...\n");
        return 2;
    }
    list = g_string_new(NULL);
    for (i = 3; i < argc; ++i) g_string_append_printf(list, "%s\r\n", argv[i]);
    uri_list = g_string_free(list, FALSE);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "corvane drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 140);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

    box = gtk_event_box_new();
    label = gtk_label_new("drag source");
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);

    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);

    in = quit_when_stdin_closes();

    gtk_widget_show_all(window);
    gtk_main();
    g_io_channel_unref(in);
    g_free(uri_list);
    return 0;
}
