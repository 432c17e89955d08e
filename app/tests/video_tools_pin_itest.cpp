// A cover pinned under the test world: the pin's window is made for the frame at 500 ms of the
// studio's video at its full size, its frame is kept while the pin shows it, and the file is saved
// as well. (What the pin shows on the screen: tests/e2e/video_cover_pin_e2e.cpp.)
#include <gtest/gtest.h>

#include <filesystem>

#include "../../corvane-platform/tests/x_test_client.h"
#include "commands/studio.h"
#include "commands/video_tools.h"
#include "corvane/platform/image_codec.h"
#include "corvane/shell/application.h"
#include "pin/pin_windows.h"
#include "shell_test_loop.h"
#include "state/app_state.h"
#include "state_test_support.h"
#include "studio_fixture.h"
#include "windows/window_helpers.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

class CoverPin : public testing::StudioRecordingTest {
protected:
    static void SetUpTestSuite() {
        testing::StudioRecordingTest::SetUpTestSuite();
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        shell_loop = new testing::ShellLoop;
        shell_loop->open_hidden_main_window();
    }
    // The shell ends before the process does, rather than running on into the process's own
    // teardown.
    static void TearDownTestSuite() {
        delete shell_loop;
        shell_loop = nullptr;
        testing::StudioRecordingTest::TearDownTestSuite();
    }
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
        testing::StudioRecordingTest::SetUp();
    }
    CommandResult tool(std::string_view name, Json args) {
        for (auto& row : video_tool_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    static inline testing::ShellLoop* shell_loop = nullptr;
};

TEST_F(CoverPin, PinAfterShowsTheCoverInAPinAndSavesItToo) {
    ASSERT_TRUE(open_video_session(*state, video.string()));
    auto saved = tool("extract_active_video_cover", Json{{"pinAfter", true}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(fs::exists(saved->get<std::string>()));
    const std::vector<PinMeta> pins = *state->pins.lock_ignoring_poison();
    ASSERT_EQ(pins.size(), 1u);
    const PinMeta pin = pins.front();
    EXPECT_TRUE(pin.frameId.starts_with("cover_pin_")) << pin.frameId;
    EXPECT_EQ(pin.originalWidth, 1920u);
    EXPECT_EQ(pin.originalHeight, 1080u);
    {
        auto frames = state->frames->lock();
        ASSERT_TRUE(frames);
        EXPECT_TRUE((*frames)->is_retained(pin.frameId));
        auto frame = (*frames)->get_frame(pin.frameId);
        ASSERT_TRUE(frame);
        EXPECT_EQ(testing::read_studio_index(*frame, [](double x, double y) { return std::pair<int, int>(int(x), int(y)); }), 15);
    }
    EXPECT_TRUE(run_on_ui([&] { return shell_loop->app->window(pin.windowLabel) != nullptr; })) << pin.windowLabel;
    ASSERT_TRUE(close_pin_by_id(*shell_loop->app, *state, pin.pinId));
}

}  // namespace
}  // namespace corvane::app
