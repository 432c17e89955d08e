// The program's own PDF writer: one image per page, each a JPEG stream, assembled as PDF 1.4 text
// with a cross-reference table counted while writing. No PDF library is involved.
//
// The core holds no codec: the caller hands in the JPEG encoder (the app passes the platform's).
// A pure function of its arguments; any thread. Encoding blocks, so callers keep it off the UI
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

struct PdfExportOptions {
    float marginPt = 0;       // clamped to 0..144
    std::uint8_t jpegQuality = 88;  // clamped to 40..98
    bool a4Portrait = false;  // A4 portrait pages, else pages sized to the image
};

// Baseline JPEG of tightly packed RGB8 rows at the given quality; the error is the encoder's text.
using RgbJpegEncoder =
    std::function<Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                    std::uint32_t height, std::uint8_t quality)>;

inline constexpr std::size_t kMaxPdfPages = 50;

// The PDF bytes, or the first failure's text ("第 3 张图片尺寸无效", …); no partial document.
Result<std::vector<std::uint8_t>> write_images_pdf(std::span<const RgbaFrame> images, const PdfExportOptions& options,
                                                   const RgbJpegEncoder& encode_jpeg);

}  // namespace corvane
