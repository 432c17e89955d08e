// Icon files: the entry picked from the directory (the largest, then the deepest), entries that
// lie outside the file, and the pictures that come back through our PNG decoder or the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/image_decode_internal.h"
#include "corvane/platform/image_codec.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Found from the source tree and not from the working directory, so the build has to define
// CORVANE_SOURCE_DIR as a string literal.
const fs::path kIcons = fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/icons";

// Little-endian, as icon files store their numbers: 0x0102 is written as 02 01. The casts drop
// whatever lies above the low 16 bits.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// The low half goes first, which keeps the whole number little-endian: 40 becomes 28 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The start of a bitmap entry: a BITMAPINFOHEADER of that depth.
Bytes bitmap_entry(std::uint32_t side, std::uint16_t bits) {
    Bytes b;
    put32(b, 40);
    put32(b, side);
    // An icon's bitmap header counts the rows of the picture and those of its mask together, so a
    // 48-pixel entry states 96 here. The picking tests expect 48 back.
    put32(b, side * 2);
    put16(b, 1);
    put16(b, bits);
    // Sixteen bytes are written so far; the rest of the 40-byte header and 24 bytes after it are
    // zero. That is enough to be picked by, not to be drawn.
    b.resize(64, 0);
    return b;
}

// The start of a PNG entry: its signature and IHDR.
Bytes png_entry(std::uint32_t side, std::uint8_t depth, std::uint8_t colour_type) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG numbers are big-endian, width before height: 256 is written as 00 00 01 00 in both
    // places.
    for (int k = 3; k >= 0; --k) b.push_back(std::uint8_t(side >> (8 * k)));
    for (int k = 3; k >= 0; --k) b.push_back(std::uint8_t(side >> (8 * k)));
    // Depth and colour type, then three zero method bytes and four zero bytes in the place of the
    // CRC. These entries serve for picking and are not decoded here.
    b.insert(b.end(), {depth, colour_type, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

struct Entry {
    // One byte each, so 0 stands for 256. They may disagree with the header inside data, which
    // some cases rely on.
    std::uint8_t width, height;
    std::uint16_t bits;
    Bytes data;
    std::optional<std::uint32_t> size, offset;  // as the directory states them, when not the truth
};

// Lays out the 6-byte header, 16 bytes per entry and then the data in entry order. A count_stated
// other than 0 changes the count field alone; the offsets still follow from the real number of
// entries.
Bytes icon_file(const std::vector<Entry>& entries, std::uint16_t count_stated = 0) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, count_stated ? count_stated : std::uint16_t(entries.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    Bytes body;
    for (const auto& e : entries) {
        out.insert(out.end(), {e.width, e.height, 0, 0});
        put16(out, 1);
        put16(out, e.bits);
        put32(out, e.size.value_or(std::uint32_t(e.data.size())));
        // The body does not yet hold this entry, so its length is where the entry will begin. With
        // two entries the data starts at 6 + 32 = 38; a first entry of 64 bytes puts the second at
        // 102.
        put32(out, e.offset.value_or(offset + std::uint32_t(body.size())));
        body.insert(body.end(), e.data.begin(), e.data.end());
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(IconDirectory, TheLargestEntryIsPickedThenTheDeepestAndOnlyWhatLiesInTheFile) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::size_t index;
        std::uint32_t side;
    };
    // Directory and data disagree on purpose in several rows. The entry listed as 16 x 16 whose
    // IHDR says 128 beats a 64, and two entries listed with depth 0 are told apart by the 32 and 4
    // bits in their own headers. In the last three rows the larger entry is unusable, so the
    // smaller one must win.
    const Case cases[] = {
        {"a PNG 256 after a BMP 48", {{48, 48, 32, bitmap_entry(48, 32)}, {0, 0, 32, png_entry(256, 8, 6)}}, 1, 256},
        {"the deeper of two 48s", {{48, 48, 8, bitmap_entry(48, 8)}, {48, 48, 32, bitmap_entry(48, 32)}, {32, 32, 32, bitmap_entry(32, 32)}}, 1, 48},
        {"a depth the directory leaves out", {{48, 48, 0, bitmap_entry(48, 32)}, {48, 48, 0, bitmap_entry(48, 4)}}, 0, 48},
        {"a 16-bit PNG over an 8-bit one", {{0, 0, 0, png_entry(256, 8, 6)}, {0, 0, 0, png_entry(256, 16, 6)}}, 1, 256},
        {"a PNG's own size over its directory's", {{64, 64, 32, bitmap_entry(64, 32)}, {16, 16, 32, png_entry(128, 8, 6)}}, 1, 128},
        {"a width of 0 is 256", {{0, 0, 32, bitmap_entry(256, 32)}, {0, 0, 32, png_entry(128, 8, 6)}}, 0, 256},
        {"an entry past the end", {{0, 0, 32, bitmap_entry(256, 32), 1u << 20}, {32, 32, 32, bitmap_entry(32, 32)}}, 1, 32},
        {"an offset that wraps", {{0, 0, 32, bitmap_entry(256, 32), 0xFFFFFFFFu, 0xFFFFFFFFu}, {16, 16, 32, bitmap_entry(16, 32)}}, 1, 16},
        {"an empty entry", {{0, 0, 32, {}}, {16, 16, 32, bitmap_entry(16, 32)}}, 1, 16},
    };
    for (const auto& c : cases) {
        const Bytes file = icon_file(c.entries);
        auto pick = detail::pick_ico_entry(ByteView(file));
        ASSERT_TRUE(pick) << c.what << ": " << pick.error().message;
        EXPECT_EQ(pick->index, c.index) << c.what;
        EXPECT_EQ(pick->width, c.side) << c.what;
        EXPECT_EQ(pick->height, c.side) << c.what;
    }
}

TEST(IconDirectory, AFileWhoseEntriesDoNotFitIsRefused) {
    // The file is 6 + 16 + 64 = 86 bytes long, while a directory of 40 entries would need 646. The
    // other file has a whole directory, but its one entry starts at 1 GiB.
    const Bytes cut = icon_file({{16, 16, 32, bitmap_entry(16, 32)}}, 40);
    const Bytes outside = icon_file({{16, 16, 32, bitmap_entry(16, 32), std::nullopt, 1u << 30}});
    EXPECT_EQ(detail::pick_ico_entry(ByteView(cut)).error().message, "icon directory ends early");
    EXPECT_EQ(detail::pick_ico_entry(ByteView(outside)).error().message, "no icon entry lies within the file");
    // The public decoder refuses the same file, with the picker's message kept behind its own
    // wording.
    auto refused = decode_own_image_frame(ByteView(outside));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, "暂无法解码 ICO 图标：no icon entry lies within the file");
}

TEST(IconDirectory, TheEntryAloneIsAnIconOfOneEntry) {
    const Bytes file = icon_file({{16, 16, 32, bitmap_entry(16, 32)}, {48, 48, 32, bitmap_entry(48, 32)}});
    auto pick = detail::pick_ico_entry(ByteView(file));
    ASSERT_TRUE(pick);
    const Bytes alone = detail::single_entry_ico(ByteView(file), *pick);
    // Compared byte for byte: the count must drop to 1 and the offset must move from 102 to 22,
    // since a single directory entry now stands before the data.
    const Bytes expected = icon_file({{48, 48, 32, bitmap_entry(48, 32)}});
    EXPECT_EQ(alone, expected);
}

// The fixtures hold a 48 × 48 bitmap before a 256 × 256 PNG of 8 or 16 bits a sample: the PNG is
// shown, a red-to-blue gradient from top to bottom.
TEST(IconFiles, TheLargestEntryIsShown) {
    for (const char* name : {"icon-bmp48-png256.ico", "icon-bmp48-png256-16bit.ico"}) {
        auto decoded = read_own_image_file(kIcons / name);
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().text();
        EXPECT_EQ(decoded->format_label, "ICO");
        ASSERT_EQ(decoded->frame.width, 256u) << name;
        ASSERT_EQ(decoded->frame.height, 256u) << name;
        // The middle of the first and of the last row. Index 0 is red and index 2 blue, so a
        // picture returned upside down or with its channels swapped fails.
        const std::uint8_t* top = decoded->frame.at(128, 0);
        const std::uint8_t* bottom = decoded->frame.at(128, 255);
        EXPECT_NEAR(top[0], 0xc8, 2) << name;
        EXPECT_NEAR(top[2], 0x1e, 2) << name;
        EXPECT_NEAR(bottom[0], 0x1e, 2) << name;
        EXPECT_NEAR(bottom[2], 0xc8, 2) << name;
    }
}

// Bitmaps only: the largest goes to the system loader alone and comes back at its size.
TEST(IconFiles, TheLargestBitmapEntryIsDecodedByTheSystemLoader) {
    // The process id keeps test programs running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("ico-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path icon = dir / "bitmaps.ico";
    // Runs through the shell, so the path is quoted. Without ImageMagick this test fails; it does
    // not skip.
    const std::string command = "convert -size 48x48 xc:'#1e8c3c' -define icon:auto-resize=16,48,32 '" + icon.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto decoded = read_own_image_file(icon);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->format_label, "ICO");
    EXPECT_EQ(decoded->frame.width, 48u);
    EXPECT_EQ(decoded->frame.height, 48u);
    EXPECT_EQ(decoded->frame.at(24, 24)[1], 0x8c);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::platform
