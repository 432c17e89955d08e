/*
 * Keeps a two-slot image comparison session and serves the commands that read, swap, set and open
 * it. Opening resolves the requested sources to frames, fills empty sides from pins, dock cards
 * and history, writes the session, then opens the window and sends an update event. The session
 * sits in shared state behind a lock, and images are resolved before that lock is taken for
 * writing. Slots hold frame ids, so code that replaces a slot moves the old one out under the lock
 * and offers its frame for release afterwards.
 */
#include "commands/split/split_compare.h"

#include <algorithm>

#include "commands/split/split_dock.h"
#include "commands/split/split_sources.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/runtime.h"
#include "corvane/text_utils.h"
#include "lib/events.h"
#include "lib/reached_tally.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

// A blank kind counts as not given, so no source is resolved for it.
bool given(const std::optional<std::string>& kind) { return kind && !trim_white_space(*kind).empty(); }

// Call this once the slot has left the session, or the session itself still refers to the frame.
void release_slot(AppState& state, const std::optional<SplitCompareSlot>& slot) {
    if (slot) release_frame_if_unreferenced(state, slot->frameId);
}

void emit_split_compare_updated(const SplitCompareSession& session) {
    emit_event(kSplitCompareUpdated, json_write(session));
}

struct Candidate {
    std::string kind, id;
};

// The newest pins, then the dock's cards, then up to eight newest history images.
std::vector<Candidate> fill_candidates(AppState& state) {
    std::vector<Candidate> out;
    if (auto pins = state.pins.lock())
        for (auto it = (*pins)->rbegin(); it != (*pins)->rend(); ++it) out.push_back({"pin", it->pinId});
    if (auto dock = state.split_dock.lock())
        for (const auto& card : (*dock)->items) out.push_back({"dock", card.id});
    if (auto history = state.history->lock()) {
        int taken = 0;
        for (const auto& item : **history) {
            if (taken == 8) break;
            // Recordings are passed over before counting, so the limit of eight applies to images
            // alone.
            if (item.kind == CaptureHistoryKind::Recording) continue;
            out.push_back({"history", item.id});
            ++taken;
        }
    }
    return out;
}

struct Resolved {
    std::optional<SplitCompareSlot> left, right;
};

// Explicit sources come first and an error in one fails the call; automatic filling is best effort
// and skips what does not resolve.
Result<Resolved> resolve_sources(AppState& state, const CompareSources& src) {
    std::optional<std::string> shown_left, shown_right;
    if (auto session = state.split_compare.lock()) {
        if ((*session)->left) shown_left = (*session)->left->frameId;
        if ((*session)->right) shown_right = (*session)->right->frameId;
    }
    Resolved r;
    if (given(src.leftKind)) r.left = CORVANE_TRY(resolve_compare_image_source(state, *src.leftKind, src.leftId));
    if (given(src.rightKind)) {
        auto right = resolve_compare_image_source(state, *src.rightKind, src.rightId);
        if (!right) {
            // The caller gets only the error, so the left frame resolved a moment ago has to be
            // let go here.
            release_slot(state, r.left);
            return fail(right.error());
        }
        r.right = std::move(*right);
    }
    // A side that already shows something is left out of the filling, even when the request did
    // not name it.
    bool fill_left = !r.left && !shown_left, fill_right = !r.right && !shown_right;
    if (!fill_left && !fill_right) return r;
    // One pass, left side first: with both sides empty and two usable pins, the newest goes left
    // and the older one right.
    for (const Candidate& c : fill_candidates(state)) {
        if (!fill_left && !fill_right) break;
        // Ids named in the request are not offered again as filler for the other side.
        if ((src.leftId && c.id == *src.leftId) || (src.rightId && c.id == *src.rightId)) continue;
        auto slot = resolve_compare_image_source(state, c.kind, c.id);
        if (!slot) continue;
        // Refers into the slot, so it must not be read after the slot is moved from below.
        const std::string& f = slot->frameId;
        // Different candidates can lead to the same frame; this keeps the filling from pairing an
        // image with itself.
        if ((r.left && r.left->frameId == f) || (r.right && r.right->frameId == f) || shown_left == f || shown_right == f) {
            release_frame_if_unreferenced(state, f);
            continue;
        }
        if (fill_left) {
            r.left = std::move(*slot);
            fill_left = false;
        } else {
            r.right = std::move(*slot);
            fill_right = false;
        }
    }
    return r;
}

Result<SplitCompareSession> write_opened_session(AppState& state, const CompareSources& src, Resolved r) {
    std::optional<SplitCompareSlot> old_left, old_right;
    SplitCompareSession snapshot;
    {
        auto session = state.split_compare.lock();
        if (!session) {
            // Nothing of this call is shown: its frames go again.
            release_slot(state, r.left);
            release_slot(state, r.right);
            return fail(session.error());
        }
        auto& s = **session;
        // A side is written when its kind was passed at all, even blank. A blank kind on an
        // occupied side resolves to nothing and so clears it, while an absent kind leaves the side
        // as it was.
        if (src.leftKind || r.left) {
            old_left = std::exchange(s.left, std::move(r.left));
        }
        if (src.rightKind || r.right) {
            old_right = std::exchange(s.right, std::move(r.right));
        }
        if (src.mode) s.defaultMode = *src.mode;
        s.updatedAt = std::uint64_t(platform::now_ms());
        snapshot = s;
    }
    // Done after the new slots are in place, so a frame that is shown again is already back in the
    // session.
    release_slot(state, old_left);
    release_slot(state, old_right);
    return snapshot;
}

// Accepts a and b as other names for left and right; anything else is an error that quotes the
// normalised text.
Result<std::string> slot_side(std::string_view raw) {
    const std::string side = normalized_source_kind(raw);
    if (side == "left" || side == "a") return std::string("left");
    if (side == "right" || side == "b") return std::string("right");
    return fail("无效的对比槽位: " + side);
}

CommandResult get_split_compare_session(AppState& state, const CommandArgs&) {
    auto session = CORVANE_TRY(state.split_compare.lock());
    return json_write(*session);
}

CommandResult swap_split_compare_slots(AppState& state, const CommandArgs&) {
    SplitCompareSession snapshot;
    {
        auto session = CORVANE_TRY(state.split_compare.lock());
        // The frames only change sides, so none is released.
        std::swap(session->left, session->right);
        session->updatedAt = std::uint64_t(platform::now_ms());
        snapshot = *session;
    }
    emit_split_compare_updated(snapshot);
    return json_write(snapshot);
}

CommandResult set_split_compare_slot(AppState& state, const CommandArgs& args) {
    auto slot = CORVANE_TRY(args.required<std::string>("slot"));
    auto kind = CORVANE_TRY(args.required<std::string>("sourceKind"));
    auto id = CORVANE_TRY(args.optional<std::string>("sourceId"));
    // Checked before any image is loaded, so a bad slot name costs nothing.
    const std::string side = CORVANE_TRY(slot_side(slot));
    auto snapshot = CORVANE_TRY(platform::await_blocking(
        [&state, side, kind, id]() -> Result<SplitCompareSession> {
            // Resolved before locking, so other users of the session do not wait for the load.
            auto resolved = CORVANE_TRY(resolve_compare_image_source(state, kind, id));
            std::optional<SplitCompareSlot> old;
            SplitCompareSession out;
            {
                auto session = state.split_compare.lock();
                if (!session) {
                    // The new frame never reached a slot, so it is dropped along with the error.
                    release_frame_if_unreferenced(state, resolved.frameId);
                    return fail(session.error());
                }
                auto& target = side == "left" ? (*session)->left : (*session)->right;
                old = std::exchange(target, std::move(resolved));
                (*session)->updatedAt = std::uint64_t(platform::now_ms());
                out = **session;
            }
            release_slot(state, old);
            return out;
        },
        "载入对比图槽位异常: "));
    emit_split_compare_updated(snapshot);
    return json_write(snapshot);
}

CommandResult open_split_compare(AppState& state, const CommandArgs& args) {
    CompareSources src;
    src.leftKind = CORVANE_TRY(args.optional<std::string>("leftSourceKind"));
    src.leftId = CORVANE_TRY(args.optional<std::string>("leftSourceId"));
    src.rightKind = CORVANE_TRY(args.optional<std::string>("rightSourceKind"));
    src.rightId = CORVANE_TRY(args.optional<std::string>("rightSourceId"));
    src.mode = CORVANE_TRY(args.optional<SplitCompareMode>("mode"));
    auto* app = CORVANE_TRY(split_application());
    // The calling window's centre is passed on as the place to open near.
    return json_write(CORVANE_TRY(open_split_compare_window(*app, state, src, window_centre(*app, args.window_label()))));
}

}  // namespace

Result<SplitCompareSession> open_split_compare_window(shell::Application& app, AppState& state, const CompareSources& src,
                                                      std::optional<platform::ScreenPoint> near) {
    note_reached("open_split_compare");
    // src is captured by reference, which relies on await_blocking not returning before the lambda
    // has finished.
    auto snapshot = CORVANE_TRY(platform::await_blocking(
        [&state, &src]() -> Result<SplitCompareSession> {
            auto resolved = CORVANE_TRY(resolve_sources(state, src));
            return write_opened_session(state, src, std::move(resolved));
        },
        "初始化双图对比工作台异常: "));
    // The session is written first, so a window that asks for it on loading finds the new slots.
    // The event afterwards reaches one that was already open.
    CORVANE_TRY(open_tool_window(app, &state, std::string(kSplitCompareLabel), "split-compare", "珂梵 Corvane 双图分屏对比",
                                 1100, 740, false, near));
    emit_split_compare_updated(snapshot);
    return snapshot;
}

// Empties both sides without sending an event or touching updatedAt. If the lock fails the slots
// stay as they are.
void clear_split_compare_slots(AppState& state) {
    std::optional<SplitCompareSlot> left, right;
    {
        auto session = state.split_compare.lock();
        if (!session) return;
        left = std::exchange((*session)->left, std::nullopt);
        right = std::exchange((*session)->right, std::nullopt);
    }
    release_slot(state, left);
    release_slot(state, right);
}

// The two commands that resolve images go through await_blocking and are Async; the Sync ones work
// only on the stored session.
std::vector<CommandSpec> split_compare_commands() {
    return {
        {"get_split_compare_session", CommandKind::Sync, get_split_compare_session},
        {"swap_split_compare_slots", CommandKind::Sync, swap_split_compare_slots},
        {"set_split_compare_slot", CommandKind::Async, set_split_compare_slot},
        {"open_split_compare", CommandKind::Async, open_split_compare},
    };
}

}  // namespace corvane::app
