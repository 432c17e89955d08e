/*
 * Turns history records into JSON and back through one static field table that reading and both
 * ways of writing share, so a change to a key affects them all together. A lighter copy for
 * listings is made here as well, and nothing in this code takes a lock.
 */
#include "state/capture_history_item.h"

#include "corvane/json_list.h"

namespace corvane::app {

const RecordFields<CaptureHistoryItem>& json_fields(CaptureHistoryItem*) {
    using R = CaptureHistoryItem;
    constexpr FieldRule required = FieldRule::Required;
    // Keys are spelled apart from the members they bind: renaming a member leaves stored files
    // readable, while changing the string of a required key makes them fail to parse.
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id", required),
        field<&R::frameId>("frameId"),
        field<&R::filePath>("filePath", required),
        field<&R::title>("title", required),
        field<&R::kind>("kind", required),
        field<&R::width>("width", required),
        field<&R::height>("height", required),
        field<&R::createdAt>("createdAt", required),
        field<&R::fileSizeBytes>("fileSizeBytes", required),
        field<&R::ocrPreview>("ocrPreview"),
        field<&R::ocrFullText>("ocrFullText"),
        field<&R::ocrIndexed>("ocrIndexed"),
        field<&R::thumbnailPath>("thumbnailPath", FieldRule::OmitWhenAbsent),
        field<&R::starred>("starred"),
        field<&R::ocrIndexVersion>("ocrIndexVersion"),
    };
    // Static because the caller gets a reference that has to outlive the call.
    static constexpr RecordFields<R> record{"CaptureHistoryItem", fields};
    return record;
}

Result<std::vector<CaptureHistoryItem>> parse_history_items(std::string_view text) {
    return parse_store_records<CaptureHistoryItem>(text);
}

std::string history_items_to_json(const std::vector<CaptureHistoryItem>& items) {
    return dump_json_compact(corvane::json_write(items));
}

std::string history_items_to_pretty_json(const std::vector<CaptureHistoryItem>& items) {
    return dump_json_pretty(corvane::json_write(items));
}

CaptureHistoryItem clone_history_item_without_full_text(const CaptureHistoryItem& item) {
    CaptureHistoryItem copy = item;
    copy.ocrFullText.clear();
    return copy;
}

}  // namespace corvane::app
