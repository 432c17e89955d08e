/*
 * Turns shortcut texts into either display tokens or a modifier mask with a key code. Both paths
 * share the split at "+" and the white space trimming, then go separate ways. The display path
 * looks parts up in the alias table, drops empty ones and accepts whatever is left. The parsing
 * path uses the modifier table and the key names, and stops at the first part it cannot place. No
 * state is kept between calls.
 */
#include "settings/hotkey_accelerator.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvane::app {
namespace {

// The length is passed because a string_view need not end in a zero byte. GLib allocates the
// result, so it is copied and then released with g_free.
std::string lower_unicode(std::string_view s) {
    gchar* lowered = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = lowered ? lowered : std::string(s);
    g_free(lowered);
    return out;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which
// non-ASCII bytes are where char is signed.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Keeps empty parts and leaves their meaning to the callers: "Ctrl++" gives "Ctrl", "" and "", and
// an empty text gives one empty part. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find('+', start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Expects a lowered word; null tells normalize_accelerator to treat the part as a key. The words
// match those of modifier_bit, so a new alias belongs in both tables, or it would be displayed as
// a modifier and not parsed as one.
const char* display_alias(const std::string& lowered) {
    static constexpr std::pair<const char*, const char*> aliases[] = {
        {"meta", "Win"}, {"cmd", "Win"}, {"super", "Win"}, {"command", "Win"},
        {"ctrl", "Ctrl"}, {"control", "Ctrl"}, {"cmdorctrl", "Ctrl"}, {"cmdorcontrol", "Ctrl"},
        {"commandorctrl", "Ctrl"}, {"commandorcontrol", "Ctrl"},
        {"alt", "Alt"}, {"option", "Alt"}, {"shift", "Shift"},
    };
    for (const auto& [from, to] : aliases)
        if (lowered == from) return to;
    return nullptr;
}

std::string upper_first_character(const std::string& part) {
    const char* next = g_utf8_find_next_char(part.c_str(), part.c_str() + part.size());
    // GLib gives null when the first character is also the last, and the whole part is then
    // raised: "d" has length 1 and becomes "D". For "éa" the next character starts at byte 2, so
    // only two bytes are converted.
    std::size_t first_len = next ? static_cast<std::size_t>(next - part.c_str()) : part.size();
    gchar* upper = g_utf8_strup(part.c_str(), static_cast<gssize>(first_len));
    std::string out = upper ? upper : part.substr(0, first_len);
    g_free(upper);
    return out + part.substr(first_len);
}

// Modifier words of the registration grammar (Meta counts as Super too).
unsigned modifier_bit(const std::string& lowered) {
    static constexpr std::pair<const char*, unsigned> words[] = {
        {"alt", kModifierAlt}, {"option", kModifierAlt}, {"ctrl", kModifierCtrl}, {"control", kModifierCtrl},
        {"shift", kModifierShift}, {"super", kModifierSuper}, {"cmd", kModifierSuper},
        {"command", kModifierSuper}, {"meta", kModifierSuper}, {"cmdorctrl", kModifierCtrl},
        {"cmdorcontrol", kModifierCtrl}, {"commandorctrl", kModifierCtrl}, {"commandorcontrol", kModifierCtrl},
    };
    for (const auto& [word, bit] : words)
        if (lowered == word) return bit;
    // Zero can mean "not a modifier" because each table entry carries a non-zero bit.
    return 0;
}

std::string key_code(const std::string& part);

}  // namespace

std::string trim_unicode_space(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        // Malformed or cut-off UTF-8 is reported as -1 or -2 and ends the trimming, so such bytes
        // stay in the result.
        gunichar c = g_utf8_get_char_validated(begin, end - begin);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
        begin = g_utf8_next_char(begin);
    }
    // A text of white space only has begin at end by now, so this loop is skipped and the result
    // is empty.
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev) break;
        gunichar c = g_utf8_get_char_validated(prev, end - prev);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
        end = prev;
    }
    return std::string(begin, end);
}

std::vector<std::string> normalize_accelerator(std::string_view accelerator) {
    std::vector<std::string> tokens;
    for (auto raw : split_plus(accelerator)) {
        std::string part = trim_unicode_space(raw);
        if (part.empty()) continue;
        // Only the lookup uses the lowered copy; an unmatched part goes on as typed, so "cmd +
        // pageUp" gives "Win" and "PageUp".
        if (const char* alias = display_alias(lower_unicode(part))) {
            tokens.emplace_back(alias);
        } else {
            tokens.push_back(upper_first_character(part));
        }
    }
    return tokens;
}

std::string tray_label_with_shortcut(std::string_view label, HotkeyAction action,
                                     const std::vector<HotkeyBinding>& bindings) {
    // The first binding of the action decides alone: when it is disabled, a later enabled one is
    // not looked at.
    auto it = std::find_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.action == action; });
    if (it == bindings.end() || !it->enabled) return std::string(label);
    std::string shortcut = trim_unicode_space(it->shortcut);
    if (shortcut.empty()) return std::string(label);
    std::string joined;
    for (const auto& token : normalize_accelerator(shortcut)) joined += (joined.empty() ? "" : "+") + token;
    return std::string(label) + " (" + joined + ")";
}

// For "Ctrl+Shift+D" the first two parts set bits 1 and 4, giving modifiers 5, and the last
// becomes "KeyD". Modifiers are optional: "F5" alone parses with modifiers 0.
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    auto parts = split_plus(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part = trim_unicode_space(parts[i]);
        if (part.empty()) return fail("empty part in \"" + std::string(text) + "\"");
        const bool last = i + 1 == parts.size();
        unsigned bit = modifier_bit(lower_ascii(part));
        if (bit && !last) {
            // A repeated modifier changes nothing, so "Ctrl+Control+D" equals "Ctrl+D" when a
            // registration pass looks for duplicates.
            out.modifiers |= bit;
            continue;
        }
        // Only a last part that is no modifier gets past these two checks: "A+B" fails at "A",
        // "Ctrl+Shift" at "Shift".
        if (!last) return fail("unexpected key \"" + part + "\" before the end");
        if (bit) return fail("no key after the modifiers");
        out.code = key_code(part);
        if (out.code.empty()) return fail("unknown key \"" + part + "\"");
    }
    return out;
}

namespace {

// KeyboardEvent `code` names (matched without case) and the short forms, mapped to the code.
std::string key_code(const std::string& part) {
    const std::string k = lower_ascii(part);
    // "d" gives "KeyD" and "7" gives "Digit7", while single punctuation characters fall through to
    // the table.
    if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0])))
        return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    if (k.size() == 1 && std::isdigit(static_cast<unsigned char>(k[0]))) return "Digit" + k;
    if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3])))
        return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[3])));
    if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5])))
        return "Digit" + k.substr(5);
    // Texts of two or three characters starting with f are settled in this block, so a table name
    // of that shape would not be reached.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < k.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(k[i]))) return {};
            n = n * 10 + (k[i] - '0');
        }
        // Admits F1 to F24. The leading zero test refuses "F05", which would otherwise count as 5.
        return (n >= 1 && n <= 24 && k[1] != '0') ? "F" + std::to_string(n) : std::string{};
    }
    // "num3" is matched here and "numpad3" after the table; both give "Numpad3".
    if (k.size() == 4 && (k.starts_with("num")) && std::isdigit(static_cast<unsigned char>(k[3])))
        return "Numpad" + k.substr(3);
    static constexpr std::pair<const char*, const char*> names[] = {
        {"arrowup", "ArrowUp"}, {"arrowdown", "ArrowDown"}, {"arrowleft", "ArrowLeft"},
        {"arrowright", "ArrowRight"}, {"up", "ArrowUp"}, {"down", "ArrowDown"}, {"left", "ArrowLeft"},
        {"right", "ArrowRight"}, {"pageup", "PageUp"}, {"pagedown", "PageDown"}, {"home", "Home"}, {"end", "End"},
        {"insert", "Insert"}, {"delete", "Delete"}, {"backspace", "Backspace"}, {"enter", "Enter"},
        {"tab", "Tab"}, {"escape", "Escape"}, {"esc", "Escape"}, {"space", "Space"},
        {"printscreen", "PrintScreen"}, {"minus", "Minus"}, {"equal", "Equal"}, {"bracketleft", "BracketLeft"},
        {"bracketright", "BracketRight"}, {"backslash", "Backslash"}, {"semicolon", "Semicolon"},
        {"quote", "Quote"}, {"backquote", "Backquote"}, {"comma", "Comma"}, {"period", "Period"},
        {"slash", "Slash"}, {"-", "Minus"}, {"=", "Equal"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
        {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"}, {"`", "Backquote"}, {",", "Comma"},
        {".", "Period"}, {"/", "Slash"}, {"numpadadd", "NumpadAdd"}, {"numpadsubtract", "NumpadSubtract"},
        {"numpadmultiply", "NumpadMultiply"}, {"numpaddivide", "NumpadDivide"},
        {"numpaddecimal", "NumpadDecimal"}, {"numpadenter", "NumpadEnter"}, {"numpadequal", "NumpadEqual"},
        {"numlock", "NumLock"}, {"capslock", "CapsLock"}, {"scrolllock", "ScrollLock"}, {"pause", "Pause"},
        {"contextmenu", "ContextMenu"}, {"audiovolumeup", "AudioVolumeUp"},
        {"audiovolumedown", "AudioVolumeDown"}, {"audiovolumemute", "AudioVolumeMute"},
        {"mediaplaypause", "MediaPlayPause"}, {"mediastop", "MediaStop"},
        {"mediatracknext", "MediaTrackNext"}, {"mediatrackprevious", "MediaTrackPrevious"},
    };
    for (const auto& [name, code] : names)
        if (k == name) return code;
    if (k.size() == 7 && k.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(k[6])))
        return "Numpad" + k.substr(6);
    // Empty stands for an unknown key, which parse_accelerator turns into its error.
    return {};
}

}  // namespace
}  // namespace corvane::app
