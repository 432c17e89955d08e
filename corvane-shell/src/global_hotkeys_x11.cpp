#include "corvane/shell/global_hotkeys.h"

#include <glib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace corvane::shell {
namespace {

// Keysyms of X11's keysymdef.h that the grammar names.
constexpr std::uint32_t kF1 = 0xffbe, kKeypad0 = 0xffb0;
constexpr std::uint32_t kNumLock = 0xff7f, kScrollLock = 0xff14;
constexpr std::uint32_t kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr std::uint32_t kSuperL = 0xffeb, kSuperR = 0xffec;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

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

std::optional<std::uint32_t> numbered_key(const std::string& word, std::string_view prefix,
                                          std::uint32_t first, int low, int high) {
    if (!word.starts_with(prefix) || word.size() == prefix.size() || word.size() > prefix.size() + 2)
        return std::nullopt;
    int n = 0;
    for (char c : word.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high || (word[prefix.size()] == '0' && word.size() > prefix.size() + 1))
        return std::nullopt;
    return first + static_cast<std::uint32_t>(n - low);
}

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
        if (c > 0x20 && c < 0x7f) return static_cast<std::uint32_t>(c);  // letters come lower-cased
        return std::nullopt;
    }
    if (const auto found = named.find(word); found != named.end()) return found->second;
    if (word.size() == 4 && word.starts_with("key") && word[3] >= 'a' && word[3] <= 'z')
        return static_cast<std::uint32_t>(word[3]);
    if (word.size() == 6 && word.starts_with("digit") && word[5] >= '0' && word[5] <= '9')
        return static_cast<std::uint32_t>(word[5]);
    if (auto f = numbered_key(word, "f", kF1, 1, 24)) return f;
    if (auto n = numbered_key(word, "numpad", kKeypad0, 0, 9)) return n;
    if (auto n = numbered_key(word, "num", kKeypad0, 0, 9)) return n;
    return std::nullopt;
}

}  // namespace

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
    if (!have_key) return fail("缺少按键");
    return accelerator;
}

struct GlobalHotkeys::State {
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
    struct Registration {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t mask = 0;
        std::shared_ptr<HotkeyHandler> handler;
    };

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    GSource* source = nullptr;

    std::mutex mutex;  // guards everything below
    bool keymap_stale = true;
    xcb_keycode_t min_keycode = 0;
    std::uint8_t keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    std::uint16_t alt_mask = XCB_MOD_MASK_1, super_mask = XCB_MOD_MASK_4;
    std::uint16_t num_lock_mask = XCB_MOD_MASK_2, scroll_lock_mask = 0;
    std::map<HotkeyId, Registration> registrations;
    std::map<xcb_keycode_t, HotkeyId> held;  // key down, so its release goes to the same binding
    HotkeyId next_id = 1;
    std::deque<Event> queue;

    ~State() {
        if (connection) xcb_disconnect(connection);
    }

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
    std::uint16_t x_mask(std::uint8_t modifiers) const {
        std::uint16_t mask = 0;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Shift)) mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Ctrl)) mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Alt)) mask |= alt_mask;
        if (modifiers & static_cast<std::uint8_t>(HotkeyModifier::Super)) mask |= super_mask;
        return mask;
    }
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

    void ungrab(const Registration& registration) {
        for (xcb_keycode_t code : registration.keycodes)
            for (std::uint16_t variant : lock_variants())
                xcb_ungrab_key(connection, code, root, static_cast<std::uint16_t>(registration.mask | variant));
        xcb_flush(connection);
    }

    void read_events(bool from_socket) {
        for (;;) {
            xcb_generic_event_t* event =
                from_socket ? xcb_poll_for_event(connection) : xcb_poll_for_queued_event(connection);
            if (!event) return;
            std::lock_guard lock(mutex);
            queue.emplace_back(event, &std::free);
        }
    }

    void dispatch_events();
    void deliver(xcb_keycode_t code, std::uint16_t state, KeyState key_state);
};

void GlobalHotkeys::State::load_keymap_locked() {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    min_keycode = setup->min_keycode;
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
    for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
        const auto bit = static_cast<std::uint16_t>(1u << mod);
        for (int k = 0; k < per; ++k) {
            const xcb_keycode_t code = codes[mod * per + k];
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
    scroll_lock_mask = scroll;
    keymap_stale = false;
}

void GlobalHotkeys::State::deliver(xcb_keycode_t code, std::uint16_t state, KeyState key_state) {
    std::shared_ptr<HotkeyHandler> handler;
    {
        std::lock_guard lock(mutex);
        HotkeyId id = 0;
        if (key_state == KeyState::Released) {
            const auto found = held.find(code);
            if (found == held.end()) return;
            id = found->second;
            held.erase(found);
        } else {
            const std::uint16_t wanted = state & static_cast<std::uint16_t>(0xff & ~lock_masks());
            for (const auto& [candidate, registration] : registrations)
                if (registration.mask == wanted &&
                    std::ranges::find(registration.keycodes, code) != registration.keycodes.end())
                    id = candidate;
            if (id == 0) return;
            held[code] = id;
        }
        const auto found = registrations.find(id);
        if (found == registrations.end()) return;
        handler = found->second.handler;
    }
    (*handler)(key_state);
}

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
                ++i;
                continue;
            }
        }
        deliver(key->detail, key->state, type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released);
    }
}

namespace {

struct HotkeySource {
    GSource base;
    std::shared_ptr<GlobalHotkeys::State>* state;
    GPollFD poll;
};

gboolean source_prepare(GSource* source, gint* timeout) {
    auto* self = reinterpret_cast<HotkeySource*>(source);
    *timeout = -1;
    (*self->state)->read_events(false);
    std::lock_guard lock((*self->state)->mutex);
    return !(*self->state)->queue.empty();
}

gboolean source_check(GSource* source) {
    auto* self = reinterpret_cast<HotkeySource*>(source);
    auto& state = **self->state;
    if (self->poll.revents & (G_IO_HUP | G_IO_ERR)) {
        g_source_remove_poll(source, &self->poll);  // the display is gone; stop polling it
        return FALSE;
    }
    state.read_events(self->poll.revents & G_IO_IN);
    std::lock_guard lock(state.mutex);
    return !state.queue.empty();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    (*reinterpret_cast<HotkeySource*>(source)->state)->dispatch_events();
    return G_SOURCE_CONTINUE;
}

void source_finalize(GSource* source) { delete reinterpret_cast<HotkeySource*>(source)->state; }

GSourceFuncs g_hotkey_source_funcs = {source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr};

}  // namespace

Result<std::unique_ptr<GlobalHotkeys>> GlobalHotkeys::create(const std::string& display_name) {
    auto state = std::make_shared<State>();
    state->connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
    if (xcb_connection_has_error(state->connection)) return fail(kHotkeyNoDisplayText);
    state->root = xcb_setup_roots_iterator(xcb_get_setup(state->connection)).data->root;
    {
        std::lock_guard lock(state->mutex);
        state->load_keymap_locked();
    }
    GSource* source = g_source_new(&g_hotkey_source_funcs, sizeof(HotkeySource));
    auto* hotkey_source = reinterpret_cast<HotkeySource*>(source);
    hotkey_source->state = new std::shared_ptr<State>(state);
    hotkey_source->poll = {xcb_get_file_descriptor(state->connection), G_IO_IN | G_IO_HUP | G_IO_ERR, 0};
    g_source_add_poll(source, &hotkey_source->poll);
    g_source_set_name(source, "corvane global hotkeys");
    g_source_attach(source, nullptr);
    state->source = source;
    return std::unique_ptr<GlobalHotkeys>(new GlobalHotkeys(std::move(state)));
}

GlobalHotkeys::GlobalHotkeys(std::shared_ptr<State> state) : m_state(std::move(state)) {}

GlobalHotkeys::~GlobalHotkeys() {
    unregister_all();
    g_source_destroy(m_state->source);
    g_source_unref(m_state->source);
}

Result<HotkeyId> GlobalHotkeys::register_hotkey(const Accelerator& accelerator, HotkeyHandler handler) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.keymap_stale) s.load_keymap_locked();
    State::Registration registration{s.keycodes_for(accelerator.keysym), s.x_mask(accelerator.modifiers),
                                     std::make_shared<HotkeyHandler>(std::move(handler))};
    if (registration.keycodes.empty()) return fail(kHotkeyKeyMissingText);
    for (const auto& [id, other] : s.registrations)
        if (other.mask == registration.mask &&
            std::ranges::find_first_of(other.keycodes, registration.keycodes) != other.keycodes.end())
            return fail(kHotkeyDuplicateText);

    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : registration.keycodes)
        for (std::uint16_t variant : s.lock_variants())
            cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root,
                                                   static_cast<std::uint16_t>(registration.mask | variant), code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(s.connection, cookie)) {
            refused = true;  // BadAccess: another client grabbed this combination first
            std::free(error);
        }
    if (refused) {
        // Ungrabbing only ever drops our own grabs, so this cannot disturb the other client.
        s.ungrab(registration);
        return fail(kHotkeyHeldByOtherClientText);
    }
    const HotkeyId id = s.next_id++;
    s.registrations.emplace(id, std::move(registration));
    // The request checks may have read key events into the connection's queue without the
    // socket becoming readable again; wake the main context so it looks.
    g_main_context_wakeup(g_source_get_context(s.source));
    return id;
}

void GlobalHotkeys::unregister(HotkeyId id) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    const auto found = s.registrations.find(id);
    if (found == s.registrations.end()) return;
    s.ungrab(found->second);
    std::erase_if(s.held, [id](const auto& entry) { return entry.second == id; });
    s.registrations.erase(found);
}

void GlobalHotkeys::unregister_all() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    for (const auto& [id, registration] : s.registrations) s.ungrab(registration);
    s.registrations.clear();
    s.held.clear();
}

}  // namespace corvane::shell
