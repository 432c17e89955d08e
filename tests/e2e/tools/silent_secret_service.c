/* A Secret Service that owns its name on the session bus and never answers, as a keyring daemon
 * that hangs (or was stopped) does: every call to it is dropped unread. Prints "ready" once the
 * name is its own. */
#include <gio/gio.h>
#include <stdio.h>

static GDBusMessage* drop_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
    (void)connection;
    (void)data;
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return NULL;
    }
    return message;
}

int main(void) {
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, drop_calls, NULL, NULL);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    if (!reply) {
        fprintf(stderr, "RequestName: %s\n", error->message);
        return 1;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    if (code != 1) {
        fprintf(stderr, "the name is someone else's (%u)\n", code);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
