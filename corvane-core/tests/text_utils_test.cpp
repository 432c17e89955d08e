/*
 * Pins down the text helpers that clean user input and decide which names are accepted: trimming,
 * image formats, HTML escaping, URL checks, file-name building and UTF-8 handling. Most tests walk
 * a table of inputs and expected results in one loop and print the failing input, so a new rule
 * usually means one more row. The tests share no state and can run in any order. One rule ties two
 * checks together: a name accepted as generated media must also pass the looser managed-name
 * check.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space("\u3000\u00a0 a b\t\u2028"), "a b");
    EXPECT_EQ(trim_white_space(" \u200b "), "\u200b") << "zero width space is not White_Space";
    EXPECT_EQ(trim_white_space("   "), "");
    // Only A to Z are lowered. The two bytes of the umlaut pass through unchanged, so the text
    // stays valid UTF-8.
    EXPECT_EQ(ascii_lower("ÄbC"), "Äbc");
}

TEST(ImageFormatFromExtension, Table) {
    struct Case { const char* in; std::optional<ImageFormat> out; };
    // Case, blanks at the ends and leading dots are ignored, but a whole name such as "photo.png"
    // is refused: the function takes an extension and does not search for one.
    const Case cases[] = {
        {".JPG", ImageFormat::Jpeg}, {"..jfif", ImageFormat::Jpeg}, {" png ", ImageFormat::Png},
        {"jpe", ImageFormat::Jpeg},  {"dib", ImageFormat::Bmp},     {"TIF", ImageFormat::Tiff},
        {"ico", ImageFormat::Ico},   {"pdf", ImageFormat::Pdf},     {"webp", ImageFormat::Webp},
        {"gif", std::nullopt},       {"photo.png", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_format_from_extension(c.in), c.out) << c.in;
}

TEST(EscapeHtml, FiveCharactersAndNoUnescaping) {
    EXPECT_EQ(escape_html("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
    // Text that is already escaped is escaped again, so calling the helper twice on the same text
    // changes what the reader sees.
    EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
    EXPECT_EQ(escape_html("截图 a"), "截图 a");
}

TEST(HttpUrl, Table) {
    struct Case { std::string url; bool valid; };
    const Case cases[] = {
        {"https://example.com/a b", false},
        {"https://user@example.com/", false},
        {"http://[::1]:8080/x", true},
        {"http://a..b/", false},
        {"https://", false},
        {"ftp://example.com/", false},
        {"HTTPS://EXAMPLE.COM/X", true},
        {"  http://127.0.0.1:11434/v1  ", true},
        {"http://.example.com", false},
        {"http://example.com./", false},
        {"http://例子.com/", false},
        {"http://example.com/a\u0085b", false},
        {"http://example.com/a\u0090b", false},
        {"http://example.com/?q=a@b", true},
        {"http://[::1/", false},
        {"https://example.com/" + std::string(2048 - 20, 'a'), true},
        {"https://example.com/" + std::string(2049 - 20, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_http_url(c.url), c.valid) << c.url.substr(0, 60);
}

TEST(FilenameTemplate, Table) {
    // Every field has a different value, so mixing up month and minute, for example, shows in the
    // output.
    const LocalDateTime at{2025, 3, 4, 5, 6, 7};
    struct Case { const char* tmpl; const char* label; const char* out; };
    // A template that leaves nothing usable, such as "///", falls back to the default name. An
    // empty label becomes "Shot", and an unknown placeholder stays as written.
    const Case cases[] = {
        {"", "Pin", "Corvane_Pin_20250304_050607"},
        {"{seq}-{yyyy}", "Pin", "001-2025"},
        {"///", "Pin", "Corvane_Pin_20250304_050607"},
        {"{type}", "a/b", "a_b"},
        {"{type}", "", "Shot"},
        {"{yyyy}-{MM}-{dd} {HH}.{mm}.{ss} {other}", "x", "2025-03-04_05.06.07_{other}"},
        {"  {type}_{seq}.png ", "Shot", "Shot_001.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_filename_template(c.tmpl, c.label, at), c.out) << c.tmpl;
}

TEST(SanitizeFileName, Table) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "截";
    std::string ninety_six;
    // The limit counts characters, not bytes: 96 of these take 288 bytes in UTF-8.
    for (int i = 0; i < 96; ++i) ninety_six += "截";
    struct Case { std::string in; std::string out; };
    // A run of refused characters becomes one underscore and merges with an underscore before it,
    // yet a double underscore already in the input stays. The explicit length 3 keeps the NUL byte
    // in the test string.
    const Case cases[] = {
        {" a<>b  c. ", "a_b_c"},
        {"__x__", "x"},
        {"a_<b", "a_b"},
        {"a__b", "a__b"},
        {hundred, ninety_six},
        {"<>:\"/\\|?*", ""},
        {std::string("a\0b", 3), "a_b"},
        {"a\u00a0b\u0085c", "a_b_c"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(NonBlankText, KeepsTextUntrimmed) {
    EXPECT_EQ(non_blank_text(std::string("   ")), std::nullopt);
    EXPECT_EQ(non_blank_text(std::string(" x ")), std::optional<std::string>(" x "));
    EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
}

TEST(ManagedMediaFileName, Table) {
    struct Case { const char* name; bool managed; };
    // Eight characters after the prefix are enough and seven are not. Case and outer blanks are
    // ignored here, unlike in the generated-name checks below.
    const Case cases[] = {
        {"hist_0123abcd.png", true},  {"REC_ABCDEFGH.MP4", true}, {"cb_a1b2c3d4-e5.webp", true},
        {"rec_1234567.png", false},   {"notes.png", false},       {"hist_0123abcd.txt", false},
        {"hist_0123abc!.png", false}, {" trim_abcdefgh.mp4 ", true}, {"hist_../../x.png", false},
        {"vgif_abcdefgh.gif", true},  {"studio_abcdefgh.mp4", true}, {"studios_abcdefgh.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_managed_media_file_name(c.name), c.managed) << c.name;
}

TEST(GeneratedNames, OnlyTheExactFormsTheProgramWritesPass) {
    const std::string hex = "0123456789abcdef0123456789abcdef";
    struct Case { std::string name; bool media, thumbnail; };
    // The part after the prefix must be exactly 32 lower-case hex digits, so the rows with 31 and
    // 33 digits fail.
    const Case cases[] = {
        {"hist_" + hex + ".png", true, true},
        {"rec_" + hex + ".mp4", true, true},
        {"cb_" + hex + ".webp", true, true},
        {"studio_" + hex + ".gif", true, true},     // a studio export waiting in transcode_tmp
        {"cap_" + hex + ".jpg", false, true},        // the thumbnail cache of a frame id
        {"pin_cb_" + hex + ".jpg", false, true},
        {"hist_" + hex + ".jpg", true, true},
        {"HIST_" + hex + ".png", false, false},      // look-alikes: case, blanks, length, words
        {"hist_" + hex + ".PNG", false, false},
        {" hist_" + hex + ".png", false, false},
        {"hist_" + hex.substr(1) + ".png", false, false},
        {"hist_" + hex + "0.png", false, false},
        {"hist_0123456789ABCDEF0123456789ABCDEF.png", false, false},
        {"hist_0123456789abcdef0123456789abcdeg.png", false, false},
        {"rec_holiday-2019.mp4", false, false},
        {"hist_aaaaaaaa.png", false, false},
        {"photo_" + hex + ".txt", false, false},
        {"family-2019.jpg", false, false},
        {"Cap_" + hex + ".jpg", false, false},
        {"_" + hex + ".jpg", false, false},
        {hex + ".jpg", false, false},
        {"cap-x_" + hex + ".jpg", false, false},
        {"cap_" + hex + ".jpeg", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_generated_media_file_name(c.name), c.media) << c.name;
        EXPECT_EQ(is_generated_thumbnail_file_name(c.name), c.thumbnail) << c.name;
        // What is deleted as ours is always also one of the managed names.
        if (c.media) {
            EXPECT_TRUE(is_managed_media_file_name(c.name)) << c.name;
        }
    }
}

TEST(Utf8, BrokenBytesCountAndStopLoops) {
    EXPECT_FALSE(is_valid_utf8("a\xff"));
    // These are the first two bytes of a three-byte character, cut short.
    EXPECT_FALSE(is_valid_utf8("\xe6\x88"));
    EXPECT_TRUE(is_valid_utf8("截图\uFFFD"));
    // The broken byte counts as one character: a, 0xff and z make 3.
    EXPECT_EQ(utf8_char_count("a\xffz"), 3u);
    EXPECT_EQ(utf8_prefix("截图ab", 3), "截图a");
}

}  // namespace
}  // namespace corvane
