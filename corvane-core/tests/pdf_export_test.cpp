// The PDF writer with a stand-in JPEG encoder that records the RGB it was given: page geometry,
// object numbering, cross-reference offsets, flattening and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "corvane/pdf_export.h"

namespace corvane {
namespace {

RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r = 0, std::uint8_t a = 255) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) f.pixels[i * 4] = r, f.pixels[i * 4 + 3] = a;
    return f;
}

struct FakeJpeg {
    std::vector<std::uint8_t> last_rgb;
    std::uint8_t last_quality = 0;
    RgbJpegEncoder encoder() {
        return [this](std::span<const std::uint8_t> rgb, std::uint32_t, std::uint32_t, std::uint8_t q) {
            last_rgb.assign(rgb.begin(), rgb.end());
            last_quality = q;
            return Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
        };
    }
};

std::string pdf_text(std::span<const RgbaFrame> images, PdfExportOptions options, FakeJpeg& jpeg) {
    auto bytes = write_images_pdf(images, options, jpeg.encoder());
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(PdfExport, PageGeometryFollowsTheImageOrA4) {
    struct Case {
        std::uint32_t w, h;
        float margin;
        bool a4;
        const char* media;
        const char* matrix;
    } cases[] = {
        {800, 600, 24, false, "[0 0 648.00 498.00]", "600.00 0 0 450.00 24.00 24.00 cm"},
        {800, 600, 24, true, "[0 0 595.28 841.89]", "547.28 0 0 410.46 24.00 215.72 cm"},
        {1000, 30000, 24, false, "[0 0 526.40 14400.00]", "478.40 0 0 14352.00 24.00 24.00 cm"},
        {1, 1, 24, false, "[0 0 49.00 49.00]", "1.00 0 0 1.00 24.00 24.00 cm"},
        {4, 4, -5, false, "[0 0 3.00 3.00]", "3.00 0 0 3.00 0.00 0.00 cm"},
        {4, 4, 500, false, "[0 0 291.00 291.00]", "3.00 0 0 3.00 144.00 144.00 cm"},
    };
    for (const auto& c : cases) {
        FakeJpeg jpeg;
        const RgbaFrame frames[] = {solid(c.w, c.h)};
        const std::string pdf = pdf_text(frames, {c.margin, 92, c.a4}, jpeg);
        EXPECT_NE(pdf.find(std::string("/MediaBox ") + c.media), std::string::npos) << c.w << "x" << c.h;
        EXPECT_NE(pdf.find(c.matrix), std::string::npos) << c.w << "x" << c.h;
    }
}

TEST(PdfExport, ObjectsAndCrossReferencesOfThreePages) {
    FakeJpeg jpeg;
    const RgbaFrame frames[] = {solid(2, 2), solid(3, 3), solid(4, 4)};
    const std::string pdf = pdf_text(frames, {}, jpeg);
    ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R 9 0 R] /Count 3"), std::string::npos);
    EXPECT_NE(pdf.find("xref\n0 12\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Size 12 /Root 1 0 R"), std::string::npos);
    const std::size_t startxref = pdf.rfind("startxref\n");
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 4, "xref"), 0);
    for (int object = 1; object <= 11; ++object) {
        const std::size_t entry = xref + 5 + 5 + 20 * std::size_t(object);  // "xref\n" "0 12\n", 20 bytes each
        const std::size_t offset = std::stoul(pdf.substr(entry, 10));
        EXPECT_EQ(pdf.compare(offset, std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"), 0) << object;
    }
}

TEST(PdfExport, PixelsAreFlattenedOntoWhiteAndQualityIsClamped) {
    FakeJpeg jpeg;
    const RgbaFrame clear[] = {solid(1, 1, 0, 0)};
    pdf_text(clear, {0, 10, false}, jpeg);
    EXPECT_EQ(jpeg.last_rgb, (std::vector<std::uint8_t>{255, 255, 255}));
    EXPECT_EQ(jpeg.last_quality, 40);
    const RgbaFrame half[] = {solid(1, 1, 255, 128)};
    pdf_text(half, {0, 100, false}, jpeg);
    EXPECT_EQ(jpeg.last_rgb, (std::vector<std::uint8_t>{255, 127, 127}));
    EXPECT_EQ(jpeg.last_quality, 98);
}

TEST(PdfExport, RefusalsNameTheImage) {
    FakeJpeg jpeg;
    EXPECT_EQ(write_images_pdf({}, {}, jpeg.encoder()).error(), "PDF 导出需要至少 1 张图片");
    std::vector<RgbaFrame> many(51, solid(1, 1));
    EXPECT_EQ(write_images_pdf(many, {}, jpeg.encoder()).error(), "单次最多支持导出 50 页 PDF");
    const RgbaFrame third[] = {solid(1, 1), solid(1, 1), RgbaFrame{0, 1, {}}};
    EXPECT_EQ(write_images_pdf(third, {}, jpeg.encoder()).error(), "第 3 张图片尺寸无效");
    RgbaFrame short_buffer = solid(2, 2);
    short_buffer.pixels.resize(15);
    const RgbaFrame shorts[] = {short_buffer};
    EXPECT_EQ(write_images_pdf(shorts, {}, jpeg.encoder()).error(), "第 1 张图片 RGBA 缓冲区长度不足");
    const RgbaFrame one[] = {solid(1, 1)};
    auto not_jpeg = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint8_t) {
        return Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 4});
    };
    EXPECT_EQ(write_images_pdf(one, {}, not_jpeg).error(), "第 1 页不是有效的 JPEG 图像数据");
    auto failing = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint8_t) {
        return Result<std::vector<std::uint8_t>>(fail(std::string("boom")));
    };
    EXPECT_EQ(write_images_pdf(one, {}, failing).error(), "第 1 页 JPEG 编码失败: boom");
}

}  // namespace
}  // namespace corvane
