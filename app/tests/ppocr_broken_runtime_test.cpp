// A runtime library that does not load (here a file of random bytes in its place): the automatic
// mode answers with the system engine and says nothing of the model engine; the model mode fails
// with the loader's message, the same on every later try. A process of its own: the runtime's
// load outcome is kept for the life of the process.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "corvane/platform/image_codec.h"
#include "corvane/platform/ppocr_engine.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr_fixtures.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

TEST(PpocrBrokenRuntime, AutomaticFallsBackAndModelModeFailsWithTheLoaderMessage) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    const auto runtime = home.config / "lib" / "libonnxruntime.so.1.20.1";
    std::filesystem::create_directories(runtime.parent_path());
    {
        std::mt19937 random(20);
        std::ofstream out(runtime, std::ios::binary);
        for (int i = 0; i < 65536; ++i) out.put(char(random()));
    }
    platform::set_onnx_runtime_path_for_tests(runtime);
    test::copy_ppocr_test_pack(ppocr_engine_dir(state->config_dir));
    // The first drawn line: the system engine reads it quickly.
    const RgbaFrame frame = *platform::crop_frame(test::load_ocr_fixture("screen_1280x720.png"), {0, 40, 1280, 100});

    auto automatic = run_ocr_with_engine_mode(*state, frame, "t", OcrOptions{OcrEngineMode::Auto, "zh-Hans", true});
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_EQ(automatic->fullText.find("PP-OCR"), std::string::npos);
    EXPECT_EQ(automatic->engineName.find("PP-OCR"), std::string::npos) << automatic->engineName;
    ASSERT_EQ(automatic->blocks.size(), 1u);
    EXPECT_EQ(automatic->blocks[0].text, test::drawn_texts("screen_1280x720.json")[0]);

    const std::string prefix = "ocr error: 无法加载 ONNX Runtime 动态库 (" + runtime.string() + "): ";
    std::string first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto model = run_ocr_with_engine_mode(*state, frame, "t", OcrOptions{OcrEngineMode::PpocrV5, "auto", true});
        ASSERT_FALSE(model);
        EXPECT_TRUE(model.error().starts_with(prefix)) << model.error();
        EXPECT_GT(model.error().size(), prefix.size());
        if (attempt == 0) first = model.error();
        else EXPECT_EQ(model.error(), first);
    }
}

}  // namespace
}  // namespace corvane::app
