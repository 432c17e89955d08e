/*
 * Checks parse_byte_range and media_content_type against tables of literal inputs and expected
 * results. The range table keeps apart a usable range, a well-formed range the size cannot
 * satisfy, and text that is not one single range.
 */
#include "corvane/shell/byte_range.h"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

// Must not be smaller than kMaxRangeAnswerBytes: "bytes=0-" is expected to end at that cap, not at
// the last byte.
constexpr std::uint64_t S = 10'000'000;

// Ends are inclusive, so "bytes=-100" of 10000000 bytes is 9999900 to 9999999. An end past the
// size is cut back, but a start at the size cannot be satisfied.
TEST(ByteRange, AnswersOfTheMediaRoutes) {
    struct Case {
        const char* value;
        std::uint64_t size;
        RangeOutcome expected;
    } cases[] = {
        {"bytes=0-", S, ByteRange{0, kMaxRangeAnswerBytes - 1}},
        {"bytes=9999990-", S, ByteRange{S - 10, S - 1}},
        {"bytes=-100", S, ByteRange{S - 100, S - 1}},
        {"BYTES=0-0", S, ByteRange{0, 0}},
        {"  bytes = 5 - 9 ", S, ByteRange{5, 9}},
        {"bytes=0-99999999999", S, ByteRange{0, kMaxRangeAnswerBytes - 1}},
        {"bytes=-20000000", S, ByteRange{0, kMaxRangeAnswerBytes - 1}},
        {"bytes=18446744073709551614-18446744073709551615", std::uint64_t(-1), ByteRange{18446744073709551614u, 18446744073709551614u}},
        {"bytes=10000000-", S, RangeNotSatisfiable{}},
        {"bytes=10000000-10000005", S, RangeNotSatisfiable{}},
        {"bytes=-0", S, RangeNotSatisfiable{}},
        {"bytes=0-", 0, RangeNotSatisfiable{}},
        {"bytes=-5", 0, RangeNotSatisfiable{}},
        {"bytes=5-2", S, RangeMalformed{}},
        {"bytes=0-1,5-6", S, RangeMalformed{}},
        {"items=0-1", S, RangeMalformed{}},
        {"bytes=abc-", S, RangeMalformed{}},
        {"bytes=+5-", S, RangeMalformed{}},
        {"bytes=-", S, RangeMalformed{}},
        {"bytes=", S, RangeMalformed{}},
        {"bytes 0-1", S, RangeMalformed{}},
        {"bytes=5", S, RangeMalformed{}},
        {"bytes=18446744073709551616-", S, RangeMalformed{}},
        {"bytes=1 0-", S, RangeMalformed{}},
        {"", S, RangeMalformed{}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.value, c.size), c.expected) << c.value;
}

// Extensions match in either case, and a name without one falls back to video/mp4. "d.x/noext"
// shows that a dot in a folder name does not count.
TEST(ByteRange, MediaContentTypes) {
    for (auto [name, type] : {std::pair{"a.webm", "video/webm"}, {"a.MOV", "video/quicktime"}, {"x/y.mp3", "audio/mpeg"},
                              {"a.Gif", "image/gif"}, {"a.mp4", "video/mp4"}, {"noext", "video/mp4"}, {"d.x/noext", "video/mp4"}})
        EXPECT_EQ(media_content_type(name), type) << name;
}

}  // namespace
}  // namespace corvane::shell
