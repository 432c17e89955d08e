// The rules of the clipboard history that need no state: what kind a copied text is, whether it
// is sensitive, the previews, the insertion with de-duplication and size limit, the text
// transforms of "transform and copy", and the date placeholders of snippets.
//
// Pure functions of their arguments (the transforms and the placeholders read the local time
// zone); any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"
#include "corvane/text_utils.h"

namespace corvane {

inline constexpr std::size_t kClipboardTextMaxChars = 64'000;
inline constexpr std::size_t kClipboardPreviewChars = 240;
inline constexpr std::size_t kClipboardToastPreviewChars = 120;
inline constexpr std::size_t kClipboardSourceAppChars = 64;
inline constexpr std::size_t kClipboardSourceTitleChars = 120;
inline constexpr std::size_t kClipboardNoteChars = 120;
inline constexpr std::size_t kClipboardQueueMax = 50;
inline constexpr std::uint32_t kClipboardDefaultLimit = 200;

inline constexpr std::string_view kSensitivePrivateKey = "私钥凭据";
inline constexpr std::string_view kSensitiveApiKey = "API 密钥";
inline constexpr std::string_view kSensitiveIdCard = "身份证号";
inline constexpr std::string_view kSensitiveBankCard = "银行卡号";
inline constexpr std::string_view kSensitiveMnemonic = "助记词";

enum class ClipboardTextKind { Text, Link, Color, Code };

struct ClipboardTextClass {
    ClipboardTextKind kind = ClipboardTextKind::Text;
    std::optional<std::string> colorHex;  // "#RRGGBB", only with Color
};

// Trimmed; longer than max_chars characters: its first max_chars - 1 and "…".
std::string truncate_preview(std::string_view text, std::size_t max_chars);
// Trimmed; more than 8 characters: the first 4, eight bullets, the last 4; else eight bullets.
std::string mask_sensitive_preview(std::string_view text);
ClipboardTextClass classify_clipboard_text(std::string_view text);
// The label of what was found, or none.
std::optional<std::string_view> detect_sensitive_text(std::string_view text);

// Lines separated by line feeds, a final line feed starting none, at least 1.
std::uint64_t clipboard_line_count(std::string_view text);
// The size limit of the list for the setting: 0 gives 200, else 20..1000.
std::uint32_t clipboard_list_limit(std::uint32_t max_items);

// Puts `entry` at the front of `list`, merging it with the first entry of the same contentHash
// (whose id, creation time and count it keeps), then drops unpinned entries from the end while
// the list is longer than the limit. The entry just inserted is never dropped: when every other
// entry is pinned the list grows past the limit instead. Returns the dropped entries in the
// order they were removed; their image files are the caller's to delete.
template <class Entry>
std::vector<Entry> insert_clipboard_entry(std::vector<Entry>& list, Entry entry, std::uint32_t max_items) {
    const std::size_t limit = clipboard_list_limit(max_items);
    auto same = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.contentHash == entry.contentHash; });
    if (same != list.end()) {
        Entry old = std::move(*same);
        list.erase(same);
        auto blank = [](const std::string& s) { return trim_white_space(s).empty(); };
        entry.id = old.id;
        entry.pinned = entry.pinned || old.pinned;
        if (blank(entry.note) && !blank(old.note)) entry.note = old.note;
        if (!entry.imagePath && old.imagePath) {
            entry.imagePath = old.imagePath;
            entry.frameId = old.frameId;
        }
        if (blank(entry.ocrText) && !blank(old.ocrText)) {
            entry.ocrText = old.ocrText;
            entry.ocrIndexVersion = old.ocrIndexVersion;
        }
        if (blank(entry.sourceApp) && !blank(old.sourceApp)) {
            entry.sourceApp = old.sourceApp;
            entry.sourceTitle = old.sourceTitle;
        }
        entry.createdAt = old.createdAt;
        entry.copyCount = old.copyCount == UINT32_MAX ? UINT32_MAX : old.copyCount + 1;
        if (entry.pinned) entry.expiresAt.reset();
    }
    list.insert(list.begin(), std::move(entry));
    std::vector<Entry> dropped;
    while (list.size() > limit) {
        // Index 0 is the entry just inserted: it is what the caller records.
        std::size_t victim = 0;
        for (std::size_t i = list.size(); i-- > 1;)
            if (!list[i].pinned) {
                victim = i;
                break;
            }
        if (victim == 0) break;
        dropped.push_back(std::move(list[victim]));
        list.erase(list.begin() + std::ptrdiff_t(victim));
    }
    return dropped;
}

enum class ClipboardTransform {
    PlainText,
    PdfMergeLines,
    JsonPretty,
    JsonMinify,
    RemoveEmptyLines,
    Uppercase,
    Lowercase,
    Base64Decode,
    Base64Encode,
    TimestampConvert,
};

// "plain_text", "pdf_merge_lines", … ; none for any other name.
std::optional<ClipboardTransform> clipboard_transform_from_name(std::string_view name);
// The transformed text, or the transform's own Chinese failure text.
Result<std::string> apply_text_transform(std::string_view text, ClipboardTransform transform);

// CR LF as LF, then white space removed at both ends (a lone CR stays).
std::string plain_clipboard_text(std::string_view text);
std::string base64_encode(std::string_view bytes);

// Fills "{{date}}", "{{time}}", "{{datetime}}", "{{weekday}}" and "{{timestamp}}" with the local
// date and time of the instant (seconds since the epoch). A text without "{{" comes back as is.
std::string expand_snippet_template(std::string_view text, std::time_t now);
std::string expand_snippet_template(std::string_view text);

}  // namespace corvane
