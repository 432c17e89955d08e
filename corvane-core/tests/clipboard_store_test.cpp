#include "corvane/clipboard_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Kind = ClipboardTextKind;

TEST(ClipboardStore, Previews) {
    EXPECT_EQ(truncate_preview("  abcdef  ", 4), "abc…");
    EXPECT_EQ(truncate_preview("  abcdef  ", 6), "abcdef");
    EXPECT_EQ(truncate_preview("    ", 6), "");
    EXPECT_EQ(truncate_preview("银行卡号码很长", 4), "银行卡…");
    EXPECT_EQ(mask_sensitive_preview("12345678"), "••••••••");
    EXPECT_EQ(mask_sensitive_preview(" 123456789 "), "1234••••••••6789");
    EXPECT_EQ(mask_sensitive_preview("一二三四五六七八九"), "一二三四••••••••六七八九");
}

TEST(ClipboardStore, Classification) {
    const struct {
        std::string text;
        Kind kind;
        std::optional<std::string> color;
    } cases[] = {
        {"#abc", Kind::Color, "#AABBCC"},
        {"#a1F", Kind::Color, "#AA11FF"},
        {"#11223344", Kind::Color, "#112233"},
        {"#abcde", Kind::Text, std::nullopt},
        {"#xyz", Kind::Text, std::nullopt},
        {"RGB(1, 2, 3)", Kind::Color, "#010203"},
        {"rgba(1,2,3,0.5)", Kind::Color, "#010203"},
        {"rgb(255,0,128)", Kind::Color, "#FF0080"},
        {"rgb(1,2)", Kind::Text, std::nullopt},
        {"rgb(1,2,3,4,5)", Kind::Text, std::nullopt},
        {"rgb(1,256,3)", Kind::Text, std::nullopt},
        {"rgb(1,-2,3)", Kind::Text, std::nullopt},
        {"rgb(1,,3)", Kind::Text, std::nullopt},
        {"\n  #abc \n", Kind::Color, "#AABBCC"},
        {"#abc\nmore", Kind::Text, std::nullopt},
        {"http://abc", Kind::Link, std::nullopt},
        {"http://ab", Kind::Text, std::nullopt},
        {"https://a.b/c d", Kind::Text, std::nullopt},
        {"HTTP://abc.example", Kind::Text, std::nullopt},
        {"a::b", Kind::Text, std::nullopt},
        {"std::vector<int> values;", Kind::Code, std::nullopt},
        {"x\ny => y", Kind::Code, std::nullopt},
        {"{\"a\":1}", Kind::Text, std::nullopt},
        {"{\"a\":1,          \"bb\": 22}", Kind::Code, std::nullopt},
        {std::string(500, 'w'), Kind::Text, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = classify_clipboard_text(c.text);
        EXPECT_EQ(got.kind, c.kind) << c.text;
        EXPECT_EQ(got.colorHex, c.color) << c.text;
    }
}

TEST(ClipboardStore, SensitiveLabels) {
    const std::string twelve = "abandon ability able about above absent absorb abstract absurd abuse access accident";
    const struct {
        std::string text;
        std::optional<std::string_view> label;
    } cases[] = {
        {"", std::nullopt},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----", kSensitivePrivateKey},
        {"-----BEGIN PUBLIC KEY-----\nMIIB", std::nullopt},
        {"AKIAABCDEFGHIJ123456", kSensitiveApiKey},
        {"AKIAABCDEFGHIJ123", std::nullopt},
        // only the first occurrence of a prefix is looked at
        {"AKIAshort then AKIAABCDEFGHIJ123456", std::nullopt},
        {"Authorization: Bearer abcdefghijklmnop", kSensitiveApiKey},
        {"1101 0519 4912 3100 2X", kSensitiveIdCard},
        {"我的号码是 11010519491231002X 请保密", std::nullopt},
        {"4111111111111111", kSensitiveBankCard},
        {"4444444444444444", std::nullopt},
        {"1111111111111117", std::nullopt},
        {"9111111111111110", std::nullopt},
        {twelve, kSensitiveMnemonic},
        {twelve + " " + twelve, kSensitiveMnemonic},
        {twelve.substr(0, twelve.rfind(' ')), std::nullopt},
        {twelve + " again", std::nullopt},
        {"Abandon" + twelve.substr(7), std::nullopt},
        {"ab" + twelve.substr(7), std::nullopt},
        {"abandon ability able about above absent\nabsorb abstract absurd abuse access accident", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_sensitive_text(c.text), c.label) << c.text;
}

struct Row {
    std::string id, contentHash, note, ocrText, sourceApp, sourceTitle, frameId;
    std::uint32_t ocrIndexVersion = 0;
    std::optional<std::string> imagePath;
    std::optional<std::uint64_t> expiresAt;
    bool pinned = false;
    std::uint64_t createdAt = 0;
    std::uint32_t copyCount = 1;
};

Row row(std::string id, bool pinned = false) {
    Row r;
    r.contentHash = "h" + id;
    r.id = std::move(id);
    r.pinned = pinned;
    return r;
}

std::vector<std::string> ids(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

TEST(ClipboardStore, InsertMergesByHash) {
    std::vector<Row> list;
    for (int i = 0; i < 8; ++i) list.push_back(row("e" + std::to_string(i)));
    list[4].createdAt = 44;
    list[4].copyCount = 6;
    list[4].note = "old note";
    list[4].sourceApp = "gedit";
    list[4].sourceTitle = "a.txt";
    list[4].ocrText = "发票 2026";
    list[4].ocrIndexVersion = 3;
    Row fresh = row("new");
    fresh.contentHash = "he4";
    fresh.createdAt = 99;
    fresh.copyCount = 1;
    fresh.pinned = true;
    fresh.expiresAt = 5;
    auto dropped = insert_clipboard_entry(list, fresh, 200);
    EXPECT_TRUE(dropped.empty());
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].id, "e4");
    EXPECT_EQ(list[0].createdAt, 44u);
    EXPECT_EQ(list[0].copyCount, 7u);
    EXPECT_EQ(list[0].note, "old note");
    EXPECT_EQ(list[0].sourceApp, "gedit");
    EXPECT_EQ(list[0].sourceTitle, "a.txt");
    // The kept text keeps the rule it was read under.
    EXPECT_EQ(list[0].ocrText, "发票 2026");
    EXPECT_EQ(list[0].ocrIndexVersion, 3u);
    EXPECT_FALSE(list[0].expiresAt);  // pinned now

    list[0].copyCount = UINT32_MAX;
    insert_clipboard_entry(list, row("e4"), 200);
    EXPECT_EQ(list[0].copyCount, UINT32_MAX);
}

TEST(ClipboardStore, InsertLimits) {
    const struct {
        std::uint32_t setting, limit;
    } limits[] = {{0, 200}, {5, 20}, {20, 20}, {500, 500}, {5000, 1000}};
    for (const auto& c : limits) EXPECT_EQ(clipboard_list_limit(c.setting), c.limit) << c.setting;

    // At the limit with a pinned last entry: the last unpinned one before it goes.
    std::vector<Row> list;
    for (int i = 0; i < 20; ++i) list.push_back(row("e" + std::to_string(i), i == 19));
    auto dropped = insert_clipboard_entry(list, row("new"), 5);
    EXPECT_EQ(ids(dropped), std::vector<std::string>{"e18"});
    EXPECT_EQ(list.front().id, "new");
    EXPECT_EQ(list.back().id, "e19");

    // Every older entry pinned: the entry just inserted stays, the list grows.
    std::vector<Row> pinned;
    for (int i = 0; i < 20; ++i) pinned.push_back(row("p" + std::to_string(i), true));
    dropped = insert_clipboard_entry(pinned, row("new"), 20);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(pinned.size(), 21u);
    EXPECT_EQ(pinned.front().id, "new");
}

TEST(ClipboardStore, LineCounts) {
    const struct {
        std::string text;
        std::uint64_t lines;
    } cases[] = {{"", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}};
    for (const auto& c : cases) EXPECT_EQ(clipboard_line_count(c.text), c.lines) << c.text;
}

class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        if (m_old) setenv("TZ", m_old->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

struct TransformCase {
    ClipboardTransform transform;
    std::string input;
    std::string expected;  // the result, or the start of the failure text
    bool fails = false;
};

TEST_F(LocalZone, Transforms) {
    using T = ClipboardTransform;
    const TransformCase cases[] = {
        {T::PlainText, " \r\n a\r\nb\rc \n", "a\nb\rc"},
        {T::PdfMergeLines, "Hello wor-\nld", "Hello world"},
        {T::PdfMergeLines, "first\nsecond", "first second"},
        {T::PdfMergeLines, "第一行\n第二行", "第一行第二行"},
        {T::PdfMergeLines, "well-\nknown", "wellknown"},
        {T::PdfMergeLines, "one\ntwo\n\n\n\nthree\nfour\n\n", "one two\n\nthree four"},
        {T::PdfMergeLines, "1. 引言\n2. 方法", "1. 引言\n\n2. 方法"},
        {T::PdfMergeLines, "- a\n- b", "- a\n\n- b"},
        {T::PdfMergeLines, "intro\n2024 年. 项目", "intro\n\n2024 年. 项目"},
        {T::PdfMergeLines, "中 文", "中文"},
        {T::PdfMergeLines, "English 中文", "English 中文"},
        {T::PdfMergeLines, "first\rsecond\r\rthird", "first second\n\nthird"},
        {T::JsonPretty, "  {\"b\": 1, \"a\": []}  ", "{\n  \"a\": [],\n  \"b\": 1\n}"},
        {T::JsonMinify, "  {\"b\": 1, \"a\": []}  ", "{\"a\":[],\"b\":1}"},
        {T::JsonMinify, "{\"k\": 1, \"k\": 2, \"z\": \"中文\\u0001\"}", "{\"k\":2,\"z\":\"中文\\u0001\"}"},
        {T::JsonMinify, "[1.50, 1e2, 18446744073709551615, -9223372036854775808]",
         "[1.5,100.0,18446744073709551615,-9223372036854775808]"},
        {T::JsonMinify, "[1, 2,]", "不是合法 JSON：", true},
        {T::JsonMinify, "{} {}", "不是合法 JSON：", true},
        {T::JsonPretty, std::string(129, '[') + std::string(129, ']'), "不是合法 JSON：", true},
        {T::RemoveEmptyLines, "  keep  \r\n\r\n \t \nnext\t\n", "  keep\nnext"},
        {T::RemoveEmptyLines, "\n \n\t\n", ""},
        {T::Uppercase, "straße", "STRASSE"},
        {T::Lowercase, "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
        {T::Base64Decode, "5L2g5aW9", "你好"},
        {T::Base64Decode, "5L2g\n 5a W9", "你好"},
        {T::Base64Decode, "SGVsbG8", "Hello"},
        {T::Base64Decode, "-_8", "Base64 内容不是有效 UTF-8 文本", true},
        {T::Base64Decode, "/w==", "Base64 内容不是有效 UTF-8 文本", true},
        {T::Base64Decode, "SGVsbG8=x", "Base64 解码失败：", true},
        {T::Base64Decode, "SGVsbG9", "Base64 解码失败：", true},  // leftover bits not zero
        {T::Base64Encode, "Hello", "SGVsbG8="},
        {T::Base64Encode, "你好", "5L2g5aW9"},
        {T::TimestampConvert, "1700000000", "2023-11-15 06:13:20"},
        {T::TimestampConvert, " 1700000000000 ", "2023-11-15 06:13:20"},
        {T::TimestampConvert, "2023-11-15 06:13:20", "1700000000"},
        {T::TimestampConvert, "2023-11-14T22:13:20Z", "1700000000"},
        {T::TimestampConvert, "2023-11-15T06:13:20.75+08:00", "1700000000"},
        {T::TimestampConvert, "2023-11-14T22:13:20.10000000000Z", "1700000000"},  // a fraction past an int
        {T::TimestampConvert, "2023-11-14T22:13:20", "请输入 10/13 位时间戳", true},
        {T::TimestampConvert, "99999999999999999999", "请输入 10/13 位时间戳", true},
        {T::TimestampConvert, "", "请输入 10/13 位时间戳", true},
        {T::TimestampConvert, "900000000000000000", "时间戳超出有效范围", true},
    };
    for (const auto& c : cases) {
        auto got = apply_text_transform(c.input, c.transform);
        if (c.fails) {
            ASSERT_FALSE(got) << c.input;
            EXPECT_TRUE(got.error().starts_with(c.expected)) << c.input << " -> " << got.error();
        } else {
            ASSERT_TRUE(got) << c.input << " -> " << got.error();
            EXPECT_EQ(*got, c.expected) << c.input;
        }
    }
}

TEST_F(LocalZone, TimestampAtDaylightSavingChanges) {
    use_zone("America/New_York");
    const struct {
        std::string input;
        std::optional<std::string> seconds;
    } cases[] = {
        {"2023-07-01 12:00:00", "1688227200"},  // summer time
        {"2023-01-01 12:00:00", "1672592400"},  // standard time
        {"2023-03-12 02:30:00", std::nullopt},  // skipped by the change
        {"2023-11-05 01:30:00", std::nullopt},  // occurs twice
    };
    for (const auto& c : cases) {
        auto got = apply_text_transform(c.input, ClipboardTransform::TimestampConvert);
        if (c.seconds) {
            ASSERT_TRUE(got) << c.input;
            EXPECT_EQ(*got, *c.seconds) << c.input;
        } else {
            EXPECT_FALSE(got) << c.input;
        }
    }
}

TEST_F(LocalZone, SnippetTemplates) {
    const std::time_t friday = 1741309503;  // 2025-03-07 09:05:03 in Shanghai
    const struct {
        std::string text, expected;
    } cases[] = {
        {"会议 {{date}} {{weekday}}", "会议 2025-03-07 星期五"},
        {"{{time}}|{{time}}", "09:05:03|09:05:03"},
        {"{{datetime}} {{timestamp}}", "2025-03-07 09:05:03 1741309503"},
        {"{{DATE}} {date} {{ date }}", "{{DATE}} {date} {{ date }}"},
        {"plain \r\n text ", "plain \r\n text "},
        // placeholders side by side, inside braces, and one cut by another
        {"{{date}}{{date}}", "2025-03-072025-03-07"},
        {"{{{{date}}}}", "{{2025-03-07}}"},
        {"{{dat{{time}}e}}", "{{dat09:05:03e}}"},
        {"x{{timestamp}}", "x1741309503"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_snippet_template(c.text, friday), c.expected) << c.text;
}

}  // namespace
}  // namespace corvane
