/*
 * Serves the staging shelf commands from a list of items in the shared state. The add, remove and
 * clear handlers pass a small function to change_shelf, which applies it under the shelf's lock,
 * takes the JSON answer and then emits the update event. Listing only locks and serializes.
 */
#include "commands/staging_shelf.h"

#include <string>

#include "corvane/platform/clock.h"
#include "corvane/platform/ids.h"
#include "lib/events.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

// Runs `change` on the shelf under its lock, then tells the views; the shelf after it.
template <class Change>
CommandResult change_shelf(AppState& state, Change change) {
    Json shelf;
    {
        // The answer is serialized under the same lock as the change, so it shows exactly that
        // state. The event goes out after the block, so a listener that reads the shelf does not
        // meet a held lock.
        auto items = CORVANE_TRY(state.staging_shelf.lock());
        change(*items);
        shelf = json_write(*items);
    }
    emit_event(kStagingShelfUpdated, true);
    return shelf;
}

CommandResult list_staging_shelf(AppState& state, const CommandArgs&) {
    auto items = CORVANE_TRY(state.staging_shelf.lock());
    return json_write(*items);
}

CommandResult add_to_staging_shelf(AppState& state, const CommandArgs& args) {
    auto item = CORVANE_TRY(args.required<StagingShelfItem>("item"));
    complete_staging_shelf_item(item, "shelf_" + platform::new_uuid_hex(), std::uint64_t(platform::now_ms()));
    // Moving the item out is fine because change_shelf calls the function once.
    return change_shelf(state, [&](std::vector<StagingShelfItem>& shelf) { (void)add_staging_shelf_item(shelf, std::move(item)); });
}

CommandResult remove_from_staging_shelf(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("itemId"));
    return change_shelf(state, [&](std::vector<StagingShelfItem>& shelf) {
        // An unknown id removes nothing, yet the event is still emitted and the unchanged shelf
        // returned.
        std::erase_if(shelf, [&](const StagingShelfItem& item) { return item.id == id; });
    });
}

CommandResult clear_staging_shelf(AppState& state, const CommandArgs&) {
    return change_shelf(state, [](std::vector<StagingShelfItem>& shelf) { shelf.clear(); });
}

}  // namespace

std::vector<CommandSpec> staging_shelf_commands() {
    return {
        {"list_staging_shelf", CommandKind::Sync, list_staging_shelf},
        {"add_to_staging_shelf", CommandKind::Sync, add_to_staging_shelf},
        {"remove_from_staging_shelf", CommandKind::Sync, remove_from_staging_shelf},
        {"clear_staging_shelf", CommandKind::Sync, clear_staging_shelf},
    };
}

}  // namespace corvane::app
