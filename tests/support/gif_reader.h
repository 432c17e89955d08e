// Decodes a GIF held in memory with giflib, for tests that check what a standard decoder sees.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace corvane::testing {

// Feeds the bytes to giflib through a read callback, slurps the whole file, then copies the size,
// global palette and frames into a plain struct before giflib's memory is released. Frames are
// handled in order because filling in transparent pixels reads the finished indices of the frame
// before. Input giflib rejects gives nullopt.
struct DecodedGif {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;
    // Per frame, width × height, as a viewer shows it: a transparent pixel of a frame that leaves
    // the one before in place (disposal 0 or 1) carries that frame's index.
    std::vector<std::vector<std::uint8_t>> indices;
    std::vector<int> delays;                         // hundredths of a second, per frame
    std::optional<int> loop_count;                   // from the NETSCAPE2.0 block
};

inline std::optional<DecodedGif> decode_gif(std::span<const std::uint8_t> bytes) {
    struct Source {
        std::span<const std::uint8_t> bytes;
        std::size_t at = 0;
    } source{bytes};
    auto reader = [](GifFileType* gif, GifByteType* buf, int n) -> int {
        auto* s = static_cast<Source*>(gif->UserData);
        // Past the end this yields 0 bytes, and giflib takes a short count as a failed read, so a
        // truncated file makes the slurp fail.
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->at);
        std::memcpy(buf, s->bytes.data() + s->at, take);
        s->at += take;
        return static_cast<int>(take);
    };
    int error = 0;
    GifFileType* gif = DGifOpen(&source, reader, &error);
    if (!gif) return std::nullopt;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    DecodedGif out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    if (gif->SColorMap) {
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType c = gif->SColorMap->Colors[i];
            out.palette.push_back({c.Red, c.Green, c.Blue});
        }
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const std::size_t n = static_cast<std::size_t>(image.ImageDesc.Width) * static_cast<std::size_t>(image.ImageDesc.Height);
        out.indices.emplace_back(image.RasterBits, image.RasterBits + n);
        GraphicsControlBlock gcb{};
        const bool has_gcb = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
        // -1 marks a frame without a graphics control block, which keeps it apart from a stated
        // delay of 0.
        out.delays.push_back(has_gcb ? gcb.DelayTime : -1);
        if (i > 0 && has_gcb && gcb.TransparentColor != NO_TRANSPARENT_COLOR && out.indices[i - 1].size() == n) {
            GraphicsControlBlock before{};
            // A previous frame without a control block counts as left in place.
            const bool kept = DGifSavedExtensionToGCB(gif, i - 1, &before) != GIF_OK || before.DisposalMode <= DISPOSE_DO_NOT;
            for (std::size_t p = 0; kept && p < n; ++p) {
                // The previous frame is already filled in, so an index carries through a run: 5 in
                // frame 0, transparent in frames 1 and 2, ends as 5 in all three.
                if (out.indices[i][p] == gcb.TransparentColor) out.indices[i][p] = out.indices[i - 1][p];
            }
        }
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& app = image.ExtensionBlocks[e];
            const ExtensionBlock& sub = image.ExtensionBlocks[e + 1];
            if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount >= 3) {
                // Little-endian after the sub-block's first byte: 0x2C, 0x01 gives 44 + 256 = 300.
                out.loop_count = sub.Bytes[1] | sub.Bytes[2] << 8;
            }
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

}  // namespace corvane::testing
