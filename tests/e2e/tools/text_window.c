/* Another program's window holding text, for the recognition tests: a managed, framed window
 * titled "corvane text window" at (x, y) showing the given lines one below another, each set by
 * GTK in Noto Sans CJK SC at its size in points, dark on white.
 *
 *   text_window X Y POINTS TEXT [POINTS TEXT ...]
 *
 * It prints "READY <xid>" on standard output once its window has been drawn, and quits when
 * standard input closes, so it never outlives the test that started it. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "quit_with_stdin.h"

static gboolean said_ready;

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
    (void)cr;
    (void)data;
    if (!said_ready) {
        said_ready = TRUE;
        printf("READY %lu\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
        fflush(stdout);
    }
    return FALSE;
}

int main(int argc, char **argv) {
    GtkWidget *window, *box;
    GtkCssProvider *css;
    GIOChannel *in;
    int i;

    gtk_init(&argc, &argv);
    if (argc < 5 || (argc - 3) % 2 != 0) {
        fprintf(stderr, "usage: text_window X Y POINTS TEXT [POINTS TEXT ...]\n");
        return 2;
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "corvane text window");
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background: #ffffff; } label { color: #202124; }", -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
    gtk_container_set_border_width(GTK_CONTAINER(box), 32);
    for (i = 3; i + 1 < argc; i += 2) {
        GtkWidget *label = gtk_label_new(NULL);
        char *markup = g_markup_printf_escaped("<span font_desc=\"Noto Sans CJK SC %s\">%s</span>", argv[i], argv[i + 1]);
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    in = quit_when_stdin_closes();

    gtk_widget_show_all(window);
    gtk_main();
    g_io_channel_unref(in);
    g_object_unref(css);
    return 0;
}
