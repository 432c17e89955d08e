/*
 * Checks parse_accelerator without a display, by two tables: texts that must give a certain keysym
 * and modifier set, and texts that must be refused with a certain message. The small operators on
 * HotkeyModifier exist to write the expected modifier sets in the first table.
 */
#include "corvane/shell/global_hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::shell::Accelerator;
using corvane::shell::HotkeyModifier;
using corvane::shell::parse_accelerator;

namespace {

// Gives the plain number and not a HotkeyModifier, since a combination is no single enumerator.
constexpr std::uint8_t operator|(HotkeyModifier a, HotkeyModifier b) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr std::uint8_t operator|(std::uint8_t a, HotkeyModifier b) {
    return static_cast<std::uint8_t>(a | static_cast<std::uint8_t>(b));
}
// Writes a lone modifier as the same kind of number that the operators give for a combination.
constexpr std::uint8_t bits(HotkeyModifier m) { return static_cast<std::uint8_t>(m); }

// Names match in either case, blanks around parts are dropped, and a repeated modifier counts
// once. Letters give the lowercase keysym even with Shift, so "Ctrl+Shift+A" is 'a' plus two
// modifier bits. Function keys count up from F1: F24 is 0xffbe + 23 = 0xffd5, and the numpad
// digits count up likewise from 0xffb0.
TEST(ParseAccelerator, ReadsTheTextsTheProgramWritesAndTheirAliases) {
    struct Case {
        const char* text;
        Accelerator expected;
    };
    const std::vector<Case> cases = {
        {"F1", {0xffbe, 0}},
        {"CommandOrControl+F1", {0xffbe, bits(HotkeyModifier::Ctrl)}},
        {"CommandOrControl+Alt+R", {'r', HotkeyModifier::Ctrl | HotkeyModifier::Alt}},
        {"Shift+F3", {0xffc0, bits(HotkeyModifier::Shift)}},
        {"Alt+Shift+R", {'r', HotkeyModifier::Alt | HotkeyModifier::Shift}},
        {"Ctrl+Shift+A", {'a', HotkeyModifier::Ctrl | HotkeyModifier::Shift}},
        {" cmdorctrl + shift + d ", {'d', HotkeyModifier::Ctrl | HotkeyModifier::Shift}},
        {"control+option+KeyQ", {'q', HotkeyModifier::Ctrl | HotkeyModifier::Alt}},
        {"Super+S", {'s', bits(HotkeyModifier::Super)}},
        {"Meta+s", {'s', bits(HotkeyModifier::Super)}},
        {"Cmd+Command+S", {'s', bits(HotkeyModifier::Super)}},
        {"Ctrl+Ctrl+S", {'s', bits(HotkeyModifier::Ctrl)}},
        {"Alt+F1", {0xffbe, bits(HotkeyModifier::Alt)}},
        {"F24", {0xffd5, 0}},
        {"PrintScreen", {0xff61, 0}},
        {"printscreen", {0xff61, 0}},
        {"Ctrl+Digit7", {'7', bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+7", {'7', bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Space", {' ', bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+PageUp", {0xff55, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+PageDown", {0xff56, bits(HotkeyModifier::Ctrl)}},
        {"Alt+ArrowUp", {0xff52, bits(HotkeyModifier::Alt)}},
        {"Alt+down", {0xff54, bits(HotkeyModifier::Alt)}},
        {"Ctrl+Enter", {0xff0d, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Backspace", {0xff08, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Delete", {0xffff, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Insert", {0xff63, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Home", {0xff50, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+End", {0xff57, bits(HotkeyModifier::Ctrl)}},
        {"Esc", {0xff1b, 0}},
        {"Ctrl+Numpad5", {0xffb5, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+num0", {0xffb0, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+NumpadAdd", {0xffab, bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+;", {';', bits(HotkeyModifier::Ctrl)}},
        {"Ctrl+Slash", {'/', bits(HotkeyModifier::Ctrl)}},
        {"MediaPlayPause", {0x1008ff14, 0}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        // Must stop the test on a refusal, because the lines below read the parsed value.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->keysym, c.expected.keysym) << c.text;
        EXPECT_EQ(parsed->modifiers, c.expected.modifiers) << c.text;
    }
}

// The reasons are compared whole, so rewording a message means changing this table too. "Ctrl+"
// counts as having an empty part, while "Ctrl+Shift" has no empty part but lacks a key. After a
// key nothing may follow, not even a modifier. An unknown name is quoted back in the case it was
// typed.
TEST(ParseAccelerator, RefusesBrokenTextsWithAReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // F25, F0, F01 and Num10 mark the edges of the numbered names: out of range or with a leading
    // zero, they are unknown names and not the nearest key.
    const std::vector<Case> cases = {
        {"", "快捷键为空"},
        {"   ", "快捷键为空"},
        {"Ctrl+Shift", "缺少按键"},
        {"Ctrl++F3", "快捷键中有空的部分"},
        {"Ctrl+", "快捷键中有空的部分"},
        {"+F3", "快捷键中有空的部分"},
        {"A+Ctrl", "按键后面不能再有其他部分"},
        {"A+B", "按键后面不能再有其他部分"},
        {"Ctrl+Hyper", "未知的按键名: Hyper"},
        {"F25", "未知的按键名: F25"},
        {"F0", "未知的按键名: F0"},
        {"F01", "未知的按键名: F01"},
        {"Num10", "未知的按键名: Num10"},
        {"Ctrl+KeyAA", "未知的按键名: KeyAA"},
        {"Ctrl+截", "未知的按键名: 截"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.reason) << c.text;
    }
}

}  // namespace
