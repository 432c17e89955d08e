#include "corvane/capture_action_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::StartsWith;

// Stands in for the app's beautification settings: a record with a strict reader of its own.
struct TestBeautify {
    bool enabled = false;
    std::uint32_t padding = 0;
};
Status json_read(const Json& j, TestBeautify& out) {
    return RecordReader(j, "TestBeautify").required("enabled", out.enabled).optional("padding", out.padding).finish();
}

using Meta = BinaryCaptureActionMetaOf<TestBeautify>;

TEST(CaptureAction, NamesAreTrimmedAndLowerCased) {
    struct Case {
        const char* text;
        std::optional<CaptureAction> expected;
        const char* error = "";
    };
    const Case cases[] = {
        {"copy", CaptureAction::Copy},
        {" Copy ", CaptureAction::Copy},
        {"\tSAVE\n", CaptureAction::Save},
        {"pin", CaptureAction::Pin},
        {"OCR", CaptureAction::Ocr},
        {"\u3000qr\u3000", CaptureAction::Qr},
        {"Dock", CaptureAction::Dock},
        {"share", std::nullopt, "不支持的截图操作类型: share"},
        {" Share ", std::nullopt, "不支持的截图操作类型: share"},
        {"", std::nullopt, "不支持的截图操作类型: "},
        {"co py", std::nullopt, "不支持的截图操作类型: co py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = parse_capture_action(c.text);
        if (c.expected) {
            ASSERT_TRUE(a) << a.error();
            EXPECT_EQ(*a, *c.expected);
        } else {
            EXPECT_EQ(a.error(), c.error);
        }
    }
    EXPECT_EQ(enum_name(CaptureAction::Ocr), "ocr");
}

TEST(ClampRectToFrame, KeepsThePartInsideTheFrame) {
    struct Case {
        RectArea rect;
        std::uint32_t w, h;
        std::optional<RectArea> expected;
    };
    const Case cases[] = {
        {{-10, -10, 50, 50}, 100, 100, RectArea{0, 0, 40, 40}},
        {{90, 0, 50, 100}, 100, 100, RectArea{90, 0, 10, 100}},
        {{0, 0, 100, 100}, 100, 100, RectArea{0, 0, 100, 100}},
        {{99, 99, 1, 1}, 100, 100, RectArea{99, 99, 1, 1}},
        {{10, 20, 4294967295u, 4294967295u}, 100, 100, RectArea{10, 20, 90, 80}},
        {{100, 0, 10, 10}, 100, 100, std::nullopt},  // x equal to the width
        {{0, 100, 10, 10}, 100, 100, std::nullopt},
        {{0, 0, 0, 10}, 100, 100, std::nullopt},
        {{0, 0, 10, 0}, 100, 100, std::nullopt},
        {{-60, 0, 50, 10}, 100, 100, std::nullopt},  // wholly left of the frame
        {{-50, 0, 50, 10}, 100, 100, std::nullopt},  // ends exactly at the left edge
        {{-49, 0, 50, 10}, 100, 100, RectArea{0, 0, 1, 10}},
        {{0, 0, 10, 10}, 0, 100, std::nullopt},
        {{0, 0, 10, 10}, 100, 0, std::nullopt},
        {{INT32_MIN, INT32_MIN, 4294967295u, 4294967295u}, 100, 100, RectArea{0, 0, 100, 100}},
        {{INT32_MAX, 0, 1, 1}, 4294967295u, 10, std::nullopt},
        {{INT32_MAX - 1, 0, 10, 1}, 4294967295u, 10, RectArea{INT32_MAX - 1, 0, 10, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json_write(c.rect).dump() + " in " + std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(clamp_rect_to_frame(c.rect, c.w, c.h), c.expected);
    }
}

TEST(BinaryCaptureActionMeta, ReadsObjectsAndArrays) {
    const std::string_view object = R"({"action":"Copy","pixelFormat":"rgba","width":2,"height":1,)"
                                    R"("rect":[5,6,7,8],"beautify":{"enabled":true,"padding":12},)"
                                    R"("targetPath":"/tmp/a.png","unknown":1})";
    auto m = parse_binary_meta<Meta>(byte_span(object), kCaptureMetaFailed, EmptyMeta::Parse).value();
    EXPECT_EQ(m.action, "Copy");  // kept as received; the executor normalises
    EXPECT_EQ(m.pixelFormat, "rgba");
    EXPECT_EQ(m.width, 2u);
    EXPECT_EQ(m.height, 1u);
    EXPECT_EQ(m.rect, (RectArea{5, 6, 7, 8}));
    ASSERT_TRUE(m.beautify);
    EXPECT_TRUE(m.beautify->enabled);
    EXPECT_EQ(m.beautify->padding, 12u);
    EXPECT_EQ(m.targetPath, "/tmp/a.png");

    const std::string_view array = R"(["save",null,null,null,{"x":1,"y":2,"width":3,"height":4},null,"/tmp/b.png"])";
    auto a = parse_binary_meta<Meta>(byte_span(array), kCaptureMetaFailed, EmptyMeta::Parse).value();
    EXPECT_EQ(a.action, "save");
    EXPECT_FALSE(a.pixelFormat);
    EXPECT_EQ(a.rect, (RectArea{1, 2, 3, 4}));
    EXPECT_FALSE(a.beautify);
    EXPECT_EQ(a.targetPath, "/tmp/b.png");

    const char* refused[] = {
        R"({"pixelFormat":"rgba"})",                 // action missing
        R"({"action":"copy","action":"pin"})",        // repeated key
        R"({"action":"copy","rect":[1,2,3]})",
        R"({"action":"copy","rect":{"x":1.5,"y":0,"width":1,"height":1}})",
        R"({"action":"copy","beautify":{"padding":1}})",  // the beautify reader's own refusal
        R"({"action":"copy","width":-2})",
        R"(["copy",null,null,null,null,null,null,null])",  // eight values
        R"({"action":7})",
        "",                                            // no metadata at all: action is missing
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        const std::string_view t(text);
        auto r = parse_binary_meta<Meta>(byte_span(t), kCaptureMetaFailed, EmptyMeta::Parse);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error(), StartsWith("解析二进制截图元数据失败: "));
    }
}

std::vector<std::uint8_t> capture_body(std::string_view meta, std::vector<std::uint8_t> pixels) {
    std::vector<std::uint8_t> b(4 + meta.size() + pixels.size());
    const auto n = static_cast<std::uint32_t>(meta.size());
    b[0] = std::uint8_t(n), b[1] = std::uint8_t(n >> 8), b[2] = std::uint8_t(n >> 16), b[3] = std::uint8_t(n >> 24);
    std::copy(meta.begin(), meta.end(), b.begin() + 4);
    std::copy(pixels.begin(), pixels.end(), b.begin() + 4 + static_cast<std::ptrdiff_t>(meta.size()));
    return b;
}

TEST(ReadBinaryCaptureAction, BuildsTheRequestOrReportsTheFirstFault) {
    bool decoder_called = false;
    const ImageBytesDecoder decoder = [&](ByteSpan) -> Result<RgbaFrame> {
        decoder_called = true;
        return RgbaFrame{1, 1, {1, 2, 3, 4}};
    };
    std::vector<std::uint8_t> pixels(2 * 1 * 4, 9);
    auto ok_request = read_binary_capture_action<TestBeautify>(
        capture_body(R"({"action":" Pin ","pixelFormat":"RGBA","width":2,"height":1,"rect":[0,0,2,1]})", pixels),
        decoder);
    ASSERT_TRUE(ok_request) << ok_request.error();
    EXPECT_EQ(ok_request->action, " Pin ");
    EXPECT_EQ(ok_request->image.width, 2u);
    EXPECT_EQ(ok_request->image.pixels, pixels);
    EXPECT_EQ(ok_request->rect, (RectArea{0, 0, 2, 1}));
    EXPECT_FALSE(decoder_called);

    auto png = read_binary_capture_action<TestBeautify>(capture_body(R"({"action":"copy","pixelFormat":" PNG "})", {1}),
                                                        decoder);
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(decoder_called);
    EXPECT_EQ(png->image.width, 1u);

    struct Case {
        std::vector<std::uint8_t> body;
        std::string error;
    };
    const Case cases[] = {
        {{1, 0, 0}, "二进制帧头不完整（少于 4 字节）"},
        {{9, 0, 0, 0, '{', '}'}, "二进制帧元数据长度越界（声明 9 字节，实际总长 6 字节）"},
        {capture_body(R"({"width":1})", {}), "解析二进制截图元数据失败: "},
        {capture_body("", {1, 2, 3, 4}), "解析二进制截图元数据失败: "},
        {capture_body(R"({"action":"copy","pixelFormat":"rgba","width":10,"height":10})", std::vector<std::uint8_t>(399)),
         "RGBA 字节数不匹配：期望 400 字节 (10×10×4)，实际 399 字节"},
        {capture_body(R"({"action":"copy","pixelFormat":"webp"})", {1}), "不支持的图像像素格式: webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = read_binary_capture_action<TestBeautify>(c.body, decoder);
        ASSERT_FALSE(r);
        if (c.error.ends_with(": "))
            EXPECT_THAT(r.error(), StartsWith(c.error));
        else
            EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace corvane
