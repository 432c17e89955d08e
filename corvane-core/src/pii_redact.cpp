/*
 * Finds tokens, emails, IPv4 addresses, ID and bank card numbers, phone numbers and money amounts
 * in OCR text, and returns a masked preview and an image rectangle for each hit it keeps.
 * find_sensitive_regions decodes a block into one element per character, and the finders append
 * their matches to one shared vector without looking at each other's results. thin then settles
 * overlaps, and masked_preview and match_rect turn the survivors into findings. Blocks are handled
 * separately, so a number split over two blocks is not joined. The order of the finder calls
 * decides which category wins when two matches cover the same span.
 */
#include "corvane/pii_redact.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "corvane/card_numbers.h"
#include "corvane/text_utils.h"

namespace corvane {

// The pointer is unnamed and never read; its type alone selects the overload. The tables are
// static, so the returned reference stays valid after the call.
const RecordFields<SmartRedactFinding>& json_fields(SmartRedactFinding*) {
    using R = SmartRedactFinding;
    static constexpr JsonField<R> fields[] = {
        field<&R::category>("category"),
        field<&R::maskedPreview>("maskedPreview"),
        field<&R::rect>("rect"),
        field<&R::confidence>("confidence"),
    };
    static constexpr RecordFields<R> record{"SmartRedactFinding", fields};
    return record;
}

namespace {

// Positions are character indexes into the decoded Text, not byte offsets into the UTF-8 input.
// match_rect depends on this when it turns them into fractions of the block.
struct Match {
    std::size_t start;
    std::size_t end;  // exclusive
    SmartRedactCategory category;
    float confidence;
};

using Text = std::u32string;

// These tests cover ASCII only. A Chinese character next to a number therefore counts as a
// boundary, and "电话138…" can still match at the 1.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_alnum(char32_t c) { return is_digit(c) || is_letter(c); }

// Whether the character before `i` (if any) satisfies `bad`.
template <class Pred>
bool preceded_by(const Text& t, std::size_t i, Pred bad) {
    return i > 0 && bad(t[i - 1]);
}

// One non-ASCII character empties the whole result, so a validator never sees a shortened string
// that skips over it.
std::string ascii_of(const Text& t, std::size_t start, std::size_t end) {
    std::string out;
    for (std::size_t i = start; i < end; ++i) {
        if (t[i] > 0x7F) return {};
        out.push_back(char(t[i]));
    }
    return out;
}

void find_tokens(const Text& t, std::vector<Match>& out) {
    struct Prefix {
        std::u32string_view text;
        std::size_t min_length;
    };
    // OpenAI secret keys, GitHub personal and OAuth tokens, AWS access key ids, Slack bot and user tokens.
    static constexpr Prefix prefixes[] = {{U"sk-", 18}, {U"ghp_", 18}, {U"gho_", 18},
                                          {U"AKIA", 20}, {U"xoxb-", 18}, {U"xoxp-", 18}};
    const std::u32string_view view(t);
    // Every start inside one run of token characters ends where the run ends, so the last run
    // found answers the starts within it ("sk-sk-sk-…" is scanned once, not once per prefix).
    std::size_t run_from = 1, run_end = 0;
    auto token_end = [&](std::size_t from) {
        if (from >= run_from && from <= run_end) return run_end;
        run_from = from;
        while (from < t.size() && (is_alnum(t[from]) || t[from] == U'-' || t[from] == U'.' || t[from] == U'_')) ++from;
        return run_end = from;
    };
    for (const auto& p : prefixes) {
        // The search resumes right after the prefix, not after the run, so nested hits such as the
        // second "sk-" in "sk-sk-…" are recorded too. They lie inside the longer match, and thin
        // drops them.
        for (std::size_t at = view.find(p.text); at != std::u32string_view::npos; at = view.find(p.text, at + p.text.size())) {
            const std::size_t end = token_end(at + p.text.size());
            // min_length includes the prefix: "ghp_" needs 14 more characters to reach 18, "AKIA"
            // needs 16 to reach 20.
            if (end - at >= p.min_length) out.push_back({at, end, SmartRedactCategory::ApiToken, 0.98f});
        }
    }
}

// Works outwards from each "@": back over the local part, forward over the domain, then checks the
// shape of the domain.
void find_emails(const Text& t, std::vector<Match>& out) {
    const auto local_char = [](char32_t c) {
        return is_alnum(c) || c == U'%' || c == U'+' || c == U'-' || c == U'.' || c == U'_';
    };
    const auto domain_char = [](char32_t c) { return is_alnum(c) || c == U'-' || c == U'.'; };
    for (std::size_t at = 0; at < t.size(); ++at) {
        if (t[at] != U'@') continue;
        std::size_t start = at;
        while (start > 0 && local_char(t[start - 1])) --start;
        std::size_t end = at + 1;
        while (end < t.size() && domain_char(t[end])) ++end;
        const std::size_t domain = at + 1, domain_length = end - domain;
        // Four characters is the shortest domain with a name, a dot and a two-letter ending, as in
        // "a.co".
        if (start == at || domain_length < 4) continue;
        std::size_t last_dot = end;
        bool inner_dot = false;
        for (std::size_t i = domain; i < end; ++i)
            if (t[i] == U'.') {
                last_dot = i;
                // A dot at the very start of the domain does not count, so "x@.com" is refused
                // although its ending is long enough.
                inner_dot = inner_dot || i > domain;
            }
        // Without an inner dot the first test ends the expression, so last_dot is used only when
        // it points at a real dot. The last label needs at least two characters, and the next
        // check wants them all to be letters.
        if (!inner_dot || end - last_dot - 1 < 2) continue;
        if (!std::all_of(t.begin() + last_dot + 1, t.begin() + end, is_letter)) continue;
        out.push_back({start, end, SmartRedactCategory::Email, 0.96f});
    }
}

// The range may hold only digits and dots, as find_ipv4 ensures, because any other character would
// spoil the subtraction of '0'. An empty part, as between two dots, fails.
bool is_ipv4_run(const Text& t, std::size_t start, std::size_t end) {
    int parts = 0;
    std::size_t i = start;
    while (true) {
        std::size_t j = i;
        unsigned value = 0;
        while (j < end && t[j] != U'.') value = value * 10 + unsigned(t[j++] - U'0');
        // The length test also covers a long digit run whose value has wrapped round: more than
        // three digits are refused whatever value holds.
        if (j - i < 1 || j - i > 3 || value > 255) return false;
        ++parts;
        if (j == end) break;
        i = j + 1;
    }
    return parts == 4;
}

void find_ipv4(const Text& t, std::vector<Match>& out) {
    std::size_t i = 0;
    while (i < t.size()) {
        if (!is_digit(t[i]) || preceded_by(t, i, [](char32_t c) { return is_alnum(c) || c == U'.'; })) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < t.size() && (is_digit(t[end]) || t[end] == U'.')) ++end;
        if (!(end < t.size() && is_letter(t[end])) && is_ipv4_run(t, i, end)) {
            out.push_back({i, end, SmartRedactCategory::Ipv4, 0.92f});
            i = end;
        } else {
            ++i;
        }
    }
}

void find_id_cards(const Text& t, std::vector<Match>& out) {
    if (t.size() < 18) return;
    for (std::size_t start = 0; start + 18 <= t.size(); ++start) {
        const std::size_t end = start + 18;
        // Both neighbours must be non-alphanumeric; otherwise 18 characters could be cut out of a
        // longer number and judged alone.
        if (preceded_by(t, start, is_alnum) || (end < t.size() && is_alnum(t[end]))) continue;
        if (is_valid_id_card_number(ascii_of(t, start, end)))
            out.push_back({start, end, SmartRedactCategory::IdCard, 0.99f});
    }
}

// Gathers up to 20 digits across single spaces or hyphens and hands the bare digits to the
// validator. The match keeps the separators, since it spans the original text.
void find_bank_cards(const Text& t, std::vector<Match>& out) {
    std::size_t i = 0;
    while (i < t.size()) {
        if (!is_digit(t[i]) || preceded_by(t, i, is_alnum)) {
            ++i;
            continue;
        }
        std::string digits;
        std::size_t j = i, last = i;
        while (j < t.size() && digits.size() < 20) {
            if (is_digit(t[j])) {
                digits.push_back(char(t[j]));
                last = j++;
            } else if ((t[j] == U' ' || t[j] == U'-') && j + 1 < t.size() && is_digit(t[j + 1])) {
                // A separator is skipped only when a digit follows, so "6222 0212" is read as one
                // number while two spaces in a row end it.
                ++j;
            } else {
                break;
            }
        }
        // Looks just past the last digit. This catches a following letter as well as a further
        // digit left over when the loop stopped at 20.
        const bool glued = last + 1 < t.size() && is_alnum(t[last + 1]);
        if (!glued && is_valid_bank_card_number(digits)) {
            out.push_back({i, last + 1, SmartRedactCategory::BankCard, 0.95f});
            i = last + 1;
        } else {
            ++i;
        }
    }
}

void find_phones(const Text& t, std::vector<Match>& out) {
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != U'1' || preceded_by(t, i, is_alnum)) {
            ++i;
            continue;
        }
        std::size_t taken = 0, j = i, last = i;
        while (j < t.size() && taken < 11) {
            if (is_digit(t[j])) {
                ++taken;
                last = j++;
            } else if ((t[j] == U' ' || t[j] == U'-') && (taken == 3 || taken == 7)) {
                // Separators are allowed after the third and seventh digit. taken does not change
                // here, so several in a row pass too, as in "138 - 1234-5678".
                ++j;
            } else {
                break;
            }
        }
        // Eleven digits followed directly by another digit or letter belong to something longer
        // and are refused.
        const bool complete = taken == 11 && !(last + 1 < t.size() && is_alnum(t[last + 1]));
        // The second digit is the one right after the leading "1": no separator can stand there.
        if (complete && t[i + 1] >= U'3' && t[i + 1] <= U'9') {
            out.push_back({i, last + 1, SmartRedactCategory::Phone, 0.94f});
            i = last + 1;
        } else {
            ++i;
        }
    }
}

// Accepts two forms: a currency sign followed by a number, or a number followed by 元, 万元 or 亿元. A
// bare "5万" is not an amount, but "$5万" is.
void find_amounts(const Text& t, std::vector<Match>& out) {
    const auto run_char = [](char32_t c) { return is_digit(c) || c == U',' || c == U'.'; };
    std::size_t i = 0;
    while (i < t.size()) {
        const char32_t c = t[i];
        if (c == U'$' || c == U'\uFFE5' || c == U'\u00A5') {
            std::size_t j = i + 1;
            while (j < t.size() && t[j] == U' ') ++j;
            const std::size_t run = j;
            bool digit = false;
            for (; j < t.size() && run_char(t[j]); ++j) digit = digit || is_digit(t[j]);
            // The run may consist of commas and dots alone, so at least one digit is required;
            // "$,." is passed over.
            if (j > run && digit) {
                // Takes in at most one unit character after the number.
                if (j < t.size() && (t[j] == U'万' || t[j] == U'亿' || t[j] == U'元')) ++j;
                out.push_back({i, j, SmartRedactCategory::Amount, 0.94f});
                i = j;
                continue;
            }
        } else if (is_digit(c) && !preceded_by(t, i, [](char32_t p) { return is_alnum(p) || p == U'.'; })) {
            // A digit right after a "." belongs to a number that started earlier ("1.2.3元").
            std::size_t j = i, stop = 0;
            bool dot = false;
            while (j < t.size() && run_char(t[j])) {
                if (t[j] == U'.') {
                    if (dot) break;
                    dot = true;
                    stop = j;
                }
                ++j;
            }
            std::size_t end = 0;
            float confidence = 0;
            if (j < t.size() && t[j] == U'元') {
                end = j + 1;
                confidence = 0.91f;
            } else if (j + 1 < t.size() && (t[j] == U'万' || t[j] == U'亿') && t[j + 1] == U'元') {
                end = j + 2;
                confidence = 0.92f;
            }
            // Zero can stand for "no amount" because a real end lies after at least one digit and
            // the unit, so it is 2 or more.
            if (end) {
                out.push_back({i, end, SmartRedactCategory::Amount, confidence});
                i = end;
                continue;
            }
            // Every start before the run's full stop reads the same run to the same end, so none
            // of them is an amount either ("1,1,1,…" is read once); one after it may read past a
            // second stop.
            i = std::max(i + 1, dot ? stop + 1 : j);
            continue;
        }
        ++i;
    }
}

// Keeps matches that do not overlap, going from left to right. Of [0,10), [3,8) and [10,12) the
// first and last stay. An earlier start wins even against a longer match that begins inside it.
std::vector<Match> thin(std::vector<Match> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.start != b.start) return a.start < b.start;
        // At the same start the longer match comes first. For equal spans the stable sort keeps
        // the order in which the finders ran, so an ID card beats a bank card.
        return a.end - a.start > b.end - b.start;
    });
    // Every match holds a character and none kept starts after the one judged, so it overlaps a
    // kept one exactly when it starts before the furthest end kept so far.
    std::vector<Match> kept;
    std::size_t reach = 0;
    for (const auto& m : matches) {
        if (m.start < reach) continue;
        kept.push_back(m);
        reach = std::max(reach, m.end);
    }
    return kept;
}

// From seven characters on, the first and last three are shown and cannot overlap: "13812345678"
// becomes "138****678". The number of stars is fixed and does not reveal the length.
std::string masked_preview(const Text& t, const Match& m) {
    if (m.end - m.start < 7) return "****";
    std::string out;
    for (std::size_t i = m.start; i < m.start + 3; ++i) append_utf8(out, t[i]);
    out += "****";
    for (std::size_t i = m.end - 3; i < m.end; ++i) append_utf8(out, t[i]);
    return out;
}

// Clamps before the cast, because converting a double outside the target range to an integer is
// undefined.
std::int32_t to_i32(double v) { return std::int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); }

// Treats the block's characters as equally wide and adds 4 pixels at the sides and 2 above and
// below. For x 100, width 200 and 20 characters, the match [5,10) runs from 146 to 204. The result
// is cut to the image.
RectArea match_rect(const RectArea& b, std::size_t n, const Match& m, std::uint32_t width, std::uint32_t height) {
    const double count = double(std::max<std::size_t>(n, 1));
    const double left = std::max(std::floor(b.x + b.width * double(m.start) / count - 4), 0.0);
    const double top = std::max(std::floor(b.y - 2.0), 0.0);
    const double right = std::min(std::ceil(b.x + b.width * double(m.end) / count + 4), double(width));
    const double bottom = std::min(std::ceil(double(b.y) + b.height + 2), double(height));
    const std::int32_t l = to_i32(left), t = to_i32(top), r = to_i32(right), btm = to_i32(bottom);
    const std::int64_t w = std::int64_t(r) - l, h = std::int64_t(btm) - t;
    // A block beyond the image edge can give a negative extent after the cut; it becomes 1, since
    // a direct cast to unsigned would give a huge size.
    return RectArea{l, t, std::uint32_t(std::max<std::int64_t>(w, 1)), std::uint32_t(std::max<std::int64_t>(h, 1))};
}

// next_utf8_char moves pos forward itself, which is why the loop has no step of its own.
Text characters(std::string_view text) {
    Text out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next_utf8_char(text, pos));
    return out;
}

}  // namespace

// Findings follow the order of the blocks and, within a block, their position in the text. An
// empty list or a zero image side gives no findings.
std::vector<SmartRedactFinding> find_sensitive_regions(std::span<const OcrTextBlock> blocks, std::uint32_t image_width,
                                                       std::uint32_t image_height) {
    std::vector<SmartRedactFinding> findings;
    if (blocks.empty() || image_width == 0 || image_height == 0) return findings;
    for (const auto& block : blocks) {
        if (block.text.empty() || block.bounds.width == 0 || block.bounds.height == 0) continue;
        const Text text = characters(block.text);
        std::vector<Match> matches;
        find_tokens(text, matches);
        find_emails(text, matches);
        find_ipv4(text, matches);
        find_id_cards(text, matches);
        find_bank_cards(text, matches);
        find_phones(text, matches);
        find_amounts(text, matches);
        for (const auto& m : thin(std::move(matches)))
            findings.push_back({m.category, masked_preview(text, m),
                                match_rect(block.bounds, text.size(), m, image_width, image_height), m.confidence});
    }
    return findings;
}

}  // namespace corvane
