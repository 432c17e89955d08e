#include "corvane/json.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Sample {
    std::uint8_t small = 7;
    std::uint32_t count = 0;
    std::string name = "default";
    std::optional<std::string> note;
    double ratio = 1.0;
};

Status json_read(const Json& j, Sample& out) {
    return RecordReader(j, "Sample", ArrayForm::Accepted)
        .optional("small", out.small)
        .required("count", out.count)
        .optional("name", out.name)
        .optional("note", out.note)
        .optional("ratio", out.ratio)
        .finish();
}

TEST(StrictJson, RefusesWhatLenientParsersAccept) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{}\n ", true},
        {"\xEF\xBB\xBF{}", false},      // byte-order mark
        {"{} x", false},                // trailing text
        {"{}{}", false},                // a second value
        {"{\"a\":1,\"a\":1}", false},   // duplicate key, even with equal values
        {"{\"a\":{\"b\":1,\"b\":2}}", false},
        {"[1e400]", false},             // overflows a double
        {"\f{}", false},                // not one of the four JSON whitespace characters
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted) << c.text;
}

TEST(StrictJson, NestingLimit) {
    std::string ok_text(127, '['), deep_text(129, '[');
    ok_text += std::string(127, ']');
    deep_text += std::string(129, ']');
    EXPECT_TRUE(parse_json_strict(ok_text));
    EXPECT_FALSE(parse_json_strict(deep_text));
}

TEST(StrictJson, MapObjectsLetTheLaterKeyWin) {
    JsonParseOptions options;
    options.is_map = [](std::string_view path) { return path == "/styles"; };
    auto j = parse_json_strict(R"({"styles":{"rect":1,"rect":2}})", options);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)["styles"]["rect"], 2);
    EXPECT_FALSE(parse_json_strict(R"({"other":{"rect":1,"rect":2}})", options));
}

TEST(RecordReader, IntegerWidthsAndTypes) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"count":10})", true},
        {R"({"count":10.0})", false},  // float where an integer is declared
        {R"({"count":1e1})", false},
        {R"({"count":-1})", false},
        {R"({"count":4294967296})", false},
        {R"({"count":1,"small":255})", true},
        {R"({"count":1,"small":256})", false},
        {R"({"count":1,"note":null})", true},
        {R"({"count":1,"name":null})", false},
        {R"({"count":1,"ratio":7})", true},  // f64 takes any number
        {R"({"small":1})", false},           // required field missing
        {R"({"count":1,"unknown":[{"x":1}]})", true},
        {R"([3, 4, "n"])", true},            // array form, declaration order
        {R"([3, 4, "n", null, 1.5, 9])", false},
    };
    for (const auto& c : cases) {
        auto r = parse_record<Sample>(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.text << (r ? "" : " -> " + r.error());
    }
    auto s = parse_record<Sample>(R"([3, 4, "n"])");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->small, 3);
    EXPECT_EQ(s->count, 4u);
    EXPECT_EQ(s->name, "n");
}

TEST(JsonWriter, KeepsDeclarationOrderAndTwoSpaceForm) {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alpha"] = Json::array();
    j["mid"] = {{"b", 1.0}, {"a", "中文"}};
    EXPECT_EQ(dump_json_pretty(j),
              "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {\n    \"b\": 1.0,\n    \"a\": \"中文\"\n  }\n}");
    EXPECT_EQ(dump_json_compact(j), R"({"zeta":1,"alpha":[],"mid":{"b":1.0,"a":"中文"}})");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(JsonValueReaders, BuiltValuesKeepTheirMeaning) {
    // A value built in code stores 100 as a signed integer; readers of unsigned fields must take it.
    std::uint32_t u = 0;
    EXPECT_TRUE(::corvane::json_read(Json(100), u));
    EXPECT_EQ(u, 100u);
    EXPECT_FALSE(::corvane::json_read(Json(-1), u));
    std::uint8_t small = 0;
    EXPECT_FALSE(::corvane::json_read(Json(256), small));
    std::int32_t i = 0;
    EXPECT_TRUE(::corvane::json_read(Json(-5), i));
    EXPECT_EQ(i, -5);
    EXPECT_FALSE(::corvane::json_read(Json(std::uint64_t(1) << 40), i));
}

}  // namespace
}  // namespace corvane
