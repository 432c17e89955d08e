#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "corvane/pdf_export.h"

namespace corvane {
namespace {

RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = 200;
        f.pixels[i + 3] = alpha;
    }
    return f;
}

// Stands in for the codec: a tiny JPEG-looking blob that records the quality it was asked for.
struct FakeEncoder {
    std::vector<int> qualities;
    JpegEncoder fn() {
        return [this](std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h, std::uint8_t q)
                   -> Result<std::vector<std::uint8_t>> {
            EXPECT_EQ(rgb.size(), std::size_t(w) * h * 3);
            qualities.push_back(q);
            return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
        };
    }
};

std::string pdf_of(std::vector<RgbaFrame> images, PdfExportOptions options) {
    FakeEncoder encoder;
    auto pdf = write_images_pdf(images, options, encoder.fn());
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error());
    return pdf ? *pdf : std::string();
}

TEST(PdfExport, PageGeometry) {
    struct Case { const char* what; std::uint32_t w, h; float margin; bool a4; std::string media_box, matrix; };
    const Case cases[] = {
        {"image-sized", 800, 600, 24, false, "[0 0 648.00 498.00]", "600.00 0 0 450.00 24.00 24.00 cm"},
        {"A4", 800, 600, 24, true, "[0 0 595.28 841.89]", "547.28 0 0 410.46 24.00 215.72 cm"},
        {"tall, shrunk to the largest page", 1000, 30000, 24, false, "[0 0 526.40 14400.00]",
         "478.40 0 0 14352.00 24.00 24.00 cm"},
        {"one pixel", 1, 1, 24, false, "[0 0 49.00 49.00]", "1.00 0 0 1.00 24.00 24.00 cm"},
        {"negative margin acts as 0", 800, 600, -5, false, "[0 0 600.00 450.00]", "600.00 0 0 450.00 0.00 0.00 cm"},
        {"margin 500 acts as 144", 800, 600, 500, false, "[0 0 888.00 738.00]", "600.00 0 0 450.00 144.00 144.00 cm"},
    };
    for (const auto& c : cases) {
        const std::string pdf = pdf_of({solid(c.w, c.h)}, {c.margin, 88, c.a4});
        EXPECT_NE(pdf.find("/MediaBox " + c.media_box), std::string::npos) << c.what;
        EXPECT_NE(pdf.find("q\n" + c.matrix + "\n/Im0 Do\nQ\n"), std::string::npos) << c.what;
    }
}

TEST(PdfExport, QualityIsClampedTo40Through98) {
    for (auto [given, used] : {std::pair{100, 98}, {99, 98}, {98, 98}, {40, 40}, {39, 40}, {10, 40}, {75, 75}}) {
        FakeEncoder encoder;
        ASSERT_TRUE(write_images_pdf({solid(2, 2)}, {24, static_cast<std::uint8_t>(given), true}, encoder.fn()));
        EXPECT_EQ(encoder.qualities, std::vector<int>{used}) << given;
    }
}

TEST(PdfExport, FlattensOverWhite) {
    RgbaFrame f{3, 1, {10, 20, 30, 255, 9, 9, 9, 0, 255, 0, 0, 128}};
    EXPECT_EQ(flatten_rgba_over_white(f), (std::vector<std::uint8_t>{10, 20, 30, 255, 255, 255, 255, 127, 127}));
}

TEST(PdfExport, ThreePagesAndOffsetsThatReadBack) {
    const std::string pdf = pdf_of({solid(4, 3), solid(5, 5), solid(3, 9)}, {24, 88, true});
    EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R 9 0 R] /Count 3 >>"), std::string::npos);
    EXPECT_NE(pdf.find("xref\n0 12\n0000000000 65535 f \n"), std::string::npos);
    EXPECT_NE(pdf.find("trailer\n<< /Size 12 /Root 1 0 R >>"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 5 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length 4 >>\nstream\n\xFF\xD8\xFF\xD9\nendstream"),
              std::string::npos);
    ASSERT_TRUE(pdf.ends_with("\n%%EOF\n"));

    // startxref points at the x of "xref"; every entry at the first digit of its object line.
    const auto sx = pdf.rfind("startxref\n");
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    std::size_t entry = pdf.find('\n', pdf.find('\n', xref) + 1) + 1 + 20;  // past the free entry
    for (int obj = 1; obj <= 11; ++obj, entry += 20) {
        const std::size_t offset = std::stoul(pdf.substr(entry, 10));
        EXPECT_EQ(pdf.compare(entry + 10, 10, " 00000 n \n"), 0) << obj;
        const std::string line = std::to_string(obj) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offset, line.size(), line), 0) << obj;
    }
    EXPECT_EQ(pdf.compare(entry, 8, "trailer\n"), 0);
}

TEST(PdfExport, ContentStreamLengthIsItsByteCount) {
    const std::string pdf = pdf_of({solid(800, 600)}, {24, 88, false});
    const std::string content = "q\n600.00 0 0 450.00 24.00 24.00 cm\n/Im0 Do\nQ\n";
    EXPECT_NE(pdf.find("5 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "endstream\nendobj\n"),
              std::string::npos);
}

TEST(PdfExport, Failures) {
    FakeEncoder encoder;
    std::vector<RgbaFrame> many(51, solid(1, 1));
    RgbaFrame short_buffer = solid(2, 2);
    short_buffer.pixels.resize(15);
    struct Case { const char* what; std::vector<RgbaFrame> images; std::string error; };
    const Case cases[] = {
        {"none", {}, "PDF 导出需要至少 1 张图片"},
        {"51 images", many, "单次最多支持导出 50 页 PDF"},
        {"width 0 third", {solid(1, 1), solid(1, 1), RgbaFrame{0, 5, {}}}, "第 3 张图片尺寸无效"},
        {"short buffer", {short_buffer}, "第 1 张图片 RGBA 缓冲区长度不足"},
        {"overflowing size", {RgbaFrame{0x80000000u, 0x80000000u, {}}}, "第 1 张图片缓冲区长度溢出"},
    };
    for (const auto& c : cases) {
        encoder.qualities.clear();
        auto pdf = write_images_pdf(c.images, {}, encoder.fn());
        ASSERT_FALSE(pdf) << c.what;
        EXPECT_EQ(pdf.error(), c.error) << c.what;
    }
    // Nothing is encoded for a list refused by its count.
    EXPECT_TRUE(encoder.qualities.empty());

    const JpegEncoder broken = [](auto, auto, auto, auto) -> Result<std::vector<std::uint8_t>> { return fail("disk on fire"); };
    auto pdf = write_images_pdf({solid(1, 1), solid(1, 1)}, {}, broken);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error(), "第 1 页 JPEG 编码失败: disk on fire");

    auto assembled = assemble_images_pdf({{2, 2, {0xFF, 0xD8, 0, 0}}, {2, 2, {0xFF, 0xD9, 0, 0}}}, {});
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error(), "第 2 页不是有效的 JPEG 图像数据");
    assembled = assemble_images_pdf({{0, 2, {0xFF, 0xD8, 0, 0}}}, {});
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error(), "第 1 页图片尺寸无效");
}

}  // namespace
}  // namespace corvane
