/*
 * Checks the text side of OCR: removing stray spaces between CJK characters, scoring and joining
 * recognised blocks, their JSON form, and telling real lines from noise. Most tests are tables of
 * input and expected result, and a failure in the text tables prints the input concerned. The last
 * test goes from judging single lines to the combined text, where noise is dropped and overlapping
 * readings of one line are reduced to one.
 */
#include <gtest/gtest.h>

#include "corvane/ocr_text.h"

namespace corvane {
namespace {

TEST(OcrText, CjkSpacingRule) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A space goes when it is single and has a CJK character or CJK punctuation on both sides.
    // Double spaces, tabs, spaces next to Latin letters or digits, and spaces at either end of the
    // text stay.
    const Case cases[] = {
        {"你 好 世 界", "你好世界"},
        {"こ ん に ち は", "こんにちは"},
        {"안 녕", "안녕"},
        {"你好 ，世界", "你好，世界"},
        {"（ 注 ）", "（注）"},
        {"Hello 世界", "Hello 世界"},
        {"价格 100 元", "价格 100 元"},
        {"A 中", "A 中"},
        {"中  文", "中  文"},
        {"中\t文", "中\t文"},
        {" 中 文 ", " 中文 "},
        {"无空格ab!", "无空格ab!"},
        {"", ""},
        {"“ 引 ” … ￥", "“引”…￥"},
        // Judged on the input: in 中 中 中 every space stands between two CJK characters.
        {"中 中 中", "中中中"},
        // An invalid byte passes through, and it is not CJK-like.
        {"中 \xff 文", "中 \xff 文"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_cjk_spacing(c.in), c.out) << c.in;
}

TEST(OcrText, CjkClasses) {
    for (char32_t c : {U'、', U'。', U'《', U'》', U'「', U'」', U'『', U'』', U'【', U'】', U'—', U'‘', U'’', U'“', U'”',
                       U'…', U'！', U'（', U'）', U'，', U'：', U'；', U'？', U'￥'})
        EXPECT_TRUE(is_cjk_punctuation(c)) << std::uint32_t(c);
    // Near misses: ASCII marks and some similar-looking symbols are not in the set, so a space
    // beside them is not removed on their account.
    for (char32_t c : {U'!', U',', U'·', U'〃', U'〜'}) EXPECT_FALSE(is_cjk_punctuation(c)) << std::uint32_t(c);
    for (char32_t c : {char32_t(0x3040), char32_t(0x30FF), char32_t(0x3400), char32_t(0x4DBF), char32_t(0x4E00),
                       char32_t(0x9FFF), char32_t(0xAC00), char32_t(0xD7AF), char32_t(0xF900), char32_t(0xFAFF)})
        EXPECT_TRUE(is_cjk_char(c)) << std::uint32_t(c);
    // Values just outside the ranges tested above, such as 0x303F before 0x3040 and 0x4DC0 after
    // 0x4DBF, catch a bound that is off by one.
    for (char32_t c : {char32_t(0x303F), char32_t(0x3100), char32_t(0x4DC0), char32_t(0xA000), char32_t(0xD7B0),
                       char32_t(0xFB00)})
        EXPECT_FALSE(is_cjk_char(c)) << std::uint32_t(c);
}

OcrTextBlock block(std::string text, float confidence) { return {"b", std::move(text), {}, confidence}; }

TEST(OcrText, QualityScore) {
    struct Case {
        std::vector<OcrTextBlock> blocks;
        double score;
    };
    // A block's text weight is multiplied by its confidence, held between 0.1 and 1: 0.05 counts
    // as 0.1, and 2.0 as 1. Block scores add up, as in 2.45 + 0.45 × 0.5 = 2.675, and text made
    // only of marks ends at 0, not below. The expected value uses double(0.94f) because the float
    // differs from 0.94 by enough to exceed the 1e-9 tolerance.
    const Case cases[] = {
        {{}, 0.0},
        {{block("abc", 0.05f)}, 3.0 * 0.1},
        {{block("中文", 0.94f)}, 3.2 * double(0.94f)},
        {{block("!!!!", 1.0f)}, 0.0},
        {{block("   ", 1.0f)}, 0.0},
        {{block("a!", 2.0f)}, 1.0 - 0.3},
        {{block(" a-b ", 1.0f), block("。", 0.5f)}, 2.45 + 0.45 * 0.5},
        {{block("α", 1.0f)}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(score_ocr_text_quality(c.blocks), c.score, 1e-9);
}

TEST(OcrText, FullTextAndCounts) {
    const std::vector<OcrTextBlock> blocks = {block("a", 1), block("b c", 1)};
    EXPECT_EQ(join_block_texts(blocks), "a\nb c");
    EXPECT_EQ(count_non_white_space(join_block_texts(blocks)), 3u);
    // Characters are counted, not UTF-8 bytes, and the ideographic space U+3000 and the no-break
    // space U+00A0 count as white space, leaving 中, 文 and x.
    EXPECT_EQ(count_non_white_space("中\u3000文\u00a0 x"), 3u);
    EXPECT_EQ(join_block_texts({}), "");
}

TEST(OcrText, RecordsWriteInOrderAndBlocksReadStrictly) {
    OcrResult r;
    r.resultId = "ocr_x";
    r.blocks = {{"win_ocr_0", "你好", {1, 2, 3, 4}, 0.94f}};
    const Json j = json_write(r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Comparing the keys as a sequence makes their order part of the contract; a sorted object
    // would put blocks first and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"resultId", "sourceFrameId", "sourceWidth", "sourceHeight", "fullText",
                                              "blocks", "charCount", "lineCount", "elapsedMs", "engineName",
                                              "languageUsed", "enhancedApplied", "createdAt"}));
    // Bounds are written as an object with named sides, while the block read below gives them as a
    // four-number array.
    EXPECT_EQ(j["blocks"][0]["bounds"], Json::parse(R"({"x":1,"y":2,"width":3,"height":4})"));

    OcrTextBlock b;
    auto parsed = parse_json_strict(R"({"id":"a","text":"t","bounds":[1,2,3,4],"confidence":0.5,"extra":1})");
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(json_read(**parsed, b));
    EXPECT_EQ(b, (OcrTextBlock{"a", "t", {1, 2, 3, 4}, 0.5f}));
    // The first text lacks confidence and the second repeats id. Either the parser or the reader
    // may refuse, and testing p first avoids dereferencing a failed parse.
    for (const char* bad : {R"({"id":"a","text":"t","bounds":[1,2,3,4]})",
                            R"({"id":"a","id":"b","text":"t","bounds":[1,2,3,4],"confidence":1})"}) {
        auto p = parse_json_strict(bad);
        EXPECT_TRUE(!p || !json_read(**p, b)) << bad;
    }
}

// Lines from interface shots keep their place on a card; what Tesseract made of a photo's foliage
// (scores of 0.13 to 0.33, symbol soup, glyphs crammed into a small box) does not.
TEST(OcrText, LinesThatReadAsText) {
    struct Case {
        const char* text;
        float confidence;
        RectArea box;
        bool kept;
    };
    // Several signals count, not just the score. "Hello 2026" is readable in a roomy box but falls
    // at 0.44, while "「取消」" passes at 0.56. "Sth Oa Mit" scores 0.8 yet squeezes ten characters
    // into 24 pixels, against 7 pixels per character for "Capture settings", and the box of "ee"
    // is just 4 high.
    const Case cases[] = {
        {"Capture settings", 0.63f, {0, 0, 112, 18}, true},
        {"录屏 2026-04-12 共 3 分 12 秒", 0.85f, {0, 0, 218, 25}, true},
        {"另存为… Ctrl+Shift+s", 0.86f, {0, 0, 192, 16}, true},
        {"1,284 3.5 小时", 0.85f, {0, 0, 256, 29}, true},
        {"report.pdf 1.2 MB 2026-03-14", 0.8f, {0, 0, 400, 18}, true},
        {"「取消」", 0.56f, {0, 0, 40, 13}, true},
        {"截图已上传                    刚刚", 0.9f, {0, 0, 600, 17}, true},
        {"Ss ge My tert the se aX a. Rae eae", 0.33f, {0, 0, 580, 47}, false},
        {"Pit a ae he if ag 4 ra", 0.27f, {0, 0, 603, 66}, false},
        {"Hello 2026", 0.44f, {0, 0, 200, 40}, false},
        {"~ | « = % ® ~~ ;", 0.7f, {0, 0, 200, 20}, false},
        {"“« $s | ~* %+ »", 0.7f, {0, 0, 400, 40}, false},
        {"Z说:江河 $%", 0.8f, {0, 0, 120, 30}, false},
        {"Sth Oa Mit", 0.8f, {0, 0, 24, 16}, false},
        {"ee", 0.8f, {0, 0, 18, 4}, false},
        {"   ", 0.9f, {0, 0, 100, 20}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reads_as_text_line({"b", c.text, c.box, c.confidence}), c.kept) << c.text;

    const OcrTextBlock blocks[] = {{"0", "版本 2.0", {0, 0, 90, 20}, 0.9f},
                                   {"1", "te a ee", {0, 30, 90, 20}, 0.2f},
                                   {"2", "Release Notes", {0, 60, 130, 20}, 0.8f}};
    // The dropped middle block leaves no blank line behind.
    EXPECT_EQ(text_line_texts(blocks), "版本 2.0\nRelease Notes");
    // The span holds just the noise block, so no line survives and the result is an empty string,
    // not an error.
    EXPECT_EQ(text_line_texts(std::span(blocks + 1, 1)), "");
    // A line read once with the texture beside it and once alone: the surer reading stays; two
    // columns on the same rows both stay.
    const OcrTextBlock twice[] = {{"0", "湖 Cc j a", {15, 33, 623, 44}, 0.52f},
                                  {"1", "湖边露营 Camping by the lake", {16, 47, 364, 36}, 0.72f},
                                  {"2", "名称", {0, 100, 40, 18}, 0.9f},
                                  {"3", "修改日期", {300, 100, 80, 18}, 0.9f}};
    // The first two boxes share rows 47 to 77 and the second's columns lie inside the first's, so
    // 0.72 wins over 0.52. The last two share their rows but not their columns (0 to 40 and 300 to
    // 380), so both are kept, each on its own line.
    EXPECT_EQ(text_line_texts(twice), "湖边露营 Camping by the lake\n名称\n修改日期");
}

}  // namespace
}  // namespace corvane
