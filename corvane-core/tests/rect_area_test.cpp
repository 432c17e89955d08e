/*
 * Checks the JSON form of a rectangle in both directions. A table of texts goes through
 * parse_record, which must give either the exact rectangle or an error with a message; json_write
 * is then compared with an exact string, and its output for extreme values is read back through
 * the same parser.
 */
#include "corvane/rect_area.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(RectArea, ReadsObjectsAndFourNumberArrays) {
    struct Case {
        const char* json;
        std::optional<RectArea> expected;  // none: refused
    };
    // The refusals sit next to the accepted limits: 2147483648 is one past the largest x,
    // 4294967296 one past the largest width. 1.0 and 1e1 are refused although their values are
    // whole, so the spelling of a number counts. A second x is refused even when it repeats the
    // first value.
    const Case cases[] = {
        {R"({"x":-10,"y":5,"width":0,"height":7})", RectArea{-10, 5, 0, 7}},
        {R"([-10,5,0,7])", RectArea{-10, 5, 0, 7}},
        {R"({"height":7,"width":0,"y":5,"x":-10,"z":"ignored"})", RectArea{-10, 5, 0, 7}},
        {R"([-2147483648,2147483647,4294967295,0])", RectArea{INT32_MIN, INT32_MAX, UINT32_MAX, 0}},
        {R"({"x":1.0,"y":0,"width":1,"height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":1e1,"height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":-1,"height":1})", std::nullopt},
        {R"({"x":2147483648,"y":0,"width":1,"height":1})", std::nullopt},
        {R"({"x":-2147483649,"y":0,"width":1,"height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":4294967296,"height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":"1","height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":null,"height":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":1,"height":1,"x":0})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {R"([1,2,3,4,5])", std::nullopt},
        {R"([1,2,3,4.5])", std::nullopt},
        {R"([])", std::nullopt},
        {R"("1,2,3,4")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = parse_record<RectArea>(c.json);
        if (c.expected) {
            // Assert, not expect: the next line dereferences r, which holds no rectangle after a
            // refusal.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.expected);
        } else {
            ASSERT_FALSE(r);
            EXPECT_FALSE(r.error().empty());
        }
    }
    // The refusal names the field, so a command's message says what was wrong.
    EXPECT_THAT(parse_record<RectArea>(R"({"x":1.0,"y":0,"width":1,"height":1})").error(), testing::HasSubstr("x"));
    EXPECT_THAT(parse_record<RectArea>("[1,2,3,4,5]").error(), testing::HasSubstr("length"));
}

TEST(RectArea, WritesAnObjectInFieldOrder) {
    EXPECT_EQ(json_write(RectArea{-10, 5, 0, 7}).dump(), R"({"x":-10,"y":5,"width":0,"height":7})");
    // A width of 4294967295 does not fit a signed 32-bit integer, so the round trip fails if the
    // writer narrows it.
    const RectArea extreme{INT32_MIN, INT32_MAX, UINT32_MAX, 1};
    EXPECT_EQ(parse_record<RectArea>(json_write(extreme).dump()).value(), extreme);
}

}  // namespace
}  // namespace corvane
