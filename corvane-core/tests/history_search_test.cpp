#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "corvane/history_search.h"
#include "corvane/text_utils.h"

namespace corvane {
namespace {

using Tokens = std::vector<std::string>;

TEST(QueryTokens, SplitAtUnicodeWhiteSpaceAndLowerWholeWords) {
    struct Case { std::string query; Tokens tokens; };
    const Case cases[] = {
        {"  Hello\u3000WORLD\t", {"hello", "world"}},
        {"ΟΔΟΣ", {"οδος"}},  // final capital sigma becomes the final small sigma
        {"a a", {"a", "a"}},
        {"\u00a0\u2028 ", {}},
        {"İ", {"i\u0307"}},
        {"截图\u200bX", {"截图\u200bx"}},  // a zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(query_tokens(c.query), c.tokens) << c.query;
}

// Whole texts lower as ICU lowers them, where runs of Chinese and lower-case ASCII are copied
// as they stand and everything else goes character by character.
TEST(UnicodeFullLower, MixedTextsAsIcuLowersThem) {
    const std::string cases[] = {
        "客户 Invoice 订单 TOTAL 2026",
        "截图ÀÉ截图",              // two-byte capitals between Chinese
        "文字ΟΔΟΣ文字",            // a capital sigma after Chinese goes to ICU whole
        "一İ二",                   // the one character whose full mapping is longer
        "\u3000全角\u9FFF\uA000Ꙁꙁ",  // the edges of the copied range and the cased letters just after it
        "Ｆｕｌｌ－ｗｉｄｔｈ ＡＢＣ",  // full-width capitals lie outside it
        "가나다ABC",
        "末尾的字",
    };
    for (const auto& text : cases) {
        std::string want;
        icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(want);
        EXPECT_EQ(unicode_full_lower(text), want) << text;
    }
    // A sequence cut short is not copied as a character: the bytes after it still lower.
    EXPECT_EQ(unicode_full_lower(std::string("中\xE4\xB8") + "AB"), unicode_full_lower("中") + unicode_full_lower("\xE4\xB8") + "ab");
    EXPECT_EQ(unicode_full_lower(std::string("中\xE4\xB8")), unicode_full_lower("中") + unicode_full_lower("\xE4\xB8"));
}

TEST(HistoryFileName, EitherSeparator) {
    EXPECT_EQ(history_file_name("C:\\Users\\a\\Shot.PNG"), "Shot.PNG");
    EXPECT_EQ(history_file_name("/home/a/captures/hist_1.png"), "hist_1.png");
    EXPECT_EQ(history_file_name("plain.png"), "plain.png");
    EXPECT_EQ(history_file_name("/home/a/"), "");
}

TEST(MatchHistoryFields, Scores) {
    struct Case {
        const char* what;
        HistorySearchFields fields;
        std::string query;
        std::optional<std::uint32_t> score;
    };
    const Case cases[] = {
        {"both words in the title", {"Quarterly Report", "a.png", "", ""}, "quarterly report", 40},
        {"file name and preview", {"截图", "Invoice.png", "total due", "total due"}, "invoice due", 35},
        {"full text and preview add 30 once", {"x", "x.png", "hello there", "hello"}, "hello", 30},
        {"only the full text", {"x", "x.png", "deep word", ""}, "deep", 30},
        {"a word typed twice counts twice", {"Report", "a.png", "", ""}, "report report", 40},
        {"all but one word is no hit", {"Report", "a.png", "", ""}, "report missing", std::nullopt},
        {"typed file name", {"截图", "Shot.PNG", "", ""}, "shot.png", 5},
        {"every field", {"ab", "ab.png", "ab", "ab"}, "ab", 55},
        {"chinese title", {"银行流水", "h.png", "", ""}, "银行", 20},
        {"empty fields cannot hit", {"", "", "", ""}, "a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto match = match_history_fields(c.fields, query_tokens(c.query));
        ASSERT_EQ(match.has_value(), c.score.has_value()) << c.what;
        if (match) {
            EXPECT_EQ(match->score, *c.score) << c.what;
        }
    }
}

TEST(MatchHistoryFields, EmptyQueryGivesScoreOneAndTrimmedPreview) {
    const auto match = match_history_fields({"t", "f.png", "full", "  line one\n\nline two  "}, {});
    ASSERT_TRUE(match);
    EXPECT_EQ(match->score, 1u);
    EXPECT_EQ(match->snippet, "line one\n\nline two");
}

TEST(MatchHistoryFields, SnippetSource) {
    struct Case { const char* what; HistorySearchFields fields; std::string query; std::string snippet; };
    const Case cases[] = {
        {"full text that holds the word", {"Title", "f.png", "alpha  beta", "alpha"}, "beta", "alpha beta"},
        {"title when only the title holds it", {"My Title", "f.png", "other text", "other"}, "title", "My Title"},
        {"recognised text before the file name", {"t", "word.png", "", "some text"}, "word", "some text"},
        {"file name when all else is blank", {"  ", "word.png", "", " "}, "word", "word.png"},
    };
    for (const auto& c : cases) {
        const auto match = match_history_fields(c.fields, query_tokens(c.query));
        ASSERT_TRUE(match) << c.what;
        EXPECT_EQ(match->snippet, c.snippet) << c.what;
    }
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(BuildSearchSnippet, WindowsAndEllipses) {
    const std::string e = "\u2026";
    struct Case { const char* what; std::string text; Tokens tokens; std::string snippet; };
    const Case cases[] = {
        {"hit at 36 has no leading ellipsis", repeat("字", 36) + "hit", {"hit"}, repeat("字", 36) + "hit"},
        {"hit at 37 has one", repeat("字", 37) + "hit", {"hit"}, e + repeat("字", 36) + "hit"},
        {"tail cut after 36", "hit" + repeat("字", 40), {"hit"}, "hit" + repeat("字", 36) + e},
        {"no hit, 72 characters whole", repeat("字", 72), {"zz"}, repeat("字", 72)},
        {"no hit, 73 characters cut", repeat("字", 73), {"zz"}, repeat("字", 72) + e},
        {"white space collapsed", " a \t\n b\u3000\u3000c ", {}, "a b c"},
        {"leftmost hit wins", repeat("x", 50) + "late " + repeat("y", 40) + "early", {"early", "late"},
         e + repeat("x", 36) + "late " + repeat("y", 35) + e},
        {"case-insensitive, counted in characters", repeat("é", 40) + "ÉCLAT", {"éclat"},
         e + repeat("é", 36) + "ÉCLAT"},
        {"empty text", "  \n ", {"a"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(build_search_snippet(c.text, c.tokens), c.snippet) << c.what;
}

TEST(BuildSearchSnippet, HitEndFollowsTheSourceCharacters) {
    // İ lowers to two characters (i and a combining dot); the hit on "i̇x" ends after the X.
    const std::string text = "İX" + repeat("a", 40);
    EXPECT_EQ(build_search_snippet(text, {"i\u0307x"}), "İX" + repeat("a", 36) + "\u2026");
}

TEST(BuildSearchSnippet, EachCharacterLowersByItsFullMapping) {
    // The snippet lowers character by character; each must match ICU's full mapping of that one
    // character, or hits would be found at the wrong place (or not at all). Planes 0 and 1 hold
    // every cased character; the planes above hold none, so their tags stand in for them.
    for (char32_t c = 0x80; c <= 0xE007F; ++c) {
        if (c == 0x20000) c = 0xE0000;
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar src[2];
        int32_t src_len = 0;
        U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
        UChar lowered[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = u_strToLower(lowered, 8, src, src_len, "", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        std::string want;
        for (int32_t i = 0; i < len;) {
            UChar32 out;
            U16_NEXT(lowered, i, len, out);
            append_utf8(want, static_cast<char32_t>(out));
        }
        std::string text;
        append_utf8(text, c);
        if (is_unicode_white_space(c)) continue;
        // A text of the character alone, searched for its lowered form, hits at character 0.
        ASSERT_EQ(build_search_snippet(text + std::string(37, 'z'), {want}), text + std::string(36, 'z') + "\u2026")
            << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace corvane
