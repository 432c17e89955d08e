// The web-view border that stands in for the native one (forced under the test hook, since this X
// server always gives the native border): where it lies, that the region inside it shows what is
// under it, the band's colour, the pause, and that clicks go through it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBackground = 0x406080;

class BorderFallback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world";
        lock = std::make_unique<X11InputLock>();
        conn = xcb_connect(nullptr, nullptr);
        client = create_desktop_client_window(conn, 1920, 0, 1920, 1080, kBackground);
        ProgramOptions options;
        options.consent = true;
        options.env.push_back({"CORVANE_TEST_NO_NATIVE_BORDER", "1"});
        options.settings = Json{{"onboardingCompleted", true}};
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_page("main"));
    }
    void TearDown() override {
        if (program) invoke("cancel_screen_recording", "{}");
        program.reset();
        if (conn) {
            xcb_destroy_window(conn, client);
            xcb_disconnect(conn);
        }
    }

    Json invoke(const std::string& name, const std::string& args) { return program->eval("main", invoke_script(name, args)); }

    // The colour an independent grab of the root shows at a point, as "#RRGGBB".
    static std::string root_pixel(int x, int y) {
        const std::string shot = (fs::temp_directory_path() / ("corvane_fallback_" + std::to_string(::getpid()) + ".png")).string();
        run_command("import -window root '" + shot + "' 2>/dev/null");
        const std::string out = run_command("convert '" + shot + "' -format '#%[hex:u.p{" + std::to_string(x) + "," +
                                            std::to_string(y) + "}]' info:- 2>/dev/null");
        fs::remove(shot);
        return out.substr(0, 7);
    }
    // Whether a 200-pixel run of a row holds the colour (the band is dashed; its corners are solid).
    // A running take's band pulses its opacity, and without a compositor the window's pixels are
    // shown as they are, premultiplied: the colour counts at any strength from half to full.
    static bool row_holds(int x, int y, std::uint32_t colour) {
        const std::string shot = (fs::temp_directory_path() / ("corvane_fallback_row_" + std::to_string(::getpid()) + ".png")).string();
        run_command("import -window root '" + shot + "' 2>/dev/null");
        const std::string out = run_command("convert '" + shot + "' -crop 200x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                            " -unique-colors txt:- 2>/dev/null");
        fs::remove(shot);
        const int want[3] = {int(colour >> 16 & 0xFF), int(colour >> 8 & 0xFF), int(colour & 0xFF)};
        for (std::size_t at = out.find('#'); at != std::string::npos && at + 7 <= out.size(); at = out.find('#', at + 1)) {
            const std::uint32_t seen = std::uint32_t(std::strtoul(out.substr(at + 1, 6).c_str(), nullptr, 16));
            const int got[3] = {int(seen >> 16 & 0xFF), int(seen >> 8 & 0xFF), int(seen & 0xFF)};
            const double k = double(got[0] + got[1] + got[2]) / double(want[0] + want[1] + want[2]);
            if (k < 0.5 || k > 1.01) continue;
            bool scaled = true;
            for (int c = 0; c < 3; ++c) scaled = scaled && std::abs(got[c] - want[c] * k) <= 4;
            if (scaled) return true;
        }
        return false;
    }
    static std::string hex(std::uint32_t colour) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06X", colour);
        return text;
    }

    std::unique_ptr<X11InputLock> lock;
    xcb_connection_t* conn = nullptr;
    xcb_window_t client = 0;
    std::unique_ptr<Program> program;
};

TEST_F(BorderFallback, TheStandInOutlinesTheRegionAndLeavesItSeenAndClickable) {
    const Json displays = invoke("list_displays", "{}")["ok"];
    ASSERT_TRUE(displays.is_array()) << displays.dump();
    Json right = displays[0];
    for (const auto& d : displays)
        if (d["x"].get<int>() > right["x"].get<int>()) right = d;
    const int dx = right["x"].get<int>();
    Json config = Json::parse(R"({"frameRate":30,"workflowMode":"instant","targetKind":"region","isRegion":true,"showRecordingBorder":true})");
    config["displayId"] = right["displayId"];
    config["region"] = {{"x", 200}, {"y", 100}, {"width", 800}, {"height", 400}};
    const Json started = invoke("start_screen_recording", "{config: " + config.dump() + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("recording-border"); }, 10000)) << "no stand-in border";
    const auto xid = program->window("recording-border")["xid"].get<std::uint64_t>();
    // Five pixels outside the region on every side at scale 1.
    EXPECT_TRUE(Program::wait_until([&] {
        const XGeometry g = x_geometry(xid);
        return g.x == dx + 195 && g.y == 95 && g.width == 810 && g.height == 410;
    }, 5000)) << x_geometry(xid).x << "," << x_geometry(xid).y << " " << x_geometry(xid).width << "×" << x_geometry(xid).height;

    EXPECT_TRUE(Program::wait_until([&] { return row_holds(dx + 195, 97, 0xEF4444); }, 10000)) << "no red band above the region";
    // The region itself shows what lies under the border window, not the window.
    EXPECT_EQ(root_pixel(dx + 600, 300), hex(kBackground));
    screenshot("recording_border_fallback");
    ASSERT_EQ(invoke("pause_or_resume_recording", "{paused: true}")["ok"]["status"], "paused");
    EXPECT_TRUE(Program::wait_until([&] { return row_holds(dx + 195, 97, 0xF59E0B); }, 5000)) << "a paused take's band is not amber";
    screenshot("recording_border_fallback_paused");
    // A click inside the region reaches the window below, not the border.
    const std::string under = run_command("xdotool mousemove " + std::to_string(dx + 600) + " 300 sleep 0.2 getmouselocation --shell");
    EXPECT_NE(under.find("WINDOW=" + std::to_string(client) + "\n"), std::string::npos) << "the desktop client is " << client << "; " << under;
    EXPECT_TRUE(invoke("cancel_screen_recording", "{}").contains("ok"));
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("recording-border"); }, 5000));
}

}  // namespace
}  // namespace corvane::e2e
