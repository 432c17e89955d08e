// A capture history that cannot be read at start: the program keeps the file aside, starts with an
// empty list and says so, and the captures the file names stay on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

TEST(StartUpStores, AnUnreadableHistoryIsKeptAsideAndTheUserIsTold) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const std::string broken = R"([{"id":"hist_aaaaaaaa","filePath":"captures/hist_aaaaaaaa.png","title":"cut)";
    ProgramOptions options;
    options.consent = true;
    if (std::getenv("CORVANE_SCREENSHOT_DIR")) options.env = screenshot_friendly_env();
    options.prepare = [&](const std::filesystem::path& data_root) {
        std::filesystem::create_directories(data_root / "images" / "captures");
        std::ofstream(data_root / "images" / "history.json") << broken;
        std::ofstream(data_root / "images" / "captures" / "hist_aaaaaaaa.png") << "kept";
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));

    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("toast"); }, 15000)) << "no toast";
    std::string text;
    EXPECT_TRUE(Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        text = t.is_string() ? t.get<std::string>() : "";
        return text.find("截图历史文件未能读取") != std::string::npos;
    }, 5000)) << text;
    EXPECT_NE(text.find("已另存为 .corrupt 备份，文件均保留"), std::string::npos) << text;
    screenshot("startup-unreadable-history-toast");

    std::filesystem::path aside;
    for (const auto& e : std::filesystem::directory_iterator(program.data_root() / "images"))
        if (e.path().filename().string().starts_with("history.json.corrupt-")) aside = e.path();
    ASSERT_FALSE(aside.empty()) << "the unreadable file was not kept";
    std::ifstream in(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
    EXPECT_TRUE(std::filesystem::exists(program.data_root() / "images" / "captures" / "hist_aaaaaaaa.png"));
}

}  // namespace
}  // namespace corvane::e2e
