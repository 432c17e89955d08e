// The session ends while a write is still waiting for its debounce: the signal the session sends
// runs the program's normal exit, so the capture just recorded is in history.json on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// A 1 × 1 PNG, as the overlay page would send its canvas.
const std::vector<int> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                               0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                               0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                               0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
                               0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The ids history.json on disk holds, newest first (none while the file is missing or partial).
std::vector<std::string> history_ids_on_disk(const fs::path& data_root) {
    std::vector<std::string> ids;
    try {
        const Json history = Json::parse(std::ifstream(data_root / "images" / "history.json"));
        const Json& list = history.is_array() ? history : history["items"];
        for (const auto& item : list) ids.push_back(item["id"].get<std::string>());
    } catch (...) {
    }
    return ids;
}

class SessionEnd : public ::testing::TestWithParam<int> {};

TEST_P(SessionEnd, APendingHistoryWriteReachesTheDiskAndTheExitIsClean) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const Json settings = {{"autoSaveToHistory", true}, {"autoCopyAfterCapture", false}, {"playShutterSound", false}};
    Program program(ProgramOptions{.consent = true, .settings = settings});
    ASSERT_TRUE(program.wait_for_page("main"));

    // Saves a capture and waits for its history record, which history.json gets only after the
    // debounce. The signal must fall inside that wait for the check to mean anything; a machine
    // slow enough to let the write land first is given another capture.
    std::size_t recorded = 0;
    bool pending = false;
    for (int attempt = 0; attempt < 3 && !pending; ++attempt) {
        const Json saved = program.eval("main", R"JS(
            let updated = false;
            const un = window.__CORVANE__.listen("history-updated", () => { updated = true; });
            let result;
            try {
                result = {ok: await window.__CORVANE__.invoke("complete_capture_action",
                                                              {action: "save", pngBytes: )JS" + Json(kPng).dump() + R"JS(})};
            } catch (e) { result = {err: e}; }
            for (let i = 0; i < 200 && !updated; i++) await new Promise((r) => setTimeout(r, 5));
            un();
            return {result, updated};
        )JS");
        ASSERT_TRUE(saved["result"].contains("ok")) << saved.dump();
        ASSERT_EQ(saved["updated"], true) << "no history record came: " << saved.dump();
        ++recorded;
        pending = history_ids_on_disk(program.data_root()).size() < recorded;
        if (pending) ::kill(program.pid(), GetParam());
    }
    ASSERT_TRUE(pending) << "every history write landed before the signal could be sent";

    EXPECT_EQ(program.wait_exit(std::chrono::seconds(15)), std::optional<int>(0)) << "the exit is the normal one";
    EXPECT_EQ(history_ids_on_disk(program.data_root()).size(), recorded) << "the pending write was lost";
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace corvane::e2e
