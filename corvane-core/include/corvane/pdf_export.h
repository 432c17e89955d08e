// The program's own PDF 1.4 writer: one image per page, each a baseline JPEG, assembled as text
// with a cross-reference table counted while writing. Used by the history export, the photo
// editor's PDF saving and the operation-guide export. Produces bytes only; callers write the file.
// Pure functions of their arguments; any thread (callers use the blocking pool).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "corvane/result.h"
#include "corvane/rgba_frame.h"

namespace corvane {

inline constexpr std::size_t kPdfMaxPages = 50;

struct PdfExportOptions {
    float marginPt = 24;           // clamped to 0..144
    std::uint8_t jpegQuality = 88;  // clamped to 40..98
    bool a4Portrait = true;        // A4 portrait pages, else pages sized to the image
};

// Encodes tightly packed RGB8 pixels as a baseline JPEG of three 8-bit components at `quality`;
// the error is the encoder's message. Handed in by the caller, since the core has no codecs.
using JpegEncoder = std::function<Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t> rgb,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint8_t quality)>;

// One page between the two stages: its pixel size and its JPEG bytes.
struct PdfPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> jpeg;
};

std::uint8_t clamp_pdf_jpeg_quality(std::uint8_t quality);
float clamp_pdf_margin(float margin);

// RGB8 over white: alpha 255 keeps its colour, any other alpha a blends each channel c as
// (c·a + 255·(255−a) + 127) / 255. Reads width × height pixels.
std::vector<std::uint8_t> flatten_rgba_over_white(const RgbaFrame& frame);

// The count check both stages make: none, or more than kPdfMaxPages, fails.
Status check_pdf_page_count(std::size_t count);

// Stage 1 for one image, `number` counting from 1 (for the error texts); the quality is clamped
// here. A caller that loads its images one by one encodes each before loading the next.
Result<PdfPage> encode_pdf_page(const RgbaFrame& image, std::size_t number, std::uint8_t quality,
                                const JpegEncoder& encode_jpeg);

// Stage 1: each image flattened and encoded in turn (its RGB buffer freed before the next).
Result<std::vector<PdfPage>> encode_pdf_pages(const std::vector<RgbaFrame>& images, const PdfExportOptions& options,
                                              const JpegEncoder& encode_jpeg);

// Stage 2: the document of the page records.
Result<std::string> assemble_images_pdf(const std::vector<PdfPage>& pages, const PdfExportOptions& options);

// Both stages.
Result<std::string> write_images_pdf(const std::vector<RgbaFrame>& images, const PdfExportOptions& options,
                                     const JpegEncoder& encode_jpeg);

}  // namespace corvane
