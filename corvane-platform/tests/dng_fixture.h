// A DNG written with libtiff, for the decode tests and benches.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvane::testing {

// A minimal DNG as a camera writes one for linear (already demosaiced) data: 16-bit RGB, the left
// half red and the right half blue, with the matrix of a camera that sees in linear sRGB.
inline bool write_linear_dng(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, std::uint16_t orientation) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    constexpr std::uint16_t kLinearRaw = 34892;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kLinearRaw);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Corvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Linear Test");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Corvane Linear Test");
    const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const std::uint32_t white = 65535;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<std::uint16_t> rows(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint16_t* p = rows.data() + (std::size_t(y) * w + x) * 3;
            p[0] = x < w / 2 ? 40000 : 2000;
            p[1] = 2000;
            p[2] = x < w / 2 ? 2000 : 40000;
        }
    const bool written = TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size() * 2)) >= 0;
    TIFFClose(tif);
    return written;
}

}  // namespace corvane::testing
