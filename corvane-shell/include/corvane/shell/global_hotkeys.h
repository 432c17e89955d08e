// System-wide keyboard shortcuts on X11: key grabs on the root window of our own X connection.
//
// Accelerator texts are tokens joined by "+": modifiers (Ctrl/Control, Alt/Option, Shift,
// Super/Meta/Cmd/Command, CmdOrCtrl/CommandOrControl and their mixes, meaning Ctrl here) and one
// key last (W3C KeyboardEvent code values such as KeyA, Digit0, F1..F24, ArrowUp, PageDown,
// PrintScreen, Numpad0, MediaPlayPause, plus short forms: a letter, a digit, a punctuation
// character, Up/Down/Left/Right, Esc, Num0..Num9). Case and blanks around tokens do not matter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::shell {

enum class HotkeyModifier : std::uint8_t { Shift = 1, Ctrl = 2, Alt = 4, Super = 8 };

struct Accelerator {
    std::uint32_t keysym = 0;    // X keysym of the key
    std::uint8_t modifiers = 0;  // HotkeyModifier bits
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses an accelerator text; the error is a short Chinese reason, meant to go inside the
// parentheses of the caller's "format invalid" message.
Result<Accelerator> parse_accelerator(std::string_view text);

enum class KeyState { Pressed, Released };
using HotkeyHandler = std::function<void(KeyState)>;
using HotkeyId = std::uint64_t;

// Reasons for a refused registration, for the parentheses of the caller's "occupied" message.
inline constexpr char kHotkeyHeldByOtherClientText[] = "已被其他程序占用";
inline constexpr char kHotkeyDuplicateText[] = "与本程序的另一快捷键重复";
inline constexpr char kHotkeyKeyMissingText[] = "当前键盘上没有这个键";
inline constexpr char kHotkeyNoDisplayText[] = "无法连接到 X 显示服务器";

class GlobalHotkeys {
public:
    // Opens a connection to the X display (empty: $DISPLAY). Key events are read from the
    // default GLib main context, so handlers run on the thread that runs it (the GTK main thread).
    static Result<std::unique_ptr<GlobalHotkeys>> create(const std::string& display_name = {});
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Grabs the accelerator with every combination of CapsLock, NumLock and ScrollLock. Refused
    // with kHotkeyDuplicateText when this object already holds it, kHotkeyHeldByOtherClientText
    // when another X client holds any of the combinations (nothing stays grabbed then), and
    // kHotkeyKeyMissingText when no key of the keyboard produces the keysym. The handler gets one
    // Pressed and one Released per physical press (key repeat is folded away). Any thread.
    Result<HotkeyId> register_hotkey(const Accelerator& accelerator, HotkeyHandler handler);

    // Releases one registration; unknown ids are ignored. Any thread; a handler may call it.
    void unregister(HotkeyId id);
    void unregister_all();

    struct State;

private:
    explicit GlobalHotkeys(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace corvane::shell
