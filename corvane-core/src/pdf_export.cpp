#include "corvane/pdf_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace corvane {
namespace {

constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;
constexpr double kMaxPageSide = 14400;
constexpr double kPointsPerPixel = 0.75;  // 96 pixels to the inch

std::string numbered(std::string_view text_before, std::size_t n, std::string_view text_after) {
    return std::string(text_before) + std::to_string(n) + std::string(text_after);
}

Status check_count_impl(std::size_t n) {
    if (n == 0) return fail("PDF 导出需要至少 1 张图片");
    if (n > kPdfMaxPages) return fail(numbered("单次最多支持导出 ", kPdfMaxPages, " 页 PDF"));
    return ok();
}

// Two decimals, the nearest such value to the double.
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

struct Geometry {
    double page_width, page_height, drawn_width, drawn_height, x, y;
};

Geometry page_geometry(std::uint32_t width, std::uint32_t height, const PdfExportOptions& options) {
    const double m = clamp_pdf_margin(options.marginPt);
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    Geometry g{};
    if (options.a4Portrait) {
        const double usable_w = std::max(kA4Width - 2 * m, 36.0);
        const double usable_h = std::max(kA4Height - 2 * m, 36.0);
        const double s = std::min(usable_w / w, usable_h / h);
        g.drawn_width = std::max(w * s, 1.0);
        g.drawn_height = std::max(h * s, 1.0);
        g.page_width = kA4Width;
        g.page_height = kA4Height;
        g.x = (kA4Width - g.drawn_width) / 2;
        g.y = (kA4Height - g.drawn_height) / 2;
    } else {
        const double extent = std::max(kMaxPageSide - 2 * m, 72.0);
        const double iw = kPointsPerPixel * w, ih = kPointsPerPixel * h;
        const double s = std::min({extent / iw, extent / ih, 1.0});
        g.drawn_width = std::max(iw * s, 1.0);
        g.drawn_height = std::max(ih * s, 1.0);
        g.page_width = 2 * m + g.drawn_width;
        g.page_height = 2 * m + g.drawn_height;
        g.x = m;
        g.y = m;
    }
    return g;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::uint8_t clamp_pdf_jpeg_quality(std::uint8_t quality) { return std::clamp<std::uint8_t>(quality, 40, 98); }

float clamp_pdf_margin(float margin) {
    if (std::isnan(margin)) return 0;
    return std::clamp(margin, 0.0f, 144.0f);
}

std::vector<std::uint8_t> flatten_rgba_over_white(const RgbaFrame& frame) {
    const std::size_t count = std::size_t(frame.width) * frame.height;
    std::vector<std::uint8_t> rgb(count * 3);
    const std::uint8_t* src = frame.pixels.data();
    for (std::size_t i = 0; i < count; ++i, src += 4) {
        const unsigned a = src[3];
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = a == 255 ? src[c] : static_cast<std::uint8_t>((src[c] * a + 255 * (255 - a) + 127) / 255);
    }
    return rgb;
}

Status check_pdf_page_count(std::size_t count) { return check_count_impl(count); }

Result<PdfPage> encode_pdf_page(const RgbaFrame& image, std::size_t number, std::uint8_t quality,
                                const JpegEncoder& encode_jpeg) {
    if (image.width == 0 || image.height == 0) return fail(numbered("第 ", number, " 张图片尺寸无效"));
    // Two 32-bit sides multiply exactly in 64 bits; from 2^62 pixels on, the byte count would not.
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (pixels >= (std::uint64_t(1) << 62)) return fail(numbered("第 ", number, " 张图片缓冲区长度溢出"));
    if (image.pixels.size() < static_cast<std::size_t>(pixels) * 4)
        return fail(numbered("第 ", number, " 张图片 RGBA 缓冲区长度不足"));
    auto jpeg = [&] {
        const std::vector<std::uint8_t> rgb = flatten_rgba_over_white(image);  // freed before the next image
        return encode_jpeg(rgb, image.width, image.height, clamp_pdf_jpeg_quality(quality));
    }();
    if (!jpeg) return fail(numbered("第 ", number, " 页 JPEG 编码失败: ") + jpeg.error());
    return PdfPage{image.width, image.height, std::move(*jpeg)};
}

Result<std::vector<PdfPage>> encode_pdf_pages(const std::vector<RgbaFrame>& images, const PdfExportOptions& options,
                                              const JpegEncoder& encode_jpeg) {
    CORVANE_TRY(check_pdf_page_count(images.size()));
    std::vector<PdfPage> pages;
    pages.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        pages.push_back(CORVANE_TRY(encode_pdf_page(images[i], i + 1, options.jpegQuality, encode_jpeg)));
    return pages;
}

Result<std::string> assemble_images_pdf(const std::vector<PdfPage>& pages, const PdfExportOptions& options) {
    CORVANE_TRY(check_pdf_page_count(pages.size()));
    for (std::size_t j = 0; j < pages.size(); ++j) {
        const PdfPage& page = pages[j];
        if (page.width == 0 || page.height == 0) return fail(numbered("第 ", j + 1, " 页图片尺寸无效"));
        if (page.jpeg.size() < 4 || page.jpeg[0] != 0xFF || page.jpeg[1] != 0xD8)
            return fail(numbered("第 ", j + 1, " 页不是有效的 JPEG 图像数据"));
    }
    const std::size_t n = pages.size();
    const std::size_t object_count = 3 * n + 3;

    std::string out;
    std::size_t reserve = 2048;
    for (const auto& page : pages) reserve = saturating_add(reserve, saturating_add(page.jpeg.size(), 512));
    out.reserve(reserve);
    std::vector<std::size_t> offsets(object_count, 0);

    out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    offsets[1] = out.size();
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets[2] = out.size();
    out += "2 0 obj\n<< /Type /Pages /Kids [";
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out += ' ';
        out += std::to_string(3 * k + 3) + " 0 R";
    }
    out += "] /Count " + std::to_string(n) + " >>\nendobj\n";

    for (std::size_t k = 0; k < n; ++k) {
        const PdfPage& page = pages[k];
        const Geometry g = page_geometry(page.width, page.height, options);
        const std::size_t page_obj = 3 * k + 3, image_obj = 3 * k + 4, content_obj = 3 * k + 5;
        offsets[page_obj] = out.size();
        out += std::to_string(page_obj) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
               two_decimals(g.page_width) + " " + two_decimals(g.page_height) + "] /Resources << /XObject << /Im0 " +
               std::to_string(image_obj) + " 0 R >> /ProcSet [/PDF /ImageC] >> /Contents " +
               std::to_string(content_obj) + " 0 R >>\nendobj\n";
        offsets[image_obj] = out.size();
        out += std::to_string(image_obj) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
               std::to_string(page.width) + " /Height " + std::to_string(page.height) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               std::to_string(page.jpeg.size()) + " >>\nstream\n";
        out.append(reinterpret_cast<const char*>(page.jpeg.data()), page.jpeg.size());
        out += "\nendstream\nendobj\n";
        const std::string content = "q\n" + two_decimals(g.drawn_width) + " 0 0 " + two_decimals(g.drawn_height) + " " +
                                    two_decimals(g.x) + " " + two_decimals(g.y) + " cm\n/Im0 Do\nQ\n";
        offsets[content_obj] = out.size();
        out += std::to_string(content_obj) + " 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
               content + "endstream\nendobj\n";
    }

    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(object_count) + "\n0000000000 65535 f \n";
    for (std::size_t obj = 1; obj < object_count; ++obj) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[obj]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(object_count) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

Result<std::string> write_images_pdf(const std::vector<RgbaFrame>& images, const PdfExportOptions& options,
                                     const JpegEncoder& encode_jpeg) {
    auto pages = CORVANE_TRY(encode_pdf_pages(images, options, encode_jpeg));
    return assemble_images_pdf(pages, options);
}

}  // namespace corvane
