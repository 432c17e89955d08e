// The PDF writer with the real JPEG encoder: each page's image stream decodes back to the source
// pixels (flattened over white) at the page's pixel size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "corvane/pdf_export.h"
#include "corvane/platform/image_codec.h"

namespace corvane::platform {
namespace {

// Adapts the codec to the callback type the PDF writer takes. Of a failed encoding only the
// error's detail text is passed on.
JpegEncoder codec_encoder() {
    return [](std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h, std::uint8_t q)
               -> Result<std::vector<std::uint8_t>> {
        auto jpeg = encode_rgb_jpeg(rgb, w, h, q);
        if (!jpeg) return fail(jpeg.error().detail);
        return std::move(*jpeg);
    };
}

RgbaFrame gradient(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = 90;
            // For an odd width the halves differ: at w = 33 columns 0 to 15 are opaque and 16 to
            // 32 have alpha 128, where blue 90 over white comes to about 172.
            p[3] = x < w / 2 ? 255 : 128;  // the right half blends over white
        }
    return f;
}

TEST(PdfJpeg, ImageStreamsDecodeToTheFlattenedSources) {
    const std::vector<RgbaFrame> images = {gradient(64, 48), gradient(33, 70)};
    auto pdf = write_images_pdf(images, {24, 98, true}, codec_encoder());
    ASSERT_TRUE(pdf) << pdf.error();
    std::size_t at = 0;
    for (const auto& source : images) {
        at = pdf->find("/Filter /DCTDecode /Length ", at);
        ASSERT_NE(at, std::string::npos);
        // 27 is the length of the searched text, so the number starts right there, and stoul stops
        // at the first character that is not a digit.
        const std::size_t length = std::stoul(pdf->substr(at + 27));
        // The JPEG begins after the 10 characters of ">>\nstream\n".
        const std::size_t stream = pdf->find(">>\nstream\n", at) + 10;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pdf->data() + stream);
        auto decoded = decode_own_image_frame(ByteView(bytes, length));
        ASSERT_TRUE(decoded) << decoded.error().detail;
        ASSERT_EQ(decoded->width, source.width);
        ASSERT_EQ(decoded->height, source.height);
        const auto want = flatten_rgba_over_white(source);
        double total = 0;
        // Maps an RGB byte index to the RGBA one: i = 7 is green of pixel 2, at 2 * 4 + 1 = 9.
        // Alpha is skipped.
        for (std::size_t i = 0; i < want.size(); ++i) total += std::abs(int(decoded->pixels[i / 3 * 4 + i % 3]) - int(want[i]));
        // JPEG is lossy, so the mean error per sample is bounded instead of asking for equal
        // bytes.
        EXPECT_LE(total / want.size(), 3.0);
        // Resuming past the JPEG data keeps the next search out of compressed bytes and ties the
        // streams to the order of the sources.
        at = stream + length;
    }
}

TEST(PdfJpeg, EncoderRefusesABufferThatDoesNotMatch) {
    // A 2 x 2 RGB picture needs 12 bytes and gets none.
    EXPECT_FALSE(encode_rgb_jpeg(ByteView(), 2, 2, 80));
    const std::vector<std::uint8_t> rgb(2 * 2 * 3, 0);
    auto jpeg = encode_rgb_jpeg(rgb, 2, 2, 40);
    ASSERT_TRUE(jpeg);
    // FF D8 is the marker that starts a JPEG.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
}

}  // namespace
}  // namespace corvane::platform
