#include "commands/storage.h"

#include <gio/gio.h>

#include <exception>
#include <filesystem>

#include "corvane/platform/file_access.h"
#include "corvane/platform/runtime.h"
#include "state/app_state.h"
#include "state/storage_locations.h"

namespace corvane::app {
namespace {

Result<Json> get_storage_overview(AppState& state, const CommandArgs&) {
    return platform::await_blocking([&state]() -> Result<Json> { return json_write(build_storage_overview(state)); },
                              "读取存储配置线程异常: ");
}

Result<Json> update_storage_locations(AppState& state, const CommandArgs& args) {
    auto locations = CORVANE_TRY(args.required<StorageLocationsConfig>("locations"));
    auto migrate = CORVANE_TRY(args.optional<bool>("migrateExisting"));
    return platform::await_blocking(
        [&state, locations, move_files = migrate.value_or(true)]() -> Result<Json> {
            auto overview = CORVANE_TRY(apply_storage_locations(state, locations, move_files));
            return json_write(overview);
        },
        "更新存储位置线程异常: ");
}

// The file manager's D-Bus interface opens the folder; without one, the default handler of its
// file:// URI does. Neither goes through a shell.
Status open_folder_in_file_manager(const std::filesystem::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            g_free(uri);
            return ok();
        }
    }
    bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (launched) return ok();
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("打开目录失败: " + text);
}

Result<Json> open_storage_directory(AppState& state, const CommandArgs& args) {
    auto target = CORVANE_TRY(args.required<std::string>("target"));
    return platform::await_blocking(
        [&state, target]() -> Result<Json> {
            std::filesystem::path folder = storage_directory_for_target(state, target);
            (void)platform::create_folders(folder, platform::FileAccess::OwnerOnly);
            CORVANE_TRY(open_folder_in_file_manager(folder));
            return nullptr;
        },
        "打开目录失败: ");
}

}  // namespace

std::vector<CommandSpec> storage_commands() {
    return {
        {"get_storage_overview", CommandKind::Async, get_storage_overview},
        {"update_storage_locations", CommandKind::Async, update_storage_locations},
        {"open_storage_directory", CommandKind::Async, open_storage_directory},
    };
}

}  // namespace corvane::app
