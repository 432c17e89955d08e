// Run-length BMP (RLE8 and RLE4), the one kind of BMP stb does not read. Ours, so that no BMP
// reaches the system's loader: that one set aside whatever the header asked for and painted a
// file that ends early as a blank picture.
#include <algorithm>
#include <array>
#include <cstring>
#include <expected>

#include "image_decode_internal.h"

namespace corvane::platform::detail {
namespace {

std::uint32_t le16(ByteView b, std::size_t at) { return at + 2 <= b.size() ? std::uint32_t(b[at] | (b[at + 1] << 8)) : 0; }
std::uint32_t le32(ByteView b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

RawError final_error(std::string message) { return RawError(std::move(message), true); }

// A picture whose runs paint fewer than one pixel in this many is a broken file, not a picture.
constexpr std::uint64_t kLeastPaintedShare = 100;

// Follows the runs from `at` the way they paint a w x h picture, calling put(x, row, index) for
// each pixel inside it (row counts from the bottom).
template <class Put>
std::expected<void, RawError> walk_runs(ByteView bytes, std::size_t at, std::uint32_t bits, std::uint32_t w, std::uint32_t h, Put put) {
    std::uint32_t x = 0, row = 0;
    auto paint = [&](std::uint32_t index) {
        if (x < w && row < h) put(x, row, index);
        ++x;
    };
    bool ended = false;
    while (!ended && row < h) {
        if (at + 2 > bytes.size()) return std::unexpected(final_error("BMP image data ends early"));
        const std::uint32_t count = bytes[at], value = bytes[at + 1];
        at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count && x < w; ++i)
                paint(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
            continue;
        }
        switch (value) {
        case 0: x = 0, ++row; break;
        case 1: ended = true; break;
        case 2:
            if (at + 2 > bytes.size()) return std::unexpected(final_error("BMP image data ends early"));
            x += bytes[at], row += bytes[at + 1];
            at += 2;
            break;
        default: {
            const std::size_t stored = bits == 8 ? value : (value + 1) / 2;
            if (at + stored > bytes.size()) return std::unexpected(final_error("BMP image data ends early"));
            for (std::uint32_t i = 0; i < value; ++i)
                paint(bits == 8 ? bytes[at + i] : (i % 2 == 0 ? bytes[at + i / 2] >> 4 : bytes[at + i / 2] & 15));
            at += stored + (stored & 1);
        }
        }
    }
    return {};
}

}  // namespace

bool is_run_length_bmp(ByteView bytes) {
    if (bytes.size() < 34 || bytes[0] != 'B' || bytes[1] != 'M' || le32(bytes, 14) < 40) return false;
    const std::uint32_t compression = le32(bytes, 30);
    return compression == 1 || compression == 2;
}

// Pixels a run skips (by a delta or an early end of line) stay transparent, as browsers show them.
RawResult decode_bmp_run_length(ByteView bytes) {
    const std::uint32_t header = le32(bytes, 14), compression = le32(bytes, 30), bits = le16(bytes, 28);
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4))
        return std::unexpected(final_error(text("BMP image codes ", bits, "-bit pixels in runs it cannot hold")));
    const auto width = std::int32_t(le32(bytes, 18)), signed_height = std::int32_t(le32(bytes, 22));
    // Run-length pictures are stored bottom-up; a top-down one is not allowed to be coded this way.
    if (width <= 0 || signed_height <= 0)
        return std::unexpected(final_error(text("BMP image declares a run-length picture of ", width, "x", signed_height)));
    const auto w = std::uint32_t(width), h = std::uint32_t(signed_height);
    if (auto size = check_declared_size("BMP", w, h); !size) return std::unexpected(final_error(size.error()));

    const std::uint32_t palette_size = std::min<std::uint32_t>(le32(bytes, 46) == 0 ? 1u << bits : le32(bytes, 46), 1u << bits);
    const std::uint64_t palette_at = 14 + std::uint64_t(header), data_at = le32(bytes, 10);
    if (palette_at + std::uint64_t(palette_size) * 4 > bytes.size() || data_at >= bytes.size())
        return std::unexpected(final_error("BMP image data ends early"));
    std::array<std::array<std::uint8_t, 4>, 256> palette{};
    for (std::uint32_t i = 0; i < palette_size; ++i) {
        const std::uint8_t* p = bytes.data() + palette_at + i * 4;
        palette[i] = {p[2], p[1], p[0], 255};
    }

    // The runs are walked twice: first to count what they paint, so that a file whose runs end at
    // once (or skip nearly everything) is refused before a frame of its declared size exists.
    std::uint64_t painted = 0;
    if (auto walked = walk_runs(bytes, std::size_t(data_at), bits, w, h, [&](std::uint32_t, std::uint32_t, std::uint32_t) { ++painted; });
        !walked)
        return std::unexpected(walked.error());
    const std::uint64_t pixels = std::uint64_t(w) * h;
    if (painted * kLeastPaintedShare < pixels)
        return std::unexpected(final_error(text("BMP image's runs paint ", painted, " of its ", pixels, " pixels")));
    RgbaFrame frame{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    (void)walk_runs(bytes, std::size_t(data_at), bits, w, h, [&](std::uint32_t x, std::uint32_t row, std::uint32_t index) {
        std::memcpy(frame.at(x, h - 1 - row), palette[index].data(), 4);
    });
    return full_size(std::move(frame));
}

}  // namespace corvane::platform::detail
