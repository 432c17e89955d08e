// Stands in for another application's copy, a password manager's above all: a window with the
// given title that takes CLIPBOARD with a text once the file TRIGGER appears.
//
//   clipboard_owner TITLE TEXT TRIGGER [--hint] [--leave-after-ms N]
//
// --hint offers "x-kde-passwordManagerHint" ("secret") beside the text, as password managers do;
// --leave-after-ms hides the window N ms after the copy, so the focus has gone elsewhere by the
// time a late look at the active window would be made. Writes TRIGGER.done once it owns the
// selection. Runs until killed.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* text;
static const char* trigger;
static int hint;
static int leave_after_ms = -1;
static GtkWidget* window;

static void give(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer user) {
    (void)clipboard;
    (void)user;
    if (info == 1) gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, (const guchar*)"secret", 6);
    else gtk_selection_data_set_text(data, text, -1);
}

static void lost(GtkClipboard* clipboard, gpointer user) {
    (void)clipboard;
    (void)user;
}

static gboolean hide_window(gpointer user) {
    (void)user;
    gtk_widget_hide(window);
    return G_SOURCE_REMOVE;
}

static gboolean wait_for_trigger(gpointer user) {
    (void)user;
    if (!g_file_test(trigger, G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
    GtkTargetEntry targets[] = {
        {"UTF8_STRING", 0, 0},
        {"text/plain;charset=utf-8", 0, 0},
        {"x-kde-passwordManagerHint", 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_with_data(clipboard, targets, hint ? 3 : 2, give, lost, NULL);
    gdk_display_sync(gdk_display_get_default());
    if (leave_after_ms >= 0) g_timeout_add((guint)leave_after_ms, hide_window, NULL);
    char* done = g_strconcat(trigger, ".done", NULL);
    g_file_set_contents(done, "", 0, NULL);
    g_free(done);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: clipboard_owner TITLE TEXT TRIGGER [--hint] [--leave-after-ms N]\n");
        return 2;
    }
    text = argv[2];
    trigger = argv[3];
    for (int i = 4; i < argc; ++i) {
        if (!strcmp(argv[i], "--hint")) hint = 1;
        else if (!strcmp(argv[i], "--leave-after-ms") && i + 1 < argc) leave_after_ms = atoi(argv[++i]);
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
    gtk_widget_show_all(window);
    g_timeout_add(20, wait_for_trigger, NULL);
    gtk_main();
    return 0;
}
