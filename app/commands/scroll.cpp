/*
 * Binds the scrolling capture's functions to command names. Each handler unpacks its arguments,
 * calls into the capture code with the shared state and writes the result as JSON; no session data
 * is kept here. CORVANE_TRY ends a handler early with the error, so a bad argument is reported
 * before the capture is touched.
 */
#include "commands/scroll.h"

#include "capture/scroll_capture.h"

namespace corvane::app {
namespace {

CommandResult start_scroll(AppState& state, const CommandArgs& args) {
    auto region = CORVANE_TRY(args.required<RectArea>("region"));
    auto display = CORVANE_TRY(args.optional<std::uint32_t>("displayId"));
    // The last argument is read before the start, so a call with a malformed one leaves no capture
    // running.
    auto auto_scroll = CORVANE_TRY(args.required<bool>("autoScroll"));
    return json_write(CORVANE_TRY(start_scroll_capture(state, region, display, auto_scroll)));
}

CommandResult scroll_progress(AppState& state, const CommandArgs&) {
    return json_write(CORVANE_TRY(get_scroll_progress(state)));
}

CommandResult toggle_auto(AppState& state, const CommandArgs& args) {
    auto enabled = CORVANE_TRY(args.required<bool>("enabled"));
    return json_write(CORVANE_TRY(toggle_scroll_auto(state, enabled)));
}

// Cancel has no result to report, so the reply is a JSON null and never an error.
CommandResult cancel_scroll(AppState& state, const CommandArgs&) {
    cancel_scroll_capture_session(state);
    return nullptr;
}

CommandResult finish_scroll(AppState& state, const CommandArgs& args) {
    auto action = CORVANE_TRY(args.required<std::string>("action"));
    auto target = CORVANE_TRY(args.optional<std::string>("targetPath"));
    return json_write(CORVANE_TRY(finish_scroll_capture_session(state, action, target)));
}

}  // namespace

std::vector<CommandSpec> scroll_commands() {
    return {
        {"start_scroll_capture", CommandKind::Async, start_scroll},
        {"get_scroll_progress", CommandKind::Async, scroll_progress},
        {"toggle_scroll_auto", CommandKind::Sync, toggle_auto},
        {"cancel_scroll_capture", CommandKind::Async, cancel_scroll},
        {"finish_scroll_capture", CommandKind::Async, finish_scroll},
    };
}

}  // namespace corvane::app
