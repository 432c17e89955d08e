// The recognition commands and the engine choice on the real Tesseract engine, without a shell
// (the result window cannot open, so opening it is a no-op).
#include <gtest/gtest.h>

#include <mutex>

#include "commands/ocr.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_results.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png";

// gtest builds a new fixture for every test, so home, state and the recorded events start fresh
// each time. The member order matters: state is initialised from home.config, so home has to be
// declared before it, and it is destroyed after it.
struct OcrCommands : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::mutex events_mutex;
    std::vector<std::string> events;

    void SetUp() override {
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lock(events_mutex);
            events.emplace_back(name);
        });
        // Runs that pass no options take their language from here, which is why the engine names
        // expected below end in "(zh-Hans)". The lock is held until SetUp returns.
        auto settings = state->settings.lock();
        (*settings)->ocrPreferredLanguage = "zh-Hans";
    }
    // The listener captures this, so it has to be replaced before the fixture goes away; a later
    // event would otherwise write into a destroyed vector.
    void TearDown() override { set_event_listener({}); }

    // Finds the row in the command table and runs its handler on the calling thread. An unknown
    // name also comes back as a failure, so the tests that expect a refusal compare the error text
    // as well.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : ocr_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // The first three lines of the fixture, as PNG bytes.
    static std::vector<std::uint8_t> top_png() {
        auto frame = platform::load_own_image_file(kFixture);
        auto top = platform::crop_frame(*frame, {0, 0, 1280, 300});
        return platform::encode_png_fast(*top).value();
    }
    // The store stays locked until the end of the full expression, so the pointer is compared
    // under the lock and never leaves this function.
    bool has_frame(const std::string& id) { return (*state->frames->lock())->get_frame(id) != nullptr; }
    int count(std::string_view event) {
        std::lock_guard lock(events_mutex);
        return int(std::count(events.begin(), events.end(), event));
    }
};

constexpr const char* kTopText = "离线识字测试页面\nOffline text recognition for screenshots\n版本 2.0 已发布 Release Notes";

TEST_F(OcrCommands, PngRunsBecomeActiveAndReleaseTheReplacedFrame) {
    // Having no active result is a success with JSON null, not an error.
    EXPECT_EQ(*call("get_active_ocr_result"), Json(nullptr));
    auto first = call("run_ocr_on_png", {{"pngBytes", top_png()}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["fullText"], kTopText);
    EXPECT_EQ((*first)["engineName"], "系统原生离线 OCR · 图像增强 (zh-Hans)");
    const std::string first_frame = (*first)["sourceFrameId"];
    EXPECT_TRUE(first_frame.starts_with("ocr_")) << first_frame;
    EXPECT_TRUE(has_frame(first_frame));
    EXPECT_EQ((*call("get_active_ocr_result"))["resultId"], (*first)["resultId"]);
    EXPECT_EQ(count(kOcrResultUpdated), 1);

    auto second = call("run_ocr_on_png", {{"pngBytes", top_png()}});
    ASSERT_TRUE(second) << second.error();
    // The first run stored its own frame under an "ocr_" id. Once the second result replaced the
    // first, nothing needed that frame, so the store must have dropped it.
    EXPECT_FALSE(has_frame(first_frame));
    EXPECT_TRUE(has_frame((*second)["sourceFrameId"]));

    // The rerun takes the given options over the settings and does not release anything.
    auto rerun = call("rerun_ocr_on_active_frame", {{"engineMode", "native"}, {"language", " zh-Hans "},
                                                    {"enhancePreprocessing", false}});
    ASSERT_TRUE(rerun) << rerun.error();
    // With enhancePreprocessing false the image enhancement part disappears from the name, which
    // shows that the option reached the engine.
    EXPECT_EQ((*rerun)["engineName"], "系统原生离线 OCR (zh-Hans)");
    EXPECT_EQ((*rerun)["fullText"], kTopText);
    EXPECT_EQ((*rerun)["sourceFrameId"], (*second)["sourceFrameId"]);
    // Two PNG runs and one rerun make three updates.
    EXPECT_EQ(count(kOcrResultUpdated), 3);

    // Once the store lost the frame the rerun says so and the old result stays.
    (*state->frames->lock())->remove_frame(std::string((*second)["sourceFrameId"]));
    auto gone = call("rerun_ocr_on_active_frame", {{"engineMode", nullptr}, {"language", nullptr}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), kOcrRerunFrameGone);
    // The failed rerun must not clear or replace the active result, so the id is still the one
    // from the successful rerun.
    EXPECT_EQ((*call("get_active_ocr_result"))["resultId"], (*rerun)["resultId"]);

    EXPECT_EQ(*call("close_ocr_result_window"), Json(nullptr));
    EXPECT_EQ(*call("get_active_ocr_result"), Json(nullptr));
    // Closing the window cleared the active result, so this rerun has nothing to start from and
    // gives a different message from the one for a lost frame.
    auto none = call("rerun_ocr_on_active_frame");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "当前没有可重新识别的图像帧，请重新截图");
}

TEST_F(OcrCommands, RunOnFrameKeepsTheNamedFrameAndRefusesUnknownIds) {
    auto frame = platform::load_own_image_file(kFixture);
    auto top = platform::crop_frame(*frame, {0, 0, 1280, 300});
    const std::string id = (*state->frames->lock())->insert_frame("cap", std::move(*top)).id;
    ASSERT_TRUE(call("run_ocr_on_frame", {{"frameId", id}}));
    // The second run replaces the first result, yet the frame must survive because the caller put
    // it in the store. This is the opposite of the frames that run_ocr_on_png creates for itself.
    ASSERT_TRUE(call("run_ocr_on_frame", {{"frameId", id}}));
    EXPECT_TRUE(has_frame(id));
    auto missing = call("run_ocr_on_frame", {{"frameId", "cap_missing"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "源图像帧不存在或已释放");
    // Even an empty JSON array is refused, since this command takes its bytes as a binary payload
    // and not as JSON.
    auto json_body = call("run_ocr_on_binary", {{"bytes", Json::array()}});
    ASSERT_FALSE(json_body);
    EXPECT_EQ(json_body.error(), kBinaryPayloadRequired);
}

TEST_F(OcrCommands, EngineChoice) {
    auto frame = platform::load_own_image_file(kFixture);
    auto top = *platform::crop_frame(*frame, {0, 0, 1280, 300});
    const auto opts = [](OcrEngineMode mode) { return OcrOptions{mode, "zh-Hans", true}; };

    // Asking for the model engine by name without a pack is an error; there is no fallback to the
    // system engine as there is with Auto.
    auto model = run_ocr_with_engine_mode(*state, top, "t", opts(OcrEngineMode::PpocrV5));
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "ocr error: " + std::string(kPpocrNotInstalled));

    // With a pack in place but no usable model runtime, "auto" answers with the system engine and
    // says nothing of the model engine.
    const fs::path dir = ppocr_engine_dir(state->config_dir);
    // 1025 bytes is just enough for the install check, while a run of "x" is no loadable model.
    // The pack therefore counts as installed but cannot run.
    for (const char* name : {"det.onnx", "rec.onnx", "dict.txt"}) home.write(dir / name, std::string(1025, 'x'));
    ASSERT_TRUE(platform::inspect_ppocr_install(state->config_dir).installed);
    auto automatic = run_ocr_with_engine_mode(*state, top, "pii_scan", opts(OcrEngineMode::Auto));
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_EQ(automatic->fullText, kTopText);
    EXPECT_EQ(automatic->sourceFrameId, "pii_scan");
    EXPECT_EQ(automatic->engineName.find("PP-OCR"), std::string::npos);

    // A pack file of 1024 bytes is not a pack.
    home.write(dir / "dict.txt", std::string(1024, 'x'));
    // The two model files still have 1025 bytes, so the dictionary alone turns the answer to not
    // installed.
    EXPECT_FALSE(platform::inspect_ppocr_install(state->config_dir).installed);

    // Settings decide without options; the empty frame gives the engine's message.
    auto empty = run_ocr_with_engine_mode(*state, RgbaFrame{}, "t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "ocr error: empty RGBA frame for system OCR");
    (void)state->settings.lock();
    EXPECT_EQ(read_ocr_options_from_settings(*state).preferredLanguage, "zh-Hans");
}

}  // namespace
}  // namespace corvane::app
