/*
 * Builds a PDF 1.4 document in memory, one page per RGBA image, with the picture stored as a JPEG
 * stream. write_images_pdf checks the count, lets encode_pages flatten and encode the frames
 * through the caller's encoder, then lays out the pages and writes the objects in number order.
 * Object 1 is the catalog, 2 the page tree, and page k (from 0) owns 3k+3 to 3k+5 for page, image
 * and content. An object's byte offset must be noted just before it is written, because the xref
 * table at the end is built from those offsets.
 */
#include "corvane/pdf_export.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvane {
namespace {

struct PdfPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> jpeg;
};

std::string two_decimals(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The pattern must hold exactly one %zu. Output beyond 159 bytes is cut off, so text of unknown
// length, such as an encoder error, is appended by the caller instead.
std::string numbered(const char* pattern, std::size_t n) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, n);
    return text;
}

Status check_count(std::size_t n) {
    if (n == 0) return fail(std::string("PDF 导出需要至少 1 张图片"));
    if (n > kMaxPdfPages) return fail(numbered("单次最多支持导出 %zu 页 PDF", kMaxPdfPages));
    return ok();
}

// Blends with white in integers, where +127 rounds to the nearest value: black at alpha 128 gives
// (0 + 255 × 127 + 127) / 255 = 127. Reads width × height × 4 bytes, so the buffer length has to
// be checked first, as encode_pages does.
std::vector<std::uint8_t> flatten_onto_white(const RgbaFrame& f) {
    const std::size_t count = std::size_t(f.width) * f.height;
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = f.pixels.data() + i * 4;
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = a == 255 ? p[c] : std::uint8_t((p[c] * a + 255 * (255 - a) + 127) / 255);
    }
    return rgb;
}

// Stops at the first bad frame and returns no pages. Messages count images from 1.
Result<std::vector<PdfPage>> encode_pages(std::span<const RgbaFrame> images, std::uint8_t quality,
                                          const RgbJpegEncoder& encode) {
    std::vector<PdfPage> pages;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const RgbaFrame& f = images[i];
        const std::size_t n = i + 1;
        if (f.width == 0 || f.height == 0) return fail(numbered("第 %zu 张图片尺寸无效", n));
        const unsigned __int128 pixels = (unsigned __int128)f.width * f.height;
        // Below 2^62 pixels the byte count, four times as large, still fits in 64 bits for the
        // comparison that follows. A buffer longer than needed is accepted and its tail ignored.
        if (pixels >= ((unsigned __int128)1 << 62)) return fail(numbered("第 %zu 张图片缓冲区长度溢出", n));
        if (f.pixels.size() < std::uint64_t(pixels) * 4) return fail(numbered("第 %zu 张图片 RGBA 缓冲区长度不足", n));
        auto jpeg = encode(flatten_onto_white(f), f.width, f.height, quality);
        if (!jpeg) return fail(numbered("第 %zu 页 JPEG 编码失败: ", n) + jpeg.error());
        pages.push_back({f.width, f.height, std::move(*jpeg)});
    }
    return pages;
}

// Append-only buffer whose offset() is the position of the next byte, which is what the xref table
// needs. take() moves the bytes out, so it has to be the last call.
class PdfText {
public:
    explicit PdfText(std::size_t reserve) { m_bytes.reserve(reserve); }
    void put(std::string_view text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); }
    void put(std::span<const std::uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    std::size_t offset() const { return m_bytes.size(); }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

Result<std::vector<std::uint8_t>> write_images_pdf(std::span<const RgbaFrame> images, const PdfExportOptions& options,
                                                   const RgbJpegEncoder& encode_jpeg) {
    CORVANE_TRY(check_count(images.size()));
    const std::uint8_t quality = std::clamp<std::uint8_t>(options.jpegQuality, 40, 98);
    const auto pages = CORVANE_TRY(encode_pages(images, quality, encode_jpeg));
    CORVANE_TRY(check_count(pages.size()));
    std::size_t reserve = 2048;
    for (std::size_t j = 0; j < pages.size(); ++j) {
        const auto& p = pages[j];
        if (p.width == 0 || p.height == 0) return fail(numbered("第 %zu 页图片尺寸无效", j + 1));
        // A JPEG stream starts with FF D8. Only these two bytes and the minimum length are
        // checked, not the rest of the encoder's output.
        if (p.jpeg.size() < 4 || p.jpeg[0] != 0xFF || p.jpeg[1] != 0xD8)
            return fail(numbered("第 %zu 页不是有效的 JPEG 图像数据", j + 1));
        const std::size_t add = p.jpeg.size() + 512;
        // Saturates instead of wrapping, since a wrapped sum would reserve far too little. The
        // figure is an estimate and does not limit the output.
        reserve = reserve > std::numeric_limits<std::size_t>::max() - add ? std::numeric_limits<std::size_t>::max()
                                                                          : reserve + add;
    }
    const std::size_t n = pages.size();
    const double m = std::clamp<double>(double(options.marginPt), 0.0, 144.0);
    // Image plus both margins stays within 14400 points a side: a margin of 144 leaves 14112 for
    // the image.
    const double extent = std::max(14400.0 - 2 * m, 72.0);
    const double a4w = 595.28, a4h = 841.89;
    const double aw = std::max(a4w - 2 * m, 36.0), ah = std::max(a4h - 2 * m, 36.0);

    PdfText out(reserve);
    // Indexed by object number. Slot 0 stays unused because the xref table's entry 0 is written as
    // fixed text.
    std::vector<std::size_t> offsets(3 * n + 3, 0);
    out.put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    offsets[1] = out.offset();
    out.put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets[2] = out.offset();
    std::string kids;
    for (std::size_t k = 0; k < n; ++k) kids += (k ? " " : "") + std::to_string(3 * k + 3) + " 0 R";
    out.put("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>\nendobj\n");
    for (std::size_t k = 0; k < n; ++k) {
        const auto& p = pages[k];
        const double w = std::max<double>(p.width, 1), h = std::max<double>(p.height, 1);
        double dw, dh, x, y, pw, ph;
        if (options.a4Portrait) {
            // Fits the image inside the margins and may enlarge it. With no margin, 400×200 pixels
            // gets s = 1.4882, is drawn about 595.28×297.64 and is centred with y near 272.1.
            const double s = std::min(aw / w, ah / h);
            dw = std::max(w * s, 1.0), dh = std::max(h * s, 1.0);
            pw = a4w, ph = a4h, x = (a4w - dw) / 2, y = (a4h - dh) / 2;
        } else {
            // One pixel becomes 0.75 point and s never exceeds 1, so images shrink but do not
            // grow. 1000×800 with a margin of 10 is drawn 750×600 on a 770×620 page.
            const double s = std::min({extent / (0.75 * w), extent / (0.75 * h), 1.0});
            dw = std::max(0.75 * w * s, 1.0), dh = std::max(0.75 * h * s, 1.0);
            pw = 2 * m + dw, ph = 2 * m + dh, x = m, y = m;
        }
        const std::size_t page = 3 * k + 3, image = page + 1, content = page + 2;
        offsets[page] = out.offset();
        out.put(std::to_string(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + two_decimals(pw) + " " +
                two_decimals(ph) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
                " 0 R >> /ProcSet [/PDF /ImageC] >> /Contents " + std::to_string(content) + " 0 R >>\nendobj\n");
        offsets[image] = out.offset();
        out.put(std::to_string(image) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width) +
                " /Height " + std::to_string(p.height) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                std::to_string(p.jpeg.size()) + " >>\nstream\n");
        out.put(p.jpeg);
        out.put("\nendstream\nendobj\n");
        // The cm matrix stretches the image's unit square to dw × dh and moves its lower left
        // corner to (x, y). The enclosing q and Q restore the graphics state.
        const std::string draw = "q\n" + two_decimals(dw) + " 0 0 " + two_decimals(dh) + " " + two_decimals(x) + " " +
                                 two_decimals(y) + " cm\n/Im0 Do\nQ\n";
        offsets[content] = out.offset();
        out.put(std::to_string(content) + " 0 obj\n<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                "endstream\nendobj\n");
    }
    const std::size_t xref = out.offset();
    out.put("xref\n0 " + std::to_string(3 * n + 3) + "\n0000000000 65535 f \n");
    for (std::size_t i = 1; i < 3 * n + 3; ++i) {
        char entry[32];
        // An xref entry must be exactly 20 bytes, so the space before the newline is part of the
        // format; readers find entry i by multiplication.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
        out.put(entry);
    }
    out.put("trailer\n<< /Size " + std::to_string(3 * n + 3) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n");
    return out.take();
}

}  // namespace corvane
