// System-wide keyboard shortcuts on X11: key grabs on the root window of our own X connection.
//
// Accelerator texts are tokens joined by "+": modifiers (Ctrl/Control, Alt/Option, Shift,
// Super/Meta/Cmd/Command, CmdOrCtrl/CommandOrControl and their mixes, meaning Ctrl here) and one
// key last (W3C KeyboardEvent code values such as KeyA, Digit0, F1..F24, ArrowUp, PageDown,
// PrintScreen, Numpad0, MediaPlayPause, plus short forms: a letter, a digit, a punctuation
// character, Up/Down/Left/Right, Esc, Num0..Num9). Case and blanks around tokens do not matter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What a hotkey's press does to the pointer.
enum class HotkeyPointer {
    Untouched,
    // The press takes the pointer in the X server itself, before a button pressed right after the
    // key can reach the window under it, however late the main context runs the handler. What the
    // pointer does from then on is kept for take_hotkey_pointer(), which the handler of the press
    // is meant to call; when the handler returns without having taken it, or kHotkeyPointerBound
    // after the press at the latest, the pointer is let go and what it did is dropped.
    Taken,
};

// Pointer input a HotkeyPointer::Taken press took before anyone claimed it.
struct HotkeyPointerEvent {
    enum class Kind { Press, Release, Motion };
    Kind kind = Kind::Motion;
    int x = 0, y = 0;            // root window coordinates, device pixels
    int button = 0;              // Press, Release: the X button (4 to 7 are wheel steps)
    std::uint8_t modifiers = 0;  // HotkeyModifier bits held at the time
    std::uint32_t time = 0;      // X server time, milliseconds
};

inline constexpr std::chrono::milliseconds kHotkeyPointerBound{3000};

// Lets go of the pointer a HotkeyPointer::Taken press holds, in every GlobalHotkeys of the
// process, and returns what it did meanwhile, oldest first (a long burst of motion keeps its
// latest position only). When a grab was held, returns once the X server has let the pointer go;
// call it once the window that is to take the pointer next is mapped, and what comes from then on
// reaches that window. Any thread.
std::vector<HotkeyPointerEvent> take_hotkey_pointer();

// Reasons for a refused registration, for the parentheses of the caller's "occupied" message.
inline constexpr char kHotkeyHeldByOtherClientText[] = "已被其他程序占用";
inline constexpr char kHotkeyDuplicateText[] = "与本程序的另一快捷键重复";
inline constexpr char kHotkeyKeyMissingText[] = "当前键盘上没有这个键";
inline constexpr char kHotkeyNoDisplayText[] = "无法连接到 X 显示服务器";

class GlobalHotkeys {
public:
    // Opens a connection to the X display (empty: $DISPLAY). Its events are read on a thread of its
    // own ("corvane-hotkeys"), so that a key that takes the pointer lets it go on at once even while
    // the main thread is busy; handlers run on the default GLib main context (the GTK main thread).
    static Result<std::unique_ptr<GlobalHotkeys>> create(const std::string& display_name = {});
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Grabs the accelerator with every combination of CapsLock, NumLock and ScrollLock. Refused
    // with kHotkeyDuplicateText when this object already holds it, kHotkeyHeldByOtherClientText
    // when another X client holds any of the combinations (nothing stays grabbed then), and
    // kHotkeyKeyMissingText when no key of the keyboard produces the keysym. The handler gets one
    // Pressed and one Released per physical press (key repeat is folded away). Any thread.
    Result<HotkeyId> register_hotkey(const Accelerator& accelerator, HotkeyHandler handler,
                                     HotkeyPointer pointer = HotkeyPointer::Untouched);

    // Releases one registration (and the pointer, when a press of it holds it); unknown ids are
    // ignored. Any thread; a handler may call it.
    void unregister(HotkeyId id);
    void unregister_all();

    struct State;

private:
    explicit GlobalHotkeys(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace corvane::shell
