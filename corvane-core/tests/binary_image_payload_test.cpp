#include "corvane/binary_image_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::vector<std::uint8_t> header(std::uint32_t n) {
    return {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
}

// A body as the page builds it: length, metadata JSON, pixel bytes.
std::vector<std::uint8_t> body(std::string_view meta, const std::vector<std::uint8_t>& pixels = {}) {
    std::vector<std::uint8_t> b(4 + meta.size() + pixels.size());
    const auto h = header(static_cast<std::uint32_t>(meta.size()));
    std::copy(h.begin(), h.end(), b.begin());
    std::copy(meta.begin(), meta.end(), b.begin() + 4);
    std::copy(pixels.begin(), pixels.end(), b.begin() + 4 + static_cast<std::ptrdiff_t>(meta.size()));
    return b;
}

// Stands in for the platform decoder, which core cannot link: bytes starting with "IMG" decode
// to a 3 x 1 frame; anything else fails with a codec-style message. Records what it was given.
struct FakeDecoder {
    std::vector<std::vector<std::uint8_t>> calls;

    ImageBytesDecoder fn() {
        return [this](ByteSpan bytes) -> Result<RgbaFrame> {
            calls.emplace_back(bytes.begin(), bytes.end());
            if (bytes.empty()) return fail("image codec error: 图片文件为空，无法解码");
            if (bytes.size() < 3 || bytes[0] != 'I' || bytes[1] != 'M' || bytes[2] != 'G')
                return fail("image codec error: unknown format");
            return RgbaFrame{3, 1, std::vector<std::uint8_t>(12, 7)};
        };
    }
};

const std::vector<std::uint8_t> kEncoded = {'I', 'M', 'G', 1, 2, 3};

TEST(BinaryPayloadSplit, FramingAndLengthChecks) {
    EXPECT_EQ(split_binary_payload(std::vector<std::uint8_t>{1, 0, 0}).error(), "二进制帧头不完整（少于 4 字节）");
    EXPECT_EQ(split_binary_payload({}).error(), "二进制帧头不完整（少于 4 字节）");
    EXPECT_EQ(split_binary_payload(header(1)).error(), "二进制帧元数据长度越界（声明 1 字节，实际总长 4 字节）");

    // A length near 4 GiB must not wrap around to a small number and pass.
    auto huge = header(0xFFFFFFFF);
    for (std::uint8_t extra : {1, 2, 3, 4}) huge.push_back(extra);
    EXPECT_EQ(split_binary_payload(huge).error(), "二进制帧元数据长度越界（声明 4294967295 字节，实际总长 8 字节）");
    auto wraps_to_zero = header(0xFFFFFFFC);
    EXPECT_FALSE(split_binary_payload(wraps_to_zero));

    const auto b = body(R"({"a":1})", {9, 8, 7});
    const auto parts = split_binary_payload(b).value();
    EXPECT_EQ(std::string(parts.meta.begin(), parts.meta.end()), R"({"a":1})");
    EXPECT_EQ(std::vector<std::uint8_t>(parts.pixels.begin(), parts.pixels.end()), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(parts.meta.data(), b.data() + 4);  // views, not copies

    const auto only_meta = split_binary_payload(body("{}")).value();
    EXPECT_EQ(only_meta.meta.size(), 2u);
    EXPECT_TRUE(only_meta.pixels.empty());
    const auto only_pixels = split_binary_payload(body("", kEncoded)).value();
    EXPECT_TRUE(only_pixels.meta.empty());
    EXPECT_EQ(only_pixels.pixels.size(), kEncoded.size());
}

TEST(BinaryImageMeta, ReadsLikeTheStrictReader) {
    struct Case {
        const char* json;
        std::optional<BinaryImageMeta> expected;  // none: refused
    };
    const Case cases[] = {
        {"{}", BinaryImageMeta{}},
        {R"({"width":null,"height":null,"pixelFormat":null})", BinaryImageMeta{}},
        {R"({"width":4,"height":2,"pixelFormat":"rgba","rect":{"x":1},"beautify":{}})", BinaryImageMeta{4, 2, "rgba"}},
        {R"({"width":4294967295})", BinaryImageMeta{4294967295u, {}, {}}},
        {R"({"Width":4})", BinaryImageMeta{}},  // keys match exactly; an unknown key is ignored
        {R"({"width":4,"width":4})", std::nullopt},
        {R"({"width":-1})", std::nullopt},
        {R"({"width":1.5})", std::nullopt},
        {R"({"width":1.0})", std::nullopt},
        {R"({"width":"4"})", std::nullopt},
        {R"({"width":4294967296})", std::nullopt},
        {R"({"pixelFormat":5})", std::nullopt},
        {R"({} x)", std::nullopt},
        {R"(not json)", std::nullopt},
        {R"([4,2,"rgba"])", std::nullopt},
        {R"("rgba")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string_view text(c.json);
        auto m = parse_binary_meta<BinaryImageMeta>(byte_span(text), kBinaryImageMetaFailed);
        if (c.expected) {
            ASSERT_TRUE(m) << m.error();
            EXPECT_EQ(*m, *c.expected);
        } else {
            ASSERT_FALSE(m);
            EXPECT_THAT(m.error(), StartsWith("解析二进制图像元数据失败: "));
            EXPECT_GT(m.error().size(), std::string_view("解析二进制图像元数据失败: ").size());
        }
    }
    // No metadata at all: nothing is read and every field is absent.
    EXPECT_EQ(parse_binary_meta<BinaryImageMeta>({}, kBinaryImageMetaFailed).value(), BinaryImageMeta{});
    // A record with a required field reads the empty text, and refuses it.
    EXPECT_FALSE(parse_binary_meta<BinaryImageMeta>({}, "x: ", EmptyMeta::Parse));
}

TEST(PhotoActionBinaryMeta, ReadsAndWritesItsFields) {
    const std::string_view text = R"({"pixelFormat":"rgba8","title":"截图 1","width":2,"height":3,"extra":[1]})";
    auto m = parse_binary_meta<PhotoActionBinaryMeta>(byte_span(text), "解析贴图参数失败: ").value();
    EXPECT_EQ(m, (PhotoActionBinaryMeta{"截图 1", 2, 3, "rgba8"}));
    EXPECT_EQ(json_write(m).dump(), R"({"title":"截图 1","width":2,"height":3,"pixelFormat":"rgba8"})");
    EXPECT_EQ(json_write(PhotoActionBinaryMeta{}).dump(), R"({"title":null,"width":null,"height":null,"pixelFormat":null})");

    const std::string_view bad = R"({"title":7})";
    EXPECT_THAT(parse_binary_meta<PhotoActionBinaryMeta>(byte_span(bad), "解析贴图参数失败: ").error(),
                StartsWith("解析贴图参数失败: "));
}

TEST(PayloadPixels, RawRgbaChecksInOrder) {
    FakeDecoder decoder;
    struct Case {
        const char* name;
        std::optional<std::string> format;
        std::optional<std::uint32_t> w, h;
        std::size_t bytes;
        std::string error;  // empty: a frame of w x h
    };
    const Case cases[] = {
        {"plain", "rgba", 2, 2, 16, ""},
        {"rgba8 in capitals with spaces", " RGBA8\t", 2, 1, 8, ""},
        {"Unicode white space", "\u3000rgba\u00a0", 1, 1, 4, ""},
        {"width 0", "rgba", 0, 5, 0, "RGBA 二进制载荷缺少有效宽度"},
        {"width missing", "rgba", std::nullopt, 5, 20, "RGBA 二进制载荷缺少有效宽度"},
        {"height missing", "rgba", 2, std::nullopt, 8, "RGBA 二进制载荷缺少有效高度"},
        {"height 0", "rgba8", 2, 0, 0, "RGBA 二进制载荷缺少有效高度"},
        {"one byte short", "rgba", 2, 2, 15, "RGBA 字节数不匹配：期望 16 字节 (2×2×4)，实际 15 字节"},
        {"one byte long", "rgba", 10, 10, 401, "RGBA 字节数不匹配：期望 400 字节 (10×10×4)，实际 401 字节"},
        {"product past 2^62", "rgba", 0xFFFFFFFF, 0xFFFFFFFF, 4, "RGBA 图像尺寸溢出"},
        // The declared size alone is refused before any byte is compared or copied.
        {"beyond the frame cap", "rgba", 65536, 65536, 16,
         "RGBA 图像尺寸超出上限：65536×65536 需要 17179869184 字节，最多 268435456 字节"},
        {"one row beyond the cap", "rgba", 8192, 8193, 0,
         "RGBA 图像尺寸超出上限：8192×8193 需要 268468224 字节，最多 268435456 字节"},
        {"another word", "jpeg", 2, 2, 16, "不支持的图像像素格式: jpeg"},
        {"another word, trimmed and lowered", " BMP ", 2, 2, 16, "不支持的图像像素格式: bmp"},
        {"rgb is not rgba", "rgb", 2, 2, 12, "不支持的图像像素格式: rgb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels(c.bytes);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
        auto frame = decode_payload_pixels(pixels, c.format, c.w, c.h, decoder.fn());
        if (c.error.empty()) {
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->width, *c.w);
            EXPECT_EQ(frame->height, *c.h);
            EXPECT_EQ(frame->pixels, pixels);
            EXPECT_NE(frame->pixels.data(), pixels.data());
        } else {
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error(), c.error);
        }
    }
    EXPECT_TRUE(decoder.calls.empty()) << "raw pixels and refused formats never reach the decoder";
}

TEST(PayloadPixels, EncodedImagesGoToTheDecoder) {
    struct Case {
        const char* name;
        std::optional<std::string> format;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"absent", std::nullopt, kEncoded, ""},
        {"empty", "", kEncoded, ""},
        {"blank", "  ", kEncoded, ""},
        {"png", "png", kEncoded, ""},
        {"PNG with blanks", " PNG ", kEncoded, ""},
        {"empty bytes", std::nullopt, {}, "解码图像载荷失败: image codec error: 图片文件为空，无法解码"},
        {"not an image", "png", {1, 2, 3, 4}, "解码图像载荷失败: image codec error: unknown format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDecoder decoder;
        // The declared size is not compared with the decoded one.
        auto frame = decode_payload_pixels(c.bytes, c.format, 100, 100, decoder.fn());
        ASSERT_EQ(decoder.calls.size(), 1u);
        EXPECT_EQ(decoder.calls[0], c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->width, 3u);
            EXPECT_EQ(frame->height, 1u);
        } else {
            EXPECT_EQ(frame.error(), c.error);
        }
    }
    EXPECT_THAT(decode_payload_pixels(kEncoded, "png", {}, {}, nullptr).error(), StartsWith("解码图像载荷失败: "));
}

TEST(DecodeBinaryImage, WholeRoad) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        std::string error;               // empty: success
        std::uint32_t width = 0, height = 0;
        std::size_t decoder_calls = 0;
    };
    std::vector<std::uint8_t> four_pixels(16, 200);
    const Case cases[] = {
        {"3 bytes", {0, 0, 0}, "二进制帧头不完整（少于 4 字节）"},
        {"no metadata, encoded image", body("", kEncoded), "", 3, 1, 1},
        {"no metadata, raw pixels go to the decoder and fail", body("", four_pixels),
         "解码图像载荷失败: image codec error: unknown format", 0, 0, 1},
        {"metadata only, no pixels", body("{}"), "解码图像载荷失败: image codec error: 图片文件为空，无法解码", 0, 0, 1},
        {"raw pixels", body(R"({"pixelFormat":"rgba","width":2,"height":2,"rect":[1,2,3,4]})", four_pixels), "", 2, 2},
        {"repeated key", body(R"({"width":2,"width":2})", four_pixels), "解析二进制图像元数据失败: "},
        {"bad JSON", body(R"({"width":)", four_pixels), "解析二进制图像元数据失败: "},
        {"byte count", body(R"({"pixelFormat":"rgba","width":2,"height":3})", four_pixels),
         "RGBA 字节数不匹配：期望 24 字节 (2×3×4)，实际 16 字节"},
        {"jpeg", body(R"({"pixelFormat":"jpeg"})", kEncoded), "不支持的图像像素格式: jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDecoder decoder;
        auto frame = decode_binary_image(c.body, decoder.fn());
        EXPECT_EQ(decoder.calls.size(), c.decoder_calls);
        if (c.error.empty()) {
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->width, c.width);
            EXPECT_EQ(frame->height, c.height);
        } else {
            ASSERT_FALSE(frame);
            if (c.error.ends_with(": "))
                EXPECT_THAT(frame.error(), StartsWith(c.error));
            else
                EXPECT_EQ(frame.error(), c.error);
        }
    }
}

TEST(DecodeBinaryImage, TakesTheCommandBodyAsText) {
    // CommandArgs hands the body over as a string_view of bytes.
    const auto b = body(R"({"pixelFormat":"rgba","width":1,"height":1})", {1, 2, 3, 4});
    const std::string as_text(b.begin(), b.end());
    FakeDecoder decoder;
    auto frame = decode_binary_image(byte_span(as_text), decoder.fn());
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Bodies from the page are outside input: damaged copies of valid bodies never crash, and what
// decodes is a frame whose buffer matches its size.
TEST(DecodeBinaryImage, SurvivesDamagedBodies) {
    const std::vector<std::vector<std::uint8_t>> seeds = {
        body(R"({"pixelFormat":"rgba","width":2,"height":2})", std::vector<std::uint8_t>(16, 1)),
        body(R"({"pixelFormat":"png","width":null})", kEncoded),
        body("", kEncoded),
    };
    FakeDecoder decoder;
    std::mt19937 rng(42);
    for (int i = 0; i < 3000; ++i) {
        auto b = seeds[i % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0: if (!b.empty()) b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
                case 1: if (!b.empty()) b.resize(rng() % b.size()); break;
                default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng()));
            }
        }
        auto frame = decode_binary_image(b, decoder.fn());
        if (frame) {
            EXPECT_EQ(frame->pixels.size(), std::size_t{frame->width} * frame->height * 4);
            EXPECT_FALSE(frame->empty());
        } else {
            EXPECT_FALSE(frame.error().empty());
        }
    }
}

}  // namespace
}  // namespace corvane
