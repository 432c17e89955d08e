// The recorder bar of a screen recording in the real program, on the right monitor: where it
// shows, that it is never in the take, that the band around a region changes colour when paused,
// that only the bar's page hears the level meter (and not while "后台" hides it), and the
// microphone list.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives one running program with commands evaluated in its "main" page and judges the outcome
// from outside it: X window geometry, grabs of the root, decoded frames and events counted in a
// page. The suite shares one input lock, tray host and program, and the display with the largest
// x. Tests that record start their own take and wait first for the bar to show, then for the state
// "recording", before they measure anything. TearDown cancels whatever take is left, so the next
// test starts from an idle recorder.
constexpr std::uint32_t kBackground = 0x406080;

// An override-redirect window filling a monitor with one colour, under our windows.
class PlainClient {
public:
    PlainClient(int x, int y, int w, int h)
        : m_conn(xcb_connect(nullptr, nullptr)), m_win(create_desktop_client_window(m_conn, x, y, w, h, kBackground)) {}
    ~PlainClient() {
        // xcb queues requests, so the destroy is flushed before the connection closes.
        xcb_destroy_window(m_conn, m_win);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }

private:
    // Must stay declared before m_win: members are initialised in declaration order, and m_win's
    // initialiser already uses this connection.
    xcb_connection_t* m_conn;
    xcb_window_t m_win;
};

// The id of the first matching window, or an empty string while no icon is embedded; callers wait
// for a non-empty answer before using it.
std::string tray_icon_window() {
    auto ids = x_windows_matching("\\(\"corvane_tray\" \"corvane_tray\"\\)");
    return ids.empty() ? std::string() : ids.front();
}

class RecorderBar : public ::testing::Test {
protected:
    // An ASSERT that fails here only leaves this function, so s_display may still be null; SetUp
    // checks for that before each test body runs.
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        s_lock = new X11InputLock();
        s_tray = new TrayHost(1);
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};
        s_program = new Program(options);
        ASSERT_TRUE(s_program->wait_for_page("main"));
        const Json displays = invoke("list_displays", "{}")["ok"];
        ASSERT_TRUE(displays.is_array()) << displays.dump();
        s_display = displays[0];
        // Keeps the display furthest to the right: with monitors at x 0 and 1920 the second wins.
        // The comparison is strict, so the earlier one stays on a tie.
        for (const auto& d : displays)
            if (d["x"].get<int>() > s_display["x"].get<int>()) s_display = d;
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of creation, the program going before the tray host and
        // the input lock. Without the test world the pointers are null and the deletes do nothing.
        delete s_program;
        s_program = nullptr;
        delete s_tray;
        s_tray = nullptr;
        delete s_lock;
        s_lock = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
        ASSERT_TRUE(s_program && s_display.is_object()) << "the program did not come up";
    }
    // Also runs after an ASSERT has ended the test early, which is when a take may still be going.
    // The null check covers skipped tests, for which no program was made.
    void TearDown() override {
        if (s_program) invoke("cancel_screen_recording", "{}");
    }

    static Json invoke(const std::string& name, const std::string& args) { return s_program->eval("main", invoke_script(name, args)); }
    // Lays the extra keys over the defaults, one level deep: {"workflowMode": "studio"} replaces
    // "instant" and keeps the 30 frames per second, while a nested value such as "region" is put
    // in whole.
    static Json config(const Json& extra) {
        Json c = Json::parse(R"({"frameRate":30,"recordSystemAudio":true,"workflowMode":"instant"})");
        c["displayId"] = s_display["displayId"];
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    }
    // JSON text is also a valid JavaScript object literal, so the dumped config can be set
    // straight into the script's arguments.
    static Json start(const Json& extra) { return invoke("start_screen_recording", "{config: " + config(extra).dump() + "}"); }
    // A reply object without "ok" gives null here, whose "status" equals no string, so a polling
    // wait simply tries again.
    static Json state() { return invoke("get_recording_state", "{}")["ok"]; }
    static int dx() { return s_display["x"].get<int>(); }
    static XGeometry bar() { return x_geometry(s_program->window("recorder-bar")["xid"].get<std::uint64_t>()); }
    // The level events the bar's page hears within the time given, counted by a listener of its own.
    static int level_events(std::chrono::milliseconds span) {
        // The evaluation lasts as long as the span, since the script awaits its own timer, and
        // stop() removes the listener so that calls do not add up.
        const Json n = s_program->eval("recorder-bar", "let n = 0; const stop = window.__CORVANE__.listen('recording-audio-level', () => n++); "
                                                       "await new Promise((r) => setTimeout(r, " + std::to_string(span.count()) +
                                                           ")); stop(); return n;");
        // -1 keeps a failed evaluation apart from a true count of 0, which is what the hidden bar
        // is expected to give.
        return n.is_number() ? n.get<int>() : -1;
    }

    static X11InputLock* s_lock;
    static TrayHost* s_tray;
    static Program* s_program;
    static Json s_display;
};

X11InputLock* RecorderBar::s_lock = nullptr;
TrayHost* RecorderBar::s_tray = nullptr;
Program* RecorderBar::s_program = nullptr;
Json RecorderBar::s_display;

TEST_F(RecorderBar, BarMovesBelowARegionOverTheTopAndTheBandShowsThePause) {
    PlainClient client(dx(), 0, 1920, 1080);
    const Json region = {{"x", 200}, {"y", 0}, {"width", 1200}, {"height", 400}};
    const Json started = start({{"targetKind", "region"}, {"isRegion", true}, {"region", region}, {"showRecordingBorder", true}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 10000)) << "no recorder bar";
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 8000));
    // 16 px below the region, centred over it.
    EXPECT_TRUE(Program::wait_until([&] {
        const XGeometry g = bar();
        // The region starts 200 px into the monitor and is 1200 wide, so the bar's x is 200 + 210
        // = 410 from the monitor's left edge; its y is the region's lower edge, 400, plus 16.
        return g.x == dx() + 200 + (1200 - 780) / 2 && g.y == 416 && g.width == 780 && g.height == 56;
    }, 5000)) << "bar at " << bar().x << "," << bar().y << " " << bar().width << "×" << bar().height;

    // An independent grab of the root (the program's grabs leave the band out): the band's colour
    // 3 px outside the region's lower edge.
    const auto band_is = [&](std::uint32_t colour) {
        const std::string shot = (fs::temp_directory_path() / ("corvane_band_" + std::to_string(::getpid()) + ".png")).string();
        run_command("import -window root '" + shot + "' 2>/dev/null");
        // The single pixel read is at the region's middle, 200 + 1200 / 2 = 800 from the monitor's
        // left edge, and at y 400 + 3.
        const std::string out = run_command("convert '" + shot + "' -crop 1x1+" + std::to_string(dx() + 800) + "+403 txt:- 2>/dev/null");
        fs::remove(shot);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", colour);
        // Looks for the colour as a substring of ImageMagick's text line, so an alpha pair after
        // the six digits does no harm.
        return out.find(std::string("#") + hex) != std::string::npos;
    };
    EXPECT_TRUE(Program::wait_until([&] { return band_is(0xEF4444); }, 5000)) << "no red band below the region";
    screenshot("recorder_bar_recording");
    ASSERT_EQ(invoke("pause_or_resume_recording", "{paused: true}")["ok"]["status"], "paused");
    EXPECT_TRUE(Program::wait_until([&] { return band_is(0xF59E0B); }, 5000)) << "a paused take's band is not amber";
    EXPECT_TRUE(Program::wait_until([] {
        return s_program->eval("recorder-bar", "return document.body.innerText").dump().find("恢复") != std::string::npos;
    }, 3000));
    screenshot("recorder_bar_paused");
    EXPECT_TRUE(invoke("cancel_screen_recording", "{}").contains("ok"));
    EXPECT_TRUE(Program::wait_until([] { return !s_program->window_visible("recorder-bar"); }, 5000)) << "the bar outlived the take";
}

TEST_F(RecorderBar, OnlyTheShownBarHearsTheLevelMeter) {
    // pactl prints the index of the loaded module, which the unload at the end needs; empty output
    // means there is nothing to unload.
    const std::string sine = run_command("pactl load-module module-sine sink=corvane_null frequency=440");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(start({}).contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 10000));
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 8000));
    // Twelve a second over two seconds is 24 events; the bounds of 20 and 28 allow 10 to 14 a
    // second.
    const int shown = level_events(2000ms);
    EXPECT_GE(shown, 20) << "about twelve a second";
    EXPECT_LE(shown, 28);
    // Compared as JSON below, so an evaluation that fails and returns no number does not pass for
    // silence.
    const Json main_heard = s_program->eval("main", "let n = 0; const stop = window.__CORVANE__.listen('recording-audio-level', () => n++); "
                                                    "await new Promise((r) => setTimeout(r, 1000)); stop(); return n;");
    EXPECT_EQ(main_heard, Json(0)) << "the meter is for the bar alone";
    const Json lit = s_program->eval("recorder-bar", "return document.querySelectorAll('.cv-rec-meter i.is-lit').length");
    EXPECT_GE(lit.get<int>(), 1) << "the tone lights the meter";

    // "后台": the bar hides, the take goes on, and no level reaches the page.
    s_program->eval("recorder-bar", "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '后台').click(); return true;");
    ASSERT_TRUE(Program::wait_until([] { return !s_program->window_visible("recorder-bar"); }, 5000));
    EXPECT_EQ(level_events(1200ms), 0);
    EXPECT_EQ(state()["status"], "recording");

    // A click on the tray icon brings the bar of the running take back.
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000)) << "no tray icon embedded";
    // With --window the coordinates count from the icon window's own corner. The wait above
    // matters: an empty id would make xdotool take the next argument for the window.
    run_command("xdotool mousemove --window " + tray_icon_window() + " 16 15 click 1");
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 5000)) << "the tray click did not bring the bar";
    EXPECT_GE(level_events(1000ms), 8);
    // Hidden a second time so that the show_recorder_bar command is tried on its own, apart from
    // the tray click.
    s_program->eval("recorder-bar", "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '后台').click(); return true;");
    ASSERT_TRUE(Program::wait_until([] { return !s_program->window_visible("recorder-bar"); }, 5000));
    EXPECT_EQ(invoke("show_recorder_bar", "{}")["ok"], true);
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 5000));

    // Closing the bar as a window throws the take away.
    const fs::path take = state()["outputFilePath"].get<std::string>();
    send_close_request(s_program->window("recorder-bar")["xid"].get<std::uint64_t>());
    EXPECT_TRUE(Program::wait_until([] { return state()["status"] == "idle"; }, 10000)) << "the close request left the take running";
    EXPECT_TRUE(Program::wait_until([&] { return !fs::exists(take); }, 10000)) << "the thrown-away take's file is still there";
    EXPECT_FALSE(s_program->window_visible("recorder-bar"));
    if (!sine.empty()) run_command("pactl unload-module " + sine);
}

TEST_F(RecorderBar, CountdownAndMutedMicrophoneAsTheBarShowsThem) {
    ASSERT_TRUE(start({{"countdownSeconds", 3}, {"recordMicrophone", true}}).contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 10000));
    // This text has to be caught during the three-second countdown, so it is polled before the
    // wait for "recording".
    EXPECT_TRUE(Program::wait_until([] {
        return s_program->eval("recorder-bar", "return document.querySelector('[data-testid=rec-timer]').textContent").dump().find("准备") !=
               std::string::npos;
    }, 5000));
    screenshot("recorder_bar_countdown");
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 10000));
    EXPECT_EQ(invoke("set_recording_mic_muted", "{muted: true}")["ok"], true);
    // Gives the page time to draw the muted state before the picture is taken.
    std::this_thread::sleep_for(500ms);
    screenshot("recorder_bar_muted");
}

// The bar is on the screen for the user and never in the take: the frames under it show the client.
TEST_F(RecorderBar, DisplayTakeShowsTheClientUnderTheBar) {
    PlainClient client(dx(), 0, 1920, 1080);
    const Json started = start({{"workflowMode", "studio"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 10000));
    const XGeometry g = bar();
    // (1920 - 780) / 2 = 570. The crop further down uses this same 570 and 20, so a bar that lies
    // elsewhere shows up here.
    EXPECT_EQ(g.x, dx() + (1920 - 780) / 2);
    EXPECT_EQ(g.y, 20);
    // Two seconds of take from its first frame, which waits for the sound to flow.
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 8000));
    std::this_thread::sleep_for(2000ms);
    const Json stopped = invoke("stop_screen_recording", "{}");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    const fs::path file = stopped["ok"]["videoPath"].get<std::string>();
    // The bar's rectangle of every frame, in the take's own pixels.
    const std::string crop = "crop=780:56:570:20";
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -vf " + crop + " -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    std::vector<std::uint8_t> rgb(780 * 56 * 3);
    int frames = 0, dark = 0;
    // One full buffer is one cropped frame, 780 × 56 × 3 = 131040 bytes; a short read means the
    // end of the film or a failed decode.
    while (pipe && std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
        ++frames;
        // Counts pixels within 10 of (15, 23, 42) in every channel. The client's colour is (64,
        // 96, 128), at least 49 away in each, so coding noise does not turn it into a hit.
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            if (std::abs(rgb[i] - 0x0F) < 10 && std::abs(rgb[i + 1] - 0x17) < 10 && std::abs(rgb[i + 2] - 0x2A) < 10) ++dark;
    }
    if (pipe) ::pclose(pipe);
    // Two seconds at 30 frames per second give about 60 frames. Without this check a film that
    // could not be decoded would pass, having no dark pixels either.
    EXPECT_GT(frames, 30);
    EXPECT_EQ(dark, 0) << "the bar's colour is in the take";
}

TEST_F(RecorderBar, MicrophoneListHasTheSourceAndNoMonitor) {
    const std::string module = run_command("pactl load-module module-sine-source source_name=corvane_test_mic frequency=300");
    ASSERT_FALSE(module.empty());
    const Json list = invoke("list_audio_input_devices", "{}");
    // Unloaded before the checks on the list, so a failing ASSERT does not leave the test source
    // behind.
    run_command("pactl unload-module " + module);
    ASSERT_TRUE(list.contains("ok")) << list.dump();
    bool found = false;
    for (const auto& d : list["ok"]) {
        // PulseAudio names the monitor source of a sink after the sink with ".monitor" added; such
        // a source carries what is played, not a microphone.
        EXPECT_EQ(d["id"].get<std::string>().find(".monitor"), std::string::npos) << d.dump();
        if (d["id"] == "corvane_test_mic") found = true;
    }
    EXPECT_TRUE(found) << list.dump();
}

}  // namespace
}  // namespace corvane::e2e
