// The engine choice with the model engine present: the test pack in the configuration folder and
// the program's own runtime. "ppocr_v5" and "auto" answer with the model's lines; without a pack
// "auto" is the system engine's.
#include <gtest/gtest.h>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/ppocr_engine.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr_fixtures.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

struct PpocrEngineChoice : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    static OcrOptions opts(OcrEngineMode mode) { return {mode, "zh-Hans", true}; }
};

TEST_F(PpocrEngineChoice, ModelAndAutomaticModesAnswerWithTheModelLines) {
    const RgbaFrame frame = test::load_ocr_fixture("screen_1280x720.png");
    const auto expected = test::drawn_texts("screen_1280x720.json");
    // The system engine's answers are read on the first line alone, which keeps them quick.
    const RgbaFrame first_line = *platform::crop_frame(frame, {0, 40, 1280, 100});
    auto without_pack = run_ocr_with_engine_mode(*state, first_line, "t", opts(OcrEngineMode::Auto));
    ASSERT_TRUE(without_pack) << without_pack.error();
    EXPECT_EQ(without_pack->engineName.find("PP-OCR"), std::string::npos) << without_pack->engineName;

    test::copy_ppocr_test_pack(ppocr_engine_dir(state->config_dir), false);
    for (OcrEngineMode mode : {OcrEngineMode::PpocrV5, OcrEngineMode::Auto}) {
        auto result = run_ocr_with_engine_mode(*state, frame, "pii_scan", opts(mode));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->engineName, platform::kPpocrEngineName);
        EXPECT_EQ(result->sourceFrameId, "pii_scan");
        ASSERT_EQ(result->blocks.size(), expected.size()) << result->fullText;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(test::without_spaces(result->blocks[i].text), test::without_spaces(expected[i]));
    }
    // "native" stays the system engine's whatever is installed.
    auto native = run_ocr_with_engine_mode(*state, first_line, "t", opts(OcrEngineMode::Native));
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->engineName.find("PP-OCR"), std::string::npos);
}

}  // namespace
}  // namespace corvane::app
