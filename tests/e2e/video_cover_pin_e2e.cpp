// A cover of the studio's video pinned, as a user meets it: the studio opened on a recording,
// its cover asked for with pinAfter, and a pin window mapping on the screen with the frame at
// 500 ms in it (a red second followed by blue ones), while the cover file is saved too.
#include <gtest/gtest.h>

#include "corvane/platform/screen_grab.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Packs the pixel's first three bytes as 0xRRGGBB, so it compares directly with literals such as
// 0xE53935. x and y must not be negative: the casts would turn them into huge indexes.
std::uint32_t rgb_at(const RgbaFrame& f, int x, int y) {
    const std::uint8_t* p = f.at(std::uint32_t(x), std::uint32_t(y));
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Compares channel by channel, a difference of 24 still passing, which leaves room for the lossy
// video encoding. Red 0xE53935 against blue 0x1E88E5 fails at once: 229 - 30 = 199.
bool near_colour(std::uint32_t a, std::uint32_t b) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 24) return false;
    return true;
}

class VideoCoverPin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        run_command("xdotool mousemove 2600 500");
        // Full opacity keeps the colour read off the screen from being a blend with what lies
        // behind the pin.
        program = std::make_unique<Program>(ProgramOptions{.consent = true,
                                                           .settings = Json{{"defaultPinOpacity", 1.0}}});
        ASSERT_TRUE(program->wait_for_page("main"));
        video = program->dir() / "录屏.mp4";
        // 30 red frames, then 60 blue ones: a cover taken at 1000 ms or later would come out blue.
        run_command("/usr/bin/ffmpeg -v error -y -f lavfi -i color=c=0xE53935:size=640x360:rate=30:d=1 -f lavfi -i "
                    "color=c=0x1E88E5:size=640x360:rate=30:d=2 -filter_complex '[0][1]concat=n=2:v=1' -c:v libx264 "
                    "-pix_fmt yuv420p '" + video.string() + "'");
        ASSERT_TRUE(fs::exists(video));
    }
    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program->eval("main", invoke_script(name, args));
    }

    // Declared before the program, so it is destroyed after it and the input lock outlasts the
    // program.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
    fs::path video;
};

TEST_F(VideoCoverPin, PinAfterMapsAPinShowingTheCoverAndSavesTheFile) {
    // dump() quotes and escapes the path, making it a valid script string.
    const Json opened = invoke("open_video_export_studio", "{videoPath: " + Json(video.string()).dump() + "}");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const Json saved = invoke("extract_active_video_cover", "{pinAfter: true}");
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_TRUE(fs::exists(saved["ok"].get<std::string>()));

    const Json pins = invoke("list_pins");
    ASSERT_EQ(pins["ok"].size(), 1u) << pins.dump();
    const Json meta = pins["ok"][0];
    EXPECT_TRUE(meta["frameId"].get<std::string>().starts_with("cover_pin_")) << meta.dump();
    EXPECT_EQ(meta["originalWidth"], 640);
    EXPECT_EQ(meta["originalHeight"], 360);
    const std::string label = meta["windowLabel"];
    const std::uint64_t xid = mapped_program_window(*program, label);
    ASSERT_NE(xid, 0u) << "the pin window never mapped";
    // An image that failed to load is complete too, but with a natural width of 0, hence the width
    // check.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval(label, "const i = document.querySelector('.cv-pin-image'); return !!i && i.complete && i.naturalWidth === 640;") == Json(true);
    }, 15000)) << "the pin page never loaded the cover";
    const XGeometry g = x_geometry(xid);
    // A loaded image may not be on the screen yet, so grabs repeat until the colour matches.
    const bool red = Program::wait_until([&] {
        auto grab = platform::capture_display_rgba(std::nullopt, {0, 0, 1920, 1080});
        // Samples the pin's centre, taking the grab's left edge as x = 1920: a 640 wide pin at x =
        // 2000 is read at column 400.
        return grab && near_colour(rgb_at(*grab, g.x - 1920 + g.width / 2, g.y + g.height / 2), 0xE53935);
    }, 15000);
    EXPECT_TRUE(red) << "the pin does not show the frame at 500 ms";
    screenshot("video-cover-pin");
}

}  // namespace
}  // namespace corvane::e2e
