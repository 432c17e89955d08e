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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/screen_grab.h"
#include "e2e_support.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

// A managed client window of another program: the window the dock fits beside itself.
class ClientWindow {
public:
    // The client has an X connection of its own, apart from the program's and from the xprop and
    // xdotool processes that look at it. Construction returns as soon as the requests are sent,
    // with the window perhaps not yet managed or mapped, so a caller has to poll
    // x_geometry(id()).viewable before moving, activating or maximising it.
    ClientWindow(int x, int y, int w, int h) : m_conn(xcb_connect(nullptr, nullptr)) {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_window = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {m_screen->white_pixel};
        // XCB takes the attribute values as a bare array in the order of the mask's bits. The mask
        // has one bit here, the background pixel, so the array holds one value; another attribute
        // needs both its bit and its value at the matching place. The position is a wish that the
        // window manager may override.
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, m_screen->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        const char* title = "dock-e2e-client";
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(std::strlen(title)), title);
        const std::uint32_t pid = std::uint32_t(::getpid());
        // The pid is the test process's, so the window belongs to another process than the program
        // under test. It is set before the map request, so that it is already there when the
        // window manager and the program first see the window.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(m_conn, m_window);
        // XCB only queues requests. Without the flush the window would stay in the client's
        // buffer, and the polling that follows, which goes through other processes, would never
        // see it.
        xcb_flush(m_conn);
    }
    ~ClientWindow() {
        // The destroy request is flushed before the disconnect, so the window goes as soon as the
        // object does. A test that holds the client in a unique_ptr thus leaves no maximised
        // window behind for the next test.
        xcb_destroy_window(m_conn, m_window);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    std::uint32_t id() const { return m_window; }
    // Asks the window manager to maximise or restore, by the _NET_WM_STATE message that a normal
    // application sends: 1 adds the states and 0 removes them, and both axes travel in one
    // message. It returns before the window manager has acted, so callers poll maximized() or the
    // geometry afterwards.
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
        // The event goes to the root window with the two substructure masks, since that is where a
        // window manager listens for requests about windows already managed. Sent to the client
        // window itself, it would not reach the window manager.
        xcb_send_event(m_conn, 0, m_screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(m_conn);
    }
    // Reads the state back from the property the window manager keeps, not from what was last
    // asked for. Only the horizontal half is looked for; set_maximized changes both halves
    // together, so one stands for the pair here.
    bool maximized() {
        return run_command("xprop -id " + std::to_string(m_window) + " _NET_WM_STATE").find("MAXIMIZED_HORZ") !=
               std::string::npos;
    }
    // With --sync the call waits until the window is the active one, so a following request that
    // works on the active window finds this client.
    void activate() { run_command("xdotool windowactivate --sync " + std::to_string(m_window) + " 2>/dev/null"); }
    // The outer width, frame included, as xwininfo shows the client plus the frame extents.
    int width() { return x_geometry(m_window).width; }

private:
    xcb_atom_t atom(const char* name) {
        // The second argument 0 lets the server create an atom that does not exist yet, so the
        // name need not have been used before. The call waits for the server's answer. The reply
        // is allocated by XCB and freed here; a failed request gives atom 0.
        auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* m_conn;
    // Points into the setup data that the connection owns: it is not freed here and must not be
    // used after xcb_disconnect.
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = 0;
};

// A client's rectangle with the window manager's frame around it (_NET_FRAME_EXTENTS).
XGeometry framed_geometry(std::uint64_t xid) {
    // The extents come in the order left, right, top, bottom. With extents 1, 1, 20, 5, a client
    // of 1458×1055 at 1921,20 becomes 1920,0 1460×1080. A window without the property has no '='
    // in the line, so the four stay 0 and the client's own rectangle is returned.
    XGeometry g = x_geometry(xid);
    const std::string line = run_command("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS 2>/dev/null");
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const auto at = line.find('='); at != std::string::npos)
        std::sscanf(line.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    g.x -= left, g.y -= top, g.width += left + right, g.height += top + bottom;
    return g;
}

std::string root_work_area() { return run_command("xprop -root _NET_WORKAREA"); }
// xprop prints the work area as "= x, y, width, height, …", with four numbers per desktop, so the
// leading "= " ties the comparison to the first desktop. The match is on text: "0, 32," accepts
// any width and height, while "0, 0, 3460, 1080" fixes all four.
bool work_area_starts(const std::string& prefix) {
    return root_work_area().find("= " + prefix) != std::string::npos;
}

// Writes an opaque gradient in which red counts the columns and green the rows, each wrapping at
// 256, so a pixel tells where it came from. With `block`, the 10×10 pixels from 50,50 turn to
// 255,255,80. In a picture of 200×200 that is 100 of 40000 pixels.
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
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk when the function returns and another process can read it at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

// Puts the PNG on the clipboard as xclip serves it, once it answers with these very bytes.
void copy_png_to_clipboard(const std::filesystem::path& png) {
    run_command("xclip -selection clipboard -t image/png -i '" + png.string() + "' >/dev/null 2>&1");
    const std::string bytes = read_text_file(png);
    // The result of the wait is not returned: if the clipboard has not answered after 5 s the
    // caller goes on, and the failure shows in its next check of the pasted content.
    Program::wait_until([&] {
        return run_command("timeout 10 xclip -o -selection clipboard -t image/png 2>/dev/null") == bytes;
    }, 5000);
}

std::set<std::filesystem::path> png_files_under(const std::filesystem::path& dir) {
    std::set<std::filesystem::path> out;
    std::error_code ec;
    // The error_code forms do not throw, so a directory that is missing gives an empty set, and
    // one that fails halfway gives what was found until then. That matters because the tree is
    // walked while the program may be writing into it.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it); it.increment(ec))
        if (it->path().extension() == ".png") out.insert(it->path());
    return out;
}

// A whole monitor's image once the clipboard holds one (read through the file given).
std::optional<RgbaFrame> monitor_on_clipboard(const std::filesystem::path& file) {
    std::optional<RgbaFrame> out;
    // Each poll writes the clipboard to the file anew and decodes it. Text, an empty file or a
    // picture of another size does not count; only 1920×1080 ends the wait. An earlier
    // whole-monitor image would count too, so the callers put a text on the clipboard before they
    // trigger the grab.
    Program::wait_until([&] {
        run_command("timeout 10 xclip -selection clipboard -o -t image/png > '" + file.string() + "' 2>/dev/null");
        auto f = platform::load_own_image_file(file);
        if (f && f->width == 1920 && f->height == 1080) out = std::move(*f);
        return out.has_value();
    }, 10000);
    return out;
}

// Copies the rectangle row by row, with r in the pixels of f. The rectangle has to lie inside f
// and start at no negative coordinate, as nothing is clamped.
RgbaFrame cropped(const RgbaFrame& f, const RectArea& r) {
    RgbaFrame out;
    out.width = r.width;
    out.height = r.height;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // The start of a row is its pixel index times 4 bytes. In a frame 340 wide, a rectangle at
        // 40,200 has its first row at (200 × 340 + 40) × 4 = byte 272160.
        const auto* row = &f.pixels[(std::size_t(r.y) + y) * f.width * 4 + std::size_t(r.x) * 4];
        out.pixels.insert(out.pixels.end(), row, row + std::size_t(r.width) * 4);
    }
    return out;
}

// Starts a fresh program for each test, so the dock, the pins, the settings and the event counter
// begin anew. The tests drive it in two ways, by real keys and pointer moves through xdotool and
// by commands called from its pages, and judge it from outside by X properties and pixels as well
// as by its own answers.
class SplitDockE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but gtest still calls TearDown;
        // `program` is null then and its reset does nothing.
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        if (run_command("xrandr --listmonitors").find("RIGHT") == std::string::npos)
            GTEST_SKIP() << "needs the two-monitor test world";
        // Taken before the program starts and held for the whole test, because the tests move the
        // one pointer and type on the one keyboard of the display.
        input = std::make_unique<X11InputLock>();
        ProgramOptions options;
        options.consent = true;
        // A save goes straight to the download folder, with no file dialog to answer.
        options.settings = Json{{"onboardingCompleted", true}, {"autoSaveToDownloadDir", true}};
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("main"));
        // The page can be ready before the shortcut is registered, and a key pressed in between
        // would be lost. press_toggle sends its keys once without a retry, so the wait belongs
        // here.
        ASSERT_TRUE(Program::wait_until([&] { return program->hotkey_registered("toggle_split_dock"); }, 20000));
        // The counter is installed before anything touches the dock, so a test can compare it with
        // exact numbers: 1 after the first toggle, 2 after the next. The returned true shows that
        // the listener script ran to its end.
        ASSERT_EQ(program->eval("main", "window.__dockEvents = 0; window.__CORVANE__.listen('split-dock-updated', () => "
                                        "window.__dockEvents++); return true"),
                  Json(true));
    }
    void TearDown() override {
        // The process goes first, then the wait lets the window manager give the strip back.
        // Otherwise the next test could start with a desktop still 3460 wide, and its maximised
        // client would not reach the width it waits for.
        program.reset();
        // The strip goes with the process.
        Program::wait_until([] { return work_area_starts("0, 0, 3840, 1080"); }, 5000);
    }

    // Calls a command of the program from the page with the given label, as that page's own script
    // would. `args` is JSON text. The tests read a success from the "ok" member of the answer,
    // which holds the command's result.
    Json invoke(const std::string& label, const std::string& name, const std::string& args = "{}") {
        return program->eval(label, invoke_script(name, args));
    }
    void check_compare_bars(bool narrow);
    // When the answer has no "ok" this is null, whose "items" has size 0. A poll for a number of
    // cards then just goes on until its time is up instead of throwing.
    Json dock_state() { return invoke("main", "get_split_dock_state").value("ok", Json()); }
    int dock_events() { return program->eval("main", "return window.__dockEvents").get<int>(); }
    // The shown dock, once its page has its script: on a loaded machine the window a first toggle
    // makes shows before its page is ready.
    std::uint64_t dock_xid() {
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("split-dock"); }, 20000));
        EXPECT_TRUE(program->wait_for_page("split-dock"));
        return program->window("split-dock")["xid"].get<std::uint64_t>();
    }
    static std::string xprop(std::uint64_t xid, const char* property) {
        return run_command("xprop -id " + std::to_string(xid) + " " + property);
    }
    // Waits for the exact rectangle and for the window to be mapped. The last reading lives
    // outside the lambda, so on a timeout the failure can print what the window had instead. The
    // returned bool lets the caller stop with ASSERT_TRUE, since later checks make no sense for a
    // misplaced dock.
    bool geometry_is(std::uint64_t xid, int x, int y, int w, int h) {
        XGeometry g;
        const bool placed = Program::wait_until([&] {
            g = x_geometry(xid);
            return g.viewable && g.x == x && g.y == y && g.width == w && g.height == h;
        }, 10000);
        if (!placed) ADD_FAILURE() << "at " << g.x << "," << g.y << " " << g.width << "x" << g.height << " viewable " << g.viewable;
        return placed;
    }
    // Takes the left edge of a monitor, 0 or 1920, and returns a client that fills that monitor.
    // It waits for the full 1920 px, so it has to be called before a dock takes part of that
    // monitor. The test owns the client, and the window goes when the pointer is released.
    std::unique_ptr<ClientWindow> maximised_client_on(int x) {
        auto client = std::make_unique<ClientWindow>(x + 80, 100, 800, 600);
        Program::wait_until([&] { return x_geometry(client->id()).viewable; }, 5000);
        // The window manager places a new window where it likes: on the monitor asked for.
        run_command("xdotool windowmove --sync " + std::to_string(client->id()) + " " + std::to_string(x + 80) + " 100");
        // Activated before maximising, so the client is the active window when the dock opens. The
        // move above has to come first as well: the window manager maximises a window on the
        // monitor where it stands.
        client->activate();
        client->set_maximized(true);
        EXPECT_TRUE(Program::wait_until([&] {
            const auto g = x_geometry(client->id());
            return client->maximized() && g.width == 1920 && g.x == x;
        }, 10000));
        return client;
    }
    // The pointer chooses the monitor: with x at 2500 the dock opens on RIGHT, at 900 on LEFT. The
    // pointer therefore moves before the keys are sent. The same keys open the dock, fold it and
    // unfold it, depending on its present state.
    void press_toggle(int pointer_x) {
        run_command("xdotool mousemove " + std::to_string(pointer_x) + " 540");
        run_command("xdotool key --clearmodifiers ctrl+shift+d");
    }

    // Members are destroyed in reverse order, so `program` would go before `input` even without
    // the reset in TearDown.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

// Takes one dock on the outer edge of the desktop through open, fold, unfold, widen, fit and
// sudden death. Each phase starts from the state the one before left, so the steps cannot be
// reordered. The maximised client shows what the window manager really does with the strut.
TEST_F(SplitDockE2e, RightEdgeOfRightReservesTheStripFoldsAndGoesWithTheProcess) {
    auto client = maximised_client_on(1920);
    press_toggle(2500);
    const auto xid = dock_xid();
    // The dock is 380 px wide at the right end of the 3840 px desktop: 3840 − 380 = 3460, over the
    // full height.
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080)) << run_command("xwininfo -id " + std::to_string(xid));
    EXPECT_NE(run_command("xwininfo -id " + std::to_string(xid)).find("珂梵 Corvane 分屏参考停靠栏"), std::string::npos);
    EXPECT_NE(xprop(xid, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DOCK"), std::string::npos);
    // The first four numbers are the widths reserved at left, right, top and bottom, followed by a
    // start and an end for each side. So 380 px are taken at the right edge, for the rows 0 to
    // 1079, which is the whole height of RIGHT.
    EXPECT_NE(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("= 0, 380, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0"), std::string::npos)
        << xprop(xid, "_NET_WM_STRUT_PARTIAL");
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3460, 1080"); }, 5000)) << root_work_area();
    // The window manager refits a maximised window by itself once the strut is set: 1920 − 380 =
    // 1540. The client does nothing for it, so this shows that the reservation works and not just
    // that the property exists.
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1540; }, 5000)) << client->width();
    const Json state = dock_state();
    EXPECT_EQ(unordered(state["remainingWorkRect"]), unordered(Json{{"x", 1920}, {"y", 0}, {"width", 1540}, {"height", 1080}}));
    EXPECT_EQ(state["workAreaReservedActive"], true);
    // Opening the dock has to tell the pages exactly once; a second event for the same change
    // would fail here.
    EXPECT_EQ(dock_events(), 1);
    screenshot("split-dock-empty");

    // The same keys on an open dock fold it to a strip of 32 px: 3840 − 32 = 3808. The window
    // keeps its id, so `xid` stays valid through the whole test.
    press_toggle(2500);
    ASSERT_TRUE(geometry_is(xid, 3808, 0, 32, 1080));
    // Looks for the old width anywhere in the property's text, so it passes both when the property
    // is gone and when it has been set to zeros. That the strip itself reserves nothing is shown
    // by the client, which gets the full 1920 px back.
    EXPECT_EQ(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("380"), std::string::npos);
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1920; }, 5000)) << client->width();
    EXPECT_TRUE(Program::wait_until([&] { return dock_events() == 2; }, 5000));
    screenshot("split-dock-strip");

    press_toggle(2500);
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080));
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3460, 1080"); }, 5000));

    // The page's own fold: the strut goes and the desktop is whole again; nothing is fitted beside a strip.
    Json folded = invoke("split-dock", "set_split_dock_collapsed", R"({"collapsed": true})");
    ASSERT_TRUE(folded.contains("ok")) << folded.dump();
    EXPECT_EQ(folded["ok"]["collapsed"], true);
    EXPECT_EQ(folded["ok"]["workAreaReservedActive"], false);
    ASSERT_TRUE(geometry_is(xid, 3808, 0, 32, 1080));
    EXPECT_EQ(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("380"), std::string::npos) << xprop(xid, "_NET_WM_STRUT_PARTIAL");
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3840, 1080"); }, 5000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1920; }, 5000)) << client->width();
    // While folded the dock refuses the fit with ok false, and the client, still maximised
    // afterwards, shows that the refusal left the window alone.
    EXPECT_EQ(invoke("split-dock", "fit_active_window_beside_dock"), Json({{"ok", false}}));
    EXPECT_TRUE(client->maximized());

    // Unfolded by the page: the strut and the narrower work area come back.
    client->activate();
    folded = invoke("split-dock", "set_split_dock_collapsed", R"({"collapsed": false})");
    ASSERT_TRUE(folded.contains("ok")) << folded.dump();
    EXPECT_EQ(folded["ok"]["collapsed"], false);
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080));
    EXPECT_TRUE(Program::wait_until([&] { return xprop(xid, "_NET_WM_STRUT_PARTIAL").find("= 0, 380, 0, 0,") != std::string::npos; }, 5000))
        << xprop(xid, "_NET_WM_STRUT_PARTIAL");
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3460, 1080"); }, 5000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1540; }, 5000)) << client->width();

    // A wider dock: the window, its strut, the work area and the maximised client all follow.
    const Json wider = invoke("split-dock", "update_split_dock_layout",
                              R"({"edge": null, "widthLogical": 460, "reserveWorkArea": null, "excludeFromCapture": null, "displayId": null})");
    ASSERT_TRUE(wider.contains("ok")) << wider.dump();
    EXPECT_EQ(wider["ok"]["widthLogical"], 460);
    ASSERT_TRUE(geometry_is(xid, 3380, 0, 460, 1080));
    EXPECT_TRUE(Program::wait_until([&] {
        return xprop(xid, "_NET_WM_STRUT_PARTIAL").find("= 0, 460, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0") != std::string::npos;
    }, 5000)) << xprop(xid, "_NET_WM_STRUT_PARTIAL");
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3380, 1080"); }, 5000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1460; }, 5000)) << client->width();
    EXPECT_EQ(unordered(dock_state()["remainingWorkRect"]), unordered(Json{{"x", 1920}, {"y", 0}, {"width", 1460}, {"height", 1080}}));
    // Read through the main window, this shows that a width set from the dock's page also arrives
    // in the application settings.
    EXPECT_EQ(invoke("main", "get_app_settings")["ok"]["splitDockConfig"]["widthLogical"], 460);

    // "并排主窗": the client, no longer maximised and moved off, is laid over the space left beside
    // the dock, frame included.
    client->set_maximized(false);
    ASSERT_TRUE(Program::wait_until([&] { return !client->maximized(); }, 5000));
    const std::string cid = std::to_string(client->id());
    // The starting rectangle differs from the target in position and in size, so the fit below has
    // to change all four values to pass.
    run_command("xdotool windowsize --sync " + cid + " 600 400 windowmove --sync " + cid + " 2300 300");
    ASSERT_TRUE(Program::wait_until([&] { return x_geometry(client->id()).width == 600; }, 5000));
    EXPECT_EQ(invoke("split-dock", "fit_active_window_beside_dock"), Json({{"ok", true}}));
    XGeometry outer;
    EXPECT_TRUE(Program::wait_until([&] {
        // The frame is included in the comparison because the space beside the dock has to hold
        // the window with its decorations. Comparing the bare client would be off by the title bar
        // and borders.
        outer = framed_geometry(client->id());
        return outer.x == 1920 && outer.y == 0 && outer.width == 1460 && outer.height == 1080;
    }, 5000)) << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height;
    EXPECT_FALSE(client->maximized());
    // The fit was made without maximising; maximised again, the window gets the same 1460 px from
    // the window manager, so the strut still stands after the fit.
    client->set_maximized(true);
    EXPECT_TRUE(Program::wait_until([&] { return client->maximized() && client->width() == 1460; }, 5000)) << client->width();

    // Killed outright: the server drops the strut with the window.
    ::kill(program->pid(), SIGKILL);
    EXPECT_TRUE(Program::wait_until([] { return work_area_starts("0, 0, 3840, 1080"); }, 1000)) << root_work_area();
    EXPECT_TRUE(Program::wait_until([&] { return client->width() == 1920; }, 2000));
    EXPECT_FALSE(x_geometry(xid).viewable);
}

// The right edge of LEFT lies in the middle of the desktop. A strut is measured from the desktop's
// outer edge, so reserving this strip would take 1920 + 380 = 2300 px and all of RIGHT. The dock
// resizes the active window here instead of setting a strut.
TEST_F(SplitDockE2e, LeftMonitorsRightEdgeFitsInsteadOfTakingTheOtherMonitor) {
    auto right = maximised_client_on(1920);
    // Made second, so the client on LEFT is the active one when the dock opens. The client on
    // RIGHT is there to show that nothing reaches the other monitor.
    auto left = maximised_client_on(0);
    press_toggle(900);
    const auto xid = dock_xid();
    ASSERT_TRUE(geometry_is(xid, 1540, 0, 380, 1080));
    EXPECT_EQ(xprop(xid, "_NET_WM_STRUT_PARTIAL").find("380"), std::string::npos) << "a strut here would take RIGHT too";
    EXPECT_TRUE(work_area_starts("0, 0, 3840, 1080")) << root_work_area();
    // Without a strut a maximised window would keep its 1920 px, so the client has to leave the
    // maximised state to get 1540. Both parts are waited for together, as they can arrive one
    // after the other.
    EXPECT_TRUE(Program::wait_until([&] { return left->width() == 1540 && !left->maximized(); }, 5000)) << left->width();
    EXPECT_EQ(right->width(), 1920);
    // The flag is true here though no strut is set: it tells that the space beside the dock is
    // kept free, by whichever of the two ways.
    EXPECT_EQ(dock_state()["workAreaReservedActive"], true);
    screenshot("split-dock-left-monitor");

    const Json closed = invoke("split-dock", "close_split_dock");
    ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    // Closing the dock undoes the fit: the window that was maximised before is maximised again,
    // not just made wider.
    EXPECT_TRUE(Program::wait_until([&] { return left->maximized() && left->width() == 1920; }, 5000));
    EXPECT_FALSE(program->window_visible("split-dock"));
}

// A panel at the top right of RIGHT: the dock stays below its strut, so the tray icon remains
// reachable, and the compare window the dock opens comes up on the dock's monitor even with the
// pointer on LEFT.
TEST_F(SplitDockE2e, TheDockKeepsBelowAPanelAndItsCompareOpensOnItsMonitor) {
    auto panel = std::make_unique<TrayHost>(1, true);
    std::optional<XGeometry> bar;
    ASSERT_TRUE(Program::wait_until([&] {
        // Several windows can match the name, so only one that is mapped and stands on RIGHT
        // counts. The ids come as hexadecimal text, hence base 16; stoull accepts the 0x prefix.
        for (const auto& id : x_windows_matching("\"panel\"")) {
            const XGeometry g = x_geometry(std::stoull(id, nullptr, 16));
            if (g.viewable && g.x >= 1920) bar = g;
        }
        return bar.has_value();
    }, 10000)) << run_command("xwininfo -root -tree");
    ASSERT_LE(bar->y, 0) << "the panel is expected at the top of RIGHT";
    const int panel_bottom = bar->y + bar->height;
    // The wait comes before the toggle, so that the panel's 32 px are already out of the work area
    // when the dock works out its place.
    ASSERT_TRUE(Program::wait_until([] { return work_area_starts("0, 32,"); }, 5000)) << root_work_area();
    press_toggle(2500);
    const auto xid = dock_xid();
    XGeometry dock;
    ASSERT_TRUE(Program::wait_until([&] {
        // The vertical position is left out of the wait on purpose: it is what the test is about,
        // and a wrong y should fail below with its numbers instead of as a timeout.
        dock = x_geometry(xid);
        return dock.viewable && dock.width == 380 && dock.x == 3460;
    }, 10000)) << run_command("xwininfo -id " + std::to_string(xid));
    screenshot("split-dock-below-panel");
    EXPECT_GE(dock.y, panel_bottom) << "the dock covers the panel: dock at y " << dock.y << ", panel " << bar->y << "+"
                                    << bar->height << "\n" << run_command("xprop -root _NET_WORKAREA");
    // The dock gives up height at its top only and still reaches the bottom of the monitor.
    EXPECT_EQ(dock.y + dock.height, 1080);
    const Json state = dock_state();
    // The program's own idea of the dock's rectangle has to agree with the window on the screen,
    // the shortened height included.
    EXPECT_EQ(state["dockRect"]["y"], dock.y) << state.dump();
    EXPECT_EQ(state["dockRect"]["height"], dock.height) << state.dump();

    run_command("xdotool mousemove 600 500");
    const Json opened = invoke("split-dock", "open_split_compare");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    const auto compare_xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    XGeometry compare;
    ASSERT_TRUE(Program::wait_until([&] { return (compare = x_geometry(compare_xid)).viewable; }, 10000));
    // The window manager can still move a window shortly after it has become viewable, so the
    // geometry is read again after a pause and only the second reading is judged.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    compare = x_geometry(compare_xid);
    EXPECT_GE(compare.x, 1920) << run_command("xwininfo -id " + std::to_string(compare_xid));
    EXPECT_LE(compare.x + compare.width, 3840) << run_command("xwininfo -id " + std::to_string(compare_xid));
    ASSERT_TRUE(invoke("main", "close_split_dock").contains("ok"));
    panel.reset();
}

// Follows one picture through its whole round: clipboard, card, pin on the desktop and back to a
// card. Pixels are compared with the file at several stops, so a lossy or scaled step on the way
// would show. A typed note comes last, on top of the picture's card.
TEST_F(SplitDockE2e, ClipboardImageAndNoteBecomeCardsThatCopyBack) {
    auto client = maximised_client_on(1920);
    press_toggle(2500);
    const auto xid = dock_xid();
    ASSERT_TRUE(geometry_is(xid, 3460, 0, 380, 1080));

    const auto dir = std::filesystem::temp_directory_path() / ("dock-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_png(dir / "pattern.png", 800, 600, false);
    // xclip serves the image from the background: a paste before it owns the clipboard reads the old one.
    copy_png_to_clipboard(dir / "pattern.png");
    // A click into the dock gives it the keyboard; the window manager never focuses a dock.
    run_command("xdotool mousemove 3650 900 click 1");
    run_command("xdotool key --clearmodifiers ctrl+v");
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 1; }, 10000))
        << program->eval("split-dock", "return [document.hasFocus(), document.querySelector('.sd-status')?.textContent ?? '']").dump();
    Json card = dock_state()["items"][0];
    EXPECT_EQ(card["title"], "剪贴板图 (800×600)");
    EXPECT_EQ(card["kind"], "image");

    // The status line of "复制" comes and goes without moving the card under the pointer.
    const auto card_top = [&] {
        return program->eval("split-dock", "const c = document.querySelector('.sd-card'); "
                                           "return c ? Math.round(c.getBoundingClientRect().top) : null");
    };
    // The paste has shown a status line of its own. The baseline is taken after that line has
    // gone, or both readings could be made with a line present and prove nothing.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "return !document.querySelector('.sd-status')") == Json(true);
    }, 10000));
    const Json top_before = card_top();
    ASSERT_TRUE(top_before.is_number()) << top_before.dump();
    // The button is found by its exact text inside a card. If it is missing, the script throws
    // before it can return true and the assertion fails.
    ASSERT_EQ(program->eval("split-dock", "[...document.querySelectorAll('.sd-card button')].find(b => b.textContent === '复制').click(); return true"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "return !!document.querySelector('.sd-status')") == Json(true);
    }, 5000));
    EXPECT_EQ(card_top(), top_before) << "the card moved when the status line came";
    screenshot("split-dock-status-over-cards");
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "return !document.querySelector('.sd-status')") == Json(true);
    }, 10000));
    EXPECT_EQ(card_top(), top_before) << "the card moved when the status line went";

    // Copies again by command, independent of the button click above, and reads the clipboard from
    // another process. The decoded pixels are compared and not the file bytes, because the same
    // picture can be encoded in more than one way.
    ASSERT_TRUE(invoke("split-dock", "copy_split_dock_item", Json{{"itemId", card["id"]}}.dump()).contains("ok"));
    run_command("timeout 10 xclip -o -selection clipboard -t image/png > '" + (dir / "copied.png").string() + "'");
    auto copied = platform::load_own_image_file(dir / "copied.png");
    auto original = platform::load_own_image_file(dir / "pattern.png");
    ASSERT_TRUE(copied && original);
    EXPECT_EQ(copied->pixels, original->pixels);

    // "弹出贴图": the card leaves the dock and stands on the desktop as a pin showing its picture.
    ASSERT_EQ(program->eval("main", "window.__pinEvents = 0; window.__CORVANE__.listen('pins-updated', () => "
                                    "window.__pinEvents++); return true"),
              Json(true));
    // Taken as a baseline because the paste has already raised the counter; popping the card out
    // has to raise it further.
    const int events_before_pop = dock_events();
    // A new pin comes up at the pointer: away from the dock, so the dock does not cover it.
    run_command("xdotool mousemove 2400 500");
    ASSERT_EQ(program->eval("split-dock", "[...document.querySelectorAll('button')].find(b => b.textContent === '弹出贴图').click(); return true"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return invoke("main", "list_pins")["ok"].size() == 1; }, 15000))
        << program->eval("split-dock", "return document.querySelector('.sd-status')?.textContent ?? ''");
    const Json pin = invoke("main", "list_pins")["ok"][0];
    // The pin carries the card's frame id, so the picture moves from one place to the other under
    // the same identity. The dock's list is empty at the same time, so it is a move and not a
    // copy.
    EXPECT_EQ(pin["frameId"], card["frameId"]);
    EXPECT_EQ(pin["isTextCard"], false);
    EXPECT_TRUE(dock_state()["items"].empty());
    EXPECT_GT(dock_events(), events_before_pop);
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "return document.querySelector('.sd-status')?.textContent ?? ''") == Json("已弹出为桌面自由贴图");
    }, 5000));
    const std::string pin_label = pin["windowLabel"];
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible(pin_label); }, 15000));
    const auto pin_xid = program->window(pin_label)["xid"].get<std::uint64_t>();
    ASSERT_TRUE(Program::wait_until([&] { return x_geometry(pin_xid).viewable; }, 10000));
    // The picture on the screen: a 64 × 64 block at the pin's centre is the pattern at some place
    // (red counts x, green counts y, each modulo 256).
    EXPECT_TRUE(Program::wait_until([&] {
        const XGeometry at = x_geometry(pin_xid);
        // In the pointer's monitor's coordinates (RIGHT).
        const RectArea block{at.x - 1920 + at.width / 2 - 32, at.y + at.height / 2 - 32, 64, 64};
        // The capture without a display id takes the monitor under the pointer. The pointer was
        // moved to 2400,500 on RIGHT, which is why 1920 is subtracted above; with the pointer on
        // LEFT the block would come from the wrong monitor.
        auto seen = platform::capture_display_rgba(std::nullopt, block);
        // A failed or short capture only means another try. The size check also covers the reads
        // of the first pixel and the comparison of a full block of 64 × 64 × 4 = 16384 bytes.
        if (!seen || seen->pixels.size() < 64 * 64 * 4) return false;
        // The first pixel gives the place only modulo 256, so the candidates are tried in steps of
        // 256. With red 40 and green 10 the columns are 40, 296 and 552 and the rows 10, 266 and
        // 522, nine blocks at most. The match is exact, so the pin has to show the picture
        // unscaled.
        for (std::uint32_t ox = seen->pixels[0]; ox + 64 <= 800; ox += 256)
            for (std::uint32_t oy = seen->pixels[1]; oy + 64 <= 600; oy += 256)
                if (cropped(*original, RectArea{std::int32_t(ox), std::int32_t(oy), 64, 64}).pixels == seen->pixels) return true;
        return false;
    }, 10000)) << "the pin does not show the card's picture: " << run_command("xwininfo -id " + std::to_string(pin_xid));
    screenshot("split-dock-popped-pin");

    // And back into the dock: the pin closes, the card returns with the same picture.
    const Json back = invoke("main", "add_item_to_split_dock",
                             Json{{"sourceKind", "pin"}, {"sourceId", pin["pinId"]}, {"text", nullptr}}.dump());
    ASSERT_TRUE(back.contains("ok")) << back.dump();
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible(pin_label); }, 10000));
    EXPECT_TRUE(invoke("main", "list_pins")["ok"].empty());
    ASSERT_EQ(dock_state()["items"].size(), 1u);
    card = dock_state()["items"][0];
    EXPECT_EQ(card["title"], "贴图 (800×600)");
    EXPECT_EQ(card["frameId"], pin["frameId"]);
    // The whole way through the pin and back is compared with the first file, so a loss at either
    // move would be found here.
    ASSERT_TRUE(invoke("split-dock", "copy_split_dock_item", Json{{"itemId", card["id"]}}.dump()).contains("ok"));
    run_command("timeout 10 xclip -o -selection clipboard -t image/png > '" + (dir / "returned.png").string() + "'");
    const auto returned = platform::load_own_image_file(dir / "returned.png");
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->pixels, original->pixels);

    // A note typed and added with Enter.
    ASSERT_EQ(program->eval("split-dock", "[...document.querySelectorAll('button')].find(b => b.textContent === '+ 便签').click(); return true"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-dock", "return !!document.querySelector('.sd-note textarea')") == Json(true); }, 5000));
    // The script puts the caret into the text field; the keys themselves come from xdotool as real
    // ones and go to the window that has the keyboard.
    program->eval("split-dock", "document.querySelector('.sd-note textarea').focus(); return true");
    run_command("xdotool type --delay 20 'SELECT id FROM t'");
    run_command("xdotool key --clearmodifiers Return");
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 2; }, 10000));
    // The newest card stands first, so the note is at index 0 and the picture has moved to index
    // 1.
    card = dock_state()["items"][0];
    EXPECT_EQ(card["kind"], "text");
    EXPECT_EQ(card["textContent"], "SELECT id FROM t");
    // The page shows the card once the dock's news has reached it, which may be after the answer.
    ASSERT_TRUE(Program::wait_until([&] {
        // The script looks and clicks in one go and returns true only after a click, so the
        // polling clicks once and stops, however many tries came before.
        return program->eval("split-dock", "const b = [...document.querySelectorAll('button')].find(b => b.textContent === '复制文字');"
                                           " if (!b) return false; b.click(); return true") == Json(true);
    }, 10000));
    EXPECT_TRUE(Program::wait_until([] { return run_command("timeout 10 xclip -selection clipboard -o 2>/dev/null") == "SELECT id FROM t"; }, 5000));
    screenshot("split-dock-cards");
    program->eval("split-dock", "document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("split-dock-cards-dark");
    program->eval("split-dock", "document.documentElement.setAttribute('data-theme', 'light'); return true");

    program->eval("split-dock", "document.querySelector('.sd-card-image').click(); return true");
    // A fixed pause before the screenshot, as there is no condition checked here that tells when
    // the enlarged picture is drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot("split-dock-magnifier");
    std::filesystem::remove_all(dir);
}

// A picture longer than the decoders keep (600 × 10000) is taken whole from the clipboard by the
// dock's "+ 剪贴板" and by the compare's clipboard slot, as the clipboard history keeps it: its
// bottom rows are the picture's own.
TEST_F(SplitDockE2e, ALongClipboardPictureIsTakenWholeByTheDockAndTheCompare) {
    const auto dir = std::filesystem::temp_directory_path() / ("dock-long-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The picture is blue for 9990 rows and red for the last 10. If it were cut or scaled down on
    // the way, the red rows would be missing or its height would no longer be 10000.
    run_command("convert -size 600x9990 xc:'#1e3cc8' -size 600x10 xc:'#c81e1e' -append '" + (dir / "long.png").string() + "'");
    copy_png_to_clipboard(dir / "long.png");

    ASSERT_TRUE(invoke("main", "add_item_to_split_dock", R"({"sourceKind":"clipboard"})").contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 1; }, 20000));
    const Json card = dock_state()["items"][0];
    EXPECT_EQ(card["title"], "剪贴板图 (600×10000)");
    EXPECT_EQ(card["width"], 600);
    EXPECT_EQ(card["height"], 10000);

    // The left slot reads the clipboard itself while the right one takes the dock's card, so the
    // two ways of taking in the same long picture are tested side by side.
    const Json opened = invoke("main", "open_split_compare", R"({"leftSourceKind":"clipboard","rightSourceKind":"dock","rightSourceId":")" +
                                                                card["id"].get<std::string>() + R"(","mode":"curtain"})");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["left"]["label"], "系统剪贴板 (600×10000)") << opened.dump();
    EXPECT_EQ(opened["ok"]["left"]["height"], 10000) << opened.dump();
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    // The page's pictures are the whole ones.
    EXPECT_TRUE(Program::wait_until([&] {
        // An image element can exist before its data has arrived, so `complete` is asked for
        // together with the natural height. naturalHeight is the size of the decoded picture,
        // whatever size the page draws it at.
        return program->eval("split-compare", "const i = [...document.querySelectorAll('.sc-stack img')];"
                                              "return i.length === 2 && i.every((x) => x.complete && x.naturalHeight === 10000)") == Json(true);
    }, 20000)) << program->eval("split-compare", "return [...document.querySelectorAll('.sc-stack img')].map((x) => [x.naturalWidth, x.naturalHeight, x.getBoundingClientRect().height])").dump();
    screenshot("split-compare-long-clipboard");
    for (const auto& id : {card["frameId"].get<std::string>(), opened["ok"]["left"]["frameId"].get<std::string>()}) {
        // Loads the frame by its address and draws the single pixel at 300,9995 into a canvas of
        // 1×1. Row 9995 lies within the red rows 9990 to 9999, so the expected colour is c8 1e 1e,
        // fully opaque. This is done for the card's frame and for the clipboard slot's.
        const Json bottom = program->eval("split-compare",
            "const img = new Image(); img.src = 'corvane://localhost/frame/" + id + "'; await img.decode();"
            "const c = document.createElement('canvas'); c.width = 1; c.height = 1; const g = c.getContext('2d');"
            "g.drawImage(img, 300, 9995, 1, 1, 0, 0, 1, 1); return [...g.getImageData(0, 0, 1, 1).data];");
        EXPECT_EQ(bottom, Json::array({0xc8, 0x1e, 0x1e, 255})) << id;
    }
}

// Goes on from pins to a capture and a grab again in one session, since the later parts need what
// the earlier ones leave: the dock with three picture cards as something to recognise on the
// screen, and a last captured region for the compare window to repeat.
TEST_F(SplitDockE2e, PinsFillAnEmptyCompareAndGatherIntoTheDockNewestFirst) {
    const auto dir = std::filesystem::temp_directory_path() / ("pins-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(program->eval("main", "window.__pinEvents = 0; window.__CORVANE__.listen('pins-updated', () => "
                                    "window.__pinEvents++); return true"),
              Json(true));
    // Pins A, B and C told apart by their widths.
    std::vector<std::string> pin_windows;
    for (const std::uint32_t w : {100u, 120u, 140u}) {
        const auto png = dir / ("pin-" + std::to_string(w) + ".png");
        write_png(png, w, 60, false);
        // The copy is confirmed before the pin is made and the pin's window is awaited before the
        // next round. Without that a pin could take the picture before it, or the order of the
        // pins, which the checks below rest on, would be open.
        copy_png_to_clipboard(png);
        const Json pin = invoke("main", "pin_from_clipboard");
        ASSERT_TRUE(pin.contains("ok")) << pin.dump();
        pin_windows.push_back(pin["ok"]["windowLabel"]);
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible(pin_windows.back()); }, 15000));
    }

    // No sources: A is the newest pin, B the one before it.
    ASSERT_TRUE(invoke("main", "open_split_compare", "{}").contains("ok"));
    const Json session = invoke("main", "get_split_compare_session")["ok"];
    // The pins were made with the widths 100, 120 and 140, so the last one, 140, fills the left
    // side and the one before it, 120, the right. The oldest is left out.
    EXPECT_EQ(session["left"]["sourceKind"], "pin");
    EXPECT_EQ(session["left"]["width"], 140);
    EXPECT_EQ(session["right"]["sourceKind"], "pin");
    EXPECT_EQ(session["right"]["width"], 120);
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    const auto compare_xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    // The compare window is closed before the dock's part begins, so that it neither holds the
    // focus nor covers what is captured later.
    run_command("xdotool windowactivate --sync " + std::to_string(compare_xid) + " key --clearmodifiers alt+F4");
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("split-compare"); }, 10000));

    auto client = maximised_client_on(1920);
    press_toggle(2500);
    ASSERT_TRUE(geometry_is(dock_xid(), 3460, 0, 380, 1080));
    // The count is taken after the three pins were made, so that only what the gathering adds is
    // measured.
    const int pin_events = program->eval("main", "return window.__pinEvents").get<int>();
    // The page's script is there before its panel is drawn.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === '收拢贴图');"
                                           " if (!b) return false; b.click(); return true") == Json(true);
    }, 10000));
    ASSERT_TRUE(Program::wait_until([&] { return dock_state()["items"].size() == 3; }, 10000));
    const Json items = dock_state()["items"];
    EXPECT_EQ(items[0]["title"], "贴图 (140×60)");
    EXPECT_EQ(items[1]["title"], "贴图 (120×60)");
    EXPECT_EQ(items[2]["title"], "贴图 (100×60)");
    for (const auto& label : pin_windows)
        EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible(label); }, 10000)) << label;
    EXPECT_TRUE(invoke("main", "list_pins")["ok"].empty());
    // First a wait for any rise, then the exact number: three pins gathered in one go have to be
    // announced by one event, not by three.
    EXPECT_TRUE(Program::wait_until([&] { return program->eval("main", "return window.__pinEvents").get<int>() > pin_events; }, 5000));
    EXPECT_EQ(program->eval("main", "return window.__pinEvents").get<int>(), pin_events + 1);
    screenshot("split-dock-gathered-pins");

    // "+ 截图" with the dock kept out of captures: the overlay covers the dock, and its frozen frame
    // shows what lies under the dock, not the dock. Another program's grab still sees the dock.
    const RectArea under_dock{1560, 100, 340, 800};
    // Counts the pixels whose red, green and blue agree exactly; alpha is ignored. Frames of
    // unequal length are compared up to the shorter one.
    auto same_pixels = [](const RgbaFrame& a, const RgbaFrame& b) {
        std::size_t same = 0;
        for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
            same += std::equal(&a.pixels[i], &a.pixels[i + 3], &b.pixels[i]);
        return same;
    };
    // The captures below take the monitor under the pointer, and under_dock is in RIGHT's
    // coordinates, so the pointer has to stay on RIGHT until they are done.
    run_command("xdotool mousemove 2500 540");
    // The dock as it is: its cards with their pictures, painted. A card shows before its picture
    // has loaded, shorter, and the cards below it move down once it has.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("split-dock", "const pictures = [...document.querySelectorAll('.sd-card-image img')];"
                                           " if (pictures.length !== 3 || !pictures.every((p) => p.complete && p.naturalWidth > 0)) return false;"
                                           " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true") == Json(true);
    }, 10000)) << program->eval("split-dock", "return document.querySelector('.sd-body')?.innerHTML ?? ''");
    // The reference of how the dock looks, grabbed from the screen by the test itself. It is taken
    // only after all three pictures are loaded and two animation frames have passed; an earlier
    // image would differ from the dock for reasons that have nothing to do with the overlay.
    const auto dock_seen = platform::capture_display_rgba(std::nullopt, under_dock);
    ASSERT_TRUE(dock_seen);
    const std::size_t area = std::size_t(under_dock.width) * under_dock.height;
    ASSERT_EQ(program->eval("split-dock", "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '+ 截图').click(); return true"),
              Json(true));
    // What the screen shows there from the click on, while the overlay comes up and paints.
    const RectArea watched{1600, 300, 200, 300};
    // Cuts the watched part out of the reference. Its offset inside under_dock is 1600 − 1560 = 40
    // and 300 − 100 = 200.
    const auto dock_block = cropped(*dock_seen, {watched.x - under_dock.x, watched.y - under_dock.y, watched.width, watched.height});
    const std::size_t block_area = std::size_t(watched.width) * watched.height;
    // A sample counts as the dock when more than nine tenths of the watched pixels agree: over
    // 54000 of 200 × 300 = 60000.
    auto dock_as_it_is = [&](const RgbaFrame& seen) { return same_pixels(seen, dock_block) > block_area * 9 / 10; };
    std::vector<RgbaFrame> coming_up;
    std::size_t overlay_samples = 0;
    // Grabs as fast as it can from the click on. It ends once 200 samples show something other
    // than the dock, or after 8 s. The dock's own samples are stored but do not count, so a slow
    // start of the overlay does not use up the samples meant for its coming up.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(8000);
         std::chrono::steady_clock::now() < end && overlay_samples < 200;)
        if (auto seen = platform::capture_display_rgba(std::nullopt, watched)) {
            overlay_samples += !dock_as_it_is(*seen);
            coming_up.push_back(std::move(*seen));
        }
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("overlay"); }, 15000));
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true);
    }, 15000));
    // From the moment the overlay shows anything there, it is the frozen frame as the page shows it:
    // the frame the grab made, without the dock, not a copy of the screen with the dock dimmed that
    // would vanish when the page takes over. Settled: once the page says its paint of the session
    // is on the screen.
    ASSERT_EQ(program->eval("overlay", "const s = await window.__CORVANE__.invoke('get_active_capture_session', {});"
                                       " return !!s && await window.__corvaneOverlayPainted(s.sessionId)"),
              Json(true));
    const auto settled = platform::capture_display_rgba(std::nullopt, watched);
    ASSERT_TRUE(settled);
    // Counts the pixels in which a colour channel differs by more than 3. A pixel counts once
    // however many channels differ, hence the break. The small tolerance lets slight differences
    // in drawing pass.
    auto differing = [](const RgbaFrame& a, const RgbaFrame& b) {
        std::size_t off = 0;
        for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > 3) {
                    ++off;
                    break;
                }
        return off;
    };
    std::vector<std::size_t> other_pictures;
    // A sample is a stray picture when it is neither the dock nor the settled overlay. The limit
    // for the latter is one hundredth of the block: from 600 differing pixels of 60000 on, it is
    // reported.
    for (std::size_t i = 0; i < coming_up.size(); ++i)
        if (!dock_as_it_is(coming_up[i]) && differing(coming_up[i], *settled) >= block_area / 100) other_pictures.push_back(i);
    EXPECT_TRUE(other_pictures.empty()) << other_pictures.size() << " of " << coming_up.size()
                                        << " samples as the overlay came up show another picture, the first: sample "
                                        << (other_pictures.empty() ? 0 : other_pictures.front());
    // Without this the check above would pass for nothing if each sample had shown the dock and
    // the overlay had never been seen.
    EXPECT_GT(overlay_samples, 0u) << coming_up.size() << " samples";
    // Less than a tenth of the region may still equal the dock's picture, 27200 of 340 × 800 =
    // 272000 pixels. A tenth is allowed because plain areas can agree by chance.
    EXPECT_TRUE(Program::wait_until([&] {
        auto covered = platform::capture_display_rgba(std::nullopt, under_dock);
        return covered && same_pixels(*covered, *dock_seen) < area / 10;
    }, 10000)) << "the dock still shows above the overlay";
    // The text replaces the last pin's picture on the clipboard, so an image found afterwards can
    // only come from this capture. Return without a region drawn takes the whole monitor, which is
    // the size monitor_on_clipboard waits for.
    put_clipboard_text("nothing");
    run_command("xdotool key Return");
    const auto copied_png = dir / "whole.png";
    const auto whole = monitor_on_clipboard(copied_png);
    ASSERT_TRUE(whole);
    // The captured picture is RIGHT at its full size, so the region in monitor coordinates can be
    // cut out of it without a shift.
    EXPECT_LT(same_pixels(cropped(*whole, under_dock), *dock_seen), area / 10) << "the dock is in the captured frame";

    // "重截入 B": the last region grabbed again with the compare window out of the way.
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("overlay"); }, 10000));
    ASSERT_TRUE(invoke("main", "open_split_compare", "{}").contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    // Onto RIGHT, inside the region grabbed last.
    const auto cxid = program->window("split-compare")["xid"].get<std::uint64_t>();
    // The window is placed inside the region to be grabbed again. Standing on LEFT it would be
    // missing from the new picture anyway, and the check would show nothing.
    run_command("xdotool windowmove --sync " + std::to_string(cxid) + " 2000 60");
    XGeometry cg;
    ASSERT_TRUE(Program::wait_until([&] { cg = x_geometry(cxid); return cg.viewable && cg.x >= 1920 && cg.x < 2200; }, 5000))
        << cg.x;
    // A rectangle 20 px inside the compare window, in RIGHT's coordinates and cut at the monitor's
    // edges. For a window of 1100×740 at 2000,60 it starts at 100,80 and measures min(1100, 1840)
    // − 40 = 1060 by min(740, 1020) − 40 = 700.
    const RectArea on_compare{cg.x - 1920 + 20, cg.y + 20, std::uint32_t(std::min(cg.width, 1920 - (cg.x - 1920)) - 40),
                              std::uint32_t(std::min(cg.height, 1080 - cg.y) - 40)};
    const auto compare_seen = platform::capture_display_rgba(std::nullopt, on_compare);
    ASSERT_TRUE(compare_seen);
    // Cleared again, since the clipboard still holds the whole monitor from the capture above,
    // which monitor_on_clipboard would take for the new grab.
    put_clipboard_text("nothing");
    ASSERT_EQ(program->eval("split-compare", "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '重截入 B').click(); return true"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] {
        // The last region was the whole monitor, so the new picture in slot B has to measure
        // 1920×1080. Waiting for size and source kind together keeps the pin that filled the slot
        // before from passing.
        const Json right = invoke("main", "get_split_compare_session")["ok"].value("right", Json());
        return right.is_object() && right["width"] == 1920 && right["height"] == 1080 && right["sourceKind"] == "clipboard";
    }, 15000)) << invoke("main", "get_split_compare_session").dump();
    const auto regrab = monitor_on_clipboard(copied_png);
    ASSERT_TRUE(regrab);
    EXPECT_LT(same_pixels(cropped(*regrab, on_compare), *compare_seen), std::size_t(on_compare.width) * on_compare.height / 10)
        << "the compare window is in the new grab";
    std::filesystem::remove_all(dir);
}

// Takes one pair of pictures through the compare window's modes, checks the difference by its
// number and the saved image by its pixels, and ends with the release of the pictures when the
// window closes.
TEST_F(SplitDockE2e, CompareOfTwoLocalImagesShowsTheDifferenceAndEmptiesOnClose) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_png(dir / "a.png", 200, 200, false);
    // B is A with a block of 10 × 10 pixels changed: 100 of 40000, which is the 0.25% the badge
    // has to show further down.
    write_png(dir / "b.png", 200, 200, true);
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       R"({"leftSourceKind":"file","leftSourceId":")" + (dir / "a.png").string() +
                           R"(","rightSourceKind":"file","rightSourceId":")" + (dir / "b.png").string() + R"(","mode":"curtain"})")
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return document.querySelectorAll('.sc-stack img').length") == Json(2); }, 10000));
    screenshot("split-compare-curtain");
    // The mode tabs are addressed by position: 0 is the curtain, 1 side by side, 2 the onion skin
    // and 3 the difference. A new tab put between them would shift these indexes.
    program->eval("split-compare", "[...document.querySelectorAll('[role=tab]')][2].click(); return true");
    screenshot("split-compare-onion");
    program->eval("split-compare", "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '贴图/历史').click(); return true");
    EXPECT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return !!document.querySelector('.sc-picker')") == Json(true); }, 5000));
    screenshot("split-compare-picker");
    program->eval("split-compare", "document.querySelector('[aria-label=\"关闭截图选择面板\"]').click(); return true");
    program->eval("split-compare", "[...document.querySelectorAll('[role=tab]')][3].click(); return true");
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("split-compare", "return document.querySelector('.sc-badge')?.textContent ?? ''") == Json("差异 0.25%");
    }, 10000)) << program->eval("split-compare", "return document.querySelector('.sc-badge')?.textContent ?? ''");
    screenshot("split-compare-diff");
    program->eval("split-compare", "document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("split-compare-diff-dark");
    program->eval("split-compare", "document.documentElement.setAttribute('data-theme', 'light'); return true");

    // Side by side, saved: A under its caption band, a 12 px gap, then B.
    program->eval("split-compare", "[...document.querySelectorAll('[role=tab]')][1].click(); return true");
    screenshot("split-compare-side-by-side");
    program->eval("split-compare", "document.documentElement.setAttribute('data-theme', 'dark'); return true");
    screenshot("split-compare-side-by-side-dark");
    program->eval("split-compare", "document.documentElement.setAttribute('data-theme', 'light'); return true");
    // The name of the saved file is not known beforehand. The PNGs present before the click are
    // remembered, and the file that was not among them is the saved one.
    const auto before = png_files_under(program->dir());
    ASSERT_EQ(program->eval("split-compare", "[...document.querySelectorAll('button')].find(b => b.textContent === '保存对比图').click(); return true"),
              Json(true));
    std::filesystem::path saved;
    ASSERT_TRUE(Program::wait_until([&] {
        for (const auto& p : png_files_under(program->dir()))
            if (!before.contains(p)) saved = p;
        // The file can be seen while it is still being written, so the wait goes on until it also
        // decodes as an image.
        return !saved.empty() && platform::load_own_image_file(saved).has_value();
    }, 10000)) << program->eval("split-compare", "return document.body.innerText");
    const auto side = platform::load_own_image_file(saved);
    ASSERT_TRUE(side);
    // Two pictures of 200 px with the gap between them: 200 + 12 + 200 = 412. The height is the
    // caption band of 34 plus 200 = 234.
    EXPECT_EQ(side->width, 412u);
    EXPECT_EQ(side->height, 234u);
    const auto a = platform::load_own_image_file(dir / "a.png");
    const auto b = platform::load_own_image_file(dir / "b.png");
    ASSERT_TRUE(a && b);
    auto pixel = [](const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
        const auto* p = &f.pixels[(std::size_t(y) * f.width + x) * 4];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    // A begins at 0,34 in the saved image. The corners would reveal a shift or a scaled picture,
    // and 55,55 is the place where B has its block and A has not.
    for (auto [x, y] : {std::pair{0u, 0u}, {150u, 120u}, {199u, 199u}, {55u, 55u}})
        EXPECT_EQ(pixel(*side, x, 34 + y), pixel(*a, x, y)) << "A at " << x << "," << y;
    // B begins after A and the gap, at 200 + 12 = 212. At 55,55 its block has to appear, so the
    // two pictures cannot have been swapped or drawn twice.
    for (auto [x, y] : {std::pair{0u, 0u}, {55u, 55u}, {199u, 199u}})
        EXPECT_EQ(pixel(*side, 212 + x, 34 + y), pixel(*b, x, y)) << "B at " << x << "," << y;

    const Json session = invoke("main", "get_split_compare_session")["ok"];
    // The frame id is kept from before the close, because the session no longer names it
    // afterwards.
    const std::string left_frame = session["left"]["frameId"];
    // Closed as a user closes it: the window manager's close key on the focused window.
    const auto compare_xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    run_command("xdotool windowactivate --sync " + std::to_string(compare_xid) + " key --clearmodifiers alt+F4");
    EXPECT_TRUE(Program::wait_until([&] { return !invoke("main", "get_split_compare_session")["ok"].contains("left"); }, 10000));
    // An emptied session alone would not show that the picture was let go. Its address is asked
    // for from the main window, which is still open, and has to answer 404.
    const Json fetched = program->eval("main", "const r = await fetch('corvane://localhost/frame/' + encodeURIComponent('" + left_frame + "')); return r.status");
    EXPECT_EQ(fetched, Json(404));
    std::filesystem::remove_all(dir);
}

// The compare window's two bars at its default size, with two pictures of long names and unequal
// sizes loaded, in every mode and with every optional control shown (the nudge's reset, the pinned
// state, the zoom readout at its widest): each bar stays one row and nothing in it overlaps; at the
// page's own width nothing is cut off either, while a narrower page may scroll.
// A script's opening lines: `overlaps` names every two neighbours in a compare bar or slot card
// that overlap, and every card item that leaves its card.
constexpr const char* kCompareBarOverlaps = R"(
    const overlaps = [];
    for (const row of document.querySelectorAll('.sc-toolbar, .sc-slots, .sc-slot')) {
      const box = row.getBoundingClientRect();
      const items = [...row.children].map(c => c.getBoundingClientRect()).filter(r => r.width > 0);
      items.forEach((r, i) => {
        if (i > 0 && r.left < items[i - 1].right - 0.5) overlaps.push(row.className + ' #' + i);
        if (row.classList.contains('sc-slot') && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) overlaps.push(row.className + ' out #' + i);
      });
    })";

// Shared by the two tests below. `narrow` shrinks the page after the same start and drops the
// demand that nothing is cut off; the demands for one row and no overlaps hold in both.
void SplitDockE2e::check_compare_bars(bool narrow) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-bars-" + std::to_string(::getpid()) + (narrow ? "-n" : ""));
    std::filesystem::create_directories(dir);
    const auto a = dir / "设计稿-首页改版-第三轮评审-最终确认版本-2026年12月29日-高清导出.png";
    const auto b = dir / "设计稿-首页改版-第四轮评审-对照版本-带标注说明-2026年12月29日.png";
    write_png(a, 1600, 900, false);
    write_png(b, 1500, 880, true);
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       Json{{"leftSourceKind", "file"}, {"leftSourceId", a.string()}, {"rightSourceKind", "file"},
                            {"rightSourceId", b.string()}, {"mode", "curtain"}}.dump())
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return document.querySelectorAll('.sc-stack img, .sc-pane img').length") == Json(2); }, 10000));
    const auto xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    EXPECT_EQ(x_geometry(xid).width, 1100);
    // The page being as wide as the window, 1100, shows that it is not zoomed; the measurements in
    // page pixels below rest on that.
    EXPECT_EQ(program->eval("split-compare", "return window.innerWidth"), Json(1100));
    if (narrow) {
        // 733 is the window's 1100 divided by 1.5, the factor of 144 dpi over 96. The page's own
        // width is awaited, since it follows the window's resize with a delay.
        run_command("xdotool windowsize " + std::to_string(xid) + " 733 740");
        ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return window.innerWidth") == Json(733); }, 5000))
            << program->eval("split-compare", "return window.innerWidth").dump();
    }

    // Per bar: whether its drawn items share one row (the lowest top above the highest bottom) and
    // how much of it is cut off.
    const std::string measure = std::string(kCompareBarOverlaps) + R"(
        const out = {};
        for (const sel of ['.sc-toolbar', '.sc-slots']) {
          const bar = document.querySelector(sel);
          const boxes = [...bar.children].map(c => c.getBoundingClientRect()).filter(r => r.width > 0 && r.height > 0);
          const oneRow = Math.max(...boxes.map(r => r.top)) < Math.min(...boxes.map(r => r.bottom));
          out[sel] = { oneRow, hidden: bar.scrollWidth - bar.clientWidth };
        }
        out.overlaps = overlaps;
        return out;)";
    // `find` is a script expression for one element. A missing element gives false instead of a
    // script error, so the ASSERT_EQ at the call names the click that failed.
    const auto click = [&](const std::string& find) {
        return program->eval("split-compare", "const b = " + find + "; if (!b) return false; b.click(); return true;");
    };
    const auto check = [&](const std::string& state) {
        // A short pause lets the page lay itself out after the click before its boxes are
        // measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const Json bars = program->eval("split-compare", measure);
        for (const char* sel : {".sc-toolbar", ".sc-slots"}) {
            EXPECT_EQ(bars[sel]["oneRow"], Json(true)) << sel << " wraps, " << state << ": " << bars.dump();
            if (!narrow) {
                // `hidden` is the scroll width less the visible width, so a value above 0 means
                // that part of the bar lies out of sight. In a narrow page the bar may scroll, so
                // the demand is left out there.
                EXPECT_LE(bars[sel]["hidden"].get<int>(), 0) << sel << " is cut off, " << state << ": " << bars.dump();
            }
        }
        EXPECT_EQ(bars["overlaps"], Json::array()) << state;
    };
    // These three clicks bring out the optional controls: a nudge in each direction and the window
    // pinned on top. They come before the loop, so that each mode is measured with the fullest
    // bars.
    ASSERT_EQ(click("document.querySelector('[aria-label=\"图 B 向左微调 1 像素\"]')"), Json(true));
    ASSERT_EQ(click("document.querySelector('[aria-label=\"图 B 向上微调 1 像素\"]')"), Json(true));
    ASSERT_EQ(click("document.querySelector('[aria-label=\"切换双图对比窗口置顶状态\"]')"), Json(true));
    // The loop ends on tab 3, the difference, and the zoom check after it relies on being in that
    // mode.
    for (int tab = 0; tab < 4; ++tab) {
        ASSERT_EQ(click("document.querySelectorAll('[role=tab]')[" + std::to_string(tab) + "]"), Json(true));
        check("mode " + std::to_string(tab));
    }
    // The widest zoom readout, in the mode whose bar holds the most.
    program->eval("split-compare", "const s = document.querySelector('.sc-stage'); for (let i = 0; i < 40; ++i) "
                                   "s.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, bubbles: true, cancelable: true })); return true");
    // Forty turns of the wheel are more than enough to reach the largest zoom; the readout then
    // stands at 800% and no higher.
    EXPECT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return [...document.querySelectorAll('.sc-toolbar button')].some(b => b.textContent === '800%')") == Json(true); }, 5000));
    check("diff at 800%");
    screenshot(narrow ? "split-compare-bars-diff-800-narrow" : "split-compare-bars-diff-800");
    if (narrow) run_command("xdotool windowsize " + std::to_string(xid) + " 1100 740");
    std::filesystem::remove_all(dir);
}

TEST_F(SplitDockE2e, CompareBarsStayOneRowAtTheDefaultSizeInEveryState) { check_compare_bars(false); }

// A narrower page: a window made smaller, or one zoomed by a larger font DPI (at 144 dpi the page
// is 733 px wide in the 1100 px window). Nothing shrinks past its content, so nothing overlaps.
TEST_F(SplitDockE2e, CompareBarsStayOneRowWithoutOverlapsInANarrowerPage) { check_compare_bars(true); }

// The curtain over two pictures of different widths, as the screen shows it: A on the divider's
// left, B on its right, as the saved compare image has them.
TEST_F(SplitDockE2e, TheCurtainShowsBFromItsDividerWhenThePicturesDiffer) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-curtain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Plain red and plain green, so that a single pixel from the screen tells which picture is
    // seen there.
    run_command("convert -size 400x300 xc:'#ff0000' '" + (dir / "a.png").string() + "'");
    run_command("convert -size 300x300 xc:'#00ff00' '" + (dir / "b.png").string() + "'");
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       Json{{"leftSourceKind", "file"}, {"leftSourceId", (dir / "a.png").string()}, {"rightSourceKind", "file"},
                            {"rightSourceId", (dir / "b.png").string()}, {"mode", "curtain"}}.dump())
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return document.querySelectorAll('.sc-stack img').length") == Json(2); }, 10000));
    // The readout of 100% is awaited so that one picture pixel is one page pixel when the divider
    // is measured.
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return [...document.querySelectorAll('.sc-toolbar button')].some(b => b.textContent === '100%')") == Json(true); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The middle of the divider and a row 40 px below the top of the pictures, in page
    // coordinates. That row lies within both pictures, which are 300 px high.
    const Json at = program->eval("split-compare", "const d = document.querySelector('.sc-divider').getBoundingClientRect(); "
                                                   "const s = document.querySelector('.sc-stack').getBoundingClientRect(); "
                                                   "return { x: Math.round(d.left + d.width / 2), y: Math.round(s.top + 40) };");
    const auto xid = program->window("split-compare")["xid"].get<std::uint64_t>();
    const XGeometry client = x_geometry(xid);
    // Page coordinates plus the origin of the client window give screen coordinates, as the page
    // fills the window from its top left corner.
    const int x = client.x + at["x"].get<int>(), y = client.y + at["y"].get<int>();
    // One row of 40 pixels with the divider in its middle, so the pixel at a distance dx stands at
    // index 20 + dx. The screen itself is read and not the page, because what counts is what is
    // visible after the clipping.
    const RgbaFrame seen = screen_pixels(XGeometry{x - 20, y, 40, 1, true});
    ASSERT_EQ(seen.width, 40u);
    auto colour = [&](int dx) {
        // The thresholds leave some room for colour changes in drawing. A mix of the two pictures
        // or the divider itself falls under "other" and fails either expectation.
        const auto* p = &seen.pixels[std::size_t(20 + dx) * 4];
        return std::string(p[0] > 200 && p[1] < 60 ? "A" : p[1] > 200 && p[0] < 60 ? "B" : "other");
    };
    // The distances start at 6 px, so the divider's own line and its edge are not taken for a
    // picture.
    for (int dx : {-12, -6}) EXPECT_EQ(colour(dx), "A") << dx << " px left of the divider";
    for (int dx : {6, 12}) EXPECT_EQ(colour(dx), "B") << dx << " px right of the divider";
    screenshot("split-compare-curtain-unequal");
    std::filesystem::remove_all(dir);
}

// Two long names that share their start, and a B smaller than A under the curtain, as the screen
// shows them: each slot keeps the end that tells its name from the other (the whole name on
// hover), and past the divider B stands on the stage's ground, A nowhere.
TEST_F(SplitDockE2e, TheCompareWindowTellsTwoLongNamesApartAndShowsASmallerBOnItsGround) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string a_name = "二〇二六年十二月二十九日 下午3.15.22 屏幕截图-设计评审稿.png";
    // The two names differ only in the " (2)" before the extension. Shortened at the end, both
    // would read the same, which is what the checks of the labels are there to exclude.
    const std::string b_name = "二〇二六年十二月二十九日 下午3.15.22 屏幕截图-设计评审稿 (2).png";
    run_command("convert -size 400x300 xc:'#ff0000' '" + (dir / a_name).string() + "'");
    // B is smaller than A in both directions, so there is an area beside it and one below it where
    // A must not show through right of the divider.
    run_command("convert -size 240x120 xc:'#00ff00' '" + (dir / b_name).string() + "'");
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       Json{{"leftSourceKind", "file"}, {"leftSourceId", (dir / a_name).string()}, {"rightSourceKind", "file"},
                            {"rightSourceId", (dir / b_name).string()}, {"mode", "curtain"}}.dump())
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return document.querySelectorAll('.sc-stack img').length") == Json(2); }, 10000));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("split-compare", "return [...document.querySelectorAll('.sc-toolbar button')].some(b => b.textContent === '100%')") == Json(true); }, 5000));

    // The names as the page shows them, once both are laid out.
    const char* names = "return [...document.querySelectorAll('.sc-slot-label')].map(l => ({ text: l.textContent, title: l.title, "
                        "cut: l.scrollWidth > l.clientWidth + 1 }))";
    Json labels;
    ASSERT_TRUE(Program::wait_until([&] {
        labels = program->eval("split-compare", names);
        // The ellipsis in A's label shows that the page has measured the labels and shortened the
        // text. Before that the full names stand there, and the checks below would judge an
        // unfinished layout.
        return labels.size() == 2 && labels[0]["text"].get<std::string>().find("…") != std::string::npos;
    }, 5000)) << labels.dump();
    EXPECT_NE(labels[0]["text"], labels[1]["text"]) << labels.dump();
    EXPECT_NE(labels[1]["text"].get<std::string>().find("(2).png"), std::string::npos) << labels.dump();
    EXPECT_EQ(labels[0]["title"], Json(a_name));
    EXPECT_EQ(labels[1]["title"], Json(b_name));
    // The text itself has to fit its box. A name that is merely clipped by the box would lose its
    // end, the very part that tells the two apart.
    for (const auto& l : labels) EXPECT_EQ(l["cut"], Json(false)) << "the shown name runs past its box: " << labels.dump();

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Json at = program->eval("split-compare", "const d = document.querySelector('.sc-divider').getBoundingClientRect(); "
                                                   "const s = document.querySelector('.sc-stack').getBoundingClientRect(); "
                                                   "return { x: Math.round(d.left + d.width / 2), top: Math.round(s.top) };");
    const XGeometry client = x_geometry(program->window("split-compare")["xid"].get<std::uint64_t>());
    const int x = client.x + at["x"].get<int>(), top = client.y + at["top"].get<int>();
    auto colour = [](const RgbaFrame& f, int i) {
        const auto* p = &f.pixels[std::size_t(i) * 4];
        return std::string(p[0] > 200 && p[1] < 60 ? "A" : p[1] > 200 && p[0] < 60 ? "B" : "ground");
    };
    // Across the curtain through B (its top 120 rows) and below it.
    const RgbaFrame through = screen_pixels(XGeometry{x - 100, top + 60, 200, 1, true});
    const RgbaFrame below = screen_pixels(XGeometry{x - 100, top + 200, 200, 1, true});
    ASSERT_EQ(through.width, 200u);
    ASSERT_EQ(below.width, 200u);
    EXPECT_EQ(colour(through, 100 - 20), "A");
    EXPECT_EQ(colour(through, 100 + 20), "B");
    EXPECT_EQ(colour(below, 100 - 20), "A");
    // Past B's right edge (40 px past the divider) and below it: the ground.
    for (int dx : {60, 90}) EXPECT_EQ(colour(through, 100 + dx), "ground") << dx << " px right of the divider, beside B";
    for (int dx : {20, 60, 90}) EXPECT_EQ(colour(below, 100 + dx), "ground") << dx << " px right of the divider, below B";
    screenshot("split-compare-long-names-smaller-b");
    std::filesystem::remove_all(dir);
}

// A long name in A and nothing yet in B: B's "未选择图片" is no name to cut and stays whole, A's
// name gives way, and nothing in the slot bar runs into its neighbour.
TEST_F(SplitDockE2e, AnEmptySlotKeepsItsWordWholeBesideALongName) {
    const auto dir = std::filesystem::temp_directory_path() / ("cmp-empty-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto a = dir / "2026年第四季度产品发布会主视觉设计稿_最终确认版_市场部张三修改.png";
    run_command("convert -size 400x300 xc:'#ff0000' '" + a.string() + "'");
    ASSERT_TRUE(invoke("main", "open_split_compare",
                       Json{{"leftSourceKind", "file"}, {"leftSourceId", a.string()}, {"rightSourceKind", nullptr},
                            {"rightSourceId", nullptr}, {"mode", "curtain"}}.dump())
                    .contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("split-compare"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("split-compare"));
    const std::string measure = std::string(kCompareBarOverlaps) + R"(
        const labels = [...document.querySelectorAll('.sc-slot-label')].map(l => ({ text: l.textContent, cut: l.scrollWidth > l.clientWidth + 1 }));
        return { labels, overlaps };)";
    Json seen;
    ASSERT_TRUE(Program::wait_until([&] {
        // Labels and overlaps are measured in the same script run, so they describe the same
        // layout. The wait ends when A's name has been shortened.
        seen = program->eval("split-compare", measure);
        return seen["labels"].size() == 2 && seen["labels"][0]["text"].get<std::string>().find("…") != std::string::npos;
    }, 10000)) << seen.dump();
    // The empty slot's words must come through unshortened even though the long name beside them
    // needs the room; only A's label may carry the ellipsis.
    EXPECT_EQ(seen["labels"][1]["text"], "未选择图片") << seen.dump();
    for (const auto& l : seen["labels"]) EXPECT_EQ(l["cut"], Json(false)) << seen.dump();
    EXPECT_EQ(seen["overlaps"], Json::array()) << seen.dump();
    screenshot("split-compare-empty-b-beside-long-a");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::e2e
