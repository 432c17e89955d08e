// The camera bubble in the real program with WebKit's stand-in camera: its size and place in the
// corner of the right monitor's work area, the picture in its page, and whether a recording sees
// it by its excludeFromCapture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens the camera bubble over a plain desktop of this one colour and checks it through window
// geometry, page content and recorded video. The fixture holds the input lock, a coloured window
// over the right monitor and the program, and sends commands through the main page. To learn
// whether a capture contains the bubble, recording_shows_bubble records that monitor and counts
// the pixels that differ from this colour where the bubble stands. The expected bytes are written
// out again there, so both places must change together.
constexpr std::uint32_t kBackground = 0x406080;

class CameraBubble : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
        lock = std::make_unique<X11InputLock>();
        conn = xcb_connect(nullptr, nullptr);
        // The window lives as long as this connection, so conn stays open until the test is over.
        create_desktop_client_window(conn, 1920, 0, 1920, 1080, kBackground);
        run_command("xdotool mousemove 2800 500");
        ProgramOptions options;
        options.consent = true;
        options.env.push_back({"CORVANE_TEST_MOCK_CAMERA", "1"});
        options.settings = Json{{"onboardingCompleted", true}};
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    // Runs after a skipped SetUp too, when conn is still null. The program ends before its
    // backdrop goes, and the lock is given back last, so another test cannot start input in
    // between.
    void TearDown() override {
        program.reset();
        if (conn) xcb_disconnect(conn);
        lock.reset();
    }
    Json invoke(const std::string& name, const std::string& args) { return program->eval("main", invoke_script(name, args)); }
    // Both calls differ in excludeFromCapture alone, so the geometry measured after the first
    // still holds for the second.
    Json open(bool exclude) {
        const Json config = {{"enabled", true},   {"shape", "wide"},           {"size", "large"},
                             {"corner", "bottom_right"}, {"mirrored", true}, {"excludeFromCapture", exclude}};
        return invoke("update_camera_bubble", "{config: " + config.dump() + "}");
    }
    // Whether a short recording of the right monitor shows anything but the desktop where the bubble is.
    bool recording_shows_bubble(const XGeometry& at) {
        const Json displays = invoke("list_displays", "{}")["ok"];
        // The display with the largest x is the right monitor: of two displays at 0 and 1920, the
        // second is taken.
        Json right = displays[0];
        for (const auto& d : displays)
            if (d["x"].get<int>() > right["x"].get<int>()) right = d;
        const Json config = {{"displayId", right["displayId"]}, {"frameRate", 30}, {"workflowMode", "studio"}};
        const Json started = invoke("start_screen_recording", "{config: " + config.dump() + "}");
        EXPECT_TRUE(started.contains("ok")) << started.dump();
        // A second and a half from the first frame, which waits for the sound to flow.
        EXPECT_TRUE(Program::wait_until([&] { return invoke("get_recording_state", "{}")["ok"]["status"] == "recording"; }, 8000));
        // The frame examined below lies one second into the video, so the recording has to run
        // longer than that.
        std::this_thread::sleep_for(1500ms);
        const Json stopped = invoke("stop_screen_recording", "{}");
        EXPECT_TRUE(stopped.contains("ok")) << stopped.dump();
        // Without a finished recording there is no path to read; the EXPECT above has already
        // marked the test as failed.
        if (!stopped.contains("ok")) return false;
        const std::string file = stopped["ok"]["videoPath"].get<std::string>();
        // Twenty pixels are cut off each side to stay clear of the bubble's border, and x is
        // counted from the right monitor's edge. A 372×228 bubble at (3444, 828) gives
        // crop=332:188:1544:848.
        const std::string crop = "crop=" + std::to_string(at.width - 40) + ":" + std::to_string(at.height - 40) + ":" +
                                 std::to_string(at.x - 1920 + 20) + ":" + std::to_string(at.y + 20);
        FILE* pipe = ::popen(("ffmpeg -v error -ss 1 -i '" + file + "' -frames:v 1 -vf " + crop + " -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
        std::vector<std::uint8_t> rgb(std::size_t(at.width - 40) * std::size_t(at.height - 40) * 3);
        // A short read means that ffmpeg did not deliver a whole frame; for the 332×188 crop that
        // is 187248 bytes.
        const bool read = pipe && std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size();
        if (pipe) ::pclose(pipe);
        EXPECT_TRUE(read) << "no frame from " << file;
        int other = 0;
        // Each channel may be off by up to 12, since video coding and colour conversion shift a
        // flat colour slightly.
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            if (std::abs(rgb[i] - 0x40) > 12 || std::abs(rgb[i + 1] - 0x60) > 12 || std::abs(rgb[i + 2] - 0x80) > 12) ++other;
        // More than half of the pixels must differ, so a few stray ones do not count as a bubble.
        return other > int(rgb.size() / 3 / 2);
    }

    std::unique_ptr<X11InputLock> lock;
    xcb_connection_t* conn = nullptr;
    std::unique_ptr<Program> program;
};

TEST_F(CameraBubble, WideLargeBubbleSitsInTheCornerAndShowsTheCamera) {
    const Json opened = open(false);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["enabled"], true);
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("camera-bubble"); }, 10000));
    XGeometry g;
    // The window manager may place the window after it has become visible, so the geometry is
    // polled. A 24-pixel margin to the corner gives x = 3840 - 372 - 24 = 3444 and y = 1080 - 228
    // - 24 = 828. The last value read stays in g for the recordings below.
    EXPECT_TRUE(Program::wait_until([&] {
        g = x_geometry(program->window("camera-bubble")["xid"].get<std::uint64_t>());
        return g.width == 372 && g.height == 228 && g.x == 3840 - 372 - 24 && g.y == 1080 - 228 - 24;
    }, 5000)) << g.x << "," << g.y << " " << g.width << "×" << g.height;
    // The stand-in camera's picture plays in the page.
    EXPECT_TRUE(Program::wait_until([&] {
        // A readyState of 2 or more means that the video has data for its current frame; a width
        // alone would show just that its metadata is known.
        const Json v = program->eval("camera-bubble", "const v = document.querySelector('video'); return v ? [v.videoWidth, v.readyState] : null;");
        return v.is_array() && v[0].get<int>() > 0 && v[1].get<int>() >= 2;
    }, 15000)) << program->eval("camera-bubble", "return document.body.innerText").dump();
    screenshot("camera_bubble_wide");

    EXPECT_TRUE(recording_shows_bubble(g)) << "the bubble is not in the recording";
    ASSERT_TRUE(open(true).contains("ok"));
    // The page's text shows that the new setting has arrived; recording before that could still
    // catch the old state.
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("camera-bubble", "return document.body.innerText").dump().find("隐形") != std::string::npos;
    }, 5000));
    EXPECT_FALSE(recording_shows_bubble(g)) << "a bubble kept out of captures is in the recording";

    const Json closed = invoke("close_camera_bubble", "{}");
    EXPECT_EQ(closed["ok"]["enabled"], false);
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("camera-bubble"); }, 5000));
    EXPECT_EQ(invoke("get_camera_bubble_config", "{}")["ok"]["shape"], "wide") << "closing keeps the chosen shape";
}

TEST_F(CameraBubble, CircleBubbleAndACameraRefused) {
    // Leaves out mirrored and excludeFromCapture, so the command has to accept a partial config.
    const Json config = {{"enabled", true}, {"shape", "circle"}, {"size", "medium"}, {"corner", "top_left"}};
    ASSERT_TRUE(invoke("open_camera_bubble", "{config: " + config.dump() + "}").contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("camera-bubble"); }, 10000));
    std::this_thread::sleep_for(1500ms);
    screenshot("camera_bubble_circle");
    // A camera that cannot be opened says so in the bubble, with a way to try again.
    const Json refused = program->eval("camera-bubble", R"(
        document.querySelector('video').srcObject = null;
        const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
        document.querySelector('main').dispatchEvent(new PointerEvent('pointerenter'));
        await window.__CORVANE__.invoke('update_camera_bubble', {config: {enabled: true, shape: 'circle', size: 'medium', corner: 'top_left', mirrored: true, excludeFromCapture: false, deviceId: 'no-such-camera'}});
        await new Promise((r) => setTimeout(r, 800));
        navigator.mediaDevices.getUserMedia = real;
        return document.body.innerText;)");
    // The reply is searched as dumped JSON, which works because dump() leaves non-ASCII text
    // unescaped by default.
    EXPECT_NE(refused.dump().find("未授予摄像头访问权限"), std::string::npos) << refused.dump();
    screenshot("camera_bubble_error");
}

}  // namespace
}  // namespace corvane::e2e
