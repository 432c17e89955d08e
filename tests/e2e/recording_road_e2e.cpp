// A screen recording in the real program: a client on the right monitor shows a counter that
// steps 30 times a second by the wall clock while a 440 Hz tone plays into the null sink; the take
// is started by command, clicked at (clicks far shorter than a frame), marked and stopped with the
// hotkey, and the MP4, its sidecar and the clipboard are checked against what really happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBits = 16;
constexpr int kSquare = 64;
constexpr std::uint32_t kBackground = 0x406080;

// An override-redirect window over a monitor painting a 16-bit counter as black and white
// squares, stepped 30 times a second by wall clock (not by frames drawn).
class CounterClient {
public:
    CounterClient(int x, int y, int w, int h) : m_conn(xcb_connect(nullptr, nullptr)), m_w(w), m_h(h) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_win = xcb_generate_id(m_conn);
        const std::uint32_t values[] = {kBackground, 1u};
        xcb_create_window(m_conn, 24, m_win, screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                          std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_conn, m_win);
        m_gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, m_gc, m_win, 0, nullptr);
        m_start = Clock::now();
        m_thread = std::thread([this] { loop(); });
    }
    ~CounterClient() {
        m_stop = true;
        m_thread.join();
        xcb_destroy_window(m_conn, m_win);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    // The wall time at which the counter showed this value.
    Clock::time_point time_of(std::uint32_t counter) const { return m_start + std::chrono::microseconds(std::int64_t(counter) * 1'000'000 / 30); }

private:
    void paint(std::uint32_t value) {
        for (int bit = 0; bit < kBits; ++bit) {
            const std::uint32_t colour = (value >> (kBits - 1 - bit)) & 1 ? 0xFFFFFF : 0x000000;
            xcb_change_gc(m_conn, m_gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t r{std::int16_t(kSquare + bit * kSquare), std::int16_t(kSquare), kSquare, kSquare};
            xcb_poly_fill_rectangle(m_conn, m_win, m_gc, 1, &r);
        }
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    void loop() {
        std::uint32_t shown = UINT32_MAX;
        while (!m_stop) {
            const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
            const std::uint32_t value = std::uint32_t(ms * 30 / 1'000'000) & 0xFFFF;
            if (value != shown) paint(shown = value);
            std::this_thread::sleep_for(2ms);
        }
    }

    xcb_connection_t* m_conn;
    xcb_window_t m_win = 0;
    xcb_gcontext_t m_gc = 0;
    int m_w, m_h;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct DecodedFrame {
    double pts = 0;
    std::uint32_t counter = 0;
    bool corner_clean = true;  // the bottom-right corner shows the client's background only
};

// Frames scaled to a quarter, read as grey: squares of 16 px whose centres give the bits.
std::vector<DecodedFrame> decode_counters(const fs::path& file) {
    std::vector<DecodedFrame> frames;
    std::istringstream times(run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                         file.string() + "'"));
    for (std::string line; std::getline(times, line);)
        if (!line.empty()) frames.push_back({std::stod(line), 0, true});
    constexpr int W = 480, H = 270;
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -vf scale=480:270 -f rawvideo -pix_fmt gray -").c_str(), "r");
    std::vector<std::uint8_t> grey(W * H);
    std::size_t index = 0;
    while (pipe && std::fread(grey.data(), 1, grey.size(), pipe) == grey.size() && index < frames.size()) {
        std::uint32_t value = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const int cx = (kSquare + bit * kSquare + kSquare / 2) / 4, cy = (kSquare + kSquare / 2) / 4;
            value = (value << 1) | (grey[std::size_t(cy * W + cx)] > 128 ? 1u : 0u);
        }
        frames[index].counter = value;
        // The background (0x406080) is grey 91 or so; anything else there is a window of ours.
        for (int y = H - 60; y < H; y += 4)
            for (int x = W - 120; x < W; x += 4)
                if (std::abs(int(grey[std::size_t(y * W + x)]) - 91) > 25) frames[index].corner_clean = false;
        ++index;
    }
    if (pipe) ::pclose(pipe);
    frames.resize(index);
    return frames;
}

// Two copies of one counter that steps every millisecond, in a band of a desktop-level window
// (so the recorder bar stands above it): 16 cells of 24 px each, black or white, per copy. Each
// step is drawn off screen and put on the window by one request, so no grab can fall between
// the two copies.
class TwinCounterClient {
public:
    static constexpr int kCell = 24, kWidth = 1140, kHeight = 48, kLeftCopy = 20, kRightCopy = 720, kCellTop = 12;

    TwinCounterClient(int x, int y) : m_conn(xcb_connect(nullptr, nullptr)) {
        m_win = create_desktop_client_window(m_conn, x, y, kWidth, kHeight, kBackground);
        m_pixmap = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, 24, m_pixmap, m_win, kWidth, kHeight);
        m_gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, m_gc, m_win, 0, nullptr);
        m_start = Clock::now();
        m_thread = std::thread([this] { loop(); });
    }
    ~TwinCounterClient() {
        m_stop = true;
        m_thread.join();
        xcb_free_pixmap(m_conn, m_pixmap);
        xcb_destroy_window(m_conn, m_win);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }

private:
    void fill(std::uint32_t colour, const std::vector<xcb_rectangle_t>& rects) {
        xcb_change_gc(m_conn, m_gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(m_conn, m_pixmap, m_gc, std::uint32_t(rects.size()), rects.data());
    }
    void paint(std::uint32_t value) {
        std::vector<xcb_rectangle_t> on, off;
        for (int copy : {kLeftCopy, kRightCopy})
            for (int bit = 0; bit < kBits; ++bit) {
                const xcb_rectangle_t r{std::int16_t(copy + bit * kCell), std::int16_t(kCellTop), kCell, kCell};
                ((value >> (kBits - 1 - bit)) & 1 ? on : off).push_back(r);
            }
        fill(0xFFFFFF, on);
        fill(0x000000, off);
        xcb_copy_area(m_conn, m_pixmap, m_win, m_gc, 0, 0, 0, 0, kWidth, kHeight);
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    void loop() {
        std::uint32_t shown = UINT32_MAX;
        while (!m_stop) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
            const std::uint32_t value = std::uint32_t(ms) & 0xFFFF;
            if (value != shown) paint(shown = value);
            std::this_thread::sleep_for(200us);
        }
    }

    xcb_connection_t* m_conn;
    xcb_window_t m_win = 0;
    xcb_pixmap_t m_pixmap = 0;
    xcb_gcontext_t m_gc = 0;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Both copies of the twin counter in each frame of a take, its band at (x, y) of the frame.
std::vector<std::pair<std::uint32_t, std::uint32_t>> decode_twin_counters(const fs::path& file, int x, int y) {
    using T = TwinCounterClient;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -vf crop=" + std::to_string(T::kWidth) + ":" +
                          std::to_string(T::kHeight) + ":" + std::to_string(x) + ":" + std::to_string(y) +
                          " -f rawvideo -pix_fmt gray -").c_str(), "r");
    std::vector<std::uint8_t> grey(std::size_t(T::kWidth) * T::kHeight);
    const auto read = [&](int copy) {
        std::uint32_t value = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const int cx = copy + bit * T::kCell + T::kCell / 2, cy = T::kCellTop + T::kCell / 2;
            value = (value << 1) | (grey[std::size_t(cy * T::kWidth + cx)] > 128 ? 1u : 0u);
        }
        return value;
    };
    while (pipe && std::fread(grey.data(), 1, grey.size(), pipe) == grey.size()) out.emplace_back(read(T::kLeftCopy), read(T::kRightCopy));
    if (pipe) ::pclose(pipe);
    return out;
}

// The largest mean difference of any 16 × 16 block between two RGB frames of one size.
double largest_block_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w, int h) {
    double most = 0;
    for (int by = 0; by + 16 <= h; by += 16)
        for (int bx = 0; bx + 16 <= w; bx += 16) {
            double sum = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx * 3; x < (bx + 16) * 3; ++x) {
                    const std::size_t i = std::size_t(y) * std::size_t(w) * 3 + std::size_t(x);
                    sum += std::abs(int(a[i]) - int(b[i]));
                }
            most = std::max(most, sum / (16.0 * 16.0 * 3.0));
        }
    return most;
}

// One RGB frame of a film at a time, or nothing.
std::vector<std::uint8_t> rgb_frame_at(const fs::path& file, double seconds, int w, int h) {
    FILE* pipe = ::popen(("ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" + file.string() +
                          "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    const bool read = pipe && std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size();
    if (pipe) ::pclose(pipe);
    if (!read) rgb.clear();
    return rgb;
}

// The dominant frequency of the left channel by zero crossings, and its level.
std::pair<double, double> tone_of(const fs::path& file) {
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -ss 1 -t 3 -f s16le -ac 2 -ar 48000 -").c_str(), "r");
    std::vector<std::int16_t> s;
    std::int16_t buf[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buf, 2, 4096, pipe)) > 0) s.insert(s.end(), buf, buf + n);
    if (pipe) ::pclose(pipe);
    // Rising crossings with a dead band, so coding noise near zero does not count.
    std::size_t crossings = 0;
    double energy = 0;
    bool low = false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        if (s[i] < -1000) low = true;
        else if (low && s[i] > 1000) {
            low = false;
            ++crossings;
        }
        energy += double(s[i]) * s[i];
    }
    const double seconds = double(s.size() / 2) / 48'000.0;
    if (seconds <= 0) return {0, 0};
    return {crossings / seconds, std::sqrt(energy / double(s.size() / 2)) / 32768.0};
}

// The first packet's time and the last one's end, in seconds, of one track. A fragmented file
// leaves some packets without a duration: theirs runs to the next packet (the last one's is its
// predecessor's).
struct TrackSpan {
    double start = 0, end = 0;
};
TrackSpan track_span(const fs::path& file, const std::string& stream) {
    std::vector<std::pair<double, double>> packets;  // time, duration (negative when unknown)
    std::istringstream lines(run_command("ffprobe -v error -select_streams " + stream +
                                         " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
        const std::string duration = line.substr(comma + 1);
        packets.emplace_back(std::atof(line.c_str()), duration.starts_with("N/A") ? -1.0 : std::atof(duration.c_str()));
    }
    std::sort(packets.begin(), packets.end());
    TrackSpan span;
    if (packets.empty()) return span;
    span.start = packets.front().first;
    const std::size_t n = packets.size();
    double last = packets[n - 1].second;
    if (last < 0 && n > 1) last = packets[n - 2].second >= 0 ? packets[n - 2].second : packets[n - 1].first - packets[n - 2].first;
    span.end = packets[n - 1].first + std::max(last, 0.0);
    return span;
}

// The level (RMS, full scale 1) of the left channel over the first `seconds` of the file's sound,
// its time line kept: a track that begins late is preceded by silence.
double opening_level(const fs::path& file, double seconds) {
    FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -map 0:a:0 -af aresample=async=1:first_pts=0 -t " +
                          std::to_string(seconds) + " -f s16le -ac 2 -ar 48000 -").c_str(), "r");
    std::vector<std::int16_t> s;
    std::int16_t buf[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buf, 2, 4096, pipe)) > 0) s.insert(s.end(), buf, buf + n);
    if (pipe) ::pclose(pipe);
    double energy = 0;
    for (std::size_t i = 0; i < s.size(); i += 2) energy += double(s[i]) * s[i];
    return s.size() < 2 ? 0 : std::sqrt(energy / double(s.size() / 2)) / 32768.0;
}

double probe_number(const fs::path& file, const std::string& entries, const std::string& stream) {
    const std::string out = run_command("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                                        " -of csv=p=0 '" + file.string() + "'");
    return out.empty() ? 0 : std::stod(out);
}

std::string probe_text(const fs::path& file, const std::string& entries, const std::string& stream) {
    std::string out = run_command("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                                  " -of csv=p=0 '" + file.string() + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// The median gap between the video's frame times, in seconds.
double median_frame_gap(const fs::path& file) {
    std::istringstream lines(run_command("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                         file.string() + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

class RecordingRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        s_lock = new X11InputLock();
        ProgramOptions options;
        options.consent = true;
        options.settings = Json{{"onboardingCompleted", true}};
        s_program = new Program(options);
        ASSERT_TRUE(s_program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([] { return s_program->hotkey_registered("record_screen"); }, 20000));
        const Json displays = invoke("list_displays", "{}")["ok"];
        ASSERT_TRUE(displays.is_array()) << displays.dump();
        s_display = displays[0];
        for (const auto& d : displays)
            if (d["x"].get<int>() > s_display["x"].get<int>()) s_display = d;
    }
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
        delete s_lock;
        s_lock = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
        ASSERT_TRUE(s_program && s_display.is_object()) << "the program did not come up";
    }

    static Json invoke(const std::string& name, const std::string& args) { return s_program->eval("main", invoke_script(name, args)); }
    static Json config(const std::string& extra) {
        Json c = Json::parse(R"({"displayId":0,"frameRate":30,"recordSystemAudio":true,"workflowMode":"instant"})");
        c["displayId"] = s_display["displayId"];
        const Json more = Json::parse(extra);
        for (auto it = more.begin(); it != more.end(); ++it) c[it.key()] = it.value();
        return c;
    }
    static Json state() { return invoke("get_recording_state", "{}")["ok"]; }
    static int dx() { return s_display["x"].get<int>(); }
    static int width() { return s_display["widthPx"].get<int>(); }
    static int height() { return s_display["heightPx"].get<int>(); }

    static X11InputLock* s_lock;
    static Program* s_program;
    static Json s_display;
};

X11InputLock* RecordingRoad::s_lock = nullptr;
Program* RecordingRoad::s_program = nullptr;
Json RecordingRoad::s_display;

TEST_F(RecordingRoad, SetUpDialogOffersTargetsSoundAndQuality) {
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("main"); }, 10000));
    const Json opened = s_program->eval("main", R"(
        document.querySelector('[data-card="record_full"]').click();
        await new Promise((r) => setTimeout(r, 300));
        const dialog = document.querySelector('[role="dialog"][aria-label="录屏设置"]');
        return dialog ? dialog.innerText : null;)");
    ASSERT_TRUE(opened.is_string()) << opened.dump();
    for (const char* text : {"录制目标", "整个显示器", "应用窗口", "框选区域", "声音", "1080p 高清", "倒计时", "极速分享", "开始录制"})
        EXPECT_NE(opened.get<std::string>().find(text), std::string::npos) << text;
    screenshot("recording_setup_dialog");
    s_program->eval("main", R"([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '取消').click(); return true;)");

    // A start that fails gives back the windows it hid.
    const Json refused = invoke("start_screen_recording", R"({config: {"targetKind": "window"}})");
    EXPECT_EQ(refused["err"], "请先选择要录制的应用窗口");
    EXPECT_TRUE(Program::wait_until([] { return s_program->window_visible("main"); }, 5000)) << "the main window stayed hidden";
    EXPECT_EQ(state()["status"], "idle");
}

TEST_F(RecordingRoad, CounterToneClicksAndMarkersReachTheFile) {
    CounterClient counter(dx(), 0, width(), height());
    const std::string sine = run_command("pactl load-module module-sine sink=corvane_null frequency=440");
    std::this_thread::sleep_for(300ms);

    const Json started = invoke("start_screen_recording", "{config: " + config("{}").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    // The take runs from its first frame, which waits for the sound to flow.
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000)) << state().dump();
    const auto begun = Clock::now();

    // A second start while the take runs is refused and leaves it running.
    const Json second = invoke("start_screen_recording", "{config: " + config("{}").dump() + "}");
    EXPECT_EQ(second["err"], "已有录屏正在进行，请先结束当前录屏");
    EXPECT_EQ(state()["status"], "recording");

    // Ten clicks of a few milliseconds each, far shorter than a frame, each timed by the command's
    // run around it.
    constexpr int kClicks = 10;
    int points[kClicks][2];
    Clock::time_point clicked[kClicks][2];
    std::this_thread::sleep_for(700ms);
    for (int i = 0; i < kClicks; ++i) {
        points[i][0] = dx() + 150 + i * 180;
        points[i][1] = 120 + i * 75;
        run_command("xdotool mousemove " + std::to_string(points[i][0]) + " " + std::to_string(points[i][1]));
        clicked[i][0] = Clock::now();
        run_command("xdotool click 1");
        clicked[i][1] = Clock::now();
        std::this_thread::sleep_for(130ms);
    }
    // A marker is set somewhere within the command's round trip; its middle is the reference.
    const auto timed_invoke = [](const std::string& name, const std::string& args, Clock::time_point& at) {
        const auto before = Clock::now();
        Json reply = invoke(name, args);
        at = before + (Clock::now() - before) / 2;
        return reply;
    };
    Clock::time_point mark1_at, mark2_at;
    const Json mark1 = timed_invoke("add_recording_marker", R"({label: " intro "})", mark1_at)["ok"];
    std::this_thread::sleep_for(500ms);
    const Json mark2 = timed_invoke("add_recording_marker", "{}", mark2_at)["ok"];
    EXPECT_EQ(mark1["id"], "mk_1");
    EXPECT_EQ(mark1["label"], "intro");
    EXPECT_EQ(mark2["id"], "mk_2");
    EXPECT_EQ(mark2["label"], "重点标记 #2");

    EXPECT_LT(Clock::now(), begun + 6s) << "the clicks and markers outlasted the take";
    std::this_thread::sleep_until(begun + 6s);
    run_command("xdotool key ctrl+shift+r");
    std::string clip;
    ASSERT_TRUE(Program::wait_until([&] {
        clip = run_command("timeout 10 xclip -o -selection clipboard 2>/dev/null");
        return clip.ends_with(".mp4");
    }, 20000)) << "clipboard: " << clip;
    if (!sine.empty()) run_command("pactl unload-module " + sine);
    const fs::path file = clip;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(state()["status"], "idle");

    EXPECT_EQ(probe_text(file, "stream=codec_name,width,height", "v:0"), "h264,1920,1080");
    const double duration = probe_number(file, "format=duration", "v:0");
    EXPECT_NEAR(duration, 6.0, 0.3);
    const auto frames = decode_counters(file);
    ASSERT_GT(frames.size(), 100u);
    const double fps = (frames.size() - 1) / (frames.back().pts - frames.front().pts);
    EXPECT_NEAR(fps, 30.0, 0.6) << frames.size() << " frames";
    EXPECT_EQ(probe_text(file, "stream=codec_name,sample_rate,channels", "a:0"), "aac,48000,2");
    const auto [hz, level] = tone_of(file);
    EXPECT_NEAR(hz, 440.0, 15.0);
    EXPECT_GT(level, 0.05);

    // Both clocks tick 30 times a second. When the counter's tick falls within a few milliseconds of
    // the grabs, one grab can see it a tick early and another one on time, so a step can be 0 or 2
    // around the tick. A frame lost or shown twice moves the counter against the frame index for
    // good: counter minus index then spans more than one value.
    std::int64_t lowest = INT64_MAX, highest = INT64_MIN;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t lead = std::int64_t(frames[i].counter) - std::int64_t(i);
        lowest = std::min(lowest, lead);
        highest = std::max(highest, lead);
        if (i == 0) continue;
        const std::uint32_t step = frames[i].counter - frames[i - 1].counter;
        EXPECT_LE(step, 2u) << "frame " << i << ": " << frames[i - 1].counter << " -> " << frames[i].counter;
        // Two intervals between frames is a frame's slot left empty; less is a late wake.
        EXPECT_LT(frames[i].pts - frames[i - 1].pts, 2.0 / 30) << "gap before frame " << i;
    }
    // FIXME: on a busy machine the recorder now and then shows one frame twice or loses one in a
    // take (the bench counts such drops); more than one is a fault.
    EXPECT_LE(highest - lowest, 2) << "the counter drifted against the frames: frames were lost or repeated";
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i].corner_clean) << "a window of ours in frame " << i;

    const auto sidecar_text = read_text_file(fs::path(file.string() + ".corvane-rec.json"));
    const Json sidecar = Json::parse(sidecar_text);
    EXPECT_EQ(sidecar["version"], 1);
    EXPECT_NEAR(double(sidecar["cursorSamples"].size()), 180.0, 10.0);
    ASSERT_EQ(sidecar["clicks"].size(), std::size_t(kClicks)) << sidecar["clicks"].dump();
    for (int i = 0; i < kClicks; ++i) {
        EXPECT_NEAR(sidecar["clicks"][i]["x"].get<double>(), double(points[i][0] - dx()) / width(), 0.01) << i;
        EXPECT_NEAR(sidecar["clicks"][i]["y"].get<double>(), double(points[i][1]) / height(), 0.01) << i;
    }
    // Each frame was grabbed after its counter was shown, so time 0 of the recording was at least
    // that showing less the frame's time; the latest such bound is the closest.
    auto zero = counter.time_of(frames.front().counter);
    for (const auto& f : frames)
        zero = std::max(zero, counter.time_of(f.counter) - std::chrono::microseconds(std::int64_t(f.pts * 1e6)));
    const auto ms_since_zero = [&](Clock::time_point t) { return double(std::chrono::duration_cast<std::chrono::milliseconds>(t - zero).count()); };
    ASSERT_EQ(sidecar["markers"].size(), 2u);
    EXPECT_EQ(sidecar["markers"][0]["id"], "mk_1");
    EXPECT_EQ(sidecar["markers"][0]["label"], "intro");
    EXPECT_EQ(sidecar["markers"][1]["label"], "重点标记 #2");
    EXPECT_NEAR(sidecar["markers"][0]["tMs"].get<double>(), ms_since_zero(mark1_at), 100.0);
    EXPECT_NEAR(sidecar["markers"][1]["tMs"].get<double>(), ms_since_zero(mark2_at), 100.0);
    // Each click within its command's run, give or take one frame.
    for (int i = 0; i < kClicks; ++i) {
        const double t = sidecar["clicks"][i]["tMs"].get<double>();
        EXPECT_GE(t, ms_since_zero(clicked[i][0]) - 34.0) << "click " << i;
        EXPECT_LE(t, ms_since_zero(clicked[i][1]) + 34.0) << "click " << i;
    }

    const Json history = invoke("list_history", "{}");
    EXPECT_NE(history.dump().find("极速录屏 (1920×1080)"), std::string::npos) << history.dump().substr(0, 400);
}

// A null sink renders two seconds ahead until a capture asks for less, so a new capture of its
// monitor hears nothing for up to two seconds. The take's first frame waits for the sound: the
// tone is in the file from time 0, and the sound track begins and ends with the pictures.
TEST_F(RecordingRoad, SoundBeginsAndEndsWithThePictures) {
    const std::string sine = run_command("pactl load-module module-sine sink=corvane_null frequency=440");
    std::this_thread::sleep_for(300ms);
    const Json started = invoke("start_screen_recording", "{config: " + config("{}").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path file = started["ok"]["outputFilePath"].get<std::string>();
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 8000)) << state().dump();
    std::this_thread::sleep_for(3s);
    const Json stopped = invoke("stop_screen_recording", "{}");
    if (!sine.empty()) run_command("pactl unload-module " + sine);
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    ASSERT_TRUE(fs::exists(file));

    constexpr double kFrame = 1.0 / 30;
    const TrackSpan video = track_span(file, "v:0"), audio = track_span(file, "a:0");
    ASSERT_GT(video.end, 2.5) << "no pictures in " << file;
    ASSERT_GT(audio.end, 2.5) << "no sound in " << file;
    EXPECT_NEAR(audio.start, video.start, kFrame) << "the sound track starts apart from the pictures";
    EXPECT_NEAR(audio.end, video.end, kFrame) << "the sound track ends apart from the pictures";
    // module-sine plays at half of full scale: a level of 0.35; silence is 0.
    EXPECT_GT(opening_level(file, 0.1), 0.25) << "the first 100 ms of the take are silent";
}

TEST_F(RecordingRoad, CountdownPauseAndCancel) {
    const Json started = invoke("start_screen_recording", "{config: " + config(R"({"countdownSeconds":3})").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    std::vector<std::string> seen;
    Program::wait_until([&] {
        const Json s = state();
        std::string step = s["status"] == "countdown" ? std::to_string(s["countdownSec"].get<int>()) : s["status"].get<std::string>();
        if (seen.empty() || seen.back() != step) seen.push_back(step);
        return step == "recording";
    }, 8000);
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "2", "1", "recording"}));

    // Two seconds of pause are not part of the recording's time.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(invoke("pause_or_resume_recording", "{paused: true}")["ok"]["status"], "paused");
    std::this_thread::sleep_for(2000ms);
    invoke("pause_or_resume_recording", "{paused: false}");
    std::this_thread::sleep_for(1500ms);
    const auto stopped = invoke("stop_screen_recording", "{}");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    EXPECT_NEAR(stopped["ok"]["durationMs"].get<double>(), 3000.0, 250.0);

    // A cancel during the countdown leaves nothing behind.
    const Json again = invoke("start_screen_recording", "{config: " + config(R"({"countdownSeconds":3})").dump() + "}");
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    const fs::path file = again["ok"]["outputFilePath"].get<std::string>();
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(invoke("cancel_screen_recording", "{}").contains("ok"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".corvane-rec.json"));
    EXPECT_EQ(state()["status"], "idle");
    EXPECT_EQ(state()["outputFilePath"], "");
}

TEST_F(RecordingRoad, StudioStopStoresTheTakeWithItsCover) {
    const Json started = invoke("start_screen_recording", "{config: " + config(R"({"workflowMode":"studio"})").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    std::this_thread::sleep_for(1500ms);
    const Json stopped = invoke("stop_screen_recording", "{}");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    const Json info = stopped["ok"];
    EXPECT_TRUE(fs::exists(info["videoPath"].get<std::string>()));
    const fs::path cover = info["coverPath"].get<std::string>();
    EXPECT_TRUE(cover.filename().string().starts_with("cov_") && cover.extension() == ".png") << cover;
    EXPECT_TRUE(fs::exists(cover));
    EXPECT_TRUE(info["mediaId"].get<std::string>().starts_with("media_"));
    EXPECT_TRUE(info["hasTelemetry"].get<bool>());
    const std::string history = invoke("list_history", "{}").dump();
    EXPECT_NE(history.find("演播室录屏 (1920×1080)"), std::string::npos);
    EXPECT_NE(history.find(cover.string()), std::string::npos) << "the cover is the item's thumbnail";
    // The studio workflow goes on in the studio window, on the take just stored.
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("video-preview"); }, 15000));
    EXPECT_EQ(invoke("get_active_video_export", "{}")["ok"]["videoPath"], info["videoPath"]);
    screenshot("recording_studio_stop_window");
    EXPECT_EQ(invoke("close_video_export_studio", "{}")["ok"], nullptr);
}

// A restart throws the take away and starts the next one with the same choices, the bar and the
// band staying up.
TEST_F(RecordingRoad, RestartDropsTheTakeAndKeepsItsChoices) {
    const Json region = Json{{"x", 120}, {"y", 90}, {"width", 480}, {"height", 320}};
    const Json chosen = config(Json{{"targetKind", "region"}, {"isRegion", true}, {"region", region}, {"frameRate", 24},
                                    {"recordSystemAudio", true}, {"recordMicrophone", false}, {"showRecordingBorder", true}}
                                   .dump());
    const Json started = invoke("start_screen_recording", "{config: " + chosen.dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path first = started["ok"]["outputFilePath"].get<std::string>();
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000));
    std::this_thread::sleep_for(1200ms);

    const Json restarted = invoke("restart_screen_recording", "{}");
    ASSERT_TRUE(restarted.contains("ok")) << restarted.dump();
    const fs::path second = restarted["ok"]["outputFilePath"].get<std::string>();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first)) << "the first take's file is still there";
    EXPECT_FALSE(fs::exists(first.string() + ".corvane-rec.json"));
    const Json again = restarted["ok"]["config"];
    for (const char* key : {"targetKind", "isRegion", "frameRate", "recordSystemAudio", "recordMicrophone", "displayId"})
        EXPECT_EQ(again[key], chosen[key]) << key;
    for (const char* key : {"x", "y", "width", "height"}) EXPECT_EQ(again["region"][key], region[key]) << key;
    EXPECT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000));
    EXPECT_TRUE(s_program->window_visible("recorder-bar"));
    // The red band 5 px outside the region, read from an independent grab of the root.
    const RectArea ring_area{dx() + 120 - 5, 90 - 5, 480 + 10, 320 + 10};
    const auto band_is_red = [&] {
        auto ring = platform::screen_source().grab_area(ring_area, platform::CursorInGrab::Leave);
        if (!ring) return false;
        const auto red = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = ring->at(x, y);
            return ((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]) == 0xEF4444;
        };
        return red(0, 0) && red(3, 160) && red(489, 329) && red(486, 160);
    };
    EXPECT_TRUE(Program::wait_until(band_is_red, 5000)) << "no band around the new take";
    std::this_thread::sleep_for(1500ms);

    const Json stopped = invoke("stop_screen_recording", "{}");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(probe_number(second, "stream=width", "v:0"), 480);
    EXPECT_EQ(probe_number(second, "stream=height", "v:0"), 320);
    // Frames carry the times they were grabbed at, so one late grab on a busy machine changes
    // ffprobe's guess of the rate; the usual gap between frames is the rate chosen.
    EXPECT_NEAR(median_frame_gap(second), 1.0 / 24, 0.003) << "the take does not keep 24 frames per second";
    EXPECT_EQ(probe_text(second, "stream=codec_type", "a:0"), "audio") << "the system sound was dropped";
}

// The band around a region is on the screen for the user but never in the take.
TEST_F(RecordingRoad, RegionTakeHasItsBorderOnScreenNotInTheFile) {
    CounterClient counter(dx(), 0, width(), height());
    constexpr int kX = 200, kY = 150, kW = 640, kH = 480;
    const Json region = Json{{"x", kX}, {"y", kY}, {"width", kW}, {"height", kH}};
    const Json started = invoke("start_screen_recording", "{config: " +
        config(Json{{"targetKind", "region"}, {"isRegion", true}, {"region", region}, {"showRecordingBorder", true}}.dump()).dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path file = started["ok"]["outputFilePath"].get<std::string>();

    // An independent grab of the root: a 4 px band in the take's colour 5 px outside the region,
    // the counter's background in the 1 px gap.
    const RectArea ring_area{dx() + kX - 5, kY - 5, kW + 10, kH + 10};
    auto ring_is = [&](std::uint32_t colour) {
        auto ring = platform::screen_source().grab_area(ring_area, platform::CursorInGrab::Leave);
        if (!ring) return false;
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = ring->at(x, y);
            return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        };
        return at(0, 0) == colour && at(3, 240) == colour && at(kW + 9, kH + 9) == colour && at(kW + 6, 240) == colour &&
               at(4, 240) == kBackground && at(kW + 5, 240) == kBackground;
    };
    EXPECT_TRUE(Program::wait_until([&] { return ring_is(0xEF4444); }, 5000)) << "no red band around the region";
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000)) << state().dump();
    screenshot("recording_region_border");
    std::this_thread::sleep_for(1000ms);
    // The band's own menu pauses the take: its second entry, chosen from the keyboard.
    run_command("xdotool mousemove " + std::to_string(dx() + kX - 3) + " " + std::to_string(kY + 240) + " click 3");
    std::this_thread::sleep_for(600ms);
    screenshot("recording_border_menu");
    run_command("xdotool key Down Down Return");
    EXPECT_TRUE(Program::wait_until([] { return state()["status"] == "paused"; }, 3000)) << "the menu did not pause the take";
    EXPECT_TRUE(Program::wait_until([&] { return ring_is(0xF59E0B); }, 3000)) << "a paused take's band is not amber";
    invoke("pause_or_resume_recording", "{paused: false}");
    EXPECT_TRUE(Program::wait_until([&] { return ring_is(0xEF4444); }, 3000)) << "the band stayed amber after resuming";
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(invoke("stop_screen_recording", "{}").contains("ok"));
    EXPECT_TRUE(Program::wait_until([&] { return !ring_is(0xEF4444); }, 3000)) << "the band outlived the take";

    // Every edge pixel of a decoded frame is the counter's background or its squares, never the band.
    const int w = int(probe_number(file, "stream=width", "v:0")), h = int(probe_number(file, "stream=height", "v:0"));
    ASSERT_GT(w, 0);
    FILE* pipe = ::popen(("ffmpeg -v error -ss 1 -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    const bool read = pipe && std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size();
    if (pipe) ::pclose(pipe);
    ASSERT_TRUE(read) << "no frame decoded from " << file;
    int reddish = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x > 2 && x < w - 3 && y > 2 && y < h - 3) continue;
            const std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
            if (p[0] > 160 && p[1] < 110 && p[2] < 110) ++reddish;
        }
    EXPECT_EQ(reddish, 0) << "the band is in the recorded frame";
}

// A take of the right monitor while the pointer rests on the left one: every cursor sample is
// marked outside, and the studio's default export draws no pointer at the film's edge: its frames
// are those of the same project with the cursor turned off.
TEST_F(RecordingRoad, PointerOnTheOtherMonitorIsNotDrawnInTheStudioFilm) {
    CounterClient counter(dx(), 0, width(), height());
    run_command("xdotool mousemove " + std::to_string(dx() / 2) + " " + std::to_string(height() / 2));
    const Json started = invoke("start_screen_recording", "{config: " + config("{}").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path file = started["ok"]["outputFilePath"].get<std::string>();
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000)) << state().dump();
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(invoke("stop_screen_recording", "{}").contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "idle"; }, 10000)) << state().dump();

    const Json sidecar = Json::parse(read_text_file(fs::path(file.string() + ".corvane-rec.json")));
    ASSERT_GT(sidecar["cursorSamples"].size(), 30u);
    const auto& samples = sidecar["cursorSamples"];
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](const Json& s) { return s.value("outside", false); }))
        << "a sample is not marked outside: " << samples[0].dump();
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](const Json& s) { return s["x"] == 0.0; }))
        << "a sample is not held at the edge it left by: " << samples[0].dump();

    const Json loaded = invoke("load_video_studio_project", "{videoPath: " + Json(file.string()).dump() + "}");
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    Json project = loaded["ok"];
    ASSERT_EQ(project["cursor"]["enabled"], true) << "a take with cursor samples turns the studio cursor on";
    const auto export_film = [&](const Json& p) -> std::pair<fs::path, Json> {
        const Json request = {{"project", p}, {"format", "mp4_h264"}, {"resolution", "1080p"}, {"fps", 30}};
        const Json done = invoke("export_studio_video", "{request: " + request.dump() + "}");
        if (!done.contains("ok")) return {fs::path(), done};
        return {fs::path(done["ok"]["outputPath"].get<std::string>()), done["ok"]};
    };
    const auto [with_cursor, a] = export_film(project);
    ASSERT_FALSE(with_cursor.empty()) << a.dump();
    project["cursor"]["enabled"] = false;
    const auto [without_cursor, b] = export_film(project);
    ASSERT_FALSE(without_cursor.empty()) << b.dump();
    const int w = a["width"], h = a["height"];
    ASSERT_EQ(w, b["width"].get<int>());
    for (const double at : {0.5, 1.5}) {
        const auto shown = rgb_frame_at(with_cursor, at, w, h), plain = rgb_frame_at(without_cursor, at, w, h);
        ASSERT_FALSE(shown.empty() || plain.empty()) << "no frame at " << at << " s";
        EXPECT_LT(largest_block_difference(shown, plain, w, h), 6.0) << "a pointer is drawn at " << at << " s";
    }
    fs::remove(with_cursor);
    fs::remove(without_cursor);
}

// A full-monitor take with the recorder bar over one copy of a counter that steps every
// millisecond and the other copy beside the bar: both copies agree in every frame, the pixels
// under the bar coming from the same moment as the rest.
TEST_F(RecordingRoad, TheBarsAreaIsFromTheSameMomentAsTheFrame) {
    using T = TwinCounterClient;
    constexpr int kBandX = 60, kBandY = 24;
    TwinCounterClient twins(dx() + kBandX, kBandY);
    run_command("xdotool mousemove " + std::to_string(dx() / 2) + " " + std::to_string(height() / 2));
    const Json started = invoke("start_screen_recording", "{config: " + config("{}").dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path file = started["ok"]["outputFilePath"].get<std::string>();
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "recording"; }, 5000)) << state().dump();
    ASSERT_TRUE(Program::wait_until([] { return s_program->window_visible("recorder-bar"); }, 5000)) << "no recorder bar";
    const XGeometry bar = x_geometry(s_program->window("recorder-bar")["xid"].get<std::uint64_t>());
    std::this_thread::sleep_for(3000ms);
    ASSERT_TRUE(invoke("stop_screen_recording", "{}").contains("ok"));
    ASSERT_TRUE(Program::wait_until([] { return state()["status"] == "idle"; }, 10000)) << state().dump();

    // The right copy lies wholly under the bar, the left one wholly beside it.
    const int top = kBandY + T::kCellTop, bottom = top + T::kCell;
    const int right_copy = dx() + kBandX + T::kRightCopy, left_copy = dx() + kBandX + T::kLeftCopy;
    ASSERT_TRUE(bar.x <= right_copy && right_copy + kBits * T::kCell <= bar.x + bar.width && bar.y <= top && bottom <= bar.y + bar.height)
        << "bar at " << bar.x << "," << bar.y << " " << bar.width << "×" << bar.height;
    ASSERT_LT(left_copy + kBits * T::kCell, bar.x);

    const auto frames = decode_twin_counters(file, kBandX, kBandY);
    ASSERT_GT(frames.size(), 60u);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].second, frames[i].first) << "frame " << i << ": under the bar " << frames[i].second << ", beside it " << frames[i].first;
        seen.insert(frames[i].first);
    }
    EXPECT_GT(seen.size(), frames.size() / 2) << "the counter did not move between frames";
}

// A program killed in the middle of a take leaves a file that plays up to its last fragment.
TEST(RecordingKill, KilledRecorderLeavesAPlayableFile) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world";
    X11InputLock lock;
    ProgramOptions options;
    options.consent = true;
    Program program(options);
    ASSERT_TRUE(program.wait_for_page("main"));
    const Json started = program.eval("main", invoke_script("start_screen_recording", R"({config: {"recordSystemAudio": true}})"));
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const fs::path file = started["ok"]["outputFilePath"].get<std::string>();
    // Five seconds of recording, counted from the take's own clock rather than the command: the
    // engine's start takes a while, longer on a loaded machine.
    ASSERT_TRUE(Program::wait_until([&] {
        const Json s = program.eval("main", invoke_script("get_recording_state", "{}"));
        return s.contains("ok") && s["ok"]["status"] == "recording" && s["ok"]["elapsedSec"].get<std::uint64_t>() >= 1;
    }, 15000));
    std::this_thread::sleep_for(4s);
    ::kill(program.pid(), SIGKILL);
    program.wait_exit(5s);
    ASSERT_TRUE(fs::exists(file));
    const std::string times = run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                          file.string() + "' | tail -n 1");
    // The last frame shows until the next would have come: the decoded length is its time plus one frame.
    // ffprobe prints times to the millisecond.
    EXPECT_GE(std::atof(times.c_str()) + 1.0 / 30, 2.999) << "decoded up to " << times;
}

}  // namespace
}  // namespace corvane::e2e
