#include "corvane/crash_redact.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

constexpr std::string_view kRedacted = "<redacted>";
constexpr std::string_view kPath = "<path>";

bool is_terminator(char32_t c) { return is_unicode_white_space(c) || c == '"' || c == '\'' || c == ',' || c == '|'; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_prefix) {
    if (text.size() - at < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

// Where the run of non-terminators that starts at `pos` ends.
std::size_t run_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (is_terminator(next_utf8_char(text, next))) break;
        pos = next;
    }
    return pos;
}

std::size_t leftmost_of(std::string_view run, std::initializer_list<std::string_view> prefixes) {
    std::size_t first = std::string_view::npos;
    for (auto prefix : prefixes) first = std::min(first, run.find(prefix));
    return first;
}

// ---- paths -------------------------------------------------------------------------------

// The closing character of a quote or bracket that may open a path, or 0.
char32_t closer_of(char32_t opener) {
    switch (opener) {
    case '\'': return '\'';
    case '"': return '"';
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    case U'\u201C': return U'\u201D';
    case U'\u2018': return U'\u2019';
    case U'\uFF08': return U'\uFF09';
    case U'\u300C': return U'\u300D';
    }
    return 0;
}

// A path may begin at the start of a word, after an opening quote or bracket, after "=", "," or
// ";", or right after Chinese text ("文件/home/…"); not after a letter or digit ("src/a.cpp").
bool may_open_path(std::optional<char32_t> previous) {
    if (!previous || *previous >= 0x80) return true;
    const char32_t c = *previous;
    return is_unicode_white_space(c) || c == '=' || c == ',' || c == ';' || closer_of(c) != 0;
}

bool is_path_start(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with('/') || rest.starts_with("~/")) return true;
    if (starts_with_ignoring_case(text, at, "file:/")) return true;
    const bool drive = rest.size() > 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                       rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\');
    if (!drive) return false;
    std::size_t after = at + 3;
    return !is_unicode_white_space(next_utf8_char(text, after));
}

std::size_t word_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (is_unicode_white_space(next_utf8_char(text, next))) break;
        pos = next;
    }
    return pos;
}

// A word after a path still belongs to it (the path had a space in it) when it holds a separator
// or ends in a file extension: "/home/bob/My Pictures/x.png", "/home/bob/my notes.txt".
bool continues_path(std::string_view word) {
    if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) return true;
    while (!word.empty() && std::string_view(",;:.!?)]}>'\"").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    const std::size_t dot = word.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = word.substr(dot + 1);
    if (extension.empty() || extension.size() > 5) return false;
    bool letter = false;
    for (char c : extension) {
        if (!is_ascii_alnum(c)) return false;
        letter = letter || !(c >= '0' && c <= '9');
    }
    return letter;
}

// The end of a path that starts at `at` with no closing quote to stop it.
std::size_t bare_path_end(std::string_view text, std::size_t at) {
    std::size_t end = word_end(text, at);
    for (;;) {
        std::size_t next = end;
        while (next < text.size()) {
            std::size_t after = next;
            if (!is_unicode_white_space(next_utf8_char(text, after))) break;
            next = after;
        }
        if (next == end || next >= text.size()) return end;
        const std::size_t next_end = word_end(text, next);
        if (!continues_path(text.substr(next, next_end - next))) return end;
        end = next_end;
    }
}

// ---- cloud keys --------------------------------------------------------------------------

// An AWS access key id: "AKIA" or "ASIA" and 16 upper-case letters or digits, standing alone.
bool is_access_key_id(std::string_view text, std::size_t at) {
    if (!text.substr(at).starts_with("AKIA") && !text.substr(at).starts_with("ASIA")) return false;
    if (at > 0 && is_ascii_alnum(text[at - 1])) return false;
    if (text.size() - at < 20) return false;
    for (std::size_t i = at + 4; i < at + 20; ++i)
        if (!is_upper_alnum(text[i])) return false;
    return text.size() == at + 20 || !is_ascii_alnum(text[at + 20]);
}

// After "aws_secret_access_key" (any case): the start of its value past "=" or ":" and any quotes
// or spaces around them, or npos when no value follows.
std::size_t secret_value_start(std::string_view text, std::size_t after_name) {
    auto skip = [&](std::size_t pos) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '"' || text[pos] == '\''))
            ++pos;
        return pos;
    };
    std::size_t pos = skip(after_name);
    if (pos >= text.size() || (text[pos] != '=' && text[pos] != ':')) return std::string_view::npos;
    pos = skip(pos + 1);
    return pos < text.size() && run_end(text, pos) > pos ? pos : std::string_view::npos;
}

std::string redact_cloud_keys(std::string_view text) {
    constexpr std::string_view kSecretName = "aws_secret_access_key";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_access_key_id(text, pos)) {
            out += kRedacted;
            pos = run_end(text, pos);
        } else if (starts_with_ignoring_case(text, pos, kSecretName)) {
            const std::size_t value = secret_value_start(text, pos + kSecretName.size());
            const std::size_t copy_to = value == std::string_view::npos ? pos + kSecretName.size() : value;
            out.append(text.substr(pos, copy_to - pos));
            pos = copy_to;
            if (value != std::string_view::npos) {
                out += kRedacted;
                pos = run_end(text, value);
            }
        } else {
            out.push_back(text[pos++]);
        }
    }
    return out;
}

std::string scrub_words(std::string_view text) {
    std::string out;
    std::size_t pos = 0, word_start = std::string_view::npos;
    auto flush = [&](std::size_t word_end) {
        if (word_start == std::string_view::npos) return;
        if (!out.empty()) out.push_back(' ');
        out += redact_crash_word(text.substr(word_start, word_end - word_start));
        word_start = std::string_view::npos;
    };
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (is_unicode_white_space(next_utf8_char(text, pos))) flush(start);
        else if (word_start == std::string_view::npos) word_start = start;
    }
    flush(text.size());
    return out;
}

// Invalid bytes become U+FFFD, so that nothing downstream has to drop a line for them.
std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_utf8_char(text, pos);
        if (c == 0xFFFD && pos - start == 1) append_utf8(out, c);
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

// "[<digits>] PANIC: " at the start of a line, or 0.
std::size_t entry_head_length(std::string_view line) {
    constexpr std::string_view kMarker = "] PANIC: ";
    if (!line.starts_with('[')) return 0;
    std::size_t pos = 1;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    if (pos == 1 || !line.substr(pos).starts_with(kMarker)) return 0;
    return pos + kMarker.size();
}

// The newest `count` lines of `log` that are not blank, oldest first.
std::vector<std::string_view> newest_lines(std::string_view log, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t end = log.size();
    while (lines.size() < count && end > 0) {
        const std::size_t nl = log.rfind('\n', end - 1);
        const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        const std::string_view line = log.substr(start, end - start);
        if (!trim_white_space(line).empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    return {lines.rbegin(), lines.rend()};
}

std::string joined_log(const std::vector<std::string_view>& old_lines, std::string_view entry_line) {
    std::string out;
    for (auto line : old_lines) {
        out += redact_crash_log_line(line);
        out.push_back('\n');
    }
    if (!entry_line.empty()) {
        out.append(entry_line);
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::string redact_tokens(std::string_view text) {
    // One pass over runs of non-terminators, giving what applying the prefixes one after another
    // gives: within a run, the first of our own forms cuts it before "Bearer " can act; a run that
    // then ends in "bearer" before a space takes the next run with it, and the first of the other
    // prefixes in front of it cuts further.
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (is_terminator(next_utf8_char(text, pos))) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        const std::size_t end = run_end(text, start);
        const std::string_view run = text.substr(start, end - start);
        const std::size_t ours = leftmost_of(run, {"CORVANE1.", "CV-"});
        const std::size_t others = leftmost_of(run, {"ghp_", "sk-", "eyJ"});
        const bool bearer = ours == std::string_view::npos && run.size() >= 6 &&
                            starts_with_ignoring_case(run, run.size() - 6, "bearer") && end < text.size() &&
                            text[end] == ' ';
        std::size_t cut = std::min(ours, others);
        pos = end;
        if (bearer) {
            cut = std::min(others, run.size() - 6);
            pos = run_end(text, end + 1);
        }
        if (cut == std::string_view::npos) {
            out.append(run);
        } else {
            out.append(run.substr(0, cut));
            out += kRedacted;
        }
    }
    return out;
}

std::string redact_paths(std::string_view text) {
    // Where each closing character last occurs, so that an unclosed quote costs no search and the
    // pass stays linear: a search only runs when it will succeed, and the text it passes over is
    // then replaced.
    std::vector<std::pair<char32_t, std::size_t>> last_seen;
    auto last_closer = [&](char32_t closer) {
        for (auto [c, at] : last_seen)
            if (c == closer) return at;
        std::string encoded;
        append_utf8(encoded, closer);
        return last_seen.emplace_back(closer, text.rfind(encoded)).second;
    };
    std::string out;
    out.reserve(text.size());
    std::optional<char32_t> previous;
    for (std::size_t pos = 0; pos < text.size();) {
        // After ":" only a single "/" with more behind it opens a path ("failed:/home/…"), so
        // "https://…" and a bare "C:/" stay.
        const bool after_colon = previous == U':' && text.substr(pos).starts_with('/') && pos + 1 < text.size() &&
                                 text[pos + 1] != '/' && !is_unicode_white_space(static_cast<unsigned char>(text[pos + 1]));
        if ((may_open_path(previous) || after_colon) && is_path_start(text, pos)) {
            std::size_t end = std::string_view::npos;
            if (const char32_t closer = previous ? closer_of(*previous) : 0; closer != 0) {
                const std::size_t last = last_closer(closer);
                if (last != std::string_view::npos && last >= pos) {
                    std::string encoded;
                    append_utf8(encoded, closer);
                    end = text.find(encoded, pos);
                }
            }
            if (end == std::string_view::npos) end = bare_path_end(text, pos);
            out += kPath;
            pos = end;
            previous = '>';  // what follows a path cannot open another
            continue;
        }
        const std::size_t start = pos;
        previous = next_utf8_char(text, pos);
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string crash_text(std::string_view location, const std::optional<std::string_view>& payload) {
    std::string text = "panicked at " + std::string(location);
    if (payload) text += ":\n" + std::string(*payload);
    return text;
}

std::string redact_crash_word(std::string_view word) {
    if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) return "<email>";
    return redact_paths(word);
}

std::string redact_crash_text(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') joined += " | ";
        else joined.push_back(c);
    }
    const std::string scrubbed = scrub_words(redact_paths(redact_cloud_keys(redact_tokens(joined))));
    return std::string(utf8_prefix(scrubbed, kCrashTextMaxChars));
}

std::string redact_crash_log_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string repaired = repair_utf8(line);
    const std::size_t head = entry_head_length(repaired);
    return repaired.substr(0, head) + redact_crash_text(std::string_view(repaired).substr(head));
}

std::string crash_log_entry(std::int64_t at_ms, std::string_view text) {
    return "[" + std::to_string(at_ms) + "] PANIC: " + redact_crash_text(text);
}

std::string redact_crash_log(std::string_view existing) {
    return joined_log(newest_lines(existing, kCrashLogMaxEntries), {});
}

std::string append_crash_log_entry(std::string_view existing, std::string_view entry_line) {
    return joined_log(newest_lines(existing, kCrashLogMaxEntries - 1), entry_line);
}

}  // namespace corvane
