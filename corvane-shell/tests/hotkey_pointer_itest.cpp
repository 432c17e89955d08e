// A capture key takes the pointer in the X server as it goes down: a drag pressed right after it
// reaches the input hold its handler starts, however long the main loop takes to come to the key,
// and never the window under the pointer. Other keys leave the pointer alone, a taken pointer
// nobody claims is let go, and the key's repeat takes nothing anew.
#include "corvane/shell/application.h"
#include "corvane/shell/global_hotkeys.h"
#include "corvane/shell/web_window.h"

#include "main_loop.h"
#include "one_page_app.h"
#include "x11_input_lock.h"

#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvane::shell;
using namespace corvane::shell::testing_loop;

namespace {

bool g_have_display = false;

// Every combination here holds all four modifiers, so no other test's shortcut is touched.
constexpr char kCombo[] = "Ctrl+Alt+Shift+Super+";
constexpr char kXdoCombo[] = "ctrl+alt+shift+super+";
constexpr char kXdoModifiersUp[] = " keyup ctrl keyup alt keyup shift keyup super";

// Blocks the calling thread, and so this test's main loop, until xdotool has sent everything and
// the server has handled it (xdotool syncs as it closes the display).
void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Another X client, as another program on the desktop: a window of its own that hears the
// pointer, and grabs of its own.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // A window at (100, 100), 400 pixels square, with the pointer at (150, 150) over it.
    void open_window_under_pointer() {
        open_window(100, 100, 400);
        put_pointer_in_window();
    }
    void put_pointer_in_window() {
        xdotool("mousemove 150 150");
        (void)heard();
    }

    void open_window(int x, int y, int size) {
        m_window = xcb_generate_id(m_connection);
        // Override-redirect: mapped at once where asked, above everything mapped before.
        const std::uint32_t values[] = {m_screen->white_pixel, 1,
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                            XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(size), std::uint16_t(size), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
        sync();
    }

    struct Heard {
        int buttons = 0, motions = 0;
    };
    // What reached the window since the last call, as far as the server has sent it by now.
    Heard heard() {
        sync();
        Heard out;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) ++out.buttons;
            if (type == XCB_MOTION_NOTIFY) ++out.motions;
            std::free(event);
        }
        return out;
    }

    // Grabs the pointer and lets it go again at once; the grab's status.
    int try_grab_pointer() {
        auto* reply = xcb_grab_pointer_reply(
            m_connection,
            xcb_grab_pointer(m_connection, 0, m_screen->root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                             XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const int status = reply ? reply->status : -1;
        std::free(reply);
        if (status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
            sync();
        }
        return status;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = 0;
};

class HotkeyPointerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD") || !g_have_display) GTEST_SKIP() << "needs the test world";
        m_input = std::make_unique<X11InputLock>();
        auto created = GlobalHotkeys::create();
        ASSERT_TRUE(created.has_value()) << created.error();
        m_hotkeys = std::move(*created);
    }

    HotkeyId bind(const std::string& key, HotkeyPointer pointer, HotkeyHandler handler) {
        const auto accelerator = parse_accelerator(kCombo + key);
        EXPECT_TRUE(accelerator.has_value());
        auto id = m_hotkeys->register_hotkey(*accelerator, std::move(handler), pointer);
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or(0);
    }

    // Binds `key`, counting its presses into m_presses.
    void bind_counted(const std::string& key, HotkeyPointer pointer) {
        bind(key, pointer, [this](KeyState state) { m_presses += state == KeyState::Pressed; });
    }

    std::unique_ptr<X11InputLock> m_input;
    std::unique_ptr<GlobalHotkeys> m_hotkeys;
    int m_presses = 0;
};

// Waits for `done` without turning the main loop, which is what the hotkeys' handlers need.
template <class F>
bool wait_outside_main_loop(F done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done())
        if (std::chrono::steady_clock::now() > give_up) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool has_release(const std::vector<HeldInput>& events) {
    for (const auto& e : events)
        if (e.kind == HeldInput::Kind::Release) return true;
    return false;
}

TEST_F(HotkeyPointerTest, ADragRightAfterTheKeyReachesTheHoldWhileTheMainLoopIsBusy) {
    auto app_created = testing_page::app_with_one_page("");
    ASSERT_TRUE(app_created) << app_created.error();
    std::unique_ptr<Application> app = std::move(*app_created);
    WindowOptions o;
    o.label = "holder";
    o.url = "index.html";
    o.title = "hotkey pointer hold";
    o.visible = false;
    auto window_created = app->create_window(o);
    ASSERT_TRUE(window_created) << window_created.error();
    WebWindow& window = **window_created;
    window.prepare_input_hold();

    int presses = 0;
    bind("P", HotkeyPointer::Taken, [&](KeyState state) {
        if (state != KeyState::Pressed) return;
        ++presses;
        window.hold_input(std::chrono::seconds(8));
    });

    OtherClient other;
    other.open_window_under_pointer();
    // Ten steps of 20 x 10 from (150, 150) on, all over the other client's window.
    std::string drag = "mousedown 1";
    for (int step = 1; step <= 10; ++step)
        drag += " mousemove " + std::to_string(150 + 20 * step) + " " + std::to_string(150 + 10 * step);
    drag += " mouseup 1";
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        // As a hand does it: the key goes up before the press.
        {"key tapped", std::string("key ") + kXdoCombo + "p " + drag},
        // The press comes while the key is still down: only the server's freeze can keep it.
        {"key held", std::string("keydown ") + kXdoCombo + "p " + drag + " keyup p" + kXdoModifiersUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presses = 0;
        other.put_pointer_in_window();
        // The main loop comes to the key only once the drag is over, as on a loaded machine.
        xdotool(c.input);
        const OtherClient::Heard heard = other.heard();

        std::vector<HeldInput> held;
        EXPECT_TRUE(iterate_until(
            [&] {
                for (auto& e : window.take_held_input()) held.push_back(std::move(e));
                return has_release(held);
            },
            std::chrono::seconds(10)))
            << "the drag never reached the hold; the other window heard " << heard.buttons << " buttons and "
            << heard.motions << " motions";
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(heard.buttons, 0) << "a button reached the window under the pointer";
        EXPECT_EQ(heard.motions, 0) << "the drag moved over the window under the pointer";
        for (auto& e : window.release_input()) held.push_back(std::move(e));

        ASSERT_GE(held.size(), 3u);
        const HeldInput& press = held.front();
        const HeldInput& release = held.back();
        EXPECT_EQ(press.kind, HeldInput::Kind::Press);
        EXPECT_EQ(press.button, 1);
        EXPECT_EQ(release.kind, HeldInput::Kind::Release);
        EXPECT_EQ(release.button, 1);
        EXPECT_EQ(release.x - press.x, 200);
        EXPECT_EQ(release.y - press.y, 100);
        int motions = 0;
        for (std::size_t i = 1; i + 1 < held.size(); ++i) {
            EXPECT_EQ(held[i].kind, HeldInput::Kind::Motion) << "event " << i;
            ++motions;
        }
        EXPECT_EQ(motions, 10);
        // The hold has the pointer now; nothing of the key is left holding it.
        EXPECT_EQ(other.try_grab_pointer(), XCB_GRAB_STATUS_SUCCESS);
    }
}

TEST_F(HotkeyPointerTest, AKeyThatLeavesThePointerNeitherGrabsNorFreezesIt) {
    bind_counted("O", HotkeyPointer::Untouched);
    OtherClient other;
    other.open_window_under_pointer();
    // While the key is down (its grab active) and before the main loop has seen it.
    xdotool(std::string("keydown ") + kXdoCombo + "o click 1");
    EXPECT_EQ(other.heard().buttons, 2) << "the click did not reach the window under the pointer";
    EXPECT_EQ(other.try_grab_pointer(), XCB_GRAB_STATUS_SUCCESS);
    xdotool(std::string("keyup o") + kXdoModifiersUp);
    EXPECT_TRUE(iterate_until([&] { return m_presses == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(other.try_grab_pointer(), XCB_GRAB_STATUS_SUCCESS);
}

TEST_F(HotkeyPointerTest, APointerNobodyClaimsIsLetGo) {
    bind_counted("Q", HotkeyPointer::Taken);
    OtherClient other;
    struct Case {
        const char* name;
        bool main_loop_runs;  // the handler runs (and claims nothing), or never comes
    };
    for (const Case c : {Case{"handler claims nothing", true}, Case{"main loop never comes", false}}) {
        SCOPED_TRACE(c.name);
        m_presses = 0;
        const auto down = std::chrono::steady_clock::now();
        xdotool(std::string("keydown ") + kXdoCombo + "q");
        // The key's press took the pointer (frozen until then).
        int status = XCB_GRAB_STATUS_SUCCESS;
        EXPECT_TRUE(wait_outside_main_loop(
            [&] { return (status = other.try_grab_pointer()) == XCB_GRAB_STATUS_ALREADY_GRABBED; },
            std::chrono::seconds(5)))
            << "status " << status;
        xdotool(std::string("keyup q") + kXdoModifiersUp);
        if (c.main_loop_runs) {
            EXPECT_TRUE(iterate_until([&] { return m_presses == 1; }, std::chrono::seconds(10)));
            EXPECT_EQ(other.try_grab_pointer(), XCB_GRAB_STATUS_SUCCESS) << "held after the handler returned";
        } else {
            // Only the bound lets go here.
            EXPECT_TRUE(wait_outside_main_loop(
                [&] { return (status = other.try_grab_pointer()) == XCB_GRAB_STATUS_SUCCESS; },
                std::chrono::duration_cast<std::chrono::milliseconds>(kHotkeyPointerBound + std::chrono::seconds(5) -
                                                                      (std::chrono::steady_clock::now() - down))))
                << "still held well past the bound, status " << status;
            EXPECT_EQ(m_presses, 0);
            EXPECT_TRUE(iterate_until([&] { return m_presses == 1; }, std::chrono::seconds(10)));
        }
    }
}

TEST_F(HotkeyPointerTest, KeyRepeatOfACaptureKeyTakesThePointerNoMore) {
    bind_counted("R", HotkeyPointer::Taken);
    OtherClient other;
    other.open_window_under_pointer();
    xdotool(std::string("keydown ") + kXdoCombo + "r");
    EXPECT_TRUE(wait_outside_main_loop([&] { return other.try_grab_pointer() == XCB_GRAB_STATUS_ALREADY_GRABBED; },
                                       std::chrono::seconds(5)));
    // The handler claims nothing, so the pointer is free again while the key stays down.
    EXPECT_TRUE(iterate_until([&] { return m_presses == 1; }, std::chrono::seconds(10)));
    // Held past the server's repeat delay (660 ms by default): each repeat is a release and a
    // press of the key, which is not a new press, so a click then still reaches the window.
    xdotool("sleep 1.2 click 1");
    EXPECT_EQ(other.heard().buttons, 2) << "a repeat of the key took or froze the pointer again";
    xdotool(std::string("keyup r") + kXdoModifiersUp);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("CORVANE_TEST_WORLD")) g_have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
