/* The helper programs end when the test that started them closes their standard input, so none
 * outlives its test. */
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

static gboolean quit_on_stdin_closed(GIOChannel *channel, GIOCondition condition, gpointer data) {
    char buffer[256];
    (void)channel;
    (void)condition;
    (void)data;
    if (read(0, buffer, sizeof buffer) <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

/* Watches standard input from the main loop; the channel is the caller's to unref. */
static GIOChannel *quit_when_stdin_closes(void) {
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, quit_on_stdin_closed, NULL);
    return in;
}
