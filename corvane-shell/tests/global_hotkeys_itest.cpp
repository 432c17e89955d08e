/*
 * Drives GlobalHotkeys against a real X server: xdotool sends the keys, the test turns the GLib
 * main context, and the handlers append what they see to a log. OtherClient is a separate X
 * connection that shows which combinations are taken. The fixture holds the X11InputLock around
 * the hotkeys' whole life, and its tests are skipped outside the test world.
 */
#include "corvane/shell/global_hotkeys.h"

#include "x11_input_lock.h"

#include <glib.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::shell;

namespace corvane::shell {
// GoogleTest finds this by argument-dependent lookup, so it must stay in KeyState's own namespace;
// it makes a failed log comparison readable.
void PrintTo(KeyState state, std::ostream* out) { *out << (state == KeyState::Pressed ? "Pressed" : "Released"); }
}  // namespace corvane::shell

namespace {

// Every combination here holds all four modifiers, so no other test's shortcut is touched.
constexpr char kCombo[] = "Ctrl+Alt+Shift+Super+";
// The same four modifiers in xdotool's spelling; the two strings must change together.
constexpr char kXdoCombo[] = "ctrl+alt+shift+super+";

// Returns once the xdotool process has ended. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Turns the default main context on this thread until done() holds, or gives up after ten seconds
// and returns false.
template <class F>
bool iterate_until(F done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        // Does not block in GLib, so the time limit is still checked when no event ever comes; the
        // short sleep spares the processor.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class GlobalHotkeysTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
        m_input = std::make_unique<X11InputLock>();
        auto created = GlobalHotkeys::create();
        ASSERT_TRUE(created.has_value()) << created.error();
        m_hotkeys = std::move(*created);
    }

    // Registers `key` under the four modifiers, recording its events into `log`.
    corvane::Result<HotkeyId> bind(const std::string& key, std::vector<KeyState>* log) {
        // The handler keeps the bare log pointer, so the log must live for as long as key events
        // can still be delivered.
        const auto accelerator = parse_accelerator(kCombo + key);
        EXPECT_TRUE(accelerator.has_value());
        return m_hotkeys->register_hotkey(*accelerator, [log](KeyState state) { log->push_back(state); });
    }

    // Declared before m_hotkeys, so it is destroyed after it: the grabs are gone before the input
    // lock is let go.
    std::unique_ptr<X11InputLock> m_input;
    std::unique_ptr<GlobalHotkeys> m_hotkeys;
};

// A second X client that grabs one exact combination, as another program would.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // Closing the connection makes the server drop this client's grabs, so the object must outlive
    // the checks that rely on them.
    ~OtherClient() { xcb_disconnect(m_connection); }
    bool grab(xcb_keycode_t code, std::uint16_t mask) {
        // The checked request waits for the server's verdict; a combination another client already
        // grabbed comes back as an error.
        auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, mask, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }
    // The reply is one flat list with keysyms_per_keycode entries for each keycode. With a lowest
    // keycode of 8 and 7 entries each, index 212 belongs to keycode 8 + 212 / 7 = 38. The result
    // is 0 when no key carries the keysym.
    xcb_keycode_t keycode_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        auto* reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply) && !found; ++i)
            if (syms[i] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
        std::free(reply);
        return found;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

// Mod1 and Mod4 are Alt and Super in the usual X layout. X grabs match the exact modifier state,
// so this mask does not cover the same keys with a lock on.
constexpr std::uint16_t kAllFour =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;

TEST_F(GlobalHotkeysTest, APressReachesTheHandlerOnTheMainContextWithItsRelease) {
    std::vector<KeyState> log;
    std::thread::id handler_thread;
    const auto accelerator = parse_accelerator(std::string(kCombo) + "J");
    ASSERT_TRUE(accelerator.has_value());
    ASSERT_TRUE(m_hotkeys->register_hotkey(*accelerator, [&](KeyState state) {
        handler_thread = std::this_thread::get_id();
        log.push_back(state);
    }));
    xdotool(std::string("key ") + kXdoCombo + "j");
    ASSERT_TRUE(iterate_until([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
    // The handler ran inside iterate_until, on the thread that turns the main context.
    EXPECT_EQ(handler_thread, std::this_thread::get_id());

    // Letting go of the modifiers before the key still ends the press.
    log.clear();
    xdotool(std::string("keydown ") + kXdoCombo + "j keyup ctrl keyup alt keyup j keyup shift+super");
    ASSERT_TRUE(iterate_until([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
}

TEST_F(GlobalHotkeysTest, FiresWithNumLockOrCapsLockOn) {
    std::vector<KeyState> log;
    ASSERT_TRUE(bind("N", &log));
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        log.clear();
        xdotool(std::string("key ") + lock);
        xdotool(std::string("key ") + kXdoCombo + "n");
        xdotool(std::string("key ") + lock);  // leave the keyboard as it was for other tests
        EXPECT_TRUE(iterate_until([&] { return log.size() >= 2; })) << lock;
    }
}

TEST_F(GlobalHotkeysTest, HoldingAKeyIsOnePressDespiteKeyRepeat) {
    std::vector<KeyState> log;
    ASSERT_TRUE(bind("H", &log));
    // Held longer than the server's repeat delay (660 ms by default).
    xdotool(std::string("keydown ") + kXdoCombo + "h sleep 1.2 keyup h keyup ctrl+alt+shift+super");
    // Waits for the release, not for a count of two, so that repeats reported before it would show
    // up in the comparison.
    ASSERT_TRUE(iterate_until([&] { return !log.empty() && log.back() == KeyState::Released; }));
    EXPECT_EQ(log, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
}

TEST_F(GlobalHotkeysTest, UnregisteredShortcutsStaySilent) {
    std::vector<KeyState> gone, sentinel;
    const auto id = bind("U", &gone);
    ASSERT_TRUE(id);
    ASSERT_TRUE(bind("I", &sentinel));
    m_hotkeys->unregister(*id);
    m_hotkeys->unregister(*id + 1000);  // unknown ids are ignored
    xdotool(std::string("key ") + kXdoCombo + "u " + kXdoCombo + "i");
    ASSERT_TRUE(iterate_until([&] { return sentinel.size() >= 2; }));
    EXPECT_TRUE(gone.empty());

    // After unregistering everything, another client can take the same keys.
    m_hotkeys->unregister_all();
    OtherClient other;
    EXPECT_TRUE(other.grab(other.keycode_of('i'), kAllFour));
}

TEST_F(GlobalHotkeysTest, RefusesDuplicatesAndKeysHeldByAnotherClient) {
    std::vector<KeyState> log;
    ASSERT_TRUE(bind("D", &log));
    // "KeyD" and "D" parse to the same accelerator, so duplicates are judged by the parsed key and
    // not by its text.
    const auto duplicate = bind("KeyD", &log);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), kHotkeyDuplicateText);

    OtherClient other;
    ASSERT_TRUE(other.grab(other.keycode_of('k'), kAllFour));
    const auto occupied = bind("K", &log);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error(), kHotkeyHeldByOtherClientText);
    // The refused registration left none of its lock variants grabbed.
    OtherClient third;
    // Mod2 is usually Num Lock. Only the plain mask belongs to the other client, so these grabs
    // fail if the refused registration kept a variant.
    EXPECT_TRUE(third.grab(third.keycode_of('k'), kAllFour | XCB_MOD_MASK_2));
    EXPECT_TRUE(third.grab(third.keycode_of('k'), kAllFour | XCB_MOD_MASK_LOCK));
}

TEST_F(GlobalHotkeysTest, RefusesAKeyTheKeyboardDoesNotHave) {
    std::vector<KeyState> log;
    // The name itself parses, as bind expects; the refusal comes from registering, when no key of
    // the keyboard carries that keysym.
    const auto missing = bind("F24", &log);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kHotkeyKeyMissingText);
}

}  // namespace
