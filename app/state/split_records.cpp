/*
 * Holds the JSON key lists of the dock and compare records, and the two conversions between the
 * dock's settings and its running state. Both conversions carry the same four choices, so a config
 * passed through one and then the other comes back with those four unchanged.
 */
#include "state/split_records.h"

namespace corvane::app {

const RecordFields<SplitDockItem>& json_fields(SplitDockItem*) {
    using R = SplitDockItem;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),         field<&R::kind>("kind"),     field<&R::title>("title"),
        field<&R::frameId>("frameId"), field<&R::width>("width"), field<&R::height>("height"),
        field<&R::textContent>("textContent"), field<&R::createdAt>("createdAt"),
    };
    static constexpr RecordFields<R> record{"SplitDockItem", fields};
    return record;
}

const RecordFields<SplitDockState>& json_fields(SplitDockState*) {
    using R = SplitDockState;
    // reserveWorkArea is a choice that comes from the settings; workAreaReservedActive is not
    // taken from them and starts false, so the two can differ.
    static constexpr JsonField<R> fields[] = {
        field<&R::open>("open"),
        field<&R::collapsed>("collapsed"),
        field<&R::edge>("edge"),
        field<&R::widthLogical>("widthLogical"),
        field<&R::reserveWorkArea>("reserveWorkArea"),
        field<&R::workAreaReservedActive>("workAreaReservedActive"),
        field<&R::excludeFromCapture>("excludeFromCapture"),
        field<&R::displayId>("displayId"),
        field<&R::dockRect>("dockRect"),
        field<&R::remainingWorkRect>("remainingWorkRect"),
        field<&R::items>("items"),
    };
    static constexpr RecordFields<R> record{"SplitDockState", fields};
    return record;
}

SplitDockState initial_split_dock_state(const SplitDockConfig& config) {
    SplitDockState s;
    s.edge = config.edge;
    s.widthLogical = config.widthLogical;
    s.reserveWorkArea = config.reserveWorkArea;
    s.excludeFromCapture = config.excludeFromCapture;
    return s;
}

SplitDockConfig split_dock_config_of(const SplitDockState& s) {
    // Positional: the order must match the members of SplitDockConfig. The last two values are
    // both bool, so swapping them would still compile and silently exchange the two choices.
    return {s.edge, s.widthLogical, s.reserveWorkArea, s.excludeFromCapture};
}

const RecordFields<SplitCompareSlot>& json_fields(SplitCompareSlot*) {
    using R = SplitCompareSlot;
    static constexpr JsonField<R> fields[] = {
        field<&R::label>("label"), field<&R::frameId>("frameId"), field<&R::width>("width"),
        field<&R::height>("height"), field<&R::sourceKind>("sourceKind"),
    };
    static constexpr RecordFields<R> record{"SplitCompareSlot", fields};
    return record;
}

const RecordFields<SplitCompareSession>& json_fields(SplitCompareSession*) {
    using R = SplitCompareSession;
    // With `left` set and `right` empty, the object has the keys left, defaultMode and updatedAt,
    // and no right key at all rather than a null one.
    static constexpr JsonField<R> fields[] = {
        field<&R::left>("left", FieldRule::OmitWhenAbsent),
        field<&R::right>("right", FieldRule::OmitWhenAbsent),
        field<&R::defaultMode>("defaultMode"),
        field<&R::updatedAt>("updatedAt"),
    };
    static constexpr RecordFields<R> record{"SplitCompareSession", fields};
    return record;
}

}  // namespace corvane::app
