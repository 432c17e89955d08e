/*
 * Completes, compares and inserts shelf items. The insert compares the new item with those on the
 * shelf before it touches the vector, so a refused item changes nothing. Filling in blank fields
 * is a separate call that the insert does not make. No lock is taken here: the caller must guard
 * the shelf.
 */
#include "state/staging_shelf.h"

#include <algorithm>

#include "corvane/text_utils.h"

namespace corvane::app {

const RecordFields<StagingShelfItem>& json_fields(StagingShelfItem*) {
    using R = StagingShelfItem;
    constexpr FieldRule omit = FieldRule::OmitWhenAbsent;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),
        field<&R::kind>("kind"),
        field<&R::title>("title"),
        field<&R::subtitle>("subtitle"),
        field<&R::previewText>("previewText"),
        field<&R::frameId>("frameId"),
        field<&R::filePath>("filePath"),
        field<&R::textContent>("textContent"),
        field<&R::historyId>("historyId", omit),
        field<&R::clipboardId>("clipboardId", omit),
        field<&R::byteSize>("byteSize"),
        field<&R::createdAt>("createdAt"),
    };
    static constexpr RecordFields<R> record{"StagingShelfItem", fields};
    return record;
}

void complete_staging_shelf_item(StagingShelfItem& item, std::string_view fresh_id, std::uint64_t now_ms) {
    if (trim_white_space(item.id).empty()) item.id = std::string(fresh_id);
    if (item.createdAt == 0) item.createdAt = now_ms;
    // Both fields are judged before either is written, so at most one copy happens: two filled
    // texts stay as they are and two blank ones stay blank.
    const bool preview_blank = trim_white_space(item.previewText).empty();
    const bool subtitle_blank = trim_white_space(item.subtitle).empty();
    if (preview_blank && !subtitle_blank) item.previewText = item.subtitle;
    else if (subtitle_blank && !preview_blank) item.subtitle = item.previewText;
}

bool is_staging_shelf_duplicate(const StagingShelfItem& item, const StagingShelfItem& existing) {
    // Both ids must be present, or two items without a history id would count as the same. The
    // tests on strings below rule out empty ones for the same reason.
    if (item.historyId && existing.historyId && *item.historyId == *existing.historyId) return true;
    if (item.clipboardId && existing.clipboardId && *item.clipboardId == *existing.clipboardId) return true;
    if (!item.frameId.empty() && item.frameId == existing.frameId) return true;
    if (!item.filePath.empty() && item.filePath == existing.filePath) return true;
    return item.kind == "text" && existing.kind == "text" && !item.textContent.empty() &&
           item.textContent == existing.textContent;
}

bool add_staging_shelf_item(std::vector<StagingShelfItem>& shelf, StagingShelfItem item) {
    if (std::any_of(shelf.begin(), shelf.end(), [&](const StagingShelfItem& e) { return is_staging_shelf_duplicate(item, e); }))
        return false;
    shelf.insert(shelf.begin(), std::move(item));
    // One item came in, so a full shelf of 40 stands at 41 here and loses its last, the oldest
    // addition.
    if (shelf.size() > kStagingShelfMax) shelf.resize(kStagingShelfMax);
    return true;
}

}  // namespace corvane::app
