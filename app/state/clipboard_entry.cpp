/*
 * Converts clipboard records to and from JSON with a single field table. Two kinds of list output
 * exist: one writes every entry it is given, the other drops the sensitive ones and is the form
 * for the plain file. Reading makes no such distinction, so sensitive records in the text are
 * returned too.
 */
#include "state/clipboard_entry.h"

#include "corvane/json_list.h"

namespace corvane::app {

const RecordFields<ClipboardEntry>& json_fields(ClipboardEntry*) {
    using R = ClipboardEntry;
    constexpr FieldRule omit = FieldRule::OmitWhenAbsent;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),
        field<&R::kind>("kind"),
        field<&R::contentHash>("contentHash"),
        field<&R::textContent>("textContent"),
        field<&R::previewText>("previewText"),
        field<&R::imagePath>("imagePath", omit),
        field<&R::frameId>("frameId"),
        field<&R::imageWidth>("imageWidth"),
        field<&R::imageHeight>("imageHeight"),
        field<&R::byteSize>("byteSize"),
        field<&R::charCount>("charCount"),
        field<&R::lineCount>("lineCount"),
        field<&R::colorHex>("colorHex", omit),
        field<&R::sourceApp>("sourceApp"),
        field<&R::sourceTitle>("sourceTitle"),
        field<&R::ocrText>("ocrText"),
        field<&R::isSensitive>("isSensitive"),
        field<&R::sensitiveLabel>("sensitiveLabel"),
        field<&R::expiresAt>("expiresAt", omit),
        field<&R::pinned>("pinned"),
        field<&R::note>("note"),
        field<&R::createdAt>("createdAt"),
        field<&R::updatedAt>("updatedAt"),
        field<&R::copyCount>("copyCount"),
        field<&R::ocrIndexVersion>("ocrIndexVersion"),
    };
    static constexpr RecordFields<R> record{"ClipboardEntry", fields};
    return record;
}

Result<std::vector<ClipboardEntry>> parse_clipboard_entries(std::string_view text) {
    return parse_store_records<ClipboardEntry>(text);
}

// Leaves nothing out, sensitive entries included. write_sealed_clipboard_entries depends on that
// for the payload it seals, so the result must not go to the plain file.
std::string serialize_clipboard_entries(const std::vector<ClipboardEntry>& entries) {
    return dump_json_compact(corvane::json_write(entries));
}

std::string serialize_clipboard_store(const std::vector<ClipboardEntry>& entries) {
    // Written straight from the list: it is held under the entries lock, and copying every text
    // first would double the time it is held.
    Json kept = Json::array();
    // Skipping closes the gap: for a list of plain A, pinned sensitive S and plain B, the array
    // holds A and B. collect_sealed_clipboard_entries records place 1 for S, which is where a
    // restore inserts it again.
    for (const auto& e : entries)
        if (!e.isSensitive) kept.push_back(corvane::json_write(e));
    // An empty or wholly sensitive list still gives an empty array, which reads back as a list.
    return dump_json_compact(kept);
}

std::string serialize_clipboard_entries_pretty(const std::vector<ClipboardEntry>& entries) {
    return dump_json_pretty(corvane::json_write(entries));
}

std::string clipboard_entry_to_json(const ClipboardEntry& entry) {
    return dump_json_compact(corvane::json_write(entry));
}

}  // namespace corvane::app
