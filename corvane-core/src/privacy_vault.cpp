/*
 * Finds sensitive values in text, swaps them for numbered placeholders such as [EMAIL_1], and puts
 * the values back on request. One finder per kind proposes spans over a CharText, and detect_on
 * settles overlaps so that the result is ordered and disjoint, as anonymize needs. The vault keeps
 * the value-to-placeholder and key-to-value maps, the category map and the age queue in step;
 * assign_placeholder adds to and evicts from all four together. restore looks up only keys that
 * are still held, so it depends on an earlier anonymize on the same vault.
 */
#include "corvane/privacy_vault.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "corvane/card_numbers.h"
#include "corvane/text_utils.h"

namespace corvane {

// The pointer is unnamed and never read; its type alone selects the overload. The tables are
// static because a reference to one is returned.
const RecordFields<VaultPlaceholderPreview>& json_fields(VaultPlaceholderPreview*) {
    using R = VaultPlaceholderPreview;
    static constexpr JsonField<R> fields[] = {
        field<&R::placeholder>("placeholder"),
        field<&R::category>("category"),
        field<&R::maskedOriginal>("maskedOriginal"),
    };
    static constexpr RecordFields<R> record{"VaultPlaceholderPreview", fields};
    return record;
}

const RecordFields<PrivacyVaultStatus>& json_fields(PrivacyVaultStatus*) {
    using R = PrivacyVaultStatus;
    static constexpr JsonField<R> fields[] = {
        field<&R::activeMappingCount>("activeMappingCount"),
        field<&R::customTerms>("customTerms"),
        field<&R::previews>("previews"),
    };
    static constexpr RecordFields<R> record{"PrivacyVaultStatus", fields};
    return record;
}

namespace {

struct KindRow {
    std::string_view name;
    std::string_view label;
};
// Indexed by the numeric value of SensitiveKind, so the rows must stay in the enum's order. The
// names also become placeholder keys and must stay upper case, since lookups raise the key to
// upper case first.
constexpr std::array<KindRow, 10> kKinds{{
    {"CUSTOM", "自定义词"},
    {"PRIVATE_KEY", "私钥块"},
    {"JWT", "JWT 令牌"},
    {"API_KEY", "接口密钥"},
    {"EMAIL", "邮箱"},
    {"ID_CARD", "身份证号"},
    {"BANK_CARD", "银行卡号"},
    {"PHONE", "手机号"},
    {"IPV4", "IPv4 地址"},
    {"AMOUNT", "金额"},
}};

// The text as characters, with the byte offset of each (and of the end), so that spans found on
// characters cut the original bytes exactly.
struct CharText {
    std::u32string chars;
    // Holds one entry more than `chars`: the last is the byte length, which lets slice take size()
    // as its end. Empty text still has the single entry 0.
    std::vector<std::size_t> offsets;
    // A view, not a copy: the text given to the constructor must outlive this object and its
    // slices.
    std::string_view bytes;

    explicit CharText(std::string_view text) : bytes(text) {
        for (std::size_t pos = 0; pos < text.size();) {
            offsets.push_back(pos);
            chars.push_back(next_utf8_char(text, pos));
        }
        offsets.push_back(text.size());
    }
    std::size_t size() const { return chars.size(); }
    // Gives U'\0' past the end. A NUL can also occur in the text, so callers that must tell the
    // two apart compare the index with size() as well.
    char32_t at(std::size_t i) const { return i < chars.size() ? chars[i] : U'\0'; }
    std::string_view slice(std::size_t start, std::size_t end) const {
        return bytes.substr(offsets[start], offsets[end] - offsets[start]);
    }
    // The character index of a byte offset found by a substring search.
    std::size_t index_of(std::size_t byte_offset) const {
        // An offset that falls inside a character gives the index of the next one, as lower_bound
        // takes the first offset not below it.
        return std::size_t(std::lower_bound(offsets.begin(), offsets.end(), byte_offset) - offsets.begin());
    }
};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_alnum(char32_t c) { return is_digit(c) || is_letter(c); }
bool is_token_char(char32_t c) { return is_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }
bool is_web_token_char(char32_t c) { return is_alnum(c) || c == U'-' || c == U'_'; }
bool is_local_char(char32_t c) { return is_alnum(c) || c == U'%' || c == U'+' || c == U'-' || c == U'.' || c == U'_'; }
bool is_domain_char(char32_t c) { return is_alnum(c) || c == U'-' || c == U'.'; }

// Whether the character before `i` satisfies `pred` (never at the start).
template <class Pred>
bool before_is(const CharText& t, std::size_t i, Pred pred) {
    return i > 0 && pred(t.chars[i - 1]);
}
// Whether the character at `i` satisfies `pred` (never at the end).
template <class Pred>
bool at_is(const CharText& t, std::size_t i, Pred pred) {
    return i < t.size() && pred(t.chars[i]);
}

// One character outside ASCII empties the whole result rather than being skipped, so a validator
// never sees a shortened string whose digits have moved together.
std::string ascii_slice(const CharText& t, std::size_t start, std::size_t end) {
    std::string out;
    for (std::size_t i = start; i < end; ++i) {
        if (t.chars[i] > 0x7F) return {};
        out.push_back(char(t.chars[i]));
    }
    return out;
}

using Candidates = std::vector<SensitiveSpan>;

void add(Candidates& out, std::size_t start, std::size_t end, SensitiveKind kind) {
    out.push_back({std::uint64_t(start), std::uint64_t(end), kind});
}

// Calls `hit` with the byte offset of every occurrence of `needle`, resuming `step` bytes after
// each (the needle's length when 0).
template <class Hit>
void for_each_occurrence(std::string_view text, std::string_view needle, std::size_t step, Hit hit) {
    // An empty needle would match everywhere and advance by 0, so the loop would never end.
    if (needle.empty()) return;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + (step ? step : needle.size())))
        hit(pos);
}

// Proposes each occurrence of every term of two characters or more. Terms may overlap one another
// here; detect_on later prefers the longer, so with "ab" and "abcd" the text "abcd" becomes one
// span.
void find_custom_terms(const CharText& t, const std::vector<std::string>& terms, Candidates& out) {
    // The views point into `terms`, which is not changed while they are in use. The count beside
    // each is in characters, because spans are measured in characters and not in bytes.
    std::vector<std::pair<std::size_t, std::string_view>> usable;
    for (const auto& term : terms)
        if (const std::size_t chars = utf8_char_count(term); chars >= 2) usable.emplace_back(chars, term);
    std::stable_sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [chars, term] : usable)
        for_each_occurrence(t.bytes, term, 0, [&](std::size_t at) {
            const std::size_t start = t.index_of(at);
            add(out, start, start + chars, SensitiveKind::Custom);
        });
}

// A block runs from its opening marker through the label that follows the closing marker, line
// breaks included. A block that is never closed yields no span.
void find_private_keys(const CharText& t, Candidates& out) {
    constexpr std::string_view begin = "-----BEGIN ", label_end = "PRIVATE KEY-----", end = "-----END ";
    const std::string_view s = t.bytes;
    constexpr auto npos = std::string_view::npos;
    for (std::size_t pos = 0;;) {
        const std::size_t b = s.find(begin, pos);
        if (b == npos) return;
        // No label after this opening means none after any later one either.
        const std::size_t label = s.find(label_end, b);
        if (label == npos) return;
        const std::size_t e = s.find(end, label + label_end.size());
        if (e == npos) return;
        const std::size_t closing = s.find(label_end, e);
        if (closing == npos) return;
        // The search goes on behind the closed block, so blocks found here cannot overlap.
        pos = closing + label_end.size();
        add(out, t.index_of(b), t.index_of(pos), SensitiveKind::PrivateKey);
    }
}

// Looks for three runs of web token characters joined by two full stops, each run at least 10
// long. A start is taken only where no such character stands before it, so a match cannot begin in
// the middle of a run.
void find_web_tokens(const CharText& t, Candidates& out) {
    const std::size_t n = t.size();
    if (n < 25) return;
    // The bound also keeps the reads at j + 1 and j + 2 inside the text.
    for (std::size_t j = 0; j + 24 < n;) {
        if (t.chars[j] != U'e' || t.chars[j + 1] != U'y' || t.chars[j + 2] != U'J' || before_is(t, j, is_web_token_char)) {
            ++j;
            continue;
        }
        std::array<std::size_t, 3> segment{};
        std::size_t dots = 0, k = j;
        for (; k < n; ++k) {
            // `dots` indexes `segment` and stops at 2: a third full stop ends the scan instead of
            // opening a fourth segment.
            if (is_web_token_char(t.chars[k])) ++segment[dots];
            else if (t.chars[k] == U'.' && dots < 2) ++dots;
            else break;
        }
        if (dots == 2 && std::all_of(segment.begin(), segment.end(), [](std::size_t len) { return len >= 10; })) {
            add(out, j, k, SensitiveKind::Jwt);
            j = k;
        } else {
            ++j;
        }
    }
}

void find_api_keys(const CharText& t, Candidates& out) {
    struct Prefix {
        std::string_view text;
        // Counts the prefix too: "sk-" with 18 needs 15 more characters after it.
        std::size_t min_length;
    };
    // GitHub fine-grained and classic tokens, OpenAI-style secret keys, GitHub OAuth tokens, AWS
    // access key ids, Slack bot and user tokens, Google API keys.
    static constexpr Prefix prefixes[] = {{"github_pat_", 24}, {"sk-", 18},   {"ghp_", 18},  {"gho_", 18},
                                          {"AKIA", 20},        {"xoxb-", 18}, {"xoxp-", 18}, {"AIza", 24}};
    // Every start inside one run of token characters ends where the run ends, so the last run
    // found answers the starts within it ("sk-sk-sk-…" is scanned once, not once per prefix).
    std::size_t run_from = 1, run_end = 0;
    auto token_end = [&](std::size_t from) {
        if (from >= run_from && from <= run_end) return run_end;
        run_from = from;
        while (at_is(t, from, is_token_char)) ++from;
        return run_end = from;
    };
    for (const auto& prefix : prefixes)
        for_each_occurrence(t.bytes, prefix.text, 0, [&](std::size_t at) {
            const std::size_t start = t.index_of(at);
            // Adding a byte length to a character index works because the prefixes are ASCII, one
            // byte per character.
            const std::size_t end = token_end(start + prefix.text.size());
            if (end - start >= prefix.min_length) add(out, start, end, SensitiveKind::ApiKey);
        });
    constexpr std::string_view bearer = "Bearer ";
    for_each_occurrence(t.bytes, bearer, bearer.size(), [&](std::size_t at) {
        const std::size_t start = t.index_of(at) + bearer.size();
        const std::size_t end = token_end(start);
        // Unlike the prefixes above, "Bearer " is left out of both the span and the length, so the
        // word stays readable in the masked text.
        if (end - start >= 20) add(out, start, end, SensitiveKind::ApiKey);
    });
}

void find_emails(const CharText& t, Candidates& out) {
    const std::size_t n = t.size();
    for (std::size_t j = 1; j + 3 < n; ++j) {
        if (t.chars[j] != U'@') continue;
        std::size_t local = j;
        while (before_is(t, local, is_local_char)) --local;
        if (local == j) continue;
        std::size_t end = j + 1;
        while (at_is(t, end, is_domain_char)) ++end;
        const std::size_t domain = j + 1;
        if (end - domain < 4) continue;
        std::size_t dot = end;
        while (dot > domain && t.chars[dot - 1] != U'.') --dot;
        // `dot` is just past the last full stop; none, or one that starts the domain, is no address.
        if (dot <= domain + 1 || end - dot < 2) continue;
        bool letters = true;
        for (std::size_t i = dot; i < end; ++i) letters = letters && is_letter(t.chars[i]);
        if (letters) add(out, local, end, SensitiveKind::Email);
    }
}

// Slides a window of 18 characters over the text. A letter or digit touching either side rules the
// window out, so part of a longer number is not taken; the validator sees only windows that stand
// alone.
void find_id_cards(const CharText& t, Candidates& out) {
    const std::size_t n = t.size();
    if (n < 18) return;
    for (std::size_t j = 0; j + 18 <= n; ++j) {
        if (before_is(t, j, is_alnum) || at_is(t, j + 18, is_alnum)) continue;
        if (is_valid_id_card_number(ascii_slice(t, j, j + 18))) add(out, j, j + 18, SensitiveKind::IdCard);
    }
}

// Collects digits across single spaces or hyphens and validates the digits alone, while the span
// covers the separators too. "6222 0212" reads as 62220212; two separators in a row end the
// number.
void find_bank_cards(const CharText& t, Candidates& out) {
    const std::size_t n = t.size();
    for (std::size_t j = 0; j < n;) {
        if (!is_digit(t.chars[j]) || before_is(t, j, is_alnum)) {
            ++j;
            continue;
        }
        std::string digits;
        std::size_t k = j;
        // Stopping at 20 digits bounds the work per start. If another digit follows directly, the
        // check after the loop rejects the number.
        while (k < n && digits.size() < 20) {
            const char32_t c = t.chars[k];
            if (is_digit(c)) {
                digits.push_back(char(c));
                // A separator is passed only when a digit follows it, so a span cannot end on a
                // space or hyphen.
                ++k;
            } else if ((c == U' ' || c == U'-') && at_is(t, k + 1, is_digit)) {
                ++k;
            } else {
                break;
            }
        }
        if (!at_is(t, k, is_alnum) && is_valid_bank_card_number(digits)) {
            add(out, j, k, SensitiveKind::BankCard);
            j = k;
        } else {
            // Further starts inside the same digits fail the check on the character before, but a
            // group after a separator gets its own try: in "12 6222…" the number may still begin
            // at 6222.
            ++j;
        }
    }
}

// The end of an 11-digit mobile number starting at `k`, or none.
std::optional<std::size_t> phone_end(const CharText& t, std::size_t k) {
    // `digits` counts digits and `p` counts characters, separators included. For "138-0013-8000"
    // the loop ends with 11 digits and `p` at k + 13.
    std::size_t digits = 0, p = k;
    while (digits < 11) {
        const char32_t c = t.at(p);
        if (p < t.size() && is_digit(c)) {
            // The first digit is tested by find_phones; this tests the second, which must be 3 to
            // 9.
            if (digits == 1 && (c < U'3' || c > U'9')) return std::nullopt;
            ++digits;
            ++p;
        } else if (p < t.size() && (c == U' ' || c == U'-') && (digits == 3 || digits == 7)) {
            ++p;
        } else {
            return std::nullopt;
        }
    }
    // A letter or digit right after the eleventh digit means a longer number or code, not a phone
    // number.
    if (at_is(t, p, is_alnum)) return std::nullopt;
    return p;
}

void find_phones(const CharText& t, Candidates& out) {
    for (std::size_t k = 0; k < t.size();) {
        std::optional<std::size_t> end;
        if (t.chars[k] == U'1' && !before_is(t, k, is_alnum)) end = phone_end(t, k);
        if (end) {
            add(out, k, *end, SensitiveKind::Phone);
            k = *end;
        } else {
            ++k;
        }
    }
}

bool is_ipv4_run(const CharText& t, std::size_t start, std::size_t end) {
    std::size_t parts = 0, digits = 0, value = 0;
    for (std::size_t i = start; i <= end; ++i) {
        // Reaching `end` closes the last part just as a full stop would. The digit count is tested
        // along with the value, so a long part is refused however its value came out.
        if (i == end || t.chars[i] == U'.') {
            if (digits == 0 || digits > 3 || value > 255) return false;
            ++parts;
            digits = value = 0;
        } else {
            ++digits;
            value = value * 10 + std::size_t(t.chars[i] - U'0');
        }
    }
    return parts == 4;
}

void find_ipv4(const CharText& t, Candidates& out) {
    auto dot_or_alnum = [](char32_t c) { return c == U'.' || is_alnum(c); };
    auto digit_or_dot = [](char32_t c) { return c == U'.' || is_digit(c); };
    for (std::size_t i = 0; i < t.size();) {
        if (!is_digit(t.chars[i]) || before_is(t, i, dot_or_alnum)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (at_is(t, end, digit_or_dot)) ++end;
        // The whole run of digits and full stops is judged at once. After a failure no later start
        // in that run qualifies, because each has a digit or full stop before it.
        if (!at_is(t, end, is_letter) && is_ipv4_run(t, i, end)) {
            add(out, i, end, SensitiveKind::Ipv4);
            i = end;
        } else {
            ++i;
        }
    }
}

bool is_currency_sign(char32_t c) { return c == U'$' || c == U'£' || c == U'¥' || c == U'￥' || c == U'€'; }
bool is_amount_unit(char32_t c) { return c == U'万' || c == U'元' || c == U'亿'; }

// Reads on from a currency sign at `m`: spaces, then a number, then an optional unit. "¥ 1,200万元"
// has its number end at 7, 万 moves the end to 8 and 元 to 9. No unit is needed, as the sign already
// marks an amount.
std::optional<std::size_t> sign_first_amount_end(const CharText& t, std::size_t m) {
    std::size_t p = m + 1;
    while (p < t.size() && t.chars[p] == U' ') ++p;
    std::size_t digits = 0;
    while (p < t.size() && (is_digit(t.chars[p]) || t.chars[p] == U',' || t.chars[p] == U'.')) {
        if (is_digit(t.chars[p])) ++digits;
        ++p;
    }
    // A sign followed only by commas or full stops, or by nothing, is no amount.
    if (digits == 0) return std::nullopt;
    if (at_is(t, p, is_amount_unit)) {
        ++p;
        if (t.at(p) == U'元' && p < t.size()) ++p;
    }
    return p;
}

// An amount that starts with its number ends at its unit; without one, `resume` is where the
// next start can be judged. Every start before the run's full stop reads the same run to the
// same end, so none of them is an amount either; a start after the stop may still read on past a
// second one ("1.2.3元" holds "2.3元").
struct NumberAmount {
    std::optional<std::size_t> end;
    std::size_t resume = 0;
};

// Without a sign the number must be followed by 元, 万元 or 亿元; a bare 万 is not enough. At most one
// full stop is read, so a second one ends the run.
NumberAmount number_first_amount_end(const CharText& t, std::size_t m) {
    std::size_t p = m, stop = 0;
    bool stopped = false;
    while (p < t.size()) {
        const char32_t c = t.chars[p];
        if (c == U'.' && !stopped) {
            stopped = true;
            stop = p;
        } else if (!is_digit(c) && c != U',') {
            break;
        }
        ++p;
    }
    // For "1.2.3元" from 0, the first stop is at 1 and the run ends at 3, so the next start is 2,
    // from where "2.3元" is found.
    const std::size_t resume = stopped ? stop + 1 : p;
    if (p >= t.size()) return {std::nullopt, resume};
    if (t.chars[p] == U'元') return {p + 1, resume};
    if ((t.chars[p] == U'万' || t.chars[p] == U'亿') && p + 1 < t.size() && t.chars[p + 1] == U'元') return {p + 2, resume};
    return {std::nullopt, resume};
}

void find_amounts(const CharText& t, Candidates& out) {
    for (std::size_t m = 0; m < t.size();) {
        std::optional<std::size_t> end;
        std::size_t next = m + 1;
        if (is_currency_sign(t.chars[m])) {
            end = sign_first_amount_end(t, m);
        } else if (is_digit(t.chars[m]) && !before_is(t, m, is_alnum)) {
            const NumberAmount found = number_first_amount_end(t, m);
            end = found.end;
            // Skipping ahead keeps long lists such as "1,2,3,4" from being read again from each
            // number after a comma.
            next = std::max(next, found.resume);
        }
        if (end) {
            add(out, m, *end, SensitiveKind::Amount);
            m = *end;
        } else {
            m = next;
        }
    }
}

std::vector<SensitiveSpan> detect_on(const CharText& t, const std::vector<std::string>& custom_terms) {
    Candidates candidates;
    find_custom_terms(t, custom_terms, candidates);
    find_private_keys(t, candidates);
    find_web_tokens(t, candidates);
    find_api_keys(t, candidates);
    find_emails(t, candidates);
    find_id_cards(t, candidates);
    find_bank_cards(t, candidates);
    find_phones(t, candidates);
    find_ipv4(t, candidates);
    find_amounts(t, candidates);
    std::stable_sort(candidates.begin(), candidates.end(), [](const SensitiveSpan& a, const SensitiveSpan& b) {
        const int pa = sensitive_kind_priority(a.kind), pb = sensitive_kind_priority(b.kind);
        if (pa != pb) return pa > pb;
        if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
        return a.start < b.start;
    });
    // The accepted spans never overlap, so ordered by start only the last one starting before a
    // candidate's end can reach into it.
    std::map<std::uint64_t, SensitiveSpan> accepted;
    for (const auto& c : candidates) {
        if (c.start >= c.end || c.end > t.size()) continue;
        // Finds the first accepted span starting at or after this one's end; the one before it is
        // the only possible overlap. Spans that merely touch are both kept.
        auto after = accepted.lower_bound(c.end);
        if (after != accepted.begin() && std::prev(after)->second.end > c.start) continue;
        accepted.emplace_hint(after, c.start, c);
    }
    std::vector<SensitiveSpan> spans;
    spans.reserve(accepted.size());
    for (const auto& [start, span] : accepted) spans.push_back(span);
    return spans;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace

std::string_view sensitive_kind_name(SensitiveKind kind) { return kKinds[std::size_t(kind)].name; }
std::string_view sensitive_kind_label(SensitiveKind kind) { return kKinds[std::size_t(kind)].label; }
// Falls by 5 for each step of the enum, from 100 for value 0, so the enum's order also decides
// which kind wins an overlap.
int sensitive_kind_priority(SensitiveKind kind) { return 100 - 5 * int(kind); }

// Converts a byte offset to the character units used by the spans. An offset past the end counts
// the whole text.
std::size_t count_chars_before(std::string_view text, std::size_t byte_offset) {
    const std::string_view head = text.substr(0, std::min(byte_offset, text.size()));
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < head.size(); ++count) (void)next_utf8_char(head, pos);
    return count;
}

// Span positions count characters, not bytes, so they cannot index `text` directly when it holds
// characters longer than one byte.
std::vector<SensitiveSpan> detect_sensitive_spans(std::string_view text, const std::vector<std::string>& custom_terms) {
    return detect_on(CharText(text), custom_terms);
}

// Turns "[ email_1 ]" into "EMAIL_1", the form used as key in m_value_by_key. Only square brackets
// are accepted here, and "[]" gives an empty key rather than none.
std::optional<std::string> normalize_placeholder_key(std::string_view placeholder) {
    const std::string_view trimmed = trim_white_space(placeholder);
    // The size test comes first: front() needs a character, and size() - 2 below would wrap on
    // shorter input.
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
    return ascii_upper(trim_white_space(trimmed.substr(1, trimmed.size() - 2)));
}

// Shows a little of each end, by length in characters: "13800138000" has 11 and gives
// "138****000", "abcde" gives "a**e". The number of asterisks does not follow the number of
// characters hidden.
std::string mask_vault_value(std::string_view value) {
    std::u32string chars;
    for (std::size_t pos = 0; pos < value.size();) {
        const char32_t c = next_utf8_char(value, pos);
        // Line breaks become spaces so that the preview stays on one line.
        chars.push_back(c == U'\n' || c == U'\r' ? U' ' : c);
    }
    const std::size_t n = chars.size();
    auto chars_of = [&](std::size_t start, std::size_t count) {
        std::string out;
        for (std::size_t i = start; i < start + count; ++i) append_utf8(out, chars[i]);
        return out;
    };
    if (n <= 1) return "*";
    if (n == 2) return chars_of(0, 1) + "*";
    if (n <= 5) return chars_of(0, 1) + "**" + chars_of(n - 1, 1);
    if (n <= 10) return chars_of(0, 2) + "****" + chars_of(n - 2, 2);
    return chars_of(0, 3) + "****" + chars_of(n - 3, 3);
}

// Returns the placeholder for a value and whether it was newly made. A known value keeps its first
// placeholder, even if it is now found as another kind. A new one is numbered per kind, from 1.
std::pair<std::string, bool> PrivacyVault::assign_placeholder(const std::string& value, SensitiveKind kind) {
    if (auto it = m_placeholder_by_value.find(value); it != m_placeholder_by_value.end()) return {it->second, false};
    // When full, the oldest mapping leaves every map. Its placeholder may still stand in text
    // masked earlier; restore then leaves it there as it is.
    if (m_order.size() >= kVaultMaxMappings) {
        const std::string oldest = std::move(m_order.front());
        m_order.pop_front();
        m_category_by_placeholder.erase(oldest);
        if (auto key = normalize_placeholder_key(oldest))
            if (auto it = m_value_by_key.find(*key); it != m_value_by_key.end()) {
                // Must come before the next erase, which destroys the value that `it` refers to.
                m_placeholder_by_value.erase(it->second);
                m_value_by_key.erase(it);
            }
    }
    const std::string name(sensitive_kind_name(kind));
    std::uint32_t& counter = m_counter_by_kind[name];
    // Eviction does not lower the counter, so a value that returns after being evicted gets a new
    // number.
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
    const std::string key = name + "_" + std::to_string(counter);
    std::string placeholder = "[" + key + "]";
    m_placeholder_by_value[value] = placeholder;
    m_value_by_key[key] = value;
    m_category_by_placeholder[placeholder] = std::string(sensitive_kind_label(kind));
    m_order.push_back(placeholder);
    return {std::move(placeholder), true};
}

VaultAnonymized PrivacyVault::anonymize(std::string_view text) {
    const CharText t(text);
    VaultAnonymized result;
    std::size_t copied = 0;
    for (const auto& span : detect_on(t, m_custom_terms)) {
        // Copies the untouched text since the last span. This relies on spans being sorted and
        // disjoint; otherwise `copied` could lie beyond span.start.
        result.maskedText += t.slice(copied, span.start);
        auto [placeholder, made] = assign_placeholder(std::string(t.slice(span.start, span.end)), span.kind);
        result.maskedText += placeholder;
        ++result.replacementCount;
        // The same phone number twice in a new vault counts as 2 replacements but 1 new mapping.
        if (made) ++result.newMappingCount;
        copied = span.end;
    }
    result.maskedText += t.slice(copied, t.size());
    return result;
}

// Replaces each bracketed key the vault knows and copies the rest byte for byte. Case and inner
// spaces do not matter, and 【email_1】 works like [EMAIL_1], but the closing bracket must match the
// opening one. Inserted values are not searched again, since the scan runs over the input.
VaultRestored PrivacyVault::restore(std::string_view text) const {
    VaultRestored result;
    if (m_value_by_key.empty()) {
        result.restoredText = std::string(text);
        return result;
    }
    const CharText t(text);
    const std::size_t n = t.size();
    std::size_t copied = 0;  // characters before this are in the output
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t open = t.chars[i];
        if (open != U'[' && open != U'【') continue;
        const char32_t close = open == U'[' ? U']' : U'】';
        std::optional<std::size_t> found;
        // The closing bracket must lie within kVaultRestoreWindow characters, which bounds the
        // search for an opening that is never closed.
        for (std::size_t k = i + 1; k < n && k <= i + kVaultRestoreWindow; ++k) {
            const char32_t c = t.chars[k];
            // A second opening bracket gives up on the first, so in "[[EMAIL_1]" the inner one is
            // matched and the outer one stays as text.
            if (c == U'\n' || c == U'\r' || c == open) break;
            if (c == close) {
                found = k;
                break;
            }
        }
        if (!found) continue;
        const std::string key = ascii_upper(trim_white_space(t.slice(i + 1, *found)));
        auto it = m_value_by_key.find(key);
        // `copied` has not moved, so an unknown key stays in the output with its brackets.
        if (it == m_value_by_key.end()) continue;
        result.restoredText += t.slice(copied, i);
        result.restoredText += it->second;
        ++result.restoredCount;
        copied = *found + 1;
        // The loop's own increment then steps past the closing bracket.
        i = *found;
    }
    result.restoredText += t.slice(copied, n);
    return result;
}

// Replaces the whole list. Terms are trimmed first, so "ab" and " ab " count as duplicates, and
// those under two characters are dropped. The limit counts accepted terms only. Existing mappings
// are untouched.
void PrivacyVault::set_custom_terms(const std::vector<std::string>& terms) {
    std::vector<std::string> accepted;
    for (const auto& raw : terms) {
        if (accepted.size() >= kVaultMaxCustomTerms) break;
        const std::string term(trim_white_space(raw));
        if (utf8_char_count(term) < 2 || std::find(accepted.begin(), accepted.end(), term) != accepted.end()) continue;
        accepted.push_back(term);
    }
    m_custom_terms = std::move(accepted);
}

void PrivacyVault::clear(bool clear_custom_terms) {
    m_order.clear();
    m_placeholder_by_value.clear();
    m_value_by_key.clear();
    m_category_by_placeholder.clear();
    // Numbering starts at 1 again, so text masked before a clear should not be restored after it:
    // [EMAIL_1] may by then stand for another value.
    m_counter_by_kind.clear();
    if (clear_custom_terms) m_custom_terms.clear();
}

// Gives none for malformed or unknown placeholders. The value is found by its normalized key but
// the category by the exact text, so "[email_1]" would find the value and show the unknown
// category.
std::optional<VaultPlaceholderPreview> PrivacyVault::describe_entry(const std::string& placeholder) const {
    const auto key = normalize_placeholder_key(placeholder);
    if (!key) return std::nullopt;
    const auto value = m_value_by_key.find(*key);
    if (value == m_value_by_key.end()) return std::nullopt;
    const auto category = m_category_by_placeholder.find(placeholder);
    return VaultPlaceholderPreview{placeholder,
                                   category != m_category_by_placeholder.end() ? category->second
                                                                               : std::string(kVaultUnknownCategory),
                                   mask_vault_value(value->second)};
}

// Lists previews from the oldest mapping to the newest, following m_order, with each original
// masked.
PrivacyVaultStatus PrivacyVault::status() const {
    PrivacyVaultStatus status;
    status.activeMappingCount = m_order.size();
    status.customTerms = m_custom_terms;
    for (const auto& placeholder : m_order)
        if (auto preview = describe_entry(placeholder)) status.previews.push_back(std::move(*preview));
    return status;
}

}  // namespace corvane
