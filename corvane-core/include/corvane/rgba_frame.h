// A decoded image in memory: RGBA8, row-major, rows tightly packed (stride = width * 4).
// Every capture, pin, editor, recognition and export path passes images in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

struct RgbaFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t byte_size() const { return pixels.size(); }
    bool empty() const { return width == 0 || height == 0; }
    // Pointer to the pixel at (x, y); the caller keeps x < width and y < height.
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t(y) * width + x) * 4;
    }
};

}  // namespace corvane
