// The PNG reader that inflates at once against libspng, on PNGs written here row by row with every
// filter, and on the PNGs it must leave to libspng or refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/image_decode_internal.h"
#include "corvane/platform/image_codec.h"

namespace corvane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, as PNG stores its integers: 60000 becomes 00 00 EA 60.
void put32(Bytes& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(v >> shift));
}

// The length counts the body alone, while the CRC covers type and body, so `from` is taken after
// the length is written. An empty body, as in IEND, still gets a CRC over its type.
void chunk(Bytes& out, const char* type, const Bytes& body) {
    put32(out, std::uint32_t(body.size()));
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, std::uint32_t(crc32(0, out.data() + from, uInt(out.size() - from))));
}

// Picks the neighbour closest to a + b - c, ties going to a, then b. With a = 10, b = 20, c = 12
// the estimate is 18, the distances are 8, 2 and 6, and b wins. The arithmetic is in int because
// the estimate can fall below 0 or pass 255.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// What write_png is to write; the defaults give an 8-bit RGBA picture. The cases use designated
// initialisers, which must follow the order of these fields.
struct Png {
    int colour = 6;           // PNG colour type
    int depth = 8;
    // Only goes into the header: write_png still writes the rows from top to bottom.
    int interlace = 0;
    std::uint32_t width = 37, height = 23;
    int idat_parts = 1;       // the stream cut into this many IDAT chunks
    // Bodies are written as given, between IHDR and the first IDAT, with a correct CRC.
    std::vector<std::pair<std::string, Bytes>> before_idat;  // extra chunks
    // Not limited to 0..4: an unknown value is written as the filter byte, with the samples
    // unpredicted behind it.
    int filter_override = -1; // every row with this filter byte instead of cycling 0..4
};

// A palette picture (colour 3) has one channel, its index.
int channels_of(int colour) { return colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// Samples of a busy picture, one byte each (8-bit); every row filtered by its own filter.
Bytes write_png(const Png& p, Bytes* samples_out = nullptr) {
    // The distance in bytes to the same sample one pixel to the left: 4 for 8-bit RGBA, 6 for
    // 16-bit RGB. It comes out whole for the depths used here, 8 and 16.
    const int channels = channels_of(p.colour), bpp = channels * p.depth / 8;
    const std::size_t row_bytes = std::size_t(p.width) * channels * p.depth / 8;
    Bytes samples(row_bytes * p.height);
    // A fixed formula instead of random numbers, so every run writes the same file and a failure
    // can be repeated.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t((i * 2654435761u) >> 13 ^ (i / 97));
    // Keeps each index within the four palette entries the palette test supplies.
    if (p.colour == 3)
        for (auto& s : samples) s %= 4;
    Bytes raw;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        // The first row gets filter 0 and later ones 1 to 4 in turn, so a picture needs at least
        // five rows to meet them all.
        const int filter = p.filter_override >= 0 ? p.filter_override : int(y % 5);
        raw.push_back(std::uint8_t(filter));
        const std::uint8_t* row = samples.data() + y * row_bytes;
        // Prediction works from the unfiltered samples, which a decoder has already restored by
        // then. Above the first row there are none, and they count as 0.
        const std::uint8_t* up = y ? row - row_bytes : nullptr;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= std::size_t(bpp) ? row[i - bpp] : 0, b = up ? up[i] : 0,
                      c = up && i >= std::size_t(bpp) ? up[i - bpp] : 0;
            // The Average sum stays in int: 200 and 100 give 150, where a sum wrapped to a byte
            // would give 22.
            const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            // Differences wrap modulo 256: 5 predicted as 10 is stored as 251, and a decoder
            // adding 10 gets 261, which is 5 again.
            raw.push_back(std::uint8_t(row[i] - predicted));
        }
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    // packed_size goes in as the room available and comes back as the bytes written, so the buffer
    // is cut to it afterwards.
    EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6), Z_OK);
    packed.resize(packed_size);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, p.width);
    put32(ihdr, p.height);
    // Depth, colour type, compression 0, filter method 0 and interlace complete the 13-byte body.
    // The IHDR chunk thus fills offsets 8 to 32, which the tests that patch the header count on.
    for (int v : {p.depth, p.colour, 0, 0, p.interlace}) ihdr.push_back(std::uint8_t(v));
    chunk(out, "IHDR", ihdr);
    for (const auto& [type, body] : p.before_idat) chunk(out, type.c_str(), body);
    for (int part = 0; part < p.idat_parts; ++part) {
        // Each part ends where the next begins, so no byte is lost to rounding: 103 bytes in 5
        // parts are cut at 20, 41, 61 and 82.
        const std::size_t from = packed.size() * part / p.idat_parts, to = packed.size() * (part + 1) / p.idat_parts;
        chunk(out, "IDAT", Bytes(packed.begin() + long(from), packed.begin() + long(to)));
    }
    chunk(out, "IEND", {});
    // Moved out last, since the filter loop reads the samples through pointers into this buffer.
    if (samples_out) *samples_out = std::move(samples);
    return out;
}

// What the samples of an 8-bit grey or colour picture are as RGBA8.
Bytes as_rgba(const Bytes& samples, int colour) {
    // Not for palette pictures: their single channel would be taken for grey.
    Bytes out;
    const int n = channels_of(colour);
    for (std::size_t i = 0; i < samples.size(); i += n) {
        const std::uint8_t* s = samples.data() + i;
        if (n == 1) out.insert(out.end(), {s[0], s[0], s[0], 255});
        if (n == 2) out.insert(out.end(), {s[0], s[0], s[0], s[1]});
        if (n == 3) out.insert(out.end(), {s[0], s[1], s[2], 255});
        if (n == 4) out.insert(out.end(), {s[0], s[1], s[2], s[3]});
    }
    return out;
}

Bytes text_chunk() {
    // The NUL that parts keyword from text is appended as a character; inside one literal it would
    // end the string at "Software".
    const std::string t = std::string("Software") + '\0' + "test";
    return Bytes(t.begin(), t.end());
}

TEST(PngWholeDecode, CommonPngsGiveLibspngsPixels) {
    const struct {
        const char* name;
        Png png;
    } cases[] = {
        {"RGBA, each filter", {}},
        {"RGB", {.colour = 2}},
        {"grey", {.colour = 0}},
        {"grey with alpha", {.colour = 4}},
        {"one pixel wide", {.colour = 2, .width = 1, .height = 9}},
        {"one row", {.width = 300, .height = 1}},
        {"IDAT in five chunks, what image editors write before", {.colour = 2, .idat_parts = 5, .before_idat = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"bKGD", {0, 255, 0, 255, 0, 255}}, {"tEXt", text_chunk()}, {"sRGB", {0}}}}},
        {"RGBA, Paeth only", {.width = 64, .height = 64, .filter_override = 4}},
        {"grey, Average only", {.colour = 0, .width = 31, .height = 17, .filter_override = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples;
        const Bytes file = write_png(c.png, &samples);
        auto whole = detail::decode_png_whole(file);
        // The result has two layers: an empty outer one means the reader left the file to libspng,
        // while a filled one holds either the picture or an error.
        ASSERT_TRUE(whole.has_value()) << "left to libspng";
        ASSERT_TRUE(whole->has_value()) << whole->error().message;
        auto spng = detail::decode_png_with_spng(file);
        ASSERT_TRUE(spng) << spng.error().message;
        EXPECT_EQ((*whole)->frame.width, c.png.width);
        EXPECT_EQ((*whole)->frame.height, c.png.height);
        // Checked against the written samples as well as libspng, so a mistake shared by both
        // readers would still show.
        EXPECT_EQ((*whole)->frame.pixels, as_rgba(samples, c.png.colour));
        EXPECT_EQ((*whole)->frame.pixels, spng->frame.pixels);
    }
}

TEST(PngWholeDecode, OtherKindsAreLeftToLibspngWhichStillReadsThem) {
    Png palette{.colour = 3};
    palette.before_idat = {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}}};
    Png transparent{.colour = 2};
    // Three 16-bit samples naming the one RGB colour that is to be transparent.
    transparent.before_idat = {{"tRNS", {0, 1, 0, 2, 0, 3}}};
    const struct {
        const char* name;
        Png png;
    } cases[] = {
        {"palette", palette},
        {"RGB with a transparent colour", transparent},
        {"16 bits a sample", {.colour = 2, .depth = 16}},
        {"an unknown chunk", {.before_idat = {{"zzZz", {1, 2, 3}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = write_png(c.png);
        EXPECT_FALSE(detail::decode_png_whole(file).has_value());
        auto through = decode_own_image_frame(file);
        ASSERT_TRUE(through) << through.error().text();
        EXPECT_EQ(through->width, c.png.width);
    }
    // Palette indices 0..3 become the palette's colours.
    Bytes indices;
    // One byte per sample and one sample per pixel, so indices[i] belongs to the pixel at byte i *
    // 4 of the decoded frame.
    auto decoded = decode_own_image_frame(write_png(palette, &indices));
    ASSERT_TRUE(decoded);
    const Bytes& colours = palette.before_idat[0].second;
    for (std::size_t i : {std::size_t(0), std::size_t(5), indices.size() - 1})
        EXPECT_EQ(Bytes(decoded->pixels.begin() + long(i * 4), decoded->pixels.begin() + long(i * 4 + 3)),
                  Bytes(colours.begin() + indices[i] * 3, colours.begin() + indices[i] * 3 + 3));
    // An interlaced header is the same: its rows are in another order.
    EXPECT_FALSE(detail::decode_png_whole(write_png({.interlace = 1})).has_value());
}

TEST(PngWholeDecode, DamagedPngsAreLeftToLibspngWhichRefusesThem) {
    const Bytes good = write_png({.colour = 2, .width = 120, .height = 80, .idat_parts = 2});
    const auto idat_at = [&] {
        // Walks the chunks from behind the signature, each taking 12 bytes besides its body. IHDR
        // sits at 8, so the next starts at 8 + 12 + 13 = 33. Offset 0 can stand for "not found"
        // because no chunk starts there.
        for (std::size_t i = 8; i + 8 < good.size(); i += 12 + ((std::size_t(good[i]) << 24) | (good[i + 1] << 16) | (good[i + 2] << 8) | good[i + 3]))
            if (std::memcmp(&good[i + 4], "IDAT", 4) == 0) return i;
        return std::size_t(0);
    }();
    ASSERT_GT(idat_at, 0u);
    // Takes the file by value, so the caller's copy keeps its old checksum. chunk_at is the offset
    // of the chunk's length field.
    const auto with_crc_mended = [](Bytes b, std::size_t chunk_at) {
        const std::uint32_t length = (std::uint32_t(b[chunk_at]) << 24) | (b[chunk_at + 1] << 16) | (b[chunk_at + 2] << 8) | b[chunk_at + 3];
        const std::uint32_t crc = std::uint32_t(crc32(0, &b[chunk_at + 4], uInt(length + 4)));
        for (int k = 0; k < 4; ++k) b[chunk_at + 8 + length + k] = std::uint8_t(crc >> (24 - 8 * k));
        return b;
    };
    std::vector<std::pair<std::string, Bytes>> damaged;
    // The cuts fall inside IHDR, inside the type of the first IDAT, halfway, and one byte into the
    // last IDAT's checksum: IEND takes 12 bytes, so dropping 13 leaves the compressed data
    // complete.
    for (std::size_t cut : {std::size_t(20), std::size_t(40), good.size() / 2, good.size() - 13})
        damaged.emplace_back("cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)));
    Bytes flipped = good;
    // 30 bytes past the chunk's start is byte 22 of the compressed stream, behind the 8 bytes of
    // length and type.
    flipped[idat_at + 30] ^= 0x10;
    damaged.emplace_back("a byte of the stream changed, checksum left", flipped);
    // With the CRC right again, only the compressed stream itself can show the damage.
    damaged.emplace_back("a byte of the stream changed, checksum mended", with_crc_mended(flipped, idat_at));
    // A row filter that does not exist: the first row's filter byte is the stream's first
    // inflated byte, so write a stream whose rows all claim filter 7.
    damaged.emplace_back("filter 7", write_png({.colour = 2, .width = 10, .height = 4, .filter_override = 7}));
    for (const auto& [name, file] : damaged) {
        SCOPED_TRACE(name);
        // Left to libspng, whose verdict stands as it was: it reads a stream that lacks only its
        // last checksum, and refuses the rest.
        EXPECT_FALSE(detail::decode_png_whole(file).has_value());
        // The case is recognised by its label, so this text must stay the same as the one built
        // for the cut above.
        const bool lenient = name == "cut at " + std::to_string(good.size() - 13);
        EXPECT_EQ(detail::decode_png(file).has_value(), lenient);
        EXPECT_EQ(detail::decode_png_with_spng(file).has_value(), lenient);
    }
    // A picture shorter than its header says (rows missing from a whole stream) is refused.
    Png short_one{.colour = 2, .width = 10, .height = 8};
    Bytes file = write_png(short_one);
    // Signature, then length and type, then the last byte of the height, which follows the 4-byte
    // width: offset 23.
    file[8 + 8 + 7] = 9;  // the height's low byte: 9 rows declared, 8 written
    // Without this the file would be refused for its checksum and the missing row never reached.
    file = with_crc_mended(file, 8);
    EXPECT_FALSE(detail::decode_png_whole(file).has_value());
    EXPECT_FALSE(detail::decode_png(file));
}

// Every byte of a small PNG changed in turn, its chunk's checksum mended so that the change is
// read: whatever the reader makes of it is what libspng makes of it.
TEST(PngWholeDecode, AnyOneChangedByteGivesLibspngsVerdict) {
    const Bytes good = write_png({.colour = 6, .width = 9, .height = 7, .idat_parts = 2, .before_idat = {{"tEXt", text_chunk()}}});
    std::size_t differing = 0, read = 0;
    // Starts behind the signature, which belongs to no chunk.
    for (std::size_t i = 8; i < good.size(); ++i)
        for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            Bytes file = good;
            file[i] ^= flip;
            // The chunk holding byte i, its checksum written anew over what the change left.
            for (std::size_t at = 8; at + 12 <= file.size();) {
                const std::size_t length = (std::size_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
                // The length may be the very thing that changed; one reaching past the end leaves
                // nothing to checksum. The loop condition keeps the subtraction from wrapping.
                if (length > file.size() - at - 12) break;
                // Only a change in type or body is mended. One in a length or CRC field matches no
                // chunk, since `at` only moves forward, and the file keeps its wrong checksum.
                if (i >= at + 4 && i < at + 8 + length) {
                    const std::uint32_t crc = std::uint32_t(crc32(0, &file[at + 4], uInt(length + 4)));
                    for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = std::uint8_t(crc >> (24 - 8 * k));
                    break;
                }
                at += length + 12;
            }
            auto whole = detail::decode_png_whole(file);
            // Files left to libspng or refused are not compared; the claim tested is that a
            // picture read at once is the one libspng gives.
            if (!whole || !whole->has_value()) continue;
            ++read;
            auto spng = detail::decode_png_with_spng(file);
            // A refusal by libspng counts as a difference too, and is tested first so that a
            // missing frame is not read.
            differing += !spng || spng->frame.pixels != (*whole)->frame.pixels;
        }
    // Without this the test would pass even if the reader accepted no file at all.
    EXPECT_GT(read, 0u);
    EXPECT_EQ(differing, 0u) << "of " << read << " changed PNGs read at once";
}

TEST(PngWholeDecode, APictureBeyondTheLimitIsRefusedFromItsHeader) {
    Png huge{.colour = 6, .width = 4, .height = 4};
    Bytes file = write_png(huge);
    // 60000 x 60000 declared: 14.4 GB as RGBA.
    const Bytes side = {0, 0, 0xEA, 0x60};
    // Width is at offset 16 and height at 20, behind the signature and IHDR's length and type. The
    // image data stays that of a 4 x 4 picture.
    std::copy(side.begin(), side.end(), file.begin() + 16);
    std::copy(side.begin(), side.end(), file.begin() + 20);
    // 17 bytes are the type and IHDR's 13-byte body, so the checksum lies at 12 + 17 = 29.
    const std::uint32_t crc = std::uint32_t(crc32(0, &file[12], 17));
    for (int k = 0; k < 4; ++k) file[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
    auto whole = detail::decode_png_whole(file);
    // Here the outer layer must be filled: the reader gives its own verdict instead of leaving the
    // file to libspng, and marks the error conclusive.
    ASSERT_TRUE(whole.has_value());
    ASSERT_FALSE(whole->has_value());
    EXPECT_TRUE(whole->error().conclusive);
    EXPECT_FALSE(decode_own_image_frame(file));
}

}  // namespace
}  // namespace corvane::platform
