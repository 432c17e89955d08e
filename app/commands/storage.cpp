/*
 * Handles the storage settings commands by reading their arguments first and then passing the file
 * work to platform::await_blocking, whose result becomes the command's answer. The closures refer
 * to the shared state but own copies of the arguments.
 */
#include "commands/storage.h"

#include <exception>
#include <filesystem>

#include "corvane/platform/file_access.h"
#include "corvane/platform/runtime.h"
#include "lib/file_manager.h"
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
    // An omitted migrateExisting counts as true, so existing files are left where they are only
    // when the caller sends false.
    return platform::await_blocking(
        [&state, locations, move_files = migrate.value_or(true)]() -> Result<Json> {
            auto overview = CORVANE_TRY(apply_storage_locations(state, locations, move_files));
            return json_write(overview);
        },
        "更新存储位置线程异常: ");
}

Result<Json> open_storage_directory(AppState& state, const CommandArgs& args) {
    auto target = CORVANE_TRY(args.required<std::string>("target"));
    return platform::await_blocking(
        [&state, target]() -> Result<Json> {
            // The folder is created first so that a target not used yet can still be shown. The
            // result of creating it is ignored; a failure to show the folder is what gets
            // reported.
            std::filesystem::path folder = storage_directory_for_target(state, target);
            (void)platform::create_folders(folder, platform::FileAccess::OwnerOnly);
            if (auto shown = show_folder_in_file_manager(folder); !shown) return fail("打开目录失败: " + shown.error());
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
