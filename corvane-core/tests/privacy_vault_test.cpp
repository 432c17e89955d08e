#include "corvane/privacy_vault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/text_utils.h"

namespace corvane {
namespace {

using K = SensitiveKind;

// The found fragments as text, with their kinds.
std::vector<std::pair<std::string, K>> found(const std::string& text, const std::vector<std::string>& terms = {}) {
    std::vector<std::pair<std::string, K>> out;
    std::u32string chars;
    for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_utf8_char(text, pos));
    for (const auto& s : detect_sensitive_spans(text, terms)) {
        std::string piece;
        for (auto i = s.start; i < s.end; ++i) append_utf8(piece, chars[i]);
        out.emplace_back(piece, s.kind);
    }
    return out;
}

constexpr const char* kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV";

TEST(SensitiveSpans, EachDetectorOverItsCases) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, K>> spans;
    };
    const std::string pem_key = "-----BEGIN PRIVATE KEY-----\nMIIEv\n-----END PRIVATE KEY-----";
    const std::string pem_cert = "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----";
    const Case cases[] = {
        // e-mail addresses
        {"mail a.b@example.com now", {{"a.b@example.com", K::Email}}},
        {"mail a.b@example.com.", {}},
        {"mail a.b@example.com, x", {{"a.b@example.com", K::Email}}},
        {"邮箱a.b@example.com。", {{"a.b@example.com", K::Email}}},
        {"x@.com", {}},
        {"x@ab.c1", {}},
        // IPv4 addresses
        {"host 10.0.0.1 up", {{"10.0.0.1", K::Ipv4}}},
        {"host 10.0.0.1.", {}},
        {"256.1.1.1 1.2.3 1.2.3.4.5", {}},
        {"010.001.000.255", {{"010.001.000.255", K::Ipv4}}},
        {"v1.2.3.4", {}},
        // mobile numbers
        {"tel 138 1234 5678 ok", {{"138 1234 5678", K::Phone}}},
        {"tel 138-1234-5678", {{"138-1234-5678", K::Phone}}},
        {"+86 13812345678", {{"13812345678", K::Phone}}},
        {"1381 2345678", {}},
        {"138123456789", {}},
        {"12812345678 11812345678 10812345678", {}},
        {"a13812345678", {}},
        // API keys and bearer tokens
        {"key=sk-abcdefghijklmnopq", {{"sk-abcdefghijklmnopq", K::ApiKey}}},
        {"mask-abcdefghijklmnopq", {{"sk-abcdefghijklmnopq", K::ApiKey}}},
        {"sk-abcdefghijklmn", {}},
        {"AKIAABCDEFGHIJKLMNOP", {{"AKIAABCDEFGHIJKLMNOP", K::ApiKey}}},
        {"Authorization: Bearer abcdefghijklmnopqrst", {{"abcdefghijklmnopqrst", K::ApiKey}}},
        {"Authorization: Bearer abcdefghijklmnopqrs", {}},
        {"bearer abcdefghijklmnopqrstuvwxyz", {}},
        // JSON web tokens
        {std::string("t=") + kJwt, {{kJwt, K::Jwt}}},
        {std::string("a") + kJwt, {}},
        {std::string("_") + kJwt, {}},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJS", {}},
        // private-key blocks
        {"k:\n" + pem_key + "\n", {{pem_key, K::PrivateKey}}},
        {pem_cert, {}},
        {pem_cert + "\n" + pem_key, {{pem_cert + "\n" + pem_key, K::PrivateKey}}},
        // national ID numbers and bank cards
        {"身份证11010519491231002X。", {{"11010519491231002X", K::IdCard}}},
        {"11010519491231002X1", {}},
        {"卡号 6222 0212 3456 7894 已绑", {{"6222 0212 3456 7894", K::BankCard}}},
        {"卡号 6222-0212-3456-7894", {{"6222-0212-3456-7894", K::BankCard}}},
        {"6217001234567890122", {{"6217001234567890122", K::BankCard}}},
        {"62220212345678940000", {}},
        {"440301199003071150", {{"440301199003071150", K::IdCard}}},
        // amounts
        {"共100元", {{"100元", K::Amount}}},
        {"预算3.5万元整", {{"3.5万元", K::Amount}}},
        {"price $ 1,200 total", {{"$ 1,200", K::Amount}}},
        {"¥100万", {{"¥100万", K::Amount}}},
        {"￥3亿元", {{"￥3亿元", K::Amount}}},
        {"100 alone", {}},
        // not as a whole: only its tail with one full stop
        {"1.2.3元", {{"2.3元", K::Amount}}},
        {"$ ", {}},
        {"€ x", {}},
        // a run that fails is not read again from inside it, but a start past its full stop is
        {"1,1,1,5元", {{"1,1,1,5元", K::Amount}}},
        {"1,1,1,1", {}},
        {"1,1.2,3.4元", {{"2,3.4元", K::Amount}}},
        {"1.2.3.4.5元", {{"4.5元", K::Amount}}},
        {"1.5,2元 与 7,7", {{"1.5,2元", K::Amount}}},
        // openings without a label after them; several openings before one label
        {"-----BEGIN x -----BEGIN y", {}},
        {"-----BEGIN -----BEGIN " + pem_key.substr(11), {{"-----BEGIN -----BEGIN " + pem_key.substr(11), K::PrivateKey}}},
        // prefixes inside one token run: the longest start wins, a later prefix is read afresh
        {"sk-sk-abcdefghijklmnop", {{"sk-sk-abcdefghijklmnop", K::ApiKey}}},
        {"ghp_short sk-abcdefghijklmnopq", {{"sk-abcdefghijklmnopq", K::ApiKey}}},
        // a span of a lower kind is refused when it holds a found one, wherever that one starts
        {"$ 13812345678", {{"13812345678", K::Phone}}},
        {"a@b.co 10.0.0.1 x@y.com", {{"a@b.co", K::Email}, {"10.0.0.1", K::Ipv4}, {"x@y.com", K::Email}}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.text), c.spans) << c.text;
}

TEST(SensitiveSpans, CustomTermsAndSelection) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
        std::vector<std::pair<std::string, K>> spans;
    };
    const Case cases[] = {
        {"Acme 与 ACME", {"Acme"}, {{"Acme", K::Custom}}},
        {"张三张三", {"张三"}, {{"张三", K::Custom}, {"张三", K::Custom}}},
        {"ababab", {"ab"}, {{"ab", K::Custom}, {"ab", K::Custom}, {"ab", K::Custom}}},
        // the longer term holds the middle; neither shorter one beside it overlaps it
        {"ababa", {"ab", "bab"}, {{"bab", K::Custom}}},
        {"aaa", {"aa"}, {{"aa", K::Custom}}},
        {"王", {"王", ""}, {}},
        // the longer of two overlapping terms wins, whatever the list order
        {"张三丰来了", {"张三", "张三丰"}, {{"张三丰", K::Custom}}},
        // a custom term beats the built-in kind it overlaps
        {"call 13812345678", {"call 138"}, {{"call 138", K::Custom}}},
        // an e-mail beats the phone-like digits inside it
        {"13812345678@qq.com", {}, {{"13812345678@qq.com", K::Email}}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.text, c.terms), c.spans) << c.text;
}

TEST(SensitiveSpans, PositionsAreCharacters) {
    const auto spans = detect_sensitive_spans("电话：13812345678", {});
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (SensitiveSpan{3, 14, K::Phone}));
    EXPECT_EQ(count_chars_before("电话：1", 9), 3u);
    EXPECT_EQ(count_chars_before("a😀b", 5), 2u);
    EXPECT_EQ(count_chars_before("ab", 99), 2u);
}

TEST(PrivacyVault, AnonymizeNumbersAndReusesPlaceholders) {
    PrivacyVault vault;
    auto r = vault.anonymize("发给 a@x.com 和 a@x.com，电话 13812345678");
    EXPECT_EQ(r.maskedText, "发给 [EMAIL_1] 和 [EMAIL_1]，电话 [PHONE_1]");
    EXPECT_EQ(r.replacementCount, 3u);
    EXPECT_EQ(r.newMappingCount, 2u);
    auto again = vault.anonymize("发给 a@x.com 和 a@x.com，电话 13812345678");
    EXPECT_EQ(again.maskedText, r.maskedText);
    EXPECT_EQ(again.newMappingCount, 0u);
    EXPECT_EQ(vault.anonymize("b@x.com").maskedText, "[EMAIL_2]");

    auto none = vault.anonymize("没有敏感内容");
    EXPECT_EQ(none.maskedText, "没有敏感内容");
    EXPECT_EQ(none.replacementCount, 0u);

    vault.set_custom_terms({"张三"});
    vault.clear(false);
    EXPECT_EQ(vault.mapping_count(), 0u);
    EXPECT_EQ(vault.custom_terms(), std::vector<std::string>{"张三"});
    EXPECT_EQ(vault.anonymize("张三 c@x.com").maskedText, "[CUSTOM_1] [EMAIL_1]");
    vault.clear(true);
    EXPECT_TRUE(vault.custom_terms().empty());
}

TEST(PrivacyVault, RestoreScanOverItsCases) {
    PrivacyVault vault;
    (void)vault.anonymize("a@x.com 13812345678");
    struct Case {
        std::string text;
        std::string restored;
        std::uint64_t count;
    };
    const std::string far = "[" + std::string(40, ' ') + "EMAIL_1]";  // closing bracket 48 after the opening
    const std::string near = "[" + std::string(39, ' ') + "EMAIL_1]";  // 47 after
    const Case cases[] = {
        {"回复 [EMAIL_1] 与 [PHONE_1]", "回复 a@x.com 与 13812345678", 2},
        {"[ email_1 ]、【EMAIL_1】、【 phone_1】", "a@x.com、a@x.com、13812345678", 3},
        {"[EMAIL\n_1]", "[EMAIL\n_1]", 0},
        {"[EMAIL_9] [WORD]", "[EMAIL_9] [WORD]", 0},
        {"[[EMAIL_1]", "[a@x.com", 1},
        {"[EMAIL_1】", "[EMAIL_1】", 0},
        {far, far, 0},
        {near, "a@x.com", 1},
        {"末尾 [EMAIL_1", "末尾 [EMAIL_1", 0},
    };
    for (const auto& c : cases) {
        const auto r = vault.restore(c.text);
        EXPECT_EQ(r.restoredText, c.restored) << c.text;
        EXPECT_EQ(r.restoredCount, c.count) << c.text;
    }
    PrivacyVault empty;
    EXPECT_EQ(empty.restore("[EMAIL_1]").restoredText, "[EMAIL_1]");
    EXPECT_EQ(empty.restore("[EMAIL_1]").restoredCount, 0u);
}

TEST(PrivacyVault, EvictsTheOldestAtTheLimit) {
    PrivacyVault vault;
    for (std::size_t i = 0; i < kVaultMaxMappings; ++i)
        ASSERT_TRUE(vault.assign_placeholder("v" + std::to_string(i), K::Custom).second);
    EXPECT_EQ(vault.mapping_count(), kVaultMaxMappings);
    auto [placeholder, made] = vault.assign_placeholder("new", K::Custom);
    EXPECT_TRUE(made);
    EXPECT_EQ(placeholder, "[CUSTOM_2001]");
    EXPECT_EQ(vault.mapping_count(), kVaultMaxMappings);
    EXPECT_EQ(vault.restore("[CUSTOM_1] [CUSTOM_2]").restoredText, "[CUSTOM_1] v1");
    // The evicted value gets a fresh number; numbers are never issued twice.
    EXPECT_EQ(vault.assign_placeholder("v0", K::Custom).first, "[CUSTOM_2002]");
    EXPECT_EQ(vault.status().previews.front().placeholder, "[CUSTOM_3]");
}

TEST(PrivacyVault, CustomTermsAreTrimmedUniqueAndCapped) {
    PrivacyVault vault;
    vault.set_custom_terms({"  张三  ", "张三", "a", "", "   "});
    EXPECT_EQ(vault.custom_terms(), std::vector<std::string>{"张三"});
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i) many.push_back("term" + std::to_string(i));
    vault.set_custom_terms(many);
    ASSERT_EQ(vault.custom_terms().size(), kVaultMaxCustomTerms);
    EXPECT_EQ(vault.custom_terms().back(), "term63");
}

TEST(PrivacyVault, PreviewsAndStatus) {
    struct Case {
        std::string value;
        std::string masked;
    };
    const Case cases[] = {
        {"", "*"},           {"a", "*"},         {"张三", "张*"},
        {"abcde", "a**e"},   {"abc", "a**c"},    {"abcdef", "ab****ef"},
        {"13812345678", "138****678"},           {"ab\ncd", "a**d"},
        {"a\r\nbcdefghijk", "a  ****ijk"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_vault_value(c.value), c.masked) << c.value;

    PrivacyVault vault;
    vault.set_custom_terms({"张三"});
    (void)vault.anonymize("张三 13812345678");
    const PrivacyVaultStatus status = vault.status();
    EXPECT_EQ(status.activeMappingCount, 2u);
    ASSERT_EQ(status.previews.size(), 2u);
    EXPECT_EQ(status.previews[0], (VaultPlaceholderPreview{"[CUSTOM_1]", "自定义词", "张*"}));
    EXPECT_EQ(status.previews[1], (VaultPlaceholderPreview{"[PHONE_1]", "手机号", "138****678"}));
    EXPECT_EQ(dump_json_compact(json_write(status)),
              R"({"activeMappingCount":2,"customTerms":["张三"],"previews":[{"placeholder":"[CUSTOM_1]","category":"自定义词",)"
              R"("maskedOriginal":"张*"},{"placeholder":"[PHONE_1]","category":"手机号","maskedOriginal":"138****678"}]})");
}

TEST(PrivacyVault, PlaceholderKeys) {
    EXPECT_EQ(normalize_placeholder_key(" [ email_1 ] "), "EMAIL_1");
    EXPECT_EQ(normalize_placeholder_key("[]"), "");
    EXPECT_EQ(normalize_placeholder_key("EMAIL_1"), std::nullopt);
    EXPECT_EQ(normalize_placeholder_key("["), std::nullopt);
}

}  // namespace
}  // namespace corvane
