// Text recognition records and the text rules both engines apply: the CJK spacing rule, the
// quality score that decides between a plain and an enhanced recognition, and the full text and
// counts of a result. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/rect_area.h"

namespace corvane {

// One recognised line. Read back from the page (all four keys required, unknown keys ignored).
struct OcrTextBlock {
    std::string id;
    std::string text;
    RectArea bounds;  // in pixels of the source frame
    float confidence = 0.0f;

    bool operator==(const OcrTextBlock&) const = default;
};

// One recognition run; only ever written.
struct OcrResult {
    std::string resultId;
    std::string sourceFrameId;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::string fullText;
    std::vector<OcrTextBlock> blocks;
    std::uint64_t charCount = 0;
    std::uint64_t lineCount = 0;
    std::uint64_t elapsedMs = 0;
    std::string engineName;
    std::string languageUsed;
    bool enhancedApplied = false;
    std::uint64_t createdAt = 0;
};

const RecordFields<OcrTextBlock>& json_fields(OcrTextBlock*);
const RecordFields<OcrResult>& json_fields(OcrResult*);

// Hiragana/katakana, CJK extension A and unified ideographs, Hangul syllables, compatibility
// ideographs.
bool is_cjk_char(char32_t c);
// The 23 fullwidth and CJK punctuation marks that count as CJK-like.
bool is_cjk_punctuation(char32_t c);

// Drops a single space that stands between two CJK-like characters; nothing else changes.
std::string normalize_cjk_spacing(std::string_view text);

// Signal minus half the noise of each block's trimmed text, weighted by its confidence (clamped
// to 0.1 … 1), summed. 0 for no blocks.
double score_ocr_text_quality(std::span<const OcrTextBlock> blocks);

// The blocks' texts joined with one line feed.
std::string join_block_texts(std::span<const OcrTextBlock> blocks);
// Whether a recognised line reads as text rather than as what an engine makes of a picture's
// texture (foliage, gravel, grain): the engine's score for it is at least kTextLineMinConfidence,
// at least half of its glyphs stand in word-shaped tokens (a Latin word, a number, a run of CJK,
// such pieces joined by + . / - _ : ,), and its box gives each glyph at least a fifth of its
// height and is at least kTextLineMinHeight pixels tall.
inline constexpr float kTextLineMinConfidence = 0.45f;
inline constexpr std::uint32_t kTextLineMinHeight = 6;
bool reads_as_text_line(const OcrTextBlock& block);
// The texts of the blocks that read as text, joined with one line feed: what a picture's card
// shows and its search finds. Of two such blocks on the same rows whose boxes overlap across (one
// line read twice), only the surer one.
std::string text_line_texts(std::span<const OcrTextBlock> blocks);
// The rule a stored card text was read under: raised whenever what text_line_texts keeps changes,
// so that texts stored under an older rule (or before there was one, 0) are read again.
inline constexpr std::uint32_t kOcrIndexVersion = 1;

// Characters of the text that are not Unicode white space.
std::uint64_t count_non_white_space(std::string_view text);

}  // namespace corvane
