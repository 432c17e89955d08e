// A picture as the software encoders take it: 8-bit 4:2:0, three planes packed one after the
// other in one buffer (Y at width × height, then U and V at half the size, odd sides rounded up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

struct I420Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    static std::size_t byte_size(std::uint32_t width, std::uint32_t height) {
        return std::size_t(width) * height + 2 * chroma_size(width, height);
    }
    static std::size_t chroma_size(std::uint32_t width, std::uint32_t height) {
        return std::size_t((width + 1) / 2) * ((height + 1) / 2);
    }
    std::uint32_t chroma_width() const { return (width + 1) / 2; }
    std::uint32_t chroma_height() const { return (height + 1) / 2; }
    // False for a buffer shorter than its sides ask.
    bool whole() const { return width > 0 && height > 0 && bytes.size() >= byte_size(width, height); }
    std::uint8_t* y() { return bytes.data(); }
    std::uint8_t* u() { return bytes.data() + std::size_t(width) * height; }
    std::uint8_t* v() { return u() + chroma_size(width, height); }
    const std::uint8_t* y() const { return bytes.data(); }
    const std::uint8_t* u() const { return bytes.data() + std::size_t(width) * height; }
    const std::uint8_t* v() const { return u() + chroma_size(width, height); }
};

}  // namespace corvane
