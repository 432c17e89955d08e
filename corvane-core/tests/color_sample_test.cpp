// The picker's colours, on the table the overlay page is tested on as well.
#include "corvane/color_sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane {
namespace {

Json color_cases() {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/fixtures/color_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json_strict(text.str());
    return parsed ? std::move(*parsed).take() : Json();
}

TEST(ColorSample, HslAndTailwindFollowTheSharedTable) {
    const Json cases = color_cases();
    ASSERT_TRUE(cases.contains("hsl") && cases.contains("tailwind"));
    for (const auto& c : cases["hsl"]) {
        const HslColor hsl = rgb_to_hsl(c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(), c[2].get<std::uint8_t>());
        EXPECT_EQ(hsl, (HslColor{c[3].get<int>(), c[4].get<int>(), c[5].get<int>()})) << c.dump();
    }
    for (const auto& c : cases["tailwind"])
        EXPECT_EQ(tailwind_color_name(c[0].get<std::string>()), c[1].get<std::string>()) << c.dump();
}

TEST(ColorSample, TextsOfASample) {
    const PixelColorSample s = make_color_sample(18, 52, 86, 0);
    EXPECT_EQ(s.hex, "#123456");
    EXPECT_EQ(s.rgbText, "RGB(18, 52, 86)");
    EXPECT_EQ(s.hslText, "HSL(210°, 65%, 20%)");
    EXPECT_EQ(s.a, 0) << "alpha is reported, and changes no text";
}

TEST(ColorSample, PositionsAreClampedToTheLastColumnAndRow) {
    RgbaFrame frame;
    frame.width = 100;
    frame.height = 50;
    frame.pixels.resize(100 * 50 * 4);
    for (std::uint32_t y = 0; y < 50; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            std::uint8_t* p = frame.at(x, y);
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 200;
        }
    struct Case {
        std::uint32_t x, y;
        std::uint8_t column, row;
    };
    for (const Case c : {Case{500, 10, 99, 10}, Case{0, 4000, 0, 49}, Case{3, 4, 3, 4}, Case{~0u, ~0u, 99, 49}}) {
        const PixelColorSample s = sample_frame_pixel(frame, c.x, c.y);
        EXPECT_EQ(s.r, c.column) << c.x << "," << c.y;
        EXPECT_EQ(s.g, c.row) << c.x << "," << c.y;
        EXPECT_EQ(s.a, 200);
    }
    for (RgbaFrame empty : {RgbaFrame{}, RgbaFrame{0, 5, {}}, RgbaFrame{5, 0, {}}})
        EXPECT_EQ(sample_frame_pixel(empty, 3, 3), (PixelColorSample{0, 0, 0, 255, "#000000", "RGB(0, 0, 0)", "HSL(0°, 0%, 0%)"}));
}

TEST(ColorSample, FormatWordsChooseTheSamplesOwnTexts) {
    // The texts are taken as received, never recomputed from the channels.
    const PixelColorSample s{1, 2, 3, 255, "##ABCDEF", "rgb text", "hsl text"};
    const std::pair<const char*, const char*> cases[] = {
        {" HSL ", "hsl text"}, {"rgb", "rgb text"},       {"Hex_No_Hash", "ABCDEF"}, {"hexnohash", "ABCDEF"},
        {"hex", "##ABCDEF"},   {"cmyk", "##ABCDEF"},      {"", "##ABCDEF"},          {"\xE3\x80\x80tailwind\t", "slate-300"},
    };
    for (const auto& [format, text] : cases) EXPECT_EQ(format_color_text(s, format), text) << "[" << format << "]";
    EXPECT_EQ(format_color_text({0, 0, 0, 255, " #ABCDEF", "", ""}, "hex_no_hash"), " #ABCDEF");
}

TEST(ColorSample, ReaderTakesAnObjectOrSevenValuesAndRefusesTheRest) {
    const PixelColorSample expected{239, 68, 68, 255, "#EF4444", "RGB(239, 68, 68)", "HSL(0°, 84%, 60%)"};
    const char* accepted[] = {
        R"j({"r":239,"g":68,"b":68,"a":255,"hex":"#EF4444","rgbText":"RGB(239, 68, 68)","hslText":"HSL(0°, 84%, 60%)","extra":1})j",
        R"j([239,68,68,255,"#EF4444","RGB(239, 68, 68)","HSL(0°, 84%, 60%)"])j",
    };
    for (const char* text : accepted) {
        auto read = parse_record<PixelColorSample>(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, expected);
    }
    const char* refused[] = {
        R"j({"r":239,"g":68,"b":68,"hex":"#EF4444","rgbText":"x","hslText":"y"})j",
        R"j({"r":256,"g":68,"b":68,"a":255,"hex":"#EF4444","rgbText":"x","hslText":"y"})j",
        R"j({"r":-1,"g":68,"b":68,"a":255,"hex":"#EF4444","rgbText":"x","hslText":"y"})j",
        R"j({"r":1.5,"g":68,"b":68,"a":255,"hex":"#EF4444","rgbText":"x","hslText":"y"})j",
        R"j({"r":1,"r":2,"g":68,"b":68,"a":255,"hex":"#EF4444","rgbText":"x","hslText":"y"})j",
        R"j({"r":1,"g":68,"b":68,"a":255,"hex":7,"rgbText":"x","hslText":"y"})j",
        R"j([239,68,68,255,"#EF4444","RGB(239, 68, 68)"])j",
        R"j([239,68,68,255,"#EF4444","a","b","c"])j",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_record<PixelColorSample>(text)) << text;
}

}  // namespace
}  // namespace corvane
