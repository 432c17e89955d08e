/*
 * Asks the file manager on the session bus to show a path and, if that call fails, launches the
 * default handler for the folder's URI. Both public functions go through show and differ only in
 * the method name and the paths they pass. The bus error is discarded, so a caller sees only the
 * error of the fallback.
 */
#include "lib/file_manager.h"

#include <gio/gio.h>

#include <string>

namespace corvane::app {
namespace {

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool call_file_manager(const char* method, const std::string& uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    // "^as" reads `uris` up to its null end; the last string is the startup id, left empty. The
    // wait for a reply ends after 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

Status launch_default_for(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok();
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
}

// The one road of both: the file manager's method first, else the folder's own handler.
Status show(const char* method, const std::filesystem::path& target, const std::filesystem::path& folder) {
    if (call_file_manager(method, file_uri(target))) return ok();
    return launch_default_for(file_uri(folder));
}

}  // namespace

Status show_folder_in_file_manager(const std::filesystem::path& folder) { return show("ShowFolders", folder, folder); }

Status show_item_in_file_manager(const std::filesystem::path& file) {
    // A bare name such as "a.png" has no parent path, so the current directory stands in.
    return show("ShowItems", file, file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
}

}  // namespace corvane::app
