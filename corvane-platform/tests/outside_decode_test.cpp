// Pictures from outside the program are decoded in the decoder child, whatever their format: a
// child that dies on every file turns each into a Chinese refusal, never the death of the
// process that asked, and the next file opens. The child kept started is reused, and the
// refusals the user reads give their cause in Chinese.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvane/platform/image_codec.h"
#include "dng_fixture.h"
#include "image_codec_fixtures.h"

namespace cp = corvane::platform;
namespace fs = std::filesystem;
using corvane::RgbaFrame;
using namespace corvane::testing;

namespace {

const fs::path kHostile = fs::path(CORVANE_SOURCE_DIR) / "corvane-platform/tests/fixtures/hostile";

cp::ByteView view(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

bool has_ascii_letters(std::string_view s) {
    return std::ranges::any_of(s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

struct Picture {
    std::string name;  // as the user's file is called
    std::uint32_t width = 0, height = 0;
};

// One small picture of each kind the program opens, written by our encoders, ImageMagick,
// heif-enc and libtiff.
std::vector<Picture> write_pictures(const TempDir& dir) {
    const RgbaFrame frame = pattern_frame(40, 30, false);
    std::vector<Picture> out;
    for (auto [format, name] : {std::pair{cp::ExportFormat::Png, "p.png"}, std::pair{cp::ExportFormat::Jpeg, "j.jpg"},
                                std::pair{cp::ExportFormat::Webp, "w.webp"}}) {
        auto bytes = cp::encode_rgba_image(frame, format, 90);
        EXPECT_TRUE(bytes) << name;
        if (bytes) write_bytes(dir / name, *bytes);
        out.push_back({name, 40, 30});
    }
    write_bytes(dir / "s.ppm", to_ppm(frame));
    out.push_back({"s.ppm", 40, 30});
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#c81e1e"/></svg>)";
    write_bytes(dir / "v.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
    out.push_back({"v.svg", 40, 30});
    EXPECT_TRUE(write_linear_dng(dir / "r.dng", 64, 48, 1));
    out.push_back({"r.dng", 64, 48});
    if (have_tool("convert")) {
        for (const char* name : {"g.gif", "b.bmp", "t.tif", "a.tga", "i.ico"}) {
            EXPECT_TRUE(run_tool({"convert", (dir / "p.png").string(), (dir / name).string()})) << name;
            out.push_back({name, 40, 30});
        }
        if (have_tool("heif-enc") && run_tool({"heif-enc", "-q", "90", (dir / "p.png").string(), "-o", (dir / "h.heic").string()}))
            out.push_back({"h.heic", 40, 30});
    }
    return out;
}

class OutsideDecode : public ::testing::Test {
protected:
    void TearDown() override { cp::set_image_decoder_path_for_tests({}); }
};

TEST_F(OutsideDecode, EveryKindOpensThroughTheChild) {
    TempDir dir("outside");
    for (const Picture& p : write_pictures(dir)) {
        auto decoded = cp::read_outside_image_file(dir / p.name);
        ASSERT_TRUE(decoded) << p.name << ": " << decoded.error().text();
        EXPECT_EQ(decoded->frame.width, p.width) << p.name;
        EXPECT_EQ(decoded->frame.height, p.height) << p.name;
        EXPECT_EQ(decoded->full_width, p.width) << p.name;
        EXPECT_FALSE(decoded->format_label.empty()) << p.name;
    }
    // The same pixels as the program's own road.
    auto outside = cp::read_outside_image_file(dir / "p.png");
    auto own = cp::read_own_image_file(dir / "p.png");
    ASSERT_TRUE(outside && own);
    EXPECT_TRUE(outside->frame.pixels == own->frame.pixels);
    EXPECT_EQ(outside->format_label, "PNG");
}

// No decoder of an outside picture runs in this process: with a child that dies of SIGSEGV on
// every file, each kind is refused, and this process lives on to open the next with the real one.
TEST_F(OutsideDecode, AChildThatCrashesRefusesEveryKind) {
    TempDir dir("crashing");
    const std::vector<Picture> pictures = write_pictures(dir);
    cp::set_image_decoder_path_for_tests(cp::system_decoder_path().parent_path() / "corvane-image-decoder-crashing");
    for (const Picture& p : pictures) {
        auto decoded = cp::read_outside_image_file(dir / p.name);
        ASSERT_FALSE(decoded) << p.name << " was decoded outside the child";
        EXPECT_TRUE(decoded.error().detail.starts_with("暂无法解码 ")) << decoded.error().detail;
        EXPECT_NE(decoded.error().detail.find("意外退出"), std::string::npos) << decoded.error().detail;
    }
    const auto bytes = read_bytes(dir / "j.jpg");
    EXPECT_FALSE(cp::decode_outside_image_frame(view(bytes)));
    cp::set_image_decoder_path_for_tests({});
    auto next = cp::read_outside_image_file(dir / "p.png");
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->frame.width, 40u);
}

// The pixels come back in a memory file of the child's: one shorter than the picture it answers
// for, or one it may cut short under the program's mapping (unsealed), is refused unread, and
// this process lives on to open the next with the real child.
TEST_F(OutsideDecode, APixelsFileTheChildCouldCutShortIsRefused) {
    TempDir dir("pixels");
    RgbaFrame frame = pattern_frame(1600, 1200, false);
    auto jpeg = cp::encode_rgba_image(frame, cp::ExportFormat::Jpeg, 90);
    ASSERT_TRUE(jpeg);
    write_bytes(dir / "big.jpg", *jpeg);
    for (const char* child : {"corvane-image-decoder-short-pixels", "corvane-image-decoder-unsealed-pixels"}) {
        cp::set_image_decoder_path_for_tests(cp::system_decoder_path().parent_path() / child);
        for (int round = 0; round < 3; ++round) {
            auto decoded = cp::read_outside_image_file(dir / "big.jpg");
            ASSERT_FALSE(decoded) << child << " round " << round;
            EXPECT_TRUE(decoded.error().detail.starts_with("暂无法解码 JPEG")) << decoded.error().detail;
        }
    }
    cp::set_image_decoder_path_for_tests({});
    auto next = cp::read_outside_image_file(dir / "big.jpg");
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->frame.width, 1600u);
}

// 64 bytes on which LibRaw faults, under each camera-RAW name: a refusal, then the next opens.
TEST_F(OutsideDecode, TheRawFileThatFaultsLibRawIsRefused) {
    TempDir dir("raw");
    const auto bytes = read_bytes(kHostile / "raw-libraw-fault-64.dng");
    ASSERT_EQ(bytes.size(), 64u);
    for (const char* ext : {"dng", "nef", "cr2", "arw", "raf", "orf", "rw2", "pef", "srw", "nrw", "cr3"}) {
        const fs::path path = dir / (std::string("photo.") + ext);
        write_bytes(path, bytes);
        auto decoded = cp::read_outside_image_file(path);
        ASSERT_FALSE(decoded) << ext;
        EXPECT_TRUE(decoded.error().detail.starts_with("暂无法解码 ")) << decoded.error().detail;
    }
    ASSERT_TRUE(write_linear_dng(dir / "next.dng", 64, 48, 1));
    auto next = cp::read_outside_image_file(dir / "next.dng");
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->frame.width, 64u);
}

// What the user reads names the cause in Chinese; the decoder's words stay in the log.
TEST_F(OutsideDecode, RefusalsAreChineseWithTheirCause) {
    TempDir dir("refusals");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* cause;
    };
    const std::string text = "this is no picture at all";
    const std::vector<Case> cases = {
        {"note.png", std::vector<std::uint8_t>(text.begin(), text.end()), "无法识别的图片格式"},
        {"cut.png", read_bytes(kHostile / "png-11585-short-idat.png"), "图片数据不完整"},
        {"huge.jpg", read_bytes(kHostile / "jpeg-arith-progressive-24000.jpg"), "图片尺寸超过允许的上限"},
        {"huge.webp", read_bytes(kHostile / "webp-anim-11585.webp"), "图片尺寸超过允许的上限"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / c.name, c.bytes);
        auto decoded = cp::read_outside_image_file(dir / c.name);
        ASSERT_FALSE(decoded) << c.name;
        const std::string& detail = decoded.error().detail;
        EXPECT_TRUE(detail.starts_with("暂无法解码 ")) << c.name << ": " << detail;
        EXPECT_NE(detail.find(c.cause), std::string::npos) << c.name << ": " << detail;
        // Only the format's label is in Latin letters.
        std::string rest = detail.substr(std::string_view("暂无法解码 ").size());
        rest = rest.substr(rest.find(' '));
        EXPECT_FALSE(has_ascii_letters(rest)) << c.name << ": " << detail;
    }
}

// A picture the child's memory cannot hold is refused for that reason, in Chinese; on a busy
// machine its filters may run out the deadline first, which is told as such.
TEST_F(OutsideDecode, ASvgPastTheMemoryLimitSaysSo) {
    auto decoded = cp::decode_outside_image(view(read_bytes(kHostile / "svg-filter-8192.svg")), "svg");
    if (decoded) GTEST_SKIP() << "the system's SVG loader drew it within the limit";
    const std::string& detail = decoded.error().detail;
    EXPECT_TRUE(detail.starts_with("暂无法解码 SVG 图片")) << detail;
    EXPECT_TRUE(detail.find("内存") != std::string::npos || detail.find("秒仍未完成") != std::string::npos) << detail;
}

}  // namespace
