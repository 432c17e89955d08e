#include "state/capture_history_item.h"

namespace corvane::app {

Status json_read(const Json& j, CaptureHistoryItem& out) {
    CaptureHistoryItem v;
    CORVANE_TRY(RecordReader(j, "CaptureHistoryItem")
                    .required("id", v.id)
                    .optional("frameId", v.frameId)
                    .required("filePath", v.filePath)
                    .required("title", v.title)
                    .required("kind", v.kind)
                    .required("width", v.width)
                    .required("height", v.height)
                    .required("createdAt", v.createdAt)
                    .required("fileSizeBytes", v.fileSizeBytes)
                    .optional("ocrPreview", v.ocrPreview)
                    .optional("ocrFullText", v.ocrFullText)
                    .optional("ocrIndexed", v.ocrIndexed)
                    .optional("thumbnailPath", v.thumbnailPath)
                    .optional("starred", v.starred)
                    .finish());
    out = std::move(v);
    return ok();
}

Json json_write(const CaptureHistoryItem& v) {
    Json j = Json::object();
    j["id"] = v.id;
    j["frameId"] = v.frameId;
    j["filePath"] = v.filePath;
    j["title"] = v.title;
    j["kind"] = corvane::json_write(v.kind);
    j["width"] = v.width;
    j["height"] = v.height;
    j["createdAt"] = v.createdAt;
    j["fileSizeBytes"] = v.fileSizeBytes;
    j["ocrPreview"] = v.ocrPreview;
    j["ocrFullText"] = v.ocrFullText;
    j["ocrIndexed"] = v.ocrIndexed;
    if (v.thumbnailPath) j["thumbnailPath"] = *v.thumbnailPath;
    j["starred"] = v.starred;
    return j;
}

Result<std::vector<CaptureHistoryItem>> parse_history_items(std::string_view text) {
    return parse_record<std::vector<CaptureHistoryItem>>(text);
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
