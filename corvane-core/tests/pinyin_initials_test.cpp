#include <gtest/gtest.h>

#include <string>

#include "corvane/pinyin_initials.h"

namespace corvane {
namespace {

TEST(PinyinInitials, PrimaryAndAlternateForms) {
    struct Case { std::string in, primary, alternate; };
    const Case cases[] = {
        {"Hello 世界 123", "hello sj 123", "hello sj 123"},
        {"银行", "yx", "yh"},
        {"重要", "zy", "cy"},
        {"调整", "dz", "tz"},
        {"长乐", "cl", "cl"},
        {"們", "", ""},                        // not in level 1
        {"ＡＢ１，。！", "", ""},               // full-width letters, digits and punctuation
        {"a\u3000b", "a b", "a b"},
        {"  x", "  x", "  x"},
        {"A\tB\n", "a b ", "a b "},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_pinyin_initials(c.in), c.primary) << c.in;
        EXPECT_EQ(to_pinyin_initials_alternate(c.in), c.alternate) << c.in;
    }
}

TEST(PinyinInitials, LetterOfEveryBoundaryAndItsNeighbour) {
    // The first character of each initial, and the character just before it in GB2312 order,
    // which still carries the previous letter.
    struct Case { char32_t c; char letter; };
    const Case cases[] = {
        {U'啊', 'a'}, {U'芭', 'b'}, {U'擦', 'c'}, {U'搭', 'd'}, {U'蛾', 'e'}, {U'发', 'f'},
        {U'噶', 'g'}, {U'哈', 'h'}, {U'击', 'j'}, {U'喀', 'k'}, {U'垃', 'l'}, {U'妈', 'm'},
        {U'拿', 'n'}, {U'哦', 'o'}, {U'啪', 'p'}, {U'期', 'q'}, {U'然', 'r'}, {U'撒', 's'},
        {U'塌', 't'}, {U'挖', 'w'}, {U'昔', 'x'}, {U'压', 'y'}, {U'匝', 'z'},
        {U'杂', 'z'},  // 0xD4D3, after 匝
        {U'韵', 'y'},  // 0xD4CF, last y before 匝
        {U'座', 'z'},  // 0xD7F9, the last level-1 character
        {U'八', 'b'}, {U'中', 'z'}, {U'文', 'w'},
    };
    for (const auto& c : cases) EXPECT_EQ(hanzi_pinyin_initial(c.c), c.letter) << static_cast<unsigned>(c.c);
}

TEST(PinyinInitials, OutsideTheTableIsNone) {
    for (char32_t c : {char32_t{U'A'}, char32_t{0x4DFF}, char32_t{0x9FA6}, char32_t{U'們'}, char32_t{U'亍'}})
        EXPECT_FALSE(hanzi_pinyin_initial(c).has_value()) << static_cast<unsigned>(c);
}

TEST(PinyinInitials, ReadsAtMost4096Characters) {
    std::string text(4095, 'a');
    text += "中国";
    EXPECT_EQ(to_pinyin_initials(text), std::string(4095, 'a') + "z");
    // Characters that give nothing still count towards the limit.
    std::string punct;
    for (int i = 0; i < 4096; ++i) punct += "，";
    EXPECT_EQ(to_pinyin_initials(punct + "a"), "");
}

}  // namespace
}  // namespace corvane
