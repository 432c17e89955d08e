#include "state/clipboard_entry.h"

namespace corvane::app {

Status json_read(const Json& j, ClipboardEntry& out) {
    ClipboardEntry v;
    CORVANE_TRY(RecordReader(j, "ClipboardEntry")
                    .optional("id", v.id)
                    .optional("kind", v.kind)
                    .optional("contentHash", v.contentHash)
                    .optional("textContent", v.textContent)
                    .optional("previewText", v.previewText)
                    .optional("imagePath", v.imagePath)
                    .optional("frameId", v.frameId)
                    .optional("imageWidth", v.imageWidth)
                    .optional("imageHeight", v.imageHeight)
                    .optional("byteSize", v.byteSize)
                    .optional("charCount", v.charCount)
                    .optional("lineCount", v.lineCount)
                    .optional("colorHex", v.colorHex)
                    .optional("sourceApp", v.sourceApp)
                    .optional("sourceTitle", v.sourceTitle)
                    .optional("ocrText", v.ocrText)
                    .optional("isSensitive", v.isSensitive)
                    .optional("sensitiveLabel", v.sensitiveLabel)
                    .optional("expiresAt", v.expiresAt)
                    .optional("pinned", v.pinned)
                    .optional("note", v.note)
                    .optional("createdAt", v.createdAt)
                    .optional("updatedAt", v.updatedAt)
                    .optional("copyCount", v.copyCount)
                    .finish());
    out = std::move(v);
    return ok();
}

Json json_write(const ClipboardEntry& v) {
    Json j = Json::object();
    j["id"] = v.id;
    j["kind"] = corvane::json_write(v.kind);
    j["contentHash"] = v.contentHash;
    j["textContent"] = v.textContent;
    j["previewText"] = v.previewText;
    if (v.imagePath) j["imagePath"] = *v.imagePath;
    j["frameId"] = v.frameId;
    j["imageWidth"] = v.imageWidth;
    j["imageHeight"] = v.imageHeight;
    j["byteSize"] = v.byteSize;
    j["charCount"] = v.charCount;
    j["lineCount"] = v.lineCount;
    if (v.colorHex) j["colorHex"] = *v.colorHex;
    j["sourceApp"] = v.sourceApp;
    j["sourceTitle"] = v.sourceTitle;
    j["ocrText"] = v.ocrText;
    j["isSensitive"] = v.isSensitive;
    j["sensitiveLabel"] = v.sensitiveLabel;
    if (v.expiresAt) j["expiresAt"] = *v.expiresAt;
    j["pinned"] = v.pinned;
    j["note"] = v.note;
    j["createdAt"] = v.createdAt;
    j["updatedAt"] = v.updatedAt;
    j["copyCount"] = v.copyCount;
    return j;
}

Result<std::vector<ClipboardEntry>> parse_clipboard_entries(std::string_view text) {
    return parse_record<std::vector<ClipboardEntry>>(text);
}

std::string serialize_clipboard_entries(const std::vector<ClipboardEntry>& entries) {
    return dump_json_compact(corvane::json_write(entries));
}

std::string serialize_clipboard_entries_pretty(const std::vector<ClipboardEntry>& entries) {
    return dump_json_pretty(corvane::json_write(entries));
}

std::string clipboard_entry_to_json(const ClipboardEntry& entry) { return dump_json_compact(json_write(entry)); }

}  // namespace corvane::app
