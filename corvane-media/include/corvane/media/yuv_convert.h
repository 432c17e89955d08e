// The conversion of our RGBA pictures and of screen grabs to the 8-bit 4:2:0 planes the software
// encoders take; plain loops the compiler vectorises, at a third of the scaler's cost for the same
// result.
#pragma once

#include <cstdint>

namespace corvane::media {

struct YuvPlanes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int y_stride = 0;
    int u_stride = 0;
    int v_stride = 0;
};

// RGBA (full range) to BT.709 limited-range 4:2:0 planes, as the encoders are tagged; each chroma
// sample is the mean of its 2x2 pixels (an odd last column or row stands for itself).
void rgba_to_i420_bt709(const std::uint8_t* rgba, int rgba_stride, int width, int height, const YuvPlanes& out);
// The same from the grabber's blue, green, red, unused byte order.
void bgrx_to_i420_bt709(const std::uint8_t* bgrx, int bgrx_stride, int width, int height, const YuvPlanes& out);

}  // namespace corvane::media
