/*
 * Turns accelerator text into keysyms and modifiers, grabs them as passive X key grabs on the root
 * window, and calls handlers on GLib's default main context. A reader thread waits on a private
 * xcb connection, handles pointer grabs at once and queues key events; a GSource then runs
 * dispatch_events, which drops key repeats and passes the rest to deliver. Both threads share one
 * State under its mutex, which is released before a handler runs. For a HotkeyPointer::Taken
 * binding the pointer stays grabbed and its events are recorded until take_hotkey_pointer claims
 * them, the handler returns without a claim, or the deadline passes.
 */
#include "corvane/shell/global_hotkeys.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/platform/threads.h"

namespace corvane::shell {
namespace {

// Keysyms of X11's keysymdef.h that the grammar names.
constexpr std::uint32_t kF1 = 0xffbe, kKeypad0 = 0xffb0;
// load_keymap_locked looks for these keysyms to learn which of Mod1 to Mod5 carries each modifier
// or lock. Alt and Meta count as one modifier there.
constexpr std::uint32_t kNumLock = 0xff7f, kScrollLock = 0xff14;
constexpr std::uint32_t kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr std::uint32_t kSuperL = 0xffeb, kSuperR = 0xffec;

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass unchanged, and the
// result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text, so it must not outlive it. A text of blanks alone
// gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Expects a word already in lower case. No match is not an error: parse_accelerator then tries the
// word as a key name.
std::optional<std::uint8_t> modifier_of(const std::string& word) {
    static const std::map<std::string, HotkeyModifier, std::less<>> table = {
        {"alt", HotkeyModifier::Alt},           {"option", HotkeyModifier::Alt},
        {"ctrl", HotkeyModifier::Ctrl},         {"control", HotkeyModifier::Ctrl},
        {"cmdorctrl", HotkeyModifier::Ctrl},    {"cmdorcontrol", HotkeyModifier::Ctrl},
        {"commandorctrl", HotkeyModifier::Ctrl}, {"commandorcontrol", HotkeyModifier::Ctrl},
        {"shift", HotkeyModifier::Shift},       {"super", HotkeyModifier::Super},
        {"meta", HotkeyModifier::Super},        {"cmd", HotkeyModifier::Super},
        {"command", HotkeyModifier::Super},
    };
    const auto found = table.find(word);
    if (found == table.end()) return std::nullopt;
    return static_cast<std::uint8_t>(found->second);
}

// Maps a prefix with one or two digits onto a consecutive run of keysyms. "f12" with first 0xffbe
// and low 1 gives 0xffbe + 11 = 0xffc9. The length check comes first, so n stays below 100 and the
// index of the first digit exists.
std::optional<std::uint32_t> numbered_key(const std::string& word, std::string_view prefix,
                                          std::uint32_t first, int low, int high) {
    if (!word.starts_with(prefix) || word.size() == prefix.size() || word.size() > prefix.size() + 2)
        return std::nullopt;
    int n = 0;
    for (char c : word.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // A leading zero is refused unless the number is the single digit 0: "numpad0" passes, "f01"
    // does not.
    if (n < low || n > high || (word[prefix.size()] == '0' && word.size() > prefix.size() + 1))
        return std::nullopt;
    return first + static_cast<std::uint32_t>(n - low);
}

// Tries the spellings from most to least specific: one printable character, a fixed name, "KeyA"
// or "Digit1", then the numbered keys. Letters end up as the lower-case keysym, so "A", "a" and
// "KeyA" all give 0x61.
std::optional<std::uint32_t> keysym_of(std::string_view part) {
    static const std::map<std::string, std::uint32_t, std::less<>> named = {
        {"space", 0x20},        {"enter", 0xff0d},      {"tab", 0xff09},        {"escape", 0xff1b},
        {"esc", 0xff1b},        {"backspace", 0xff08},  {"delete", 0xffff},     {"insert", 0xff63},
        {"home", 0xff50},       {"end", 0xff57},        {"pageup", 0xff55},     {"pagedown", 0xff56},
        {"arrowup", 0xff52},    {"arrowdown", 0xff54},  {"arrowleft", 0xff51},  {"arrowright", 0xff53},
        {"up", 0xff52},         {"down", 0xff54},       {"left", 0xff51},       {"right", 0xff53},
        {"printscreen", 0xff61}, {"pause", 0xff13},     {"scrolllock", 0xff14}, {"contextmenu", 0xff67},
        {"minus", '-'},         {"equal", '='},         {"bracketleft", '['},   {"bracketright", ']'},
        {"backslash", '\\'},    {"semicolon", ';'},     {"quote", '\''},        {"backquote", '`'},
        {"comma", ','},         {"period", '.'},        {"slash", '/'},
        {"numpadadd", 0xffab},  {"numpadsubtract", 0xffad}, {"numpadmultiply", 0xffaa},
        {"numpaddivide", 0xffaf}, {"numpaddecimal", 0xffae}, {"numpadenter", 0xff8d},
        {"numpadequal", 0xffbd}, {"numpadcomma", 0xffac},
        {"mediaplaypause", 0x1008ff14}, {"mediastop", 0x1008ff15}, {"mediatracknext", 0x1008ff17},
        {"mediatrackprevious", 0x1008ff16}, {"audiovolumeup", 0x1008ff13},
        {"audiovolumedown", 0x1008ff11}, {"audiovolumemute", 0x1008ff12},
    };
    const std::string word = lower_ascii(part);
    if (word.size() == 1) {
        const char c = word[0];
        // Printable ASCII characters have keysyms equal to their codes. A lone '+' never arrives
        // from parse_accelerator, which splits at it; "numpadadd" names the keypad's plus.
        if (c > 0x20 && c < 0x7f) return static_cast<std::uint32_t>(c);  // letters come lower-cased
        return std::nullopt;
    }
    if (const auto found = named.find(word); found != named.end()) return found->second;
    if (word.size() == 4 && word.starts_with("key") && word[3] >= 'a' && word[3] <= 'z')
        return static_cast<std::uint32_t>(word[3]);
    if (word.size() == 6 && word.starts_with("digit") && word[5] >= '0' && word[5] <= '9')
        return static_cast<std::uint32_t>(word[5]);
    // A lone "f" was already returned above as the letter, so this sees it only with something
    // after it.
    if (auto f = numbered_key(word, "f", kF1, 1, 24)) return f;
    if (auto n = numbered_key(word, "numpad", kKeypad0, 0, 9)) return n;
    if (auto n = numbered_key(word, "num", kKeypad0, 0, 9)) return n;
    return std::nullopt;
}

}  // namespace

// Splits at '+' and requires exactly one key, in last place. " Ctrl + Shift+a" gives the Ctrl and
// Shift bits and keysym 0x61; "a+Ctrl" fails because a part follows the key, and "Ctrl+" fails on
// its empty part. Repeating a modifier changes nothing, and a key with no modifier is accepted.
Result<Accelerator> parse_accelerator(std::string_view text) {
    if (trim_blanks(text).empty()) return fail("快捷键为空");
    Accelerator accelerator;
    bool have_key = false;
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part =
            trim_blanks(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (part.empty()) return fail("快捷键中有空的部分");
        if (have_key) return fail("按键后面不能再有其他部分");
        if (const auto modifier = modifier_of(lower_ascii(part))) {
            accelerator.modifiers |= *modifier;
        } else if (const auto keysym = keysym_of(part)) {
            accelerator.keysym = *keysym;
            have_key = true;
        } else {
            return fail("未知的按键名: " + std::string(part));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached with modifiers alone, such as "Ctrl+Shift".
    if (!have_key) return fail("缺少按键");
    return accelerator;
}

// Shared by GlobalHotkeys and the GSource, each through its own shared_ptr, so a handler may
// destroy the GlobalHotkeys while dispatch_events is still running on this object. The reader
// thread has a bare pointer and must be joined before the last reference goes.
struct GlobalHotkeys::State {
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
    struct Registration {
        // One keysym may sit on several keys, and the binding is grabbed on each of them.
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t mask = 0;
        // Shared so that deliver can keep the handler alive through the call even when the handler
        // unregisters its own binding.
        std::shared_ptr<HotkeyHandler> handler;
        HotkeyPointer pointer = HotkeyPointer::Untouched;
    };

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    GSource* source = nullptr;
    int wake_fd = -1;  // an eventfd that sends the reader back to the connection, or to its end
    std::thread reader;

    std::mutex mutex;  // guards everything below; the reader holds it while it handles events
    bool stopping = false;
    // Stays true when a load fails part way, so the next register_hotkey tries again.
    bool keymap_stale = true;
    xcb_keycode_t min_keycode = 0;
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    // These defaults stand when the server's modifier map shows no such key. Scroll Lock has none:
    // 0 means that no modifier bit carries it.
    std::uint16_t alt_mask = XCB_MOD_MASK_1, super_mask = XCB_MOD_MASK_4;
    std::uint16_t num_lock_mask = XCB_MOD_MASK_2, scroll_lock_mask = 0;
    std::map<HotkeyId, Registration> registrations;
    std::map<xcb_keycode_t, HotkeyId> held;  // key down, so its release goes to the same binding
    // Ids start at 1, which leaves 0 free as the "no match" answer of matching_locked.
    HotkeyId next_id = 1;
    std::deque<Event> queue;  // key events for the main context, in order
    // Time of the last release of each key, kept by the reader so that it can recognise a repeat
    // without waiting for the main context.
    std::map<xcb_keycode_t, xcb_timestamp_t> released_at;
    // The pointer grab of a HotkeyPointer::Taken press, until it is claimed, let go or runs out.
    bool pointer_taken = false;
    // Tells one press's grab from another's: deliver lets go only of the grab that its own press
    // made.
    xcb_timestamp_t pointer_press_time = 0;
    std::chrono::steady_clock::time_point pointer_deadline;
    std::vector<HotkeyPointerEvent> pointer_events;

    ~State() {
        if (connection) xcb_disconnect(connection);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // The table is a row of keysyms_per_keycode entries for each keycode, starting at min_keycode.
    // With a minimum of 8 and 7 entries a row, index 212 belongs to keycode 8 + 212 / 7 = 38. Rows
    // are scanned in order, so comparing with the last code is enough to list a key once. The
    // result is empty before a keymap has loaded.
    std::vector<xcb_keycode_t> keycodes_for(xcb_keysym_t keysym) const {
        std::vector<xcb_keycode_t> out;
        if (keysyms_per_keycode == 0) return out;
        for (std::size_t i = 0; i < keysyms.size(); ++i)
            if (keysyms[i] == keysym) {
                const auto code = static_cast<xcb_keycode_t>(min_keycode + i / keysyms_per_keycode);
                if (out.empty() || out.back() != code) out.push_back(code);
            }
        return out;
    }

    void load_keymap_locked();
    // With the default masks, Ctrl+Alt becomes 0x04 | 0x08 = 0x0c. Lock bits are left out here;
    // lock_variants adds them when grabbing.
    std::uint16_t x_mask(std::uint8_t modifiers) const {
        std::uint16_t mask = 0;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Shift)) mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Ctrl)) mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Alt)) mask |= alt_mask;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Super)) mask |= super_mask;
        return mask;
    }
    // The way back from an X state to HotkeyModifier bits, for recorded pointer events. Button
    // bits have no counterpart and drop out.
    std::uint8_t modifiers_of(std::uint16_t mask) const {
        std::uint8_t out = 0;
        if (mask & XCB_MOD_MASK_SHIFT) out |= static_cast<std::uint8_t>(HotkeyModifier::Shift);
        if (mask & XCB_MOD_MASK_CONTROL) out |= static_cast<std::uint8_t>(HotkeyModifier::Ctrl);
        if (mask & alt_mask) out |= static_cast<std::uint8_t>(HotkeyModifier::Alt);
        if (mask & super_mask) out |= static_cast<std::uint8_t>(HotkeyModifier::Super);
        return out;
    }
    // A passive grab matches the modifier state exactly, so without these variants a hotkey would
    // go dead while Caps Lock or Num Lock is on. The set removes duplicates: with Num Lock on Mod2
    // and no Scroll Lock bit, the eight combinations shrink to 0, 0x02, 0x10 and 0x12.
    std::vector<std::uint16_t> lock_variants() const {
        std::set<std::uint16_t> variants;
        const std::uint16_t locks[] = {XCB_MOD_MASK_LOCK, num_lock_mask, scroll_lock_mask};
        for (unsigned bits = 0; bits < 8; ++bits) {
            std::uint16_t mask = 0;
            for (unsigned i = 0; i < 3; ++i)
                if (bits & (1u << i)) mask |= locks[i];
            variants.insert(mask);
        }
        return {variants.begin(), variants.end()};
    }
    std::uint16_t lock_masks() const { return XCB_MOD_MASK_LOCK | num_lock_mask | scroll_lock_mask; }

    // The registration a key press with these modifiers belongs to, or 0.
    HotkeyId matching_locked(xcb_keycode_t code, std::uint16_t state) const {
        // Keeps the eight modifier bits without the locks, so button and keyboard group bits do
        // not count. Ctrl+Alt with Num Lock on arrives as 0x1c and is compared as 0x0c under the
        // default masks.
        const std::uint16_t wanted = state & static_cast<std::uint16_t>(0xff & ~lock_masks());
        for (const auto& [id, registration] : registrations)
            if (registration.mask == wanted && std::ranges::find(registration.keycodes, code) != registration.keycodes.end())
                return id;
        return 0;
    }

    // The caller holds the mutex. The flush is needed because xcb buffers requests, and nothing
    // here waits for a reply that would send them.
    void ungrab(const Registration& registration) {
        for (xcb_keycode_t code : registration.keycodes)
            for (std::uint16_t variant : lock_variants())
                xcb_ungrab_key(connection, code, root, static_cast<std::uint16_t>(registration.mask | variant));
        xcb_flush(connection);
    }

    // The eventfd adds up what is written, so several wakes before the reader runs merge into one,
    // and a wake sent before the reader reaches poll is not lost.
    void wake_reader() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    void read_loop();
    bool read_events_locked(bool from_socket);
    bool take_event_locked(Event event);
    void on_key_press_locked(const xcb_key_press_event_t& key);
    void record_pointer_locked(const xcb_generic_event_t& event);
    void let_go_of_pointer_locked();
    std::vector<HotkeyPointerEvent> take_pointer();

    void dispatch_events();
    void deliver(const xcb_key_press_event_t& key, KeyState key_state);
};

namespace {

constexpr std::uint16_t kPointerEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
// A burst of motion is kept whole up to this, as the input hold keeps its own; beyond it only the
// latest motion counts, and nothing at all beyond twice as much.
constexpr std::size_t kMostPointerEvents = 4096;

// The hotkey connections of the process, for take_hotkey_pointer().
struct LiveHotkeys {
    // Taken before a State's mutex where both are held, as in take_hotkey_pointer. Code that holds
    // a State's mutex must not wait for this one.
    std::mutex mutex;
    std::vector<GlobalHotkeys::State*> states;
};

LiveHotkeys& live_hotkeys() {
    static auto* live = new LiveHotkeys;  // outlives a GlobalHotkeys destroyed with the statics
    return *live;
}

}  // namespace

// Copies the server's key table, then works out which modifier bits mean Alt, Super and the locks.
// The caller holds the mutex, and the two replies are waited for under it. An early return on a
// missing reply leaves keymap_stale as it was.
void GlobalHotkeys::State::load_keymap_locked() {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    min_keycode = setup->min_keycode;
    // A range of 8 to 255 gives 248, which fits the eight bits the request has for it.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, min_keycode, count), nullptr);
    if (!mapping) return;
    keysyms_per_keycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);

    auto* modifiers = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!modifiers) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers);
    const int per = modifiers->keycodes_per_modifier;
    std::uint16_t alt = 0, super = 0, num = 0, scroll = 0;
    // Rows 0 to 2 are Shift, Lock and Control, whose meaning is fixed; what Mod1 to Mod5 mean
    // depends on the keys assigned to them.
    for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
        const auto bit = static_cast<std::uint16_t>(1u << mod);
        for (int k = 0; k < per; ++k) {
            const xcb_keycode_t code = codes[mod * per + k];
            // Unused slots of the modifier map hold keycode 0. Without this check the subtraction
            // below would give an index far outside the table.
            if (code < min_keycode || keysyms_per_keycode == 0) continue;
            for (int col = 0; col < keysyms_per_keycode; ++col) {
                const std::size_t at = static_cast<std::size_t>(code - min_keycode) * keysyms_per_keycode + col;
                if (at >= keysyms.size()) break;
                const xcb_keysym_t sym = keysyms[at];
                if (sym == kAltL || sym == kAltR || sym == kMetaL || sym == kMetaR) alt |= bit;
                if (sym == kSuperL || sym == kSuperR) super |= bit;
                if (sym == kNumLock) num |= bit;
                if (sym == kScrollLock) scroll |= bit;
            }
        }
    }
    std::free(modifiers);
    if (alt) alt_mask = alt;
    if (super) super_mask = super;
    if (num) num_lock_mask = num;
    // Assigned even when 0, unlike the three above, so a Scroll Lock bit that has gone from the
    // map stops counting as a lock.
    scroll_lock_mask = scroll;
    keymap_stale = false;
}

// The reader: only here (and in take_pointer, under the same lock) are the connection's events
// read, so they are handled in the order the server sent them.
void GlobalHotkeys::State::read_loop() {
    const int x_fd = xcb_get_file_descriptor(connection);
    for (;;) {
        // Waits without limit unless a pointer grab is pending; stopping and newly queued events
        // arrive through wake_fd.
        int timeout_ms = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (pointer_taken) {
                // Rounded up so that poll does not return just before the deadline and spin with a
                // zero timeout: 0.4 ms left becomes 1 ms. A deadline already past becomes 0, since
                // a negative timeout would wait for ever.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(pointer_deadline -
                                                                              std::chrono::steady_clock::now());
                timeout_ms = int(std::max<std::int64_t>(0, left.count()));
            }
        }
        // The mutex is free during the wait, so the main thread can register and unregister
        // meanwhile.
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd, &count, sizeof count);
        }
        bool for_main = false, broken = false;
        {
            std::lock_guard lock(mutex);
            // Checked again because the destructor may have set it during the wait.
            if (stopping) return;
            // Runs after every wake, even when the socket had nothing: a reply awaited on another
            // thread may have moved events into xcb's own queue, where poll cannot see them.
            for_main = read_events_locked(true);
            if (pointer_taken && std::chrono::steady_clock::now() >= pointer_deadline) let_go_of_pointer_locked();
            broken = xcb_connection_has_error(connection) != 0;
        }
        // The null context is the default one, to which create attaches the source. The wake makes
        // it run source_prepare again, which finds the queue filled.
        if (for_main) g_main_context_wakeup(nullptr);
        if (broken) return;  // the display is gone; nothing more comes
    }
}

// True when key events were queued for the main context.
bool GlobalHotkeys::State::read_events_locked(bool from_socket) {
    // Loops until xcb has nothing more, so events that arrive while on_key_press_locked waits for
    // its grab reply are taken in the same pass. With from_socket false, only what xcb has already
    // read is handled.
    bool for_main = false;
    while (xcb_generic_event_t* event =
               from_socket ? xcb_poll_for_event(connection) : xcb_poll_for_queued_event(connection))
        for_main |= take_event_locked(Event(event, &std::free));
    return for_main;
}

bool GlobalHotkeys::State::take_event_locked(Event event) {
    // The top bit marks events sent by another client with SendEvent; masking it leaves the type.
    // Errors have type 0 and are dropped by the default case.
    switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: on_key_press_locked(*reinterpret_cast<const xcb_key_press_event_t*>(event.get())); break;
        case XCB_KEY_RELEASE: {
            const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            // Recorded before the next event is looked at, so the press of a repeat pair finds the
            // time of its own release.
            released_at[key->detail] = key->time;
            break;
        }
        // Goes to the queue with the key events, and dispatch_events marks the keymap stale in its
        // turn.
        case XCB_MAPPING_NOTIFY: break;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: record_pointer_locked(*event); return false;
        default: return false;
    }
    queue.push_back(std::move(event));
    return true;
}

// Runs on whichever thread reads the event, ahead of the handler, so the pointer is held before
// the main context gets to the key. The grab request must precede xcb_allow_events: in the other
// order the waiting pointer events would go to the window below.
void GlobalHotkeys::State::on_key_press_locked(const xcb_key_press_event_t& key) {
    // Key repeat sends a release and a press with one time stamp; the press activates the key's
    // grab again, but the key never went up and takes nothing anew.
    const auto released = released_at.find(key.detail);
    const bool repeat = released != released_at.end() && released->second == key.time;
    std::optional<xcb_grab_pointer_cookie_t> grab;
    if (!repeat && !pointer_taken) {
        // An unmatched press looks up id 0, which is never registered, and so finds nothing.
        const auto found = registrations.find(matching_locked(key.detail, key.state));
        if (found != registrations.end() && found->second.pointer == HotkeyPointer::Taken)
            grab = xcb_grab_pointer(connection, 0, root, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                    XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    }
    // The grab of a key that takes the pointer froze the pointer in the server as the key went
    // down: what the pointer did since waits there and goes on now, to the grab just made or to
    // wherever it was going. Every press, since a press that is not one of ours changes nothing.
    xcb_allow_events(connection, XCB_ALLOW_ASYNC_POINTER, key.time);
    xcb_flush(connection);
    if (!grab) return;
    // Waited for only after both requests are flushed, so the pointer is not kept frozen for the
    // round trip. The reply is null when the connection has failed.
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(connection, *grab, nullptr);
    // Refused where another client holds the pointer (our own input hold, an open menu).
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
        pointer_taken = true;
        pointer_press_time = key.time;
        pointer_deadline = std::chrono::steady_clock::now() + kHotkeyPointerBound;
        pointer_events.clear();
    }
    std::free(reply);
}

void GlobalHotkeys::State::record_pointer_locked(const xcb_generic_event_t& event) {
    if (!pointer_taken) return;
    using Kind = HotkeyPointerEvent::Kind;
    // Button releases are read through the press type below, as xcb gives both the same layout.
    HotkeyPointerEvent in;
    if ((event.response_type & 0x7f) == XCB_MOTION_NOTIFY) {
        const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
        in = {Kind::Motion, motion.root_x, motion.root_y, 0, modifiers_of(motion.state), motion.time};
    } else {
        const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
        const Kind kind = (event.response_type & 0x7f) == XCB_BUTTON_PRESS ? Kind::Press : Kind::Release;
        in = {kind, button.root_x, button.root_y, button.detail, modifiers_of(button.state), button.time};
    }
    auto& list = pointer_events;
    if (in.kind == Kind::Motion && list.size() >= kMostPointerEvents) {
        // Overwrites the last entry only when that is motion too; replacing a button event would
        // lose a press or a release. From 4096 entries on the list grows by button events alone,
        // up to 8192.
        if (list.back().kind == Kind::Motion) list.back() = in;
        return;
    }
    if (list.size() < 2 * kMostPointerEvents) list.push_back(in);
}

// Does nothing without a pending grab, so callers need not check first. The recorded events are
// thrown away.
void GlobalHotkeys::State::let_go_of_pointer_locked() {
    if (!pointer_taken) return;
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    pointer_taken = false;
    pointer_events.clear();
}

// Ends the grab and returns what it recorded. The reader is kept out by the mutex for the whole
// exchange, so no event can slip between the ungrab and the final read.
std::vector<HotkeyPointerEvent> GlobalHotkeys::State::take_pointer() {
    std::vector<HotkeyPointerEvent> taken;
    bool for_main = false;
    {
        std::lock_guard lock(mutex);
        if (!pointer_taken) return {};
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        // Once the server has answered, it has let the pointer go and everything it sent before
        // has been read; what waits unread comes along.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // Reads only what xcb already holds. Key events found on the way are queued as usual,
        // hence the wake below.
        for_main = read_events_locked(false);
        taken = std::exchange(pointer_events, {});
        // Cleared after the read, not before: record_pointer_locked ignores events once this is
        // false, and the last ones would be lost.
        pointer_taken = false;
    }
    if (for_main) g_main_context_wakeup(nullptr);
    return taken;
}

// A connection whose grab recorded nothing is released as well, and the search goes on to the
// next. An empty result therefore means either no grab or no recorded events.
std::vector<HotkeyPointerEvent> take_hotkey_pointer() {
    auto& live = live_hotkeys();
    std::lock_guard lock(live.mutex);
    for (GlobalHotkeys::State* state : live.states)
        if (auto taken = state->take_pointer(); !taken.empty()) return taken;
    return {};
}

// Finds the binding under the mutex but calls the handler without it, because the handler may
// register, unregister or claim the pointer, and each of those locks the same mutex.
void GlobalHotkeys::State::deliver(const xcb_key_press_event_t& key, KeyState key_state) {
    std::shared_ptr<HotkeyHandler> handler;
    bool takes_pointer = false;
    {
        std::lock_guard lock(mutex);
        HotkeyId id = 0;
        if (key_state == KeyState::Released) {
            // A release is matched by keycode alone. For Ctrl+A, letting go of Ctrl first changes
            // the modifier state, yet the release of A still reaches the same binding.
            const auto found = held.find(key.detail);
            if (found == held.end()) return;
            id = found->second;
            held.erase(found);
        } else {
            // Matched afresh at delivery, so a press queued before its binding was unregistered
            // reaches no handler.
            id = matching_locked(key.detail, key.state);
            if (id == 0) return;
            held[key.detail] = id;
        }
        const auto found = registrations.find(id);
        if (found == registrations.end()) return;
        handler = found->second.handler;
        takes_pointer = key_state == KeyState::Pressed && found->second.pointer == HotkeyPointer::Taken;
    }
    (*handler)(key_state);
    if (!takes_pointer) return;
    // Nothing the handler started has claimed the pointer: nothing will.
    std::lock_guard lock(mutex);
    // The time check spares a grab made by a later press while the handler was running.
    if (pointer_taken && pointer_press_time == key.time) let_go_of_pointer_locked();
}

// Takes the whole queue in one swap, so the reader can go on adding while handlers run. Events
// that arrive meanwhile wait for the source's next dispatch.
void GlobalHotkeys::State::dispatch_events() {
    std::deque<Event> events;
    {
        std::lock_guard lock(mutex);
        events.swap(queue);
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::uint8_t type = events[i]->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            std::lock_guard lock(mutex);
            keymap_stale = true;
            continue;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(events[i].get());
        if (type == XCB_KEY_RELEASE && i + 1 < events.size() &&
            (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
            // Key repeat sends a release and a press with one time stamp: the key never went up.
            const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(events[i + 1].get());
            if (next->detail == key->detail && next->time == key->time) {
                // Skips the press along with the release, so the handler sees neither and the key
                // stays in held. A release and a press of keycode 38, both stamped 5000, vanish
                // here; a press stamped 5040 would be a new one.
                ++i;
                continue;
            }
        }
        deliver(*key, type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released);
    }
}

namespace {

// Runs dispatch_events on the main context whenever the reader has queued key events.
struct HotkeySource {
    // Must stay the first member: GLib allocates the structure and passes a GSource pointer, which
    // the callbacks cast back.
    GSource base;
    // A pointer to a heap-held shared_ptr, since g_source_new hands out zeroed memory and runs no
    // C++ constructors. source_finalize deletes it.
    std::shared_ptr<GlobalHotkeys::State>* state;
};

bool has_queued_events(GSource* source) {
    auto& state = **reinterpret_cast<HotkeySource*>(source)->state;
    std::lock_guard lock(state.mutex);
    return !state.queue.empty();
}

// A timeout of -1 sets no limit on the main loop's sleep; the reader ends it with
// g_main_context_wakeup.
gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return has_queued_events(source);
}

gboolean source_check(GSource* source) { return has_queued_events(source); }

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    (*reinterpret_cast<HotkeySource*>(source)->state)->dispatch_events();
    return G_SOURCE_CONTINUE;
}

// GLib calls this when the last reference to the source goes. During a dispatch GLib holds one
// itself, so the State outlives the handler that is running.
void source_finalize(GSource* source) { delete reinterpret_cast<HotkeySource*>(source)->state; }

GSourceFuncs g_hotkey_source_funcs = {source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr};

}  // namespace

// Builds things in the order they depend on each other: connection, keymap, eventfd, source,
// reader, and last the entry in the process-wide list. On an early return the State's destructor
// closes what was already opened.
Result<std::unique_ptr<GlobalHotkeys>> GlobalHotkeys::create(const std::string& display_name) {
    auto state = std::make_shared<State>();
    state->connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer. An empty display name leaves the choice to the DISPLAY variable.
    if (xcb_connection_has_error(state->connection)) return fail(kHotkeyNoDisplayText);
    // Takes the root of the first screen; the key grabs and pointer grabs are made on this window.
    state->root = xcb_setup_roots_iterator(xcb_get_setup(state->connection)).data->root;
    {
        std::lock_guard lock(state->mutex);
        state->load_keymap_locked();
    }
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return fail(std::string("线程启动失败: ") + std::strerror(errno));
    GSource* source = g_source_new(&g_hotkey_source_funcs, sizeof(HotkeySource));
    reinterpret_cast<HotkeySource*>(source)->state = new std::shared_ptr<State>(state);
    g_source_set_name(source, "corvane global hotkeys");
    g_source_attach(source, nullptr);
    state->source = source;
    // The bare pointer holds because the destructor joins this thread before it gives up its
    // reference to the State.
    auto reader = platform::start_named_thread("corvane-hotkeys", [raw = state.get()] { raw->read_loop(); });
    if (!reader) {
        // Destroying detaches the source from the context; the unref drops the last reference,
        // which runs source_finalize and frees its share of the State.
        g_source_destroy(source);
        g_source_unref(source);
        return fail(reader.error());
    }
    state->reader = std::move(*reader);
    {
        auto& live = live_hotkeys();
        std::lock_guard lock(live.mutex);
        live.states.push_back(state.get());
    }
    return std::unique_ptr<GlobalHotkeys>(new GlobalHotkeys(std::move(state)));
}

GlobalHotkeys::GlobalHotkeys(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// The order matters. Grabs are dropped while the connection is in use, then the State leaves the
// live list so that take_hotkey_pointer cannot reach it. The reader is told to stop, woken from
// poll and joined, and the source goes last. The two mutexes are taken one after the other, never
// nested.
GlobalHotkeys::~GlobalHotkeys() {
    unregister_all();
    {
        auto& live = live_hotkeys();
        std::lock_guard lock(live.mutex);
        std::erase(live.states, m_state.get());
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake_reader();
    m_state->reader.join();
    g_source_destroy(m_state->source);
    g_source_unref(m_state->source);
}

// Either the binding is held in full, on each keycode with each lock variant, or nothing is kept
// and an error returns. The mutex is held throughout, so the reader cannot handle a press of the
// new key before its registration is in the map.
Result<HotkeyId> GlobalHotkeys::register_hotkey(const Accelerator& accelerator, HotkeyHandler handler,
                                                HotkeyPointer pointer) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.keymap_stale) s.load_keymap_locked();
    State::Registration registration{s.keycodes_for(accelerator.keysym), s.x_mask(accelerator.modifiers),
                                     std::make_shared<HotkeyHandler>(std::move(handler)), pointer};
    if (registration.keycodes.empty()) return fail(kHotkeyKeyMissingText);
    // Checked here because the server would not object: a second grab of the same combination by
    // the same client simply replaces the first.
    for (const auto& [id, other] : s.registrations)
        if (other.mask == registration.mask &&
            std::ranges::find_first_of(other.keycodes, registration.keycodes) != other.keycodes.end())
            return fail(kHotkeyDuplicateText);

    // A key that takes the pointer freezes it in the server as it goes down, until the reader has
    // grabbed it: a press right after the key waits there instead of going to the window below.
    const std::uint8_t pointer_mode = pointer == HotkeyPointer::Taken ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
    // Sends the grabs together and checks them afterwards, so the checks share round trips. One
    // keycode with four lock variants makes four requests.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : registration.keycodes)
        for (std::uint16_t variant : s.lock_variants())
            cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root,
                                                   static_cast<std::uint16_t>(registration.mask | variant), code,
                                                   pointer_mode, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // Goes on after a refusal so that the remaining errors are collected and freed too.
    for (xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(s.connection, cookie)) {
            refused = true;  // BadAccess: another client grabbed this combination first
            std::free(error);
        }
    // The request checks may have read events into the connection's queue without the socket
    // becoming readable again; the reader looks.
    s.wake_reader();
    if (refused) {
        // Ungrabbing only ever drops our own grabs, so this cannot disturb the other client.
        s.ungrab(registration);
        return fail(kHotkeyHeldByOtherClientText);
    }
    // Ids only count upwards, even after unregister_all, so an old id does not come to mean a
    // newer binding.
    const HotkeyId id = s.next_id++;
    s.registrations.emplace(id, std::move(registration));
    return id;
}

// An unknown id or one already removed is ignored. Events still queued for the binding find no
// registration in deliver and are dropped.
void GlobalHotkeys::unregister(HotkeyId id) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    const auto found = s.registrations.find(id);
    if (found == s.registrations.end()) return;
    s.ungrab(found->second);
    if (found->second.pointer == HotkeyPointer::Taken) s.let_go_of_pointer_locked();
    // Forgets the key if it is down at this moment: its later release finds no entry in held and
    // calls no handler.
    std::erase_if(s.held, [id](const auto& entry) { return entry.second == id; });
    s.registrations.erase(found);
}

// Leaves the connection, the reader and the source running, so new hotkeys can be registered
// afterwards.
void GlobalHotkeys::unregister_all() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    for (const auto& [id, registration] : s.registrations) s.ungrab(registration);
    s.let_go_of_pointer_locked();
    s.registrations.clear();
    s.held.clear();
}

}  // namespace corvane::shell
