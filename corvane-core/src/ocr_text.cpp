/*
 * Describes the JSON fields of text recognition results and judges and tidies the recognized text.
 * Text is decoded from UTF-8 into code points, which small predicates sort into CJK, letters,
 * digits, marks and white space; spacing, scoring and line checks build on these. text_line_texts
 * chains the strictest path: reads_as_text_line picks blocks that look like real lines, same_line
 * finds double readings of one line, and the surer reading is joined into the output. The
 * functions keep no state between calls.
 */
#include "corvane/ocr_text.h"

#include <algorithm>

#include "corvane/text_utils.h"

namespace corvane {

const RecordFields<OcrTextBlock>& json_fields(OcrTextBlock*) {
    using R = OcrTextBlock;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id", FieldRule::Required),
        field<&R::text>("text", FieldRule::Required),
        field<&R::bounds>("bounds", FieldRule::Required),
        field<&R::confidence>("confidence", FieldRule::Required),
    };
    static constexpr RecordFields<R> record{"OcrTextBlock", fields};
    return record;
}

const RecordFields<OcrResult>& json_fields(OcrResult*) {
    using R = OcrResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::resultId>("resultId"),
        field<&R::sourceFrameId>("sourceFrameId"),
        field<&R::sourceWidth>("sourceWidth"),
        field<&R::sourceHeight>("sourceHeight"),
        field<&R::fullText>("fullText"),
        field<&R::blocks>("blocks"),
        field<&R::charCount>("charCount"),
        field<&R::lineCount>("lineCount"),
        field<&R::elapsedMs>("elapsedMs"),
        field<&R::engineName>("engineName"),
        field<&R::languageUsed>("languageUsed"),
        field<&R::enhancedApplied>("enhancedApplied"),
        field<&R::createdAt>("createdAt"),
    };
    static constexpr RecordFields<R> record{"OcrResult", fields};
    return record;
}

bool is_cjk_char(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool is_cjk_punctuation(char32_t c) {
    static constexpr char32_t kMarks[] = {0x3001, 0x3002, 0x300A, 0x300B, 0x300C, 0x300D, 0x300E, 0x300F,
                                          0x3010, 0x3011, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026,
                                          0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F, 0xFFE5};
    return std::find(std::begin(kMarks), std::end(kMarks), c) != std::end(kMarks);
}

namespace {

bool is_cjk_like(char32_t c) { return is_cjk_char(c) || is_cjk_punctuation(c); }

// Relies on next_utf8_char to move pos forward on each call, invalid bytes included, or the loop
// would not end.
std::vector<char32_t> decode_all(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next_utf8_char(text, pos));
    return out;
}

// Marks that the score counts as signal like CJK punctuation.
bool is_signal_punctuation(char32_t c) {
    static constexpr std::u32string_view kMarks = U"\"#$%'()+,-./:;=@[]_{}\u00A5\u00B7";
    return is_cjk_punctuation(c) || kMarks.find(c) != std::u32string_view::npos;
}

}  // namespace

// Drops a single space that stands between two CJK characters or marks: "你 好" becomes "你好", while
// "你 A" and a double space stay as they are.
std::string normalize_cjk_spacing(std::string_view text) {
    if (text.find(' ') == std::string_view::npos) return std::string(text);
    // Work on characters but copy the original bytes, so an invalid byte passes through untouched.
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // byte start, byte length
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        chars.push_back(next_utf8_char(text, pos));
        spans.emplace_back(start, pos - start);
    }
    auto blank = [](char32_t c) { return c == U' ' || c == U'\t'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U' ' && i > 0 && i + 1 < chars.size()) {
            const char32_t before = chars[i - 1];
            const char32_t after = chars[i + 1];
            if (!blank(before) && !blank(after) && is_cjk_like(before) && is_cjk_like(after)) continue;
        }
        out.append(text.substr(spans[i].first, spans[i].second));
    }
    return out;
}

// Adds up the blocks, so more readable text scores higher. "OK|" earns 2.0 signal and 0.6 noise,
// which makes 2.0 - 0.3 = 1.7; at confidence 0.5 it adds 0.85.
double score_ocr_text_quality(std::span<const OcrTextBlock> blocks) {
    double total = 0.0;
    for (const auto& block : blocks) {
        const std::string_view trimmed = trim_white_space(block.text);
        if (trimmed.empty()) continue;
        // The floor of 0.1 lets a block of zero confidence still count a little.
        const double weight = std::clamp(static_cast<double>(block.confidence), 0.1, 1.0);
        double signal = 0.0;
        double noise = 0.0;
        for (char32_t c : decode_all(trimmed)) {
            if (is_unicode_white_space(c)) continue;
            if (is_cjk_char(c)) signal += 1.6;
            else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) signal += 1.0;
            else if (is_signal_punctuation(c)) signal += 0.45;
            else noise += 0.6;
        }
        // Held at zero for each block, so a noisy one cannot pull down the others.
        total += std::max(signal - 0.5 * noise, 0.0) * weight;
    }
    return total;
}

std::string join_block_texts(std::span<const OcrTextBlock> blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) out += '\n';
        out += blocks[i].text;
    }
    return out;
}

std::uint64_t count_non_white_space(std::string_view text) {
    std::uint64_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) n += !is_unicode_white_space(next_utf8_char(text, pos));
    return n;
}

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Marks that stand around a word without making it less of one: quotes, brackets, sentence ends.
bool is_wrapping_mark(char32_t c) {
    // The c < 0x80 test must come before the cast, which could otherwise turn a wide character
    // into an ASCII mark.
    return is_cjk_punctuation(c) || (c < 0x80 && std::string_view("\"'()[]{}<>,.;:!?`").find(char(c)) != std::string_view::npos);
}

// Marks that join pieces of one token: Ctrl+C, report.pdf, 2026-04-12, 10:42, 1,284, a/b.
bool is_joining_mark(char32_t c) { return c < 0x80 && std::string_view("+./-_:,").find(char(c)) != std::string_view::npos; }

// A piece between joining marks: letters alone (any case), digits alone, letters then digits
// (mp4, H264), or CJK with digits.
bool word_shaped_piece(std::span<const char32_t> piece) {
    // Two joining marks in a row, or one left at the edge of a token, make an empty piece, so
    // "a//b" and "-5" are not word-shaped.
    if (piece.empty()) return false;
    const bool cjk = std::ranges::any_of(piece, is_cjk_char);
    if (cjk) return std::ranges::all_of(piece, [](char32_t c) { return is_cjk_char(c) || is_ascii_digit(c); });
    std::size_t i = 0;
    while (i < piece.size() && is_ascii_letter(piece[i])) ++i;
    while (i < piece.size() && is_ascii_digit(piece[i])) ++i;
    // Digits followed by letters stop short of the end: "mp4" passes and "3rd" fails.
    return i == piece.size();
}

// Strips wrapping marks from both ends, then cuts at joining marks and tests each piece:
// "(report.pdf)," becomes "report.pdf" and then "report" and "pdf". Some marks are in both sets,
// so a full stop at the end is stripped but one inside joins.
bool word_shaped_token(std::span<const char32_t> token) {
    while (!token.empty() && is_wrapping_mark(token.front())) token = token.subspan(1);
    while (!token.empty() && is_wrapping_mark(token.back())) token = token.first(token.size() - 1);
    if (token.empty()) return false;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is tested like the others.
    for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i < token.size() && !is_joining_mark(token[i])) continue;
        if (!word_shaped_piece(token.subspan(start, i - start))) return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

bool reads_as_text_line(const OcrTextBlock& block) {
    // Written as a negated >= so that a NaN confidence is refused as well.
    if (!(block.confidence >= kTextLineMinConfidence)) return false;
    const std::vector<char32_t> chars = decode_all(block.text);
    std::size_t glyphs = 0, shaped = 0;
    for (std::size_t i = 0; i < chars.size();) {
        if (is_unicode_white_space(chars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && !is_unicode_white_space(chars[end])) ++end;
        const std::span<const char32_t> token(chars.data() + i, end - i);
        glyphs += token.size();
        if (word_shaped_token(token)) shaped += token.size();
        i = end;
    }
    // At least half of the characters outside white space must sit in word-shaped tokens: "abc ##"
    // has 3 of 5 and passes, "ab ###" has 2 of 5 and does not.
    if (glyphs == 0 || 2 * shaped < glyphs) return false;
    if (block.bounds.height < kTextLineMinHeight) return false;
    // Asks for a width of at least a fifth of the height for each character: 10 characters in a
    // box 20 high need 40. Working in whole numbers avoids a division.
    return 5 * std::uint64_t(block.bounds.width) >= std::uint64_t(glyphs) * block.bounds.height;
}

namespace {

// Negative when the spans lie apart and 0 when they just touch.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::min(a1, b1) - std::max(a0, b0);
}

// Two lines on the same rows whose boxes overlap across are two readings of one line (the
// engine read a line once with the texture beside it and once alone).
bool same_line(const OcrTextBlock& a, const OcrTextBlock& b) {
    const RectArea &p = a.bounds, &q = b.bounds;
    // The shared rows must exceed half the height of the shorter box: 10 to 30 and 18 to 38 share
    // 12 of 20 and count. Boxes that only touch side by side do not overlap across.
    return overlap(p.y, p.y + std::int64_t(p.height), q.y, q.y + std::int64_t(q.height)) * 2 > std::min(p.height, q.height) &&
           overlap(p.x, p.x + std::int64_t(p.width), q.x, q.x + std::int64_t(q.width)) > 0;
}

}  // namespace

std::string text_line_texts(std::span<const OcrTextBlock> blocks) {
    std::vector<OcrTextBlock> kept;
    for (const auto& b : blocks)
        if (reads_as_text_line(b)) kept.push_back(b);
    // Of two readings of one line the surer stays.
    std::vector<OcrTextBlock> shown;
    // Each line is compared with the kept ones, not the shown ones, so a line beaten by one that
    // is itself dropped goes too. On equal confidence the earlier line wins, so two equal readings
    // cannot remove each other. Input order is kept.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool surer_one = std::ranges::any_of(kept, [&](const OcrTextBlock& other) {
            // The index of other, taken from its address in kept, which works because the lambda
            // receives it by reference.
            const std::size_t j = std::size_t(&other - kept.data());
            return j != i && same_line(kept[i], other) &&
                   (other.confidence > kept[i].confidence || (other.confidence == kept[i].confidence && j < i));
        });
        if (!surer_one) shown.push_back(kept[i]);
    }
    return join_block_texts(shown);
}

}  // namespace corvane
