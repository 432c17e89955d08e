#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvane/crash_redact.h"
#include "corvane/text_utils.h"
#include "crash_redact_reference.h"

namespace corvane {
namespace {

TEST(CrashRedaction, TokenForms) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"config api_key=sk-abc123 rest", "config api_key=<redacted> rest"},
        {"header Bearer abc.def-ghi done", "header <redacted> done"},
        {"header bearer abc done", "header <redacted> done"},
        {"header BEARER abc,next", "header <redacted>,next"},
        {"token ghp_ABCdef0123 ok", "token <redacted> ok"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig'", "jwt <redacted>'"},
        {"session CORVANE1.aaaa|bbb", "session <redacted>|bbb"},
        {"id=CV-12345\"x", "id=<redacted>\"x"},
        {"two sk-a and sk-b", "two <redacted> and <redacted>"},
        {"trailing sk-", "trailing <redacted>"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_crash_text(c.in), c.out) << c.in;
}

TEST(CrashRedaction, WordsPathsAndEmails) {
    EXPECT_EQ(redact_crash_text("open C:\\Users\\x\\a.png failed"), "open <path> failed");
    EXPECT_EQ(redact_crash_text("open /home/x/a.png failed"), "open <path> failed");
    EXPECT_EQ(redact_crash_text("mail a.b@c.d now"), "mail <email> now");
    EXPECT_EQ(redact_crash_text("  spaced\t\tout  "), "spaced out");
    EXPECT_EQ(redact_crash_word("C:/"), "C:/") << "a word needs more than 3 bytes to be a drive path";
}

TEST(CrashRedaction, LineBreaksAndLength) {
    EXPECT_EQ(redact_crash_text("one\ntwo\r\nthree"), "one | two | | three");
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "字 ";
    const std::string out = redact_crash_text(long_text + "Bearer secret");
    EXPECT_EQ(utf8_char_count(out), 400u);
    EXPECT_EQ(out.find("secret"), std::string::npos);
}

TEST(CrashRedaction, EntryLineAndPanicText) {
    EXPECT_EQ(crash_text("src/a.cpp:10:5", std::nullopt), "panicked at src/a.cpp:10:5");
    EXPECT_EQ(crash_log_entry(1700000000123, crash_text("a.cpp:1:2", "boom\nsk-x")),
              "[1700000000123] PANIC: panicked at a.cpp:1:2: | boom | <redacted>");
}

TEST(CrashLogFile, KeepsTenNonBlankLinesNewestLast) {
    std::string existing;
    for (int i = 0; i < 10; ++i) existing += "[" + std::to_string(i) + "] PANIC: old\n";
    existing += "\n   \n";
    const std::string out = append_crash_log_entry(existing, "[99] PANIC: new");
    std::string expected;
    for (int i = 1; i < 10; ++i) expected += "[" + std::to_string(i) + "] PANIC: old\n";
    expected += "[99] PANIC: new\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(append_crash_log_entry("custom line kept\n", "[1] PANIC: x"), "custom line kept\n[1] PANIC: x\n");
    EXPECT_EQ(append_crash_log_entry("", "[1] PANIC: x"), "[1] PANIC: x\n");
}

TEST(CrashRedaction, TokensMatchTheOnePrefixAtATimeRule) {
    const char* cases[] = {
        "sk-aBearer xyz rest",       // a later prefix in front of "Bearer " takes the bearer's token too
        "ghp_Bearer x",
        "CV-aBearer x y",            // our own form cuts first: the next word stays
        "Bearer Bearer Bearer x",
        "Bearer  two spaces",
        "xBearer abc",
        "Bearer\tnot-a-bearer",
        "BEARER CV-xyz, sk-1|eyJ2",
        "eyJx Bearer abc",
        "trailing Bearer ",
        "Bearer",
        "sk-",
        "\xff\xfesk-\xe4\xb8 x",
        "字sk-字\u3000字 Bearer 字",
        "CORVANE1.CV-sk-eyJ",
        "",
    };
    for (const char* c : cases) EXPECT_EQ(redact_tokens(c), reference::redact_tokens_one_at_a_time(c)) << c;

    // Random texts built from the pieces that matter: prefixes, halves of them, terminators, other
    // letters, multi-byte and broken characters.
    const std::vector<std::string> pieces = {"CORVANE1.", "CORVANE", "CV-", "CV", "Bearer ", "bEaReR", "Bearer",
                                             "ghp_", "gh", "sk-", "s", "k-", "eyJ", "ey", "J", " ", "  ", "\t",
                                             "\"", "'", ",", "|", "a", "Z", "-", "_", ".", "字", "\u3000", "\xff",
                                             "\xe4\xb8", "<redacted>"};
    std::mt19937 random(14);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(redact_tokens(text), reference::redact_tokens_one_at_a_time(text)) << text;
    }
}

TEST(CrashRedaction, PathForms) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"读取图片文件 '/home/bob/x.png' 失败: No such file", "读取图片文件 '<path>' 失败: No such file"},
        {"读取图片文件 '/home/bob/My Pictures/假期 照片.png' 失败", "读取图片文件 '<path>' 失败"},
        {"open path=\"/home/bob/a b/c.txt\" refused", "open path=\"<path>\" refused"},
        {"failed (/home/bob/x.png) twice", "failed (<path>) twice"},
        {"cannot open [/home/bob/x (1).png]", "cannot open [<path>]"},
        {"wrote /home/bob/My Pictures/x.png then stopped", "wrote <path> then stopped"},
        {"wrote /home/bob/my notes.txt, then stopped", "wrote <path> then stopped"},
        {"config at ~/secret/notes.md gone", "config at <path> gone"},
        {"load file:///home/bob/x.png now", "load <path> now"},
        {"load url=FILE:/home/bob/x.png", "load url=<path>"},
        {"文件/home/bob/x.png 打不开", "文件<path> 打不开"},
        {"错误（/home/bob/x.png）", "错误（<path>）"},
        {"open 'C:\\Users\\bob\\a b.png' failed", "open '<path>' failed"},
        {"unclosed '/home/bob/x.png failed", "unclosed '<path> failed"},
        {"size 3 / 4.5 ok", "size 3 <path> 4.5 ok"},
        {"panicked at src/app/main.cpp:12:3: | boom", "panicked at src/app/main.cpp:12:3: | boom"},
        {"see https://example.com/a", "see https://example.com/a"},
        {"open failed:/home/bob/x.png now", "open failed:<path> now"},
        {"ratio a/b kept", "ratio a/b kept"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_crash_text(c.in), c.out) << c.in;
}

TEST(CrashRedaction, CloudKeys) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"key AKIAIOSFODNN7EXAMPLE used", "key <redacted> used"},
        {"id=ASIAIOSFODNN7EXAMPLE:rest,next", "id=<redacted>,next"},
        {"aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY done",
         "aws_secret_access_key=<redacted> done"},
        {"AWS_SECRET_ACCESS_KEY = 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'", "AWS_SECRET_ACCESS_KEY = '<redacted>'"},
        {"{\"aws_secret_access_key\":\"abc+def/ghi\"}", "{\"aws_secret_access_key\":\"<redacted>\"}"},
        {"aws_secret_access_key is missing", "aws_secret_access_key is missing"},
        {"SLOVAKIAIOSFODNN7EXAMPLE and AKIA123 stay", "SLOVAKIAIOSFODNN7EXAMPLE and AKIA123 stay"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_crash_text(c.in), c.out) << c.in;
}

TEST(CrashRedaction, RedactingAgainChangesNothing) {
    const char* texts[] = {
        "读取图片文件 '/home/bob/My Pictures/x.png' 失败 for bob@example.com",
        "Bearer abc sk-def eyJx AKIAIOSFODNN7EXAMPLE aws_secret_access_key=xyz",
        "(/a b/c.txt) [~/d] file:///e path=\"/f\" C:\\g\\h.png",
        "one\ntwo\r\nthree /x",
    };
    for (const char* t : texts) {
        const std::string once = redact_crash_text(t);
        EXPECT_EQ(redact_crash_text(once), once) << t;
    }
}

TEST(CrashLogFile, OldLinesAreRedactedAndKeptWhateverTheirBytes) {
    struct Case { std::string existing; std::string expected; };
    const Case cases[] = {
        // Lines from an older build, or written by hand, are redacted like new entries.
        {"[5] PANIC: upload for bob@example.com with Bearer abc to /home/bob/x.png\n",
         "[5] PANIC: upload for <email> with <redacted> to <path>\n"},
        {"sk-live-123 in '/home/bob/My Pictures/a.png'\r\n", "<redacted> in '<path>'\n"},
        // A broken byte costs one character, not the whole log.
        {"[6] PANIC: bad \xff byte\n[7] PANIC: fine\n", "[6] PANIC: bad \uFFFD byte\n[7] PANIC: fine\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_crash_log(c.existing), c.expected) << c.existing;
        EXPECT_EQ(append_crash_log_entry(c.existing, "[9] PANIC: new"), c.expected + "[9] PANIC: new\n") << c.existing;
    }
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "[" + std::to_string(i) + "] PANIC: token sk-" + std::to_string(i) + "\n";
    const std::string kept = redact_crash_log(twelve);
    EXPECT_TRUE(kept.starts_with("[2] PANIC: token <redacted>\n")) << kept;
    EXPECT_TRUE(kept.ends_with("[11] PANIC: token <redacted>\n")) << kept;
    EXPECT_EQ(redact_crash_log(kept), kept);
}

}  // namespace
}  // namespace corvane
