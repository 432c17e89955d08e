// A second launch of the program hands its arguments to the running one and ends at once.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

// A 1 × 1 PNG: the hand-over only looks at the name, the running program opens the file.
void write_png(const std::filesystem::path& path) {
    static const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
                                        0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
                                        0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44,
                                        0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00,
                                        0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
                                        0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        program = std::make_unique<Program>(ProgramOptions{.consent = true});
        ASSERT_TRUE(program->wait_for_page("main"));
        // Hide the main window so that its coming forward shows the running process acted.
        program->eval("main", "return null");
        run_command("xdotool windowactivate --sync " + std::to_string(program->window("main")["xid"].get<std::uint64_t>()) +
                    " key --clearmodifiers alt+F4");
        ASSERT_TRUE(Program::wait_until([&] { return !program->window("main")["visible"].get<bool>(); }, 10000));
    }
    std::unique_ptr<Program> program;
};

TEST_F(HandOver, ImageFromAnotherFolderIsHandedOverAndTheLaunchEndsAtOnce) {
    const auto elsewhere = program->dir() / "pictures with space";
    std::filesystem::create_directories(elsewhere);
    write_png(elsewhere / "截图 1.png");
    const auto before = std::chrono::steady_clock::now();
    // A bare file name: only the later launch's working folder gives it meaning.
    const auto code = program->launch_again({"截图 1.png"}, elsewhere, 5s);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(code, std::optional<int>(0));
    EXPECT_LT(took, 1s);
    // The running program opens it in the photo editor; the main window stays where it was.
    EXPECT_TRUE(Program::wait_until([&] { return program->window_visible("photo-editor"); }, 10000));
    EXPECT_FALSE(program->window("main")["visible"].get<bool>());
    EXPECT_TRUE(program->running());
}

TEST_F(HandOver, LaunchWithOnlyMinimizedBringsTheMainWindowForward) {
    ASSERT_EQ(program->launch_again({"--minimized"}, program->dir(), 5s), std::optional<int>(0));
    EXPECT_TRUE(Program::wait_until([&] { return program->window("main")["visible"].get<bool>(); }, 10000));
}

// Something other than our socket sits where the guard listens: the program moves to its private
// fallback, and later launches still find it there.
TEST(HandOverFallback, ThreeLaunchesWithTheSocketPathAFolderGiveOneRunningInstance) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    ProgramOptions options;
    options.consent = true;
    options.prepare = [](const std::filesystem::path& data_root) {
        // The launcher's runtime folder lies beside the program's own folder.
        const auto runtime = data_root.parent_path().parent_path() / "runtime";
        std::filesystem::create_directories(runtime / (std::string(kAppId) + ".sock"));
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));
    for (int launch = 0; launch < 2; ++launch)
        EXPECT_EQ(program.launch_again({"--minimized"}, program.dir(), std::chrono::seconds(10)), std::optional<int>(0))
            << "launch " << launch + 2 << " did not hand over\n" << program.log();
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(std::filesystem::is_directory(program.dir() / "runtime" / (std::string(kAppId) + ".sock")));
}

}  // namespace
}  // namespace corvane::e2e
