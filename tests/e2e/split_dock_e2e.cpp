// The split dock and the compare window in the real program on the test world's two monitors
// (LEFT 1920×1080+0+0, RIGHT 1920×1080+1920+0) under openbox: the reserved strip as the window
// manager and other programs see it (xprop, xwininfo, a maximised client of our own), the fold to a
// strip, the fallback where another monitor lies beyond the edge, the end of the process, cards
// from the clipboard and from notes, and the compare of two local images.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

// A managed client window of another program: the window the dock fits beside itself.
class ClientWindow {
public:
    ClientWindow(int x, int y, int w, int h) : m_conn(xcb_connect(nullptr, nullptr)) {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_window = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {m_screen->white_pixel};
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, m_screen->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        const char* title = "dock-e2e-client";
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(std::strlen(title)), title);
        const std::uint32_t pid = std::uint32_t(::getpid());
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(m_conn, m_window);
        xcb_flush(m_conn);
    }
    ~ClientWindow() {
        xcb_destroy_window(m_conn, m_window);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    std::uint32_t id() const { return m_window; }
    void set_maximized(bool on) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = m_window;
        e.type = atom("_NET_WM_STATE");
        e.data.data32[0] = on ? 1 : 0;
        e.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        e.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        e.data.data32[3] = 1;
        xcb_send_event(m_conn, 0, m_screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(m_conn);
    }
    bool maximized() {
        return run_command("xprop -id " + std::to_string(m_window) + " _NET_WM_STATE").find("MAXIMIZED_HORZ") !=
               std::string::npos;
    }
    void activate() { run_command("xdotool windowactivate --sync " + std::to_string(m_window) + " 2>/dev/null"); }
    // The outer width, frame included, as xwininfo shows the client plus the frame extents.
    int width() { return x_geometry(m_window).width; }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* m_conn;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = 0;
};

std::string root_work_area() { return run_command("xprop -root _NET_WORKAREA"); }
bool work_area_starts(const std::string& prefix) {
    return root_work_area().find("= " + prefix) != std::string::npos;
}

void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, bool block) {
    RgbaFrame f;
    f.width = w;
    f.height = h;
    f.pixels.assign(std::size_t(w) * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &f.pixels[(std::size_t(y) * w + x) * 4];
            const bool in_block = block && x >= 50 && x < 60 && y >= 50 && y < 60;
            p[0] = in_block ? 255 : std::uint8_t(x);
            p[1] = in_block ? 255 : std::uint8_t(y);
            p[2] = 80;
            p[3] = 255;
        }
    auto bytes = platform::encode_png_fast(f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

class SplitDockE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        if (run_command("xrandr --listmonitors").find("RIGHT") == std::string::npos)
            GTEST_SKIP() << "needs the two-monitor test world";
        input = std::make_unique<X11InputLock>();
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};
        options.env = screenshot_friendly_env();
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("toggle_split_dock"); }, 20000));
        ASSERT_EQ(program->eval("main", "window.__dockEvents = 0; window.__CORVANE__.listen('split-dock-updated', () => "
                                        "window.__dockEvents++); return true"),
                  Json(true));
    }
    void TearDown() override {
        program.reset();
        // The strip goes with the process.
        Program::wait_until([] { return work_area_starts("0, 0, 3840, 1080"); }, 5000);
    }

    Json invoke(const std::string& label, const std::string& name, const std::string& args = "{}") {
        return program->eval(label, invoke_script(name, args));
    }
    Json dock_state() { return invoke("main", "get_split_dock_state").value("ok", Json()); }
    int dock_events() { return program->eval("main", "return window.__dockEvents").get<int>(); }
    std::uint64_t dock_xid() {
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("split-dock"); }, 20000));
        return program->window("split-dock")["xid"].get<std::uint64_t>();
    }
    static std::string xprop(std::uint64_t xid, const char* property) {
        return run_command("xprop -id " + std::to_string(xid) + " " + property);
    }
    bool geometry_is(std::uint64_t xid, int x, int y, int w, int h) {
        XGeometry g;
        const bool placed = Program::wait_until([&] {
            g = x_geometry(xid);
            return g.viewable && g.x == x && g.y == y && g.width == w && g.height == h;
        }, 10000);
        if (!placed) ADD_FAILURE() << "at " << g.x << "," << g.y << " " << g.width << "x" << g.height << " viewable " << g.viewable;
        return placed;
    }
    std::unique_ptr<ClientWindow> maximised_client_on(int x) {
        auto client = std::make_unique<ClientWindow>(x + 80, 100, 800, 600);
        Program::wait_until([&] { return x_geometry(client->id()).viewable; }, 5000);
        // The window manager places a new window where it likes: on the monitor asked for.
        run_command("xdotool windowmove --sync " + std::to_string(client->id()) + " " + std::to_string(x + 80) + " 100");
        client->activate();
        client->set_maximized(true);
        EXPECT_TRUE(Program::wait_until([&] {
            const auto g = x_geometry(client->id());
            return client->maximized() && g.width == 1920 && g.x == x;
        }, 10000));
        return client;
    }
    void press_toggle(int pointer_x) {
        run_command("xdotool mousemove " + std::to_string(pointer_x) + " 540");
        run_command("xdotool key --clearmodifiers ctrl+shift+d");
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

TEST_F(SplitDockE2e, RightEdgeOfRightReservesTheStripFoldsAndGoesWithTheProcess) {
    auto client = maximised_client_on(1920);
    press_toggle(2500);
    const auto xid = dock_xid();
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080)) << run_command("xwininfo -id " + std::to_string(xid));
    EXPECT_NE(run_command("xwininfo -id " + std::to_string(xid)).find("珂梵 Corvane 分屏参考停靠栏"), std::string::npos);
    EXPECT_NE(xprop(xid, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DOCK"), std::string::npos);
    EXPECT_NE(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("= 0, 380, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0"), std::string::npos)
        << xprop(xid, "_NET_WM_STRUT_PARTIAL");
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3460, 1080"); }, 5000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1540; }, 5000)) << client->width();
    const Json state = dock_state();
    EXPECT_EQ(unordered(state["remainingWorkRect"]), unordered(Json{{"x", 1920}, {"y", 0}, {"width", 1540}, {"height", 1080}}));
    EXPECT_EQ(state["workAreaReservedActive"], true);
    EXPECT_EQ(dock_events(), 1);
    screenshot("split-dock-empty");

    press_toggle(2500);
    ASSERT_TRUE(geometry_is(xid, 3808, 0, 32, 1080));
    EXPECT_EQ(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("380"), std::string::npos);
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1920; }, 5000)) << client->width();
    EXPECT_TRUE(Program::wait_until([&] { return dock_events() == 2; }, 5000));
    screenshot("split-dock-strip");

    press_toggle(2500);
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080));
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3460, 1080"); }, 5000));

    // Killed outright: the server drops the strut with the window.
    ::kill(program->pid(), SIGKILL);
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3840, 1080"); }, 1000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1920; }, 2000));
    EXPECT_FALSE(x_geometry(xid).viewable);
}

TEST_F(SplitDockE2e, LeftMonitorsRightEdgeFitsInsteadOfTakingTheOtherMonitor) {
    auto right = maximised_client_on(1920);
    auto left = maximised_client_on(0);
    press_toggle(900);
    const auto xid = dock_xid();
    ASSERT_TRUE(geometry_is(xid, 1540, 0, 380, 1080));
    EXPECT_EQ(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("380"), std::string::npos) << "a strut here would take RIGHT too";
    EXPECT_TRUE(work_area_starts("0, 0, 3840, 1080")) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return left->width() == 1540 && !left->maximized(); }, 5000)) << left->width();
    EXPECT_EQ(right->width(), 1920);
    EXPECT_EQ(dock_state()["workAreaReservedActive"], true);
    screenshot("split-dock-left-monitor");

    ASSERT_TRUE(invoke("split-dock", "close_split_dock").contains("ok"));
    EXPECT_TRUE(Program::wait_until([&] { return left->maximized() && left->width() == 1920; }, 5000));
    EXPECT_FALSE(program->window_visible("split-dock"));
}

TEST_F(SplitDockE2e, ClipboardImageAndNoteBecomeCardsThatCopyBack) {
    auto client = maximised_client_on(1920);
    press_toggle(2500);
    const auto xid = dock_xid();
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080));
    ASSERT_TRUE(program->wait_for_page("split-dock"));

    const auto dir = std::filesystem::temp_directory_path() / ("dock-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_png(dir / "pattern.png", 800, 600, false);
    run_command("xclip -selection clipboard -t image/png -i '" + (dir / "pattern.png").string() + "' >/dev/null 2>&1");
    // A click into the dock gives it the keyboard; the window manager never focuses a dock.
    run_command("xdotool mousemove 3650 900 click 1");
    run_command("xdotool key --clearmodifiers ctrl+v");
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 1; }, 10000))
        << program->eval("split-dock", "return [document.hasFocus(), document.querySelector('.sd-status')?.textContent ?? '']").dump();
    Json card = dock_state()["items"][0];
    EXPECT_EQ(card["title"], "剪贴板图 (800×600)");
    EXPECT_EQ(card["kind"], "image");

    ASSERT_TRUE(invoke("split-dock", "copy_split_dock_item", Json{{"itemId", card["id"]}}.dump()).contains("ok"));
    run_command("xclip -o -selection clipboard -t image/png > '" + (dir / "copied.png").string() + "'");
    auto copied = platform::load_image_file(dir / "copied.png");
    auto original = platform::load_image_file(dir / "pattern.png");
    ASSERT_TRUE(copied && original);
    EXPECT_EQ(copied->pixels, original->pixels);

    // A note typed and added with Enter.
    ASSERT_EQ(program->eval("split-dock", "[...document.querySelectorAll('button')].find(b => b.textContent === '+ 便签').click(); return true"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-dock", "return !!document.querySelector('.sd-note textarea')") == Json(true); }, 5000));
    program->eval("split-dock", "document.querySelector('.sd-note textarea').focus(); return true");
    run_command("xdotool type --delay 20 'SELECT id FROM t'");
    run_command("xdotool key --clearmodifiers Return");
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 2; }, 10000));
    card = dock_state()["items"][0];
    EXPECT_EQ(card["kind"], "text");
    EXPECT_EQ(card["textContent"], "SELECT id FROM t");
    ASSERT_TRUE(program->eval("split-dock", "[...document.querySelectorAll('button')].find(b => b.textContent === '复制文字').click(); return true") == Json(true));
    EXPECT_TRUE(Program::wait_until([] { return run_command("xclip -selection clipboard -o 2>/dev/null") == "SELECT id FROM t"; }, 5000));
    screenshot("split-dock-cards");
    program->eval("split-dock", "document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("split-dock-cards-dark");
    program->eval("split-dock", "document.documentElement.setAttribute('data-theme', 'light'); return true");

    program->eval("split-dock", "document.querySelector('.sd-card-image').click(); return true");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("split-dock-magnifier");
    std::filesystem::remove_all(dir);
}

TEST_F(SplitDockE2e, CompareOfTwoLocalImagesShowsTheDifferenceAndEmptiesOnClose) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_png(dir / "a.png", 200, 200, false);
    write_png(dir / "b.png", 200, 200, true);
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       R"({"leftSourceKind":"file","leftSourceId":")" + (dir / "a.png").string() +
                           R"(","rightSourceKind":"file","rightSourceId":")" + (dir / "b.png").string() + R"(","mode":"curtain"})")
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return document.querySelectorAll('.sc-stack img').length") == Json(2); }, 10000));
    screenshot("split-compare-curtain");
    program->eval("split-compare", "[...document.querySelectorAll('[role=tab]')][3].click(); return true");
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("split-compare", "return document.querySelector('.sc-badge')?.textContent ?? ''") == Json("差异 0.25%");
    }, 10000)) << program->eval("split-compare", "return document.querySelector('.sc-badge')?.textContent ?? ''");
    screenshot("split-compare-diff");

    const Json session = invoke("main", "get_split_compare_session")["ok"];
    const std::string left_frame = session["left"]["frameId"];
    // Closed as a user closes it: the window manager's close key on the focused window.
    const auto compare_xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    run_command("xdotool windowactivate --sync " + std::to_string(compare_xid) + " key --clearmodifiers alt+F4");
    EXPECT_TRUE(Program::wait_until([&] { return !invoke("main", "get_split_compare_session")["ok"].contains("left"); }, 10000));
    const Json fetched = program->eval("main", "const r = await fetch('corvane://localhost/frame/' + encodeURIComponent('" + left_frame + "')); return r.status");
    EXPECT_EQ(fetched, Json(404));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::e2e
