#include <gtest/gtest.h>

#include <string>

#include "corvane/crash_redact.h"
#include "corvane/text_utils.h"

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
    EXPECT_EQ(append_crash_log_entry("bad \xff bytes\n", "[1] PANIC: x"), "[1] PANIC: x\n");
    EXPECT_EQ(append_crash_log_entry("", "[1] PANIC: x"), "[1] PANIC: x\n");
}

}  // namespace
}  // namespace corvane
