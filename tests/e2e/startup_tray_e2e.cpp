// Start-up of the real program with a tray host: the tray icon, the hidden overlay, the recorder
// bar 2.2 s later, what closing the main window means, a panel that restarts, and quitting from
// the tray menu, and what a start for the tray does before its main window is first wanted.
#include <gtest/gtest.h>

#include "e2e_x11.h"
#include "https_test_peer.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

std::string tray_icon_window() {
    auto ids = x_windows_matching("\\(\"corvane_tray\" \"corvane_tray\"\\)");
    return ids.empty() ? std::string() : ids.front();
}

// Whether the icon's window sits inside a running panel's window tree.
bool icon_in_a_panel() {
    const std::string icon = tray_icon_window();
    if (icon.empty()) return false;
    for (const auto& panel : x_windows_matching("\"panel\""))
        if (run_command("xwininfo -tree -id " + panel + " 2>/dev/null").find(icon + " ") != std::string::npos) return true;
    return false;
}

// Asks the window manager to close the window, as the title bar's close button does.
void close_like_a_user(std::uint64_t xid) {
    run_command("xdotool windowactivate --sync " + std::to_string(xid) + " key --clearmodifiers alt+F4");
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        tray = std::make_unique<TrayHost>();
    }
    std::unique_ptr<Program> start(bool consent) {
        auto program = std::make_unique<Program>(ProgramOptions{.consent = consent});
        started = std::chrono::steady_clock::now();
        return program;
    }
    std::unique_ptr<TrayHost> tray;
    std::chrono::steady_clock::time_point started;
};

TEST_F(StartUp, TrayIconHiddenOverlayAndRecorderBarLater) {
    auto program = start(true);
    ASSERT_TRUE(Program::wait_until([&] { return program->window("overlay").is_object(); }, 20000));
    const auto overlay_seen = std::chrono::steady_clock::now();
    // Its X window comes with its page, which joins the main page's web process.
    ASSERT_TRUE(Program::wait_until([&] { return program->window("overlay")["xid"] != 0; }, 20000));
    const Json overlay = program->window("overlay");
    EXPECT_FALSE(overlay["visible"].get<bool>());
    EXPECT_FALSE(x_window_mapped(overlay["xid"].get<std::uint64_t>()));
    // The bar is created 2.2 s after set-up, not with it.
    if (overlay_seen - started < 1500ms) {
        EXPECT_TRUE(program->window("recorder-bar").is_null());
    }

    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000)) << "no tray icon embedded";
    EXPECT_NE(run_command("xwininfo -root -tree").find("\"珂梵 Corvane\": (\"corvane_tray\""), std::string::npos);

    ASSERT_TRUE(Program::wait_until([&] { return program->window("recorder-bar").is_object(); }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2200ms);
    const Json bar = program->window("recorder-bar");
    EXPECT_FALSE(bar["visible"].get<bool>());
    EXPECT_EQ(bar["width"], 780);
    EXPECT_NE(run_command("xwininfo -root -tree").find("珂梵 Corvane 录屏控制栏"), std::string::npos);
}

TEST_F(StartUp, ClosingTheMainWindowHidesItWithConsent) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    const auto xid = program->window("main")["xid"].get<std::uint64_t>();
    close_like_a_user(xid);
    ASSERT_TRUE(Program::wait_until([&] { return !program->window("main")["visible"].get<bool>(); }, 10000));
    EXPECT_TRUE(program->window("main").is_object()) << "the main window must only be hidden";
    EXPECT_TRUE(program->running());

    // The tray's double click brings it back.
    const std::string icon = tray_icon_window();
    ASSERT_FALSE(icon.empty());
    run_command("xdotool mousemove --window " + icon + " 16 15 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Program::wait_until([&] { return program->window("main")["visible"].get<bool>(); }, 10000));
}

TEST_F(StartUp, ClosingTheMainWindowWithoutConsentDestroysItAndTheTrayStays) {
    auto program = start(false);
    ASSERT_TRUE(program->wait_for_page("main"));
    close_like_a_user(program->window("main")["xid"].get<std::uint64_t>());
    ASSERT_TRUE(Program::wait_until([&] { return program->window("main").is_null(); }, 10000));
    // The hidden overlay keeps the process alive in the tray.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(tray_icon_window().empty());
}

// The update service: a release manifest of a newer version, and the number of times it was asked for.
const char* kUpdateServer = R"PY(
import http.server, ssl, sys, json
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
asked = [0]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def reply(self, body):
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == '/asked': return self.reply(str(asked[0]).encode())
        if self.path.startswith('/latest.json'):
            asked[0] += 1
            return self.reply(json.dumps({'version': '9.1.0', 'notes': ''}).encode())
        self.send_response(404); self.end_headers()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(cert, key)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class TrayStart : public StartUp {
protected:
    void SetUp() override {
        StartUp::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/corvane-update-e2e-XXXXXX";
        dir = ::mkdtemp(tmpl);
        peer.start(dir, kUpdateServer);
    }
    void TearDown() override {
        peer.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::unique_ptr<Program> start_with(std::vector<std::string> arguments) {
        ProgramOptions o{.arguments = std::move(arguments), .consent = true};
        o.settings = Json{{"onboardingCompleted", true}};
        o.env = {{"CORVANE_TEST_UPDATE_MANIFEST_URL", peer.url("/latest.json")},
                 {"CORVANE_TEST_UPDATE_CA_FILE", peer.ca_file().string()}};
        return std::make_unique<Program>(std::move(o));
    }
    int asked() {
        const std::string got = run_command("curl -s --cacert " + peer.ca_file().string() + " " + peer.url("/asked"));
        return got.empty() ? -1 : std::stoi(got);
    }
    std::string prompt(Program& program) {
        const Json text = program.eval(
            "main", "return document.querySelector('[aria-label=\"珂梵 Corvane 新版本更新提示\"]')?.textContent ?? ''");
        return text.is_string() ? text.get<std::string>() : std::string();
    }
    std::filesystem::path dir;
    test::HttpsTestPeer peer;
};

// Started as at login, the program asks for the release manifest on the main page's timing
// without making that page; the page made when the tray's icon is double-clicked shows the
// newer version at once and does not ask again.
TEST_F(TrayStart, TheUpdateCheckRunsWithoutTheMainWindowAndItsOutcomeWaitsForIt) {
    auto program = start_with({"--minimized"});
    ASSERT_TRUE(Program::wait_until([&] { return asked() == 1; }, 20000)) << "no update check at a start for the tray";
    EXPECT_TRUE(program->window("main").is_null()) << "the main window is made only when first wanted";

    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    run_command("xdotool mousemove --window " + tray_icon_window() + " 16 15 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("main"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([&] { return prompt(*program).find("v9.1.0 已发布") != std::string::npos; }, 10000))
        << prompt(*program);
    screenshot("tray-start-update-prompt");
    // Past the page's own first attempt (1.8 s after it started).
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(asked(), 1) << "the page asked again";
}

// An image on the command line wins over "--minimized": the editor opens it and the main window
// shows beside it, both on the pointer's monitor with a good part of the main window in sight, and
// that page checks for updates itself.
TEST_F(TrayStart, AnImageWithMinimizedOpensTheEditorAndShowsTheMainWindowBesideIt) {
    const bool two = run_command("xrandr --listmonitors").find("Monitors: 2") != std::string::npos;
    // The pointer on the right monitor where there is one.
    const int left = two ? 1920 : 0;
    run_command("xdotool mousemove " + std::to_string(left + 960) + " 540");
    const auto image = dir / "照片.png";
    run_command("convert -size 64x48 xc:'#3070c0' '" + image.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(image));
    auto program = start_with({image.string(), "--minimized"});
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("photo-editor"); }, 20000));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("main"); }, 20000));
    const auto main_xid = program->window("main")["xid"].get<std::uint64_t>();
    const auto editor_xid = program->window("photo-editor")["xid"].get<std::uint64_t>();
    EXPECT_TRUE(Program::wait_until([&] { return x_window_mapped(main_xid) && x_window_mapped(editor_xid); }, 20000));
    // The share of the main window the editor leaves uncovered (the editor maps later, above it).
    const auto uncovered = [&] {
        const XGeometry m = x_geometry(main_xid), e = x_geometry(editor_xid);
        const long w = std::max(0, std::min(m.x + m.width, e.x + e.width) - std::max(m.x, e.x));
        const long h = std::max(0, std::min(m.y + m.height, e.y + e.height) - std::max(m.y, e.y));
        return m.width > 0 && m.height > 0 ? 1.0 - double(w * h) / (double(m.width) * m.height) : 0.0;
    };
    EXPECT_TRUE(Program::wait_until([&] { return uncovered() >= 0.5; }, 10000)) << uncovered();
    screenshot("startup-image-main-beside-editor");
    for (const auto xid : {main_xid, editor_xid}) {
        if (!two) break;
        const XGeometry g = x_geometry(xid);
        EXPECT_GE(g.x, left) << g.x << "," << g.y << " " << g.width << "x" << g.height;
        EXPECT_LE(g.x + g.width, left + 1920) << g.x << "," << g.y << " " << g.width << "x" << g.height;
        EXPECT_LE(g.y + g.height, 1080) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    }
    EXPECT_TRUE(Program::wait_until([&] { return asked() == 1; }, 20000));
    EXPECT_TRUE(Program::wait_until([&] { return prompt(*program).find("v9.1.0 已发布") != std::string::npos; }, 10000));
}

std::optional<XGeometry> tray_menu_geometry() { return shown_menu_geometry(); }

// With the tray host on the right monitor (1920..3839), as on a desk whose panel is there.
TEST_F(StartUp, TrayMenuOpensAtThePointerOnTheIconsMonitor) {
    if (run_command("xrandr --listmonitors").find("Monitors: 2") == std::string::npos)
        GTEST_SKIP() << "needs the two-monitor world (Xorg with the dummy driver)";
    tray.reset();
    tray = std::make_unique<TrayHost>(1);
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    const XGeometry icon = x_geometry(std::stoull(tray_icon_window(), nullptr, 16));
    ASSERT_GE(icon.x, 1920) << "the tray host is expected on the right monitor";
    run_command("xdotool mousemove " + std::to_string(icon.center_x()) + " " + std::to_string(icon.center_y()) +
                " click 3");
    std::optional<XGeometry> menu;
    ASSERT_TRUE(Program::wait_until([&] { return (menu = tray_menu_geometry()).has_value(); }, 10000))
        << "the tray menu did not open\n" << run_command("xwininfo -root -tree");
    std::this_thread::sleep_for(300ms);
    menu = tray_menu_geometry();
    ASSERT_TRUE(menu);
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command(std::string("import -window root ") + shots + "/tray-menu-right.png");
    // Wholly on the icon's monitor, and touching the pointer's column and row (GTK flips or slides
    // the menu to keep it on the monitor, so the pointer may lie on any of its edges).
    EXPECT_GE(menu->x, 1920);
    EXPECT_LE(menu->x + menu->width, 3840);
    EXPECT_LE(menu->x, icon.center_x());
    EXPECT_GE(menu->x + menu->width, icon.center_x());
    EXPECT_LE(menu->y, icon.center_y() + 40);
    run_command("xdotool key Escape");
}

// Made only when first wanted after a start for the tray, the main window appears on the monitor
// of the pointer that asked for it: here the tray's, on the right monitor.
TEST_F(StartUp, TheMainWindowMadeAtTheTraysDoubleClickOpensOnThePointersMonitor) {
    if (run_command("xrandr --listmonitors").find("Monitors: 2") == std::string::npos)
        GTEST_SKIP() << "needs the two-monitor world (Xorg with the dummy driver)";
    tray.reset();
    tray = std::make_unique<TrayHost>(1);
    ProgramOptions o{.arguments = {"--minimized"}, .consent = true};
    o.settings = Json{{"onboardingCompleted", true}};
    Program program(std::move(o));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    const XGeometry icon = x_geometry(std::stoull(tray_icon_window(), nullptr, 16));
    ASSERT_GE(icon.x, 1920) << "the tray host is expected on the right monitor";
    EXPECT_TRUE(program.window("main").is_null()) << "the main window is made only when first wanted";
    run_command("xdotool mousemove " + std::to_string(icon.center_x()) + " " + std::to_string(icon.center_y()) +
                " click --repeat 2 --delay 80 1");
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("main"); }, 20000));
    const auto xid = program.window("main")["xid"].get<std::uint64_t>();
    ASSERT_TRUE(Program::wait_until([&] { return x_window_mapped(xid); }, 10000));
    const XGeometry main = x_geometry(xid);
    screenshot("tray-start-main-window-right");
    EXPECT_GE(main.x, 1920) << main.x << "," << main.y << " " << main.width << "x" << main.height;
    EXPECT_LE(main.x + main.width, 3840) << main.x << "," << main.y << " " << main.width << "x" << main.height;
}

// A panel that ends and comes back (a session's panel restarting, a crash) leaves the program
// running, its icon embedded again in the new one; the old panel's end races whatever GTK is
// telling its icon window at that moment, hence the cycles at different paces.
TEST_F(StartUp, TheProgramOutlivesItsPanelAndEmbedsInTheNextOne) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    for (int cycle = 0; cycle < 12; ++cycle) {
        tray.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 4 * 60));
        tray = std::make_unique<TrayHost>();
        ASSERT_TRUE(Program::wait_until([&] { return icon_in_a_panel() || !program->running(); }, 20000))
            << "cycle " << cycle << ": no icon in the new panel";
        ASSERT_TRUE(program->running()) << "cycle " << cycle << ": the program ended with its panel";
    }
    EXPECT_TRUE(program->wait_for_page("main"));
}

TEST_F(StartUp, QuitFromTheTrayMenuEndsWithCodeZero) {
    auto program = start(true);
    ASSERT_TRUE(program->wait_for_page("main"));
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000));
    run_command("xdotool mousemove --window " + tray_icon_window() + " 16 15 click 3");
    // The menu is a popup window of GTK's own; keys go to it once it is up and has its grab.
    const auto menu_up = [] {
        for (const auto& id : x_windows_matching("\"corvane\": \\(\"corvane\" \"Corvane\"\\)"))
            if (x_window_mapped(std::stoull(id, nullptr, 16))) return true;
        return false;
    };
    ASSERT_TRUE(Program::wait_until(menu_up, 10000)) << "the tray menu did not open\n" << run_command("xwininfo -root -tree");
    std::this_thread::sleep_for(300ms);
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command(std::string("import -window root ") + shots + "/tray-menu.png");
    // Up from a freshly opened menu selects its last item, the quit item.
    run_command("xdotool key Up key Return");
    EXPECT_EQ(program->wait_exit(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace corvane::e2e
