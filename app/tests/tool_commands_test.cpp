// The beautify previews and the smart redaction scan on the real Tesseract engine, without a shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/frame_region.h"
#include "commands/tools.h"
#include "corvane/beautifier.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/text_note_image.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

using ::testing::StartsWith;

std::string body_of(const std::string& meta, const std::vector<std::uint8_t>& pixels) {
    std::string body(4, '\0');
    const auto n = std::uint32_t(meta.size());
    for (int i = 0; i < 4; ++i) body[i] = char((n >> (8 * i)) & 0xFF);
    body += meta;
    body.append(pixels.begin(), pixels.end());
    return body;
}

struct ToolCommands : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);

    void SetUp() override { (*state->settings.lock())->ocrPreferredLanguage = "zh-Hans"; }

    CommandResult call(std::string_view name, Json args) {
        for (auto& row : tool_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    CommandResult call_bytes(std::string_view name, std::string bytes) {
        for (auto& row : tool_commands())
            if (row.name == name) return row.handler(*state, CommandArgs::from_bytes(std::string(name), std::move(bytes)));
        return fail("no such command");
    }
    std::shared_ptr<const RgbaFrame> frame(const Json& id) {
        return (*state->frames->lock())->get_frame(id.get<std::string>());
    }
};

TEST_F(ToolCommands, BinaryPreviewsBecomeBeautifyFrames) {
    const std::vector<std::uint8_t> pixels(16, 200);
    auto first = call_bytes("beautify_binary_preview",
                            body_of(R"({"config": {}, "width": 2, "height": 2, "pixelFormat": "rgba"})", pixels));
    ASSERT_TRUE(first) << first.error();
    EXPECT_THAT(first->get<std::string>(), StartsWith("beautify_"));
    auto stored = frame(*first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 98u);
    EXPECT_EQ(stored->height, 98u);
    // The array form of the metadata, and a second call keeps a second frame.
    auto second = call_bytes("beautify_binary_preview", body_of(R"([{"enabled": false}, 2, 2, "rgba"])", pixels));
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(frame(*second)->pixels, stored->pixels);
}

TEST_F(ToolCommands, BinaryPreviewRefusals) {
    const std::vector<std::uint8_t> pixels(16, 200);
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {body_of(R"({"width": 2, "height": 2, "pixelFormat": "rgba"})", pixels),
         "解析美化预览元数据失败: BinaryBeautifyMeta: missing field `config`"},
        {body_of("[]", pixels), "解析美化预览元数据失败: BinaryBeautifyMeta: missing field `config`"},
        {body_of(R"({"config": {"paddingPx": -1}})", pixels), "解析美化预览元数据失败: "},
        {body_of(R"({"config": {}, "config": {}})", pixels), "解析美化预览元数据失败: "},
        {body_of(R"({"config": {}, "width": 3, "height": 2, "pixelFormat": "rgba"})", pixels), "RGBA"},
        {body_of(R"({"config": {}})", {1, 2, 3}), "解码图像载荷失败: "},
        {"ab", "二进制帧头不完整（少于 4 字节）"},
    };
    for (const auto& c : cases) {
        auto r = call_bytes("beautify_binary_preview", c.body);
        ASSERT_FALSE(r) << c.error;
        EXPECT_THAT(r.error(), ::testing::HasSubstr(c.error));
    }
    auto json_body = call("beautify_binary_preview", Json::object());
    ASSERT_FALSE(json_body);
    EXPECT_EQ(json_body.error(), "二进制图像载荷格式无效（需要 Uint8Array）");
}

TEST_F(ToolCommands, PngPreviewRendersWhateverEnabledSays) {
    const RgbaFrame source{30, 30, std::vector<std::uint8_t>(30 * 30 * 4, 120)};
    const auto png = platform::encode_png_fast(source);
    ASSERT_TRUE(png);
    auto r = call("beautify_png_preview", {{"pngBytes", *png}, {"config", {{"enabled", false}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(frame(*r)->pixels, render_beautified_frame(source, BeautifyConfig{})->pixels);
    EXPECT_FALSE(call("beautify_png_preview", {{"pngBytes", *png}}));
    EXPECT_FALSE(call("beautify_png_preview", {{"pngBytes", {1, 2, 3}}, {"config", Json::object()}}));
}

// A picture of a phone number: found in the whole image, and at the same place when the region
// starts 10 px left of the frame, since offsets count from the clipped origin.
TEST_F(ToolCommands, RedactionFindsThePhoneAndCountsFromTheClippedOrigin) {
    RgbaFrame note = platform::render_text_note_image("手机 138 1234 5678");
    const std::uint32_t w = note.width, h = note.height;
    const auto png = platform::encode_png_fast(note);
    ASSERT_TRUE(png);
    auto whole = call("run_smart_auto_redact", {{"pngBytes", *png}});
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->size(), 1u) << whole->dump();
    EXPECT_EQ((*whole)[0]["category"], "phone");
    EXPECT_EQ((*whole)[0]["maskedPreview"], "138****678");

    const auto id = (*state->frames->lock())->insert_frame("cap", std::move(note)).id;
    auto shifted = call("run_smart_auto_redact_region",
                        {{"frameId", id}, {"cropRect", {{"x", -10}, {"y", 0}, {"width", w + 10}, {"height", h}}}});
    ASSERT_TRUE(shifted) << shifted.error();
    EXPECT_EQ(*shifted, *whole);

    const RgbaFrame blank{200, 80, std::vector<std::uint8_t>(200 * 80 * 4, 255)};
    auto none = call_bytes("run_smart_auto_redact_binary",
                           body_of(R"({"width": 200, "height": 80, "pixelFormat": "rgba"})", blank.pixels));
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Json::array());
}

TEST_F(ToolCommands, RedactionRefusals) {
    const auto id = (*state->frames->lock())->insert_frame("cap", RgbaFrame{10, 10, std::vector<std::uint8_t>(400)}).id;
    const struct {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"run_smart_auto_redact_region", {{"frameId", id}, {"cropRect", {20, 0, 5, 5}}}, std::string(kRegionOutsideFrame)},
        {"run_smart_auto_redact_region", {{"frameId", "cap_gone"}, {"cropRect", {0, 0, 5, 5}}},
         std::string(kRegionFrameMissing)},
        {"run_smart_auto_redact", {{"pngBytes", {1, 2, 3}}}, ""},
        {"run_smart_auto_redact_binary", Json::object(), "二进制图像载荷格式无效（需要 Uint8Array）"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        ASSERT_FALSE(r) << c.name;
        if (!c.error.empty()) EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace corvane::app
