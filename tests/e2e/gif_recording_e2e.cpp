// Region GIF recording in the real program: a client on the left monitor steps a counter 30 times
// a second beside four colour bars; the region is chosen in the overlay with the GIF hotkey, the
// gif bar shows where it should, and the file is read back frame by frame with giflib.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_x11.h"
#include "gif_reader.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ten bits wrap to 0 after 1024 steps, about 34 seconds at 30 a second. Frames whose counters are
// compared in order have to come from a stretch without a wrap.
constexpr int kBits = 10;
// Ten squares of 40 px, starting 10 px in, end at 410 and so fit the region's width of 480.
constexpr int kSquare = 40;
constexpr std::uint32_t kBackground = 0x406080;
constexpr std::uint32_t kBars[4] = {0xE11D48, 0x22C55E, 0x3B82F6, 0xFACC15};
// Root window coordinates. CounterClient adds these offsets when it paints, while GifPixels leaves
// them out, because the recorded frame starts at the region's corner.
constexpr int kRegionX = 200, kRegionY = 200, kRegionW = 480, kRegionH = 270;
// Inside the region: the counter's squares along its top, the colour bars below them.
constexpr int kCounterTop = 10, kBarsTop = 70, kBarsHeight = 180, kBarWidth = 115;

// An override-redirect window over the left monitor: a 10-bit counter of 40 px black and white
// squares, stepped 30 times a second by wall clock, beside four colour bars.
class CounterClient {
public:
    // The thread starts last, once the window, the graphics context and the start time it reads
    // are all set.
    CounterClient() : m_conn(xcb_connect(nullptr, nullptr)), m_win(create_desktop_client_window(m_conn, 0, 0, 1920, 1080, kBackground)) {
        m_gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, m_gc, m_win, 0, nullptr);
        m_start = Clock::now();
        m_thread = std::thread([this] { loop(); });
    }
    // The thread is stopped and joined before the window and the connection go, since it draws
    // through both. The flush sends the queued destroy request before the connection closes.
    ~CounterClient() {
        m_stop = true;
        m_thread.join();
        xcb_destroy_window(m_conn, m_win);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }

private:
    // Sets the foreground of the one shared graphics context and then fills, so the two requests
    // belong together. The painting thread is the only caller. Both requests are merely queued;
    // paint() makes sure they are carried out.
    void fill(std::uint32_t colour, int x, int y, int w, int h) {
        xcb_change_gc(m_conn, m_gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(m_conn, m_win, m_gc, 1, &r);
    }
    void paint(std::uint32_t value) {
        // Four bars of 115 px from x = 10 end at 470, and 180 px from y = 70 end at 250, so they
        // stay inside the 480 by 270 region.
        for (int i = 0; i < 4; ++i) fill(kBars[i], kRegionX + 10 + i * kBarWidth, kRegionY + kBarsTop, kBarWidth, kBarsHeight);
        // The highest bit is leftmost. The value 5 is 0000000101, so the squares at index 7 and 9
        // are white and the others black. GifPixels::counter() reads them back in the same order.
        for (int bit = 0; bit < kBits; ++bit)
            fill((value >> (kBits - 1 - bit)) & 1 ? 0xFFFFFF : 0x000000, kRegionX + 10 + bit * kSquare, kRegionY + kCounterTop,
                 kSquare, kSquare);
        // The focus itself is of no interest. Waiting for a reply flushes the queue, and the
        // server handles a connection's requests in order, so the drawing above is done when the
        // reply arrives. The reply is malloc'ed and has to be freed here.
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    void loop() {
        // Larger than a 10-bit value can be, so the first pass paints even when the counter is 0.
        std::uint32_t shown = UINT32_MAX;
        while (!m_stop) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
            // Derived from elapsed time and not from a count of passes, so a late wake-up skips a
            // value instead of slowing the counter. After 1.5 s it is 45; after 40 s it is 1200,
            // which the mask turns into 176.
            const std::uint32_t value = std::uint32_t(us * 30 / 1'000'000) & ((1u << kBits) - 1);
            if (value != shown) paint(shown = value);
            std::this_thread::sleep_for(2ms);
        }
    }

    // Members are initialised in this order, and the window is created through the connection, so
    // m_conn has to stay ahead of m_win.
    xcb_connection_t* m_conn;
    xcb_window_t m_win;
    xcb_gcontext_t m_gc = 0;
    Clock::time_point m_start;
    // Written by the destructor while the painting thread reads it, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct GifPixels {
    testing::DecodedGif gif;
    // Pixels are stored row by row as palette indices, so (30, 30) in a 480 px wide frame is entry
    // 30 * 480 + 30 = 14430. The result is 0xRRGGBB, like the constants above. There is no bounds
    // check: callers pass points inside the frame.
    std::uint32_t at(std::size_t frame, int x, int y) const {
        const auto& c = gif.palette[gif.indices[frame][std::size_t(y * gif.width + x)]];
        return (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
    }
    // The reverse of CounterClient::paint(). It samples the middle of each square, at x = 30, 70
    // and so on to 390, away from the edges. The squares are black or white, so the red channel
    // alone decides, and a slight shift from the palette does no harm.
    std::uint32_t counter(std::size_t frame) const {
        std::uint32_t value = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const std::uint32_t c = at(frame, 10 + bit * kSquare + kSquare / 2, kCounterTop + kSquare / 2);
            value = (value << 1) | (((c >> 16) & 0xFF) > 128 ? 1u : 0u);
        }
        return value;
    }
};

// A file that cannot be opened gives an empty buffer, which goes to the decoder like other
// contents; callers have to check the optional.
std::optional<testing::DecodedGif> read_gif(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return testing::decode_gif(bytes);
}

// Compares red, green and blue separately, with the tolerance included: 0x22C55E and 0x26C05E
// differ by 4, 5 and 0, so they match at 8. The conversion to int comes before the subtraction
// because an unsigned difference would wrap.
bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Empty until the icon's window exists, so callers can poll it before they click.
std::string tray_icon_window() {
    auto ids = x_windows_matching("\\(\"corvane_tray\" \"corvane_tray\"\\)");
    return ids.empty() ? std::string() : ids.front();
}

// The colour of one pixel of the screen as an independent grab of the root sees it.
std::uint32_t screen_pixel(int x, int y) {
    // The process id keeps the pictures of test processes running side by side apart.
    const std::string shot = (fs::temp_directory_path() / ("corvane_gif_px_" + std::to_string(::getpid()) + ".png")).string();
    run_command("import -window root '" + shot + "' 2>/dev/null");
    const std::string out = run_command("convert '" + shot + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " txt:- 2>/dev/null");
    fs::remove(shot);
    const auto at = out.find(" #");
    // ImageMagick's text output gives the pixel as # and hex digits, and the first six are read:
    // #0EA5E9 becomes 0x0EA5E9. When no colour is found the result is 0, which matches neither
    // band colour, so a polling caller just tries again.
    return at == std::string::npos ? 0 : std::uint32_t(std::stoul(out.substr(at + 2, 6), nullptr, 16));
}

// One program serves the whole suite. A setting changed by one test stays changed for the tests
// after it, so a test that depends on a setting has to set it itself; recordings, by contrast, are
// cancelled after each test.
class GifRecording : public ::testing::Test {
protected:
    // Without the test world the three pointers stay null, and SetUp() skips the tests one by one.
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        s_lock = new X11InputLock();
        s_tray = new TrayHost(1);
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}, {"autoSaveToHistory", true}, {"showRecordingBorder", true},
                                {"autoSaveToDownloadDir", false}, {"playShutterSound", false}, {"enableSmartSnap", false}};
        s_program = new Program(options);
        ASSERT_TRUE(s_program->wait_for_page("main"));
        // A hotkey pressed before it is registered would be lost, and the first test would then
        // wait for an overlay in vain.
        ASSERT_TRUE(Program::wait_until([] { return s_program->hotkey_registered("gif_capture"); }, 20000));
    }
    // Taken down in the reverse of the order of creation, so the input lock is held until the
    // program and the tray host are gone. Deleting a null pointer does nothing, which covers the
    // run without the test world.
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
        delete s_tray;
        s_tray = nullptr;
        delete s_lock;
        s_lock = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
        ASSERT_TRUE(s_program) << "the program did not come up";
    }
    // Runs after a failed or skipped test too, hence the null check. A recording left running
    // would make the next test's start be refused.
    void TearDown() override {
        if (s_program) invoke("cancel_gif_recording", "{}");
    }

    // The arguments are spliced in as JavaScript source, which is why keys such as region need no
    // quotes. The tests read the answer under "ok" when the call succeeds and under "err" when it
    // is refused.
    static Json invoke(const std::string& name, const std::string& args) { return s_program->eval("main", invoke_script(name, args)); }
    static Json state() { return invoke("get_gif_recording_state", "{}")["ok"]; }
    // Reads the full settings, lays the changes over them and saves the result, so keys that are
    // not named keep their present values.
    static void set_settings(const Json& changes) {
        const Json saved = s_program->eval("main", "const s = await window.__CORVANE__.invoke('get_app_settings', {}); Object.assign(s, " +
                                                       changes.dump() + "); await window.__CORVANE__.invoke('save_app_settings', {settings: s}); return true;");
        ASSERT_EQ(saved, Json(true)) << saved.dump();
    }
    static Json start(const Json& region) {
        return invoke("start_gif_recording", "{region: " + region.dump() + ", displayId: null, config: null}");
    }
    static Json left_region() { return Json{{"x", kRegionX}, {"y", kRegionY}, {"width", kRegionW}, {"height", kRegionH}}; }
    // Matches the window's exact title among visible windows. No output means no dialog, and an
    // error from xdotool reads the same way because its message is dropped.
    static bool save_dialog_open() {
        return !run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1").empty();
    }

    static X11InputLock* s_lock;
    static TrayHost* s_tray;
    static Program* s_program;
};

X11InputLock* GifRecording::s_lock = nullptr;
TrayHost* GifRecording::s_tray = nullptr;
Program* GifRecording::s_program = nullptr;

TEST_F(GifRecording, RegionFromTheOverlayBecomesAGifReadFrameByFrame) {
    CounterClient client;
    run_command("xdotool mousemove 900 700");
    std::this_thread::sleep_for(300ms);
    run_command("xdotool key ctrl+shift+g");
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("overlay"); }, 15000)) << "no overlay after Ctrl+Shift+G";
    // The window can be visible before its page has drawn anything, so the drag waits for the hint
    // element.
    ASSERT_TRUE(Program::wait_until(
        [] { return s_program->eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')") == Json(true); }, 15000));
    // The drag is one xdotool command with the button held throughout. Eight steps let the page
    // see a moving pointer instead of a jump: step 4 is at (440, 335), the last at (680, 470).
    std::string drag = "xdotool mousemove " + std::to_string(kRegionX) + " " + std::to_string(kRegionY) + " sleep 0.1 mousedown 1";
    for (int i = 1; i <= 8; ++i)
        drag += " sleep 0.03 mousemove " + std::to_string(kRegionX + kRegionW * i / 8) + " " + std::to_string(kRegionY + kRegionH * i / 8);
    run_command(drag + " sleep 0.1 mouseup 1");
    ASSERT_TRUE(Program::wait_until(
        [] { return s_program->eval("overlay", "return document.body.innerText").dump().find("确认录制 GIF") != std::string::npos; }, 10000))
        << "no GIF confirmation after the drag: " << s_program->eval("overlay", "return document.body.innerText").dump();
    screenshot("gif_overlay_selection");
    // The pointer leaves the region before the recording starts: its drawn cursor is no counter bit.
    run_command("xdotool key Return");
    run_command("xdotool mousemove 1200 900");
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("gif-bar"); }, 10000))
        << "no gif bar; overlay: " << s_program->eval("overlay", "return document.body.innerText").dump() << "\nstate: " << state().dump();
    const Json first = state();
    EXPECT_EQ(first["status"], "recording");
    EXPECT_EQ(unordered(first["region"]), unordered(left_region()));

    // The region leaves the bar's top-centre place free: 430 × 56 at ((1920 − 430) / 2, 20).
    const XGeometry bar = x_geometry(s_program->window("gif-bar")["xid"].get<std::uint64_t>());
    EXPECT_EQ(bar.x, 745);
    EXPECT_EQ(bar.y, 20);
    EXPECT_EQ(bar.width, 430);
    EXPECT_EQ(bar.height, 56);

    // A second start while this one runs is refused and leaves it running.
    EXPECT_EQ(start(left_region())["err"], "已有 GIF 录制正在进行，请先保存或取消");

    // Three seconds at 250 ms a sample give about a dozen samples at most, of which five have to
    // show a higher frame count. The last values are kept to be compared with the file further
    // down.
    std::uint32_t last_frames = 0, rises = 0;
    std::uint64_t last_elapsed = 0, last_estimate = 0;
    const auto began = Clock::now();
    while (Clock::now() - began < 3s) {
        const Json s = state();
        ASSERT_EQ(s["status"], "recording") << s.dump();
        const std::uint32_t frames = s["frameCount"].get<std::uint32_t>();
        EXPECT_GE(frames, last_frames);
        if (frames > last_frames) ++rises;
        // Before the first frame there is nothing to estimate from, so the size is checked once a
        // frame has been counted.
        if (frames > 0) {
            EXPECT_GT(s["estimatedBytes"].get<std::uint64_t>(), 0u) << s.dump();
            last_estimate = s["estimatedBytes"].get<std::uint64_t>();
        }
        last_frames = frames;
        last_elapsed = s["elapsedMs"].get<std::uint64_t>();
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GE(rises, 5u) << "the frame count did not keep rising";
    screenshot("gif_bar_recording");
    const std::string bar_text = s_program->eval("gif-bar", "return document.body.innerText").get<std::string>();
    EXPECT_NE(bar_text.find("保存 GIF"), std::string::npos) << bar_text;
    EXPECT_NE(bar_text.find(" 帧 · "), std::string::npos) << bar_text;

    const fs::path target = fs::temp_directory_path() / ("corvane_gif_e2e_" + std::to_string(::getpid()) + ".gif");
    const Json stopped = invoke("stop_gif_recording", "{targetPath: " + Json(target.string()).dump() + "}");
    ASSERT_EQ(stopped["ok"], target.string()) << stopped.dump();
    EXPECT_TRUE(Program::wait_until([] { return !s_program->window_visible("gif-bar"); }, 5000)) << "the bar outlived the recording";

    auto decoded = read_gif(target);
    ASSERT_TRUE(decoded) << "giflib could not read " << target;
    const GifPixels gif{*decoded};
    ASSERT_EQ(gif.gif.width, kRegionW);
    ASSERT_EQ(gif.gif.height, kRegionH);
    // In the GIF looping extension 0 means repeat without end.
    EXPECT_EQ(gif.gif.loop_count, 0);
    const std::size_t n = gif.gif.indices.size();
    ASSERT_GE(n, 20u);
    // The size the bar showed is the encoder's: per frame within a third of the written file's.
    const double shown_per_frame = double(last_estimate) / double(std::max<std::uint32_t>(last_frames, 1));
    // Compared per frame because the recording went on after the last query, so the file may hold
    // more frames than the bar had counted.
    const double file_per_frame = double(fs::file_size(target)) / double(n);
    EXPECT_GT(shown_per_frame, file_per_frame * 0.67) << last_estimate << " for " << last_frames << " frames";
    EXPECT_LT(shown_per_frame, file_per_frame * 1.5) << last_estimate << " for " << last_frames << " frames";
    // The file plays at the pace the frames were taken, never faster than 10 a second: the rate
    // comes from the frames over the recorded time, which ended a little after the last query.
    const auto delay_at = [](double rate) { return int(std::lround(100.0 / std::min(10.0, std::max(1.0, std::round(rate))))); };
    // Delays are in hundredths of a second, and 800 ms is the allowance for the time between the
    // last query and the stop. With 36 frames and 3600 ms, the fastest rate is 10, a delay of 10;
    // with 4400 ms it is 8.18, rounded to 8, a delay of 13. The file's delay has to lie between
    // the two.
    const int slowest = delay_at(double(n) * 1000.0 / double(last_elapsed + 800));
    const int fastest = delay_at(double(n) * 1000.0 / double(std::max<std::uint64_t>(last_elapsed, 1)));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(gif.gif.delays[i], gif.gif.delays[0]) << "frame " << i;
        EXPECT_GE(gif.gif.delays[i], fastest);
        EXPECT_LE(gif.gif.delays[i], slowest);
    }
    // FIXME: on a heavily loaded machine two grabs now and then come within one of the counter's
    // 33 ms steps (the grab itself is what is late); more than one such pair is a fault.
    int repeats = 0;
    // At 10 frames a second or fewer, the counter moves about three steps between neighbouring
    // frames. Equal values therefore mean that two frames show the same moment; they are allowed
    // here and counted separately.
    for (std::size_t i = 1; i < n; ++i) {
        EXPECT_GE(gif.counter(i), gif.counter(i - 1)) << "frame " << i;
        if (gif.counter(i) == gif.counter(i - 1)) ++repeats;
    }
    EXPECT_LE(repeats, 1) << "frames repeated the counter";
    for (std::size_t f = 0; f < n; ++f) {
        for (int b = 0; b < 4; ++b) {
            // The middle of each bar, x = 67 and y = 160 for the first. The tolerance of 8 leaves
            // room for colours shifted by the GIF's palette.
            const std::uint32_t c = gif.at(f, 10 + b * kBarWidth + kBarWidth / 2, kBarsTop + kBarsHeight / 2);
            EXPECT_TRUE(near_colour(c, kBars[b], 8)) << "frame " << f << " bar " << b << std::hex << ": " << c;
        }
        // None of the client's own colours comes within 6 of the colour looked for, so a hit would
        // come from something else drawn into the region. Every second pixel in both directions is
        // enough to find an area as large as the bar.
        int bar_pixels = 0;
        for (int y = 0; y < kRegionH; y += 2)
            for (int x = 0; x < kRegionW; x += 2)
                if (near_colour(gif.at(f, x, y), 0x0F172A, 6)) ++bar_pixels;
        EXPECT_EQ(bar_pixels, 0) << "the gif bar's colour is in frame " << f;
    }
    const std::string history = invoke("list_history", "{}").dump();
    EXPECT_NE(history.find("区域 GIF 动图 (" + std::to_string(n) + " 帧)"), std::string::npos) << history.substr(0, 400);
    fs::remove(target);
}

// The band's own menu: hide the bar (the tray brings it back), pause (the band turns amber), cancel.
TEST_F(GifRecording, BorderMenuAndTrayDriveTheRecording) {
    CounterClient client;
    ASSERT_TRUE(start(left_region()).contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("gif-bar"); }, 10000));
    // Three pixels left of the region's edge, so the point is on the band around the region and
    // not in the recorded picture.
    const int band_x = kRegionX - 3, band_y = kRegionY + 100;
    EXPECT_TRUE(Program::wait_until([&] { return screen_pixel(band_x, band_y) == 0x0EA5E9; }, 5000))
        << "no blue band: " << std::hex << screen_pixel(band_x, band_y);
    // Entries are chosen by position: the second pauses or resumes, the third hides the bar, the
    // fourth cancels. A change in the menu's order has to be followed here. The wait lets the menu
    // open before it gets the keys.
    const auto menu = [&](const std::string& keys) {
        run_command("xdotool mousemove " + std::to_string(band_x) + " " + std::to_string(band_y) + " click 3");
        std::this_thread::sleep_for(600ms);
        run_command("xdotool key " + keys);
    };
    // Opened by hand this once, since a picture is wanted between the click and the key that
    // closes it.
    run_command("xdotool mousemove " + std::to_string(band_x) + " " + std::to_string(band_y) + " click 3");
    std::this_thread::sleep_for(600ms);
    screenshot("gif_border_menu");
    run_command("xdotool key Escape");
    std::this_thread::sleep_for(300ms);

    menu("Down Down Down Return");  // 隐藏 GIF 控制栏（后台继续录）
    ASSERT_TRUE(Program::wait_until([] { return !s_program->window_visible("gif-bar"); }, 5000)) << "the menu did not hide the bar";
    EXPECT_EQ(state()["status"], "recording");
    ASSERT_TRUE(Program::wait_until([] { return !tray_icon_window().empty(); }, 20000)) << "no tray icon embedded";
    // The coordinates are relative to the icon's own window, so the click lands wherever the tray
    // has placed it.
    run_command("xdotool mousemove --window " + tray_icon_window() + " 16 15 click 1");
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("gif-bar"); }, 5000)) << "the tray click did not bring the bar";

    menu("Down Down Return");  // 暂停 GIF 录制
    EXPECT_TRUE(Program::wait_until([&] { return screen_pixel(band_x, band_y) == 0xF59E0B; }, 5000)) << "a paused GIF's band is not amber";
    const std::uint32_t frames = state()["frameCount"].get<std::uint32_t>();
    std::this_thread::sleep_for(800ms);
    // One more frame is allowed, as a grab may have been under way when the pause took effect.
    EXPECT_LE(state()["frameCount"].get<std::uint32_t>(), frames + 1) << "frames kept coming while paused";

    menu("Down Down Return");  // 恢复 GIF 录制
    EXPECT_TRUE(Program::wait_until([&] { return screen_pixel(band_x, band_y) == 0x0EA5E9; }, 5000)) << "the band stayed amber";

    // The GIF key during a recording asks the bar's page to save it: its dialog opens.
    run_command("xdotool key ctrl+shift+g");
    ASSERT_TRUE(Program::wait_until([] { return save_dialog_open(); }, 10000)) << "the GIF key opened no save dialog";
    const std::string dialog = run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1");
    // Waits until the dialog is the active window, so that Escape reaches it and not whatever had
    // the keyboard before.
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.3; xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([] { return !save_dialog_open(); }, 5000));
    EXPECT_EQ(state()["status"], "recording") << "a cancelled dialog leaves the recording running";

    menu("Down Down Down Down Return");  // 取消本次 GIF 录制
    EXPECT_TRUE(Program::wait_until([] { return state()["status"] == "idle"; }, 5000)) << state().dump();
    EXPECT_FALSE(s_program->window_visible("gif-bar"));
}

TEST_F(GifRecording, TooSmallARegionLeavesNothingBehind) {
    // The width is one pixel under the minimum while the height is well above it, so one short
    // side has to be enough for a refusal.
    const Json refused = start(Json{{"x", 200}, {"y", 200}, {"width", 15}, {"height", 100}});
    EXPECT_EQ(refused["err"], "GIF 录制选区过小（至少 16×16 像素）");
    EXPECT_FALSE(s_program->window_visible("gif-bar"));
    EXPECT_EQ(state()["status"], "idle");
    EXPECT_EQ(invoke("stop_gif_recording", "{targetPath: null}")["err"], "当前没有正在进行的 GIF 录制");
    // Pausing with nothing to pause is answered with ok: false, whereas the stop above gives an
    // error.
    EXPECT_EQ(invoke("set_gif_recording_paused", "{paused: true}")["ok"], false);
}

TEST_F(GifRecording, DurationLimitSavesUnderTheTemplateWithoutADialog) {
    // Saving without a dialog needs the second setting. The template becomes gifcase_Gif_001.gif,
    // the name searched for below.
    set_settings({{"gifMaxDurationSec", 2}, {"autoSaveToDownloadDir", true}, {"filenameTemplate", "gifcase_{type}_{seq}"}});
    ASSERT_TRUE(start(left_region()).contains("ok"));
    // The bar's page saves within one of its polls once the limit is reached: a quicker watch of
    // our own sees the state in between.
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("gif-bar"); }, 5000));
    ASSERT_TRUE(s_program->wait_for_page("gif-bar"));
    // Watched from the bar's page, which is shown (a hidden page's timers are slowed down): the
    // answers the bar itself gets, which start its save, and a quicker watch of our own.
    const Json seen = s_program->eval("gif-bar", R"(
        const seen = [];
        const note = (s) => {
            const line = s.status + (s.status === 'encoding' ? ':' + s.statusMessage : '');
            if (seen[seen.length - 1] !== line) seen.push(line);
        };
        const pageFetch = window.fetch;
        window.fetch = async (...args) => {
            const answer = await pageFetch(...args);
            if (String(args[0]).endsWith('/get_gif_recording_state')) answer.clone().json().then(note, () => {});
            return answer;
        };
        let last = '';
        for (let i = 0; i < 1500; i++) {
            const s = await window.__CORVANE__.invoke('get_gif_recording_state', {});
            last = s.status;
            if (s.status === 'completed' || s.status === 'failed' || s.status === 'idle') break;
            await new Promise((r) => setTimeout(r, 10));
        }
        window.fetch = pageFetch;
        return {seen, last};)");
    // The page's fetch is wrapped for the length of the script. A response body can be read once,
    // so the watcher reads a clone and leaves the original to the page. Repeats in a row are
    // dropped, and encoding carries its message. The loop ends on completed, failed or idle, or
    // after 1500 rounds with 10 ms pauses, and then puts the page's fetch back.
    ASSERT_TRUE(seen.contains("seen")) << seen.dump();
    bool saw_encoding = false;
    for (const auto& line : seen["seen"])
        if (line == "encoding:已达最大时长，正在准备保存 GIF…") saw_encoding = true;
    EXPECT_EQ(seen["last"], "completed") << seen.dump();
    EXPECT_TRUE(saw_encoding) << "the state never said the limit was reached: " << seen.dump();
    EXPECT_FALSE(save_dialog_open());
    bool found = false;
    std::error_code ec;
    // Searches the whole tree two levels above the data root, so the test depends on the file's
    // name and not on its folder. With the error code, a folder that cannot be read does not
    // throw.
    for (auto it = fs::recursive_directory_iterator(s_program->data_root().parent_path().parent_path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "gifcase_Gif_001.gif") found = true;
    EXPECT_TRUE(found) << "no copy named by the template; " << invoke("list_history", "{}").dump().substr(0, 600);
    screenshot("gif_after_auto_save");
}

TEST_F(GifRecording, CancelledDialogStaysClosedAndSaveRemainsAtHand) {
    // With automatic saving off, reaching the two-second limit has to bring up the dialog instead
    // of a file.
    set_settings({{"gifMaxDurationSec", 2}, {"autoSaveToDownloadDir", false}});
    ASSERT_TRUE(start(left_region()).contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return save_dialog_open(); }, 15000)) << "the limit did not open the save dialog";
    screenshot("gif_bar_encoding");
    const std::string dialog = run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1");
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.3; xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([] { return !save_dialog_open(); }, 5000));
    // Several of the page's polls pass; none opens the dialog again.
    const Json polled = s_program->eval("gif-bar", "await new Promise((r) => setTimeout(r, 1500)); return document.body.innerText");
    EXPECT_FALSE(save_dialog_open()) << "the dialog came back by itself";
    // Cancelling the dialog neither drops the GIF nor resumes the recording: it stays in this
    // state until it is saved or cancelled.
    EXPECT_EQ(state()["status"], "encoding");
    EXPECT_NE(polled.get<std::string>().find("保存 GIF"), std::string::npos) << "the button is there for a manual save: " << polled.dump();
    screenshot("gif_bar_after_cancelled_dialog");
    // Saved by hand after all: the dialog comes because the user asked for it.
    s_program->eval("gif-bar", "document.querySelector('[data-testid=gif-save]').click(); return true;");
    EXPECT_TRUE(Program::wait_until([] { return save_dialog_open(); }, 10000)) << "the manual save opened no dialog";
    const std::string again = run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1");
    run_command("xdotool windowactivate --sync " + again + " 2>/dev/null; sleep 0.3; xdotool key Escape");
    ASSERT_TRUE(Program::wait_until([] { return !save_dialog_open(); }, 5000));
    // Ends the waiting state reached through the limit, not just a running recording.
    EXPECT_TRUE(invoke("cancel_gif_recording", "{}").contains("ok"));
    EXPECT_EQ(state()["status"], "idle");
    EXPECT_FALSE(s_program->window_visible("gif-bar"));
}

// The root's children from bottom to top, as the X server stacks them.
std::vector<std::uint32_t> stacking_order() {
    // Opens a connection of its own for each call, so it shares nothing with the client's painting
    // thread.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<std::uint32_t> out;
    // The list of children lies inside the reply, so it is copied before the reply is freed.
    // Without a reply the result stays empty.
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        out.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    xcb_disconnect(c);
    return out;
}

// The root's child that holds `window` (its frame under the window manager).
std::uint32_t top_level_of(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Climbs from parent to parent until the next one is the root: for a dialog inside a frame the
    // answer is the frame, and for a direct child of the root it is the window itself. If a window
    // on the way has gone, the last id reached is returned. The limit of 16 bounds the climb.
    for (int depth = 0; depth < 16; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) break;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root) break;
        window = parent;
    }
    xcb_disconnect(c);
    return window;
}

// The save dialog comes up with the keyboard, so Enter saves, and the band around the region
// stays below it while it is up.
TEST_F(GifRecording, TheSaveDialogTakesTheKeyboardAndStaysAboveTheBand) {
    // A limit of a minute keeps the end of the recording from opening the dialog by itself; here
    // the key has to do it.
    set_settings({{"gifMaxDurationSec", 60}, {"autoSaveToDownloadDir", false}});
    // The paths present before the recording, so that a GIF left by an earlier test is not taken
    // for the new one.
    const auto gifs_before = [] {
        std::set<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(s_program->dir()))
            if (e.path().extension() == ".gif") out.insert(e.path());
        return out;
    }();
    ASSERT_TRUE(start(left_region()).contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("gif-bar"); }, 10000));
    std::this_thread::sleep_for(1s);
    // The GIF key asks the bar to save: the recording goes on, band and all, while the dialog asks.
    run_command("xdotool key ctrl+shift+g");
    ASSERT_TRUE(Program::wait_until([] { return save_dialog_open(); }, 10000)) << "the GIF key opened no save dialog";
    const std::uint32_t dialog =
        std::uint32_t(std::stoul(run_command("xdotool search --onlyvisible --name '^保存文件$' 2>/dev/null | head -1")));
    const auto border_ids = x_windows_matching("Corvane Native Recording Border");
    ASSERT_FALSE(border_ids.empty());
    // These ids are read as hexadecimal, where a leading 0x is accepted, while the dialog's id
    // from xdotool is decimal.
    const std::uint32_t border = std::uint32_t(std::stoul(border_ids.front(), nullptr, 16));
    ASSERT_TRUE(x_window_mapped(border)) << "the band is expected up while the dialog asks";
    // A window missing from the list gets order.size(), past the real positions, so a missing band
    // does not count as lying below the dialog.
    const auto index_of = [](const std::vector<std::uint32_t>& order, std::uint32_t w) {
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    std::vector<std::uint32_t> order;
    // The order is read again at each try, as restacking may lag behind the dialog's appearance.
    // The list holds direct children of the root, so the dialog is looked up by its frame, while
    // the band is looked up by its own id.
    EXPECT_TRUE(Program::wait_until([&] {
        order = stacking_order();
        return index_of(order, border) < index_of(order, top_level_of(dialog));
    }, 5000)) << "the band is drawn over the dialog: band at " << index_of(order, border) << ", dialog frame "
              << top_level_of(dialog) << " at " << index_of(order, top_level_of(dialog)) << " of " << order.size();
    EXPECT_TRUE(Program::wait_until([&] {
        return run_command("xdotool getwindowfocus 2>/dev/null").find(std::to_string(dialog)) != std::string::npos;
    }, 5000)) << "the dialog has not the keyboard; focus on " << run_command("xdotool getwindowfocus getwindowname 2>/dev/null");
    screenshot("gif_save_dialog_over_band");
    // No windowactivate comes first, unlike in the other tests: the key reaches the dialog only if
    // it took the keyboard by itself.
    run_command("xdotool key Return");
    ASSERT_TRUE(Program::wait_until([] { return !save_dialog_open(); }, 5000)) << "Enter did not answer the dialog";
    EXPECT_TRUE(Program::wait_until([&] {
        for (const auto& e : fs::recursive_directory_iterator(s_program->dir()))
            if (e.path().extension() == ".gif" && !gifs_before.contains(e.path())) return true;
        return false;
    }, 15000)) << "no GIF saved";
    EXPECT_TRUE(Program::wait_until([] { return state()["status"] != "recording"; }, 10000)) << state().dump();
    EXPECT_FALSE(x_window_mapped(border));
}

TEST_F(GifRecording, FailedCopyKeepsTheGifAndSaysWhere) {
    // With the history off there is no second copy there, so the working file is what must survive
    // the failed save.
    set_settings({{"gifMaxDurationSec", 20}, {"autoSaveToHistory", false}});
    const Json started = start(left_region());
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path working = started["ok"]["outputPath"].get<std::string>();
    std::this_thread::sleep_for(1200ms);
    // Directories cannot be created under /proc, not even by root, so the copy fails whoever runs
    // the test.
    const Json stopped = invoke("stop_gif_recording", "{targetPath: '/proc/corvane-no-such-place/out.gif'}");
    ASSERT_TRUE(stopped.contains("err")) << stopped.dump();
    const std::string message = stopped["err"].get<std::string>();
    // The user has to learn from the message where the GIF still lies, so it must contain the
    // working file's path.
    EXPECT_NE(message.find(working.string()), std::string::npos) << message;
    EXPECT_TRUE(fs::exists(working)) << "the only copy of the GIF was deleted";
    const Json s = state();
    EXPECT_EQ(s["status"], "failed");
    // The state keeps the same text the call returned, so a page that polls can show the failure
    // without having made the call.
    EXPECT_EQ(s["statusMessage"], message);
    // The bar's page has the failure too: shown here by the page's own window call, to look at.
    EXPECT_TRUE(Program::wait_until([&] {
        // Until the failure element is on the page the script answers an empty string, which does
        // not match the message, and the poll goes on.
        return s_program->eval("gif-bar", "return document.querySelector('[data-testid=gif-failure]')?.textContent ?? ''") == Json(message);
    }, 5000));
    s_program->eval("gif-bar", "await window.__CORVANE__.invoke('shell:window:show', {}); return true;");
    screenshot("gif_bar_failure");
    s_program->eval("gif-bar", "await window.__CORVANE__.invoke('shell:window:hide', {}); return true;");
    // The program has deliberately left this file in place, so the test removes it.
    fs::remove(working);
}

}  // namespace
}  // namespace corvane::e2e
