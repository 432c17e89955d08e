// Accelerator display tokens, tray labels and the registration grammar.
#include <gtest/gtest.h>

#include "settings/hotkey_accelerator.h"

using namespace corvane::app;

TEST(NormalizeAccelerator, TokensFollowTheAliasTableAndKeepKeyCase) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Empty parts are skipped, so "++F3" leaves one token, and repeated modifiers are kept. Only
    // the first character of a key is upper-cased: ß becomes SS while the x after it stays, and
    // pageUp becomes PageUp.
    const Case cases[] = {
        {"CommandOrControl+Shift+V", {"Ctrl", "Shift", "V"}},
        {" cmdorctrl + shift + d ", {"Ctrl", "Shift", "D"}},
        {"++F3", {"F3"}},
        {"meta+space", {"Win", "Space"}},
        {"ctrl+pageUp", {"Ctrl", "PageUp"}},
        {"option+\u00DFx", {"Alt", "SSx"}},
        {"Shift+Shift+a", {"Shift", "Shift", "A"}},
        {"\u3000super\u3000+q", {"Win", "Q"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_accelerator(c.text), c.tokens) << c.text;
}

TEST(TrayLabel, FirstBindingOfTheActionDecides) {
    std::vector<HotkeyBinding> list = default_hotkey_bindings();
    EXPECT_EQ(tray_label_with_shortcut("剪贴板历史", HotkeyAction::ClipboardHistory, list),
              "剪贴板历史 (Ctrl+Shift+V)");

    // Relies on index 6 of the defaults being the clipboard history binding. A blank shortcut
    // gives the bare label, without empty brackets.
    list[6].shortcut = "  ";
    EXPECT_EQ(tray_label_with_shortcut("剪贴板历史", HotkeyAction::ClipboardHistory, list), "剪贴板历史");

    // The first entry for the action is switched off and the second is on with F6. The label still
    // stays bare, so the search ends at the first match.
    std::vector<HotkeyBinding> two = {{HotkeyAction::QrScan, "a", "F5", false, ""},
                                      {HotkeyAction::QrScan, "b", "F6", true, ""}};
    EXPECT_EQ(tray_label_with_shortcut("扫码", HotkeyAction::QrScan, two), "扫码");
    EXPECT_EQ(tray_label_with_shortcut("取色", HotkeyAction::ColorPicker, two), "取色");
}

TEST(ParseAccelerator, AcceptsTheGrammarAndRejectsBrokenTexts) {
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* code;  // nullptr: refused
    };
    // A text needs exactly one key, in last place, so modifiers alone, "D+E" and "Ctrl+D+Shift"
    // fail. Unlike the display tokens, an empty part as in "Ctrl++D" is an error. Short names map
    // to key codes, such as 7 to Digit7, and function keys run from F1 to F24.
    const Case cases[] = {
        {"F1", kModifierNone, "F1"},
        {"CommandOrControl+Shift+D", kModifierCtrl | kModifierShift, "KeyD"},
        {" F2 ", kModifierNone, "F2"},
        {"alt+SHIFT+r", kModifierAlt | kModifierShift, "KeyR"},
        {"Meta+Space", kModifierSuper, "Space"},
        {"Super+KeyA", kModifierSuper, "KeyA"},
        {"Ctrl+Digit5", kModifierCtrl, "Digit5"},
        {"Ctrl+7", kModifierCtrl, "Digit7"},
        {"Ctrl+up", kModifierCtrl, "ArrowUp"},
        {"Ctrl+esc", kModifierCtrl, "Escape"},
        {"Ctrl+num3", kModifierCtrl, "Numpad3"},
        {"Ctrl+/", kModifierCtrl, "Slash"},
        {"PrintScreen", kModifierNone, "PrintScreen"},
        {"F24", kModifierNone, "F24"},
        {"Ctrl+Shift", 0, nullptr},
        {"Ctrl++D", 0, nullptr},
        {"Ctrl+D+Shift", 0, nullptr},
        {"D+E", 0, nullptr},
        {"Ctrl+F25", 0, nullptr},
        {"Ctrl+F0", 0, nullptr},
        {"Ctrl+Launch", 0, nullptr},
        {"", 0, nullptr},
        {"Ctrl+", 0, nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_accelerator(c.text);
        if (!c.code) {
            EXPECT_FALSE(r) << c.text;
            continue;
        }
        // Stops here on a refusal, because the lines below read the parsed value.
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(r->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(r->code, c.code) << c.text;
    }
    // Each built-in shortcut has to pass the same grammar, or it could not be registered.
    for (const auto& b : default_hotkey_bindings()) EXPECT_TRUE(parse_accelerator(b.shortcut)) << b.shortcut;
}
