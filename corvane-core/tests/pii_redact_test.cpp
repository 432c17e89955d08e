#include "corvane/pii_redact.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

OcrTextBlock block(std::string text, RectArea bounds = {100, 50, 400, 20}) {
    OcrTextBlock b;
    b.id = "b1";
    b.text = std::move(text);
    b.bounds = bounds;
    b.confidence = 0.5f;
    return b;
}

std::vector<SmartRedactFinding> scan(const std::string& text) {
    const std::vector<OcrTextBlock> blocks = {block(text)};
    return find_sensitive_regions(blocks, 1000, 1000);
}

TEST(SensitiveRegions, RulesOverOneTable) {
    using C = SmartRedactCategory;
    struct Case {
        const char* text;
        std::optional<C> category;  // none: nothing is found
        const char* preview = "";
        float confidence = 0;
    };
    const Case cases[] = {
        // mobile numbers
        {"手机 138 1234 5678，", C::Phone, "138****678", 0.94f},
        {"13812345678", C::Phone, "138****678", 0.94f},
        {"tel:138-1234-5678", C::Phone, "138****678", 0.94f},
        {"手机 138 1234 56789", std::nullopt},
        {"手机 128 1234 5678", std::nullopt},
        {"手机 1381 234 5678", std::nullopt},
        {"a13812345678", std::nullopt},
        // resident ID numbers
        {"身份证 11010519491231002X 号", C::IdCard, "110****02X", 0.99f},
        {"身份证 11010519491231002x", C::IdCard, "110****02x", 0.99f},
        {"身份证 110105194912310021", std::nullopt},   // wrong check character
        {"身份证 110105194913310025", std::nullopt},   // month 13
        {"身份证 110105189912310026", std::nullopt},   // year 1899
        {"身份证 A11010519491231002X", std::nullopt},  // a letter glued before
        {"身份证 11010519491231002XA", std::nullopt},  // and after
        {"440106199001010355", C::IdCard, "440****355", 0.99f},  // a valid bank number too: once, as id_card
        // bank cards
        {"卡号 6222021234567894", C::BankCard, "622****894", 0.95f},
        {"卡号 6222 0212 3456 7894 ", C::BankCard, "622****894", 0.95f},
        {"卡号 6222  0212  3456  7894", std::nullopt},
        {"卡号 1222021234567894", std::nullopt},
        {"卡号 6666666666666666", std::nullopt},
        // e-mail
        {"邮箱 test.user@example.com 联系", C::Email, "tes****com", 0.96f},
        {"邮箱 test.user@example.com。", C::Email, "tes****com", 0.96f},
        {"邮箱 test.user@example.com.", std::nullopt},
        {"a@b.c1", std::nullopt},
        // IPv4
        {"地址 192.168.1.255 端口", C::Ipv4, "192****255", 0.92f},
        {"地址 192.168.1.256", std::nullopt},
        {"地址 192.168.1", std::nullopt},
        {"地址 192.168.1.25a", std::nullopt},
        // amounts
        {"合计 ¥ 1,234.56", C::Amount, "¥ 1****.56", 0.94f},
        {"合计 ￥88", C::Amount, "****", 0.94f},
        {"融资 3.5万元", C::Amount, "****", 0.92f},
        {"共 100元", C::Amount, "****", 0.91f},
        {"版本 1.2.3元", std::nullopt},
        {"共 100 元", std::nullopt},
        {"共 100", std::nullopt},
        // a run that fails is not read again from inside it, but a start past its full stop is
        {"共 1,1,1,5元", C::Amount, "1,1****,5元", 0.91f},
        {"共 1,1,1,1", std::nullopt},
        {"共 1,2.3,4.5元", C::Amount, "****", 0.91f},
        // tokens
        {"key sk-abcdefghijklmno", C::ApiToken, "sk-****mno", 0.98f},
        {"key sk-abcdefghijklmn", std::nullopt},
        {"AKIAABCDEFGHIJKLMNOP", C::ApiToken, "AKI****NOP", 0.98f},
        {"key sk-sk-abcdefghijklmno", C::ApiToken, "sk-****mno", 0.98f},
        {"ghp_short sk-abcdefghijklmno", C::ApiToken, "sk-****mno", 0.98f},
        {"AKIAABCDEFGHIJKLMNO", std::nullopt},
        {"ghp_0123456789abcdefXYZ", C::ApiToken, "ghp****XYZ", 0.98f},
        {"xoxb-1234567890123-x", C::ApiToken, "xox****3-x", 0.98f},
        {"普通文字，没有敏感信息", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = scan(c.text);
        if (!c.category) {
            EXPECT_TRUE(found.empty()) << c.text << " found " << (found.empty() ? "" : found[0].maskedPreview);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].category, *c.category) << c.text;
        EXPECT_EQ(found[0].maskedPreview, c.preview) << c.text;
        EXPECT_FLOAT_EQ(found[0].confidence, c.confidence) << c.text;
    }
}

TEST(SensitiveRegions, RectanglesCoverTheMatchedShareOfTheBlock) {
    // 20 characters over 400 px: 20 px each. "手机 " is 3 characters, the number 13.
    const std::vector<OcrTextBlock> blocks = {block("手机 138 1234 5678，邮箱 a.b@cd.com", {100, 50, 600, 20})};
    const auto found = find_sensitive_regions(blocks, 1000, 1000);
    ASSERT_EQ(found.size(), 2u);
    // 30 characters over 600 px: 20 px each.
    EXPECT_EQ(found[0].rect, (RectArea{100 + 60 - 4, 48, 13 * 20 + 8, 24}));
    EXPECT_EQ(found[1].category, SmartRedactCategory::Email);
    EXPECT_EQ(found[1].rect, (RectArea{100 + 20 * 20 - 4, 48, 10 * 20 + 8, 24}));

    // A match opening a block at x = 2 is raised to 0; the image edge limits the right side.
    const std::vector<OcrTextBlock> edge = {block("13812345678", {2, 1, 110, 10})};
    const auto at_edge = find_sensitive_regions(edge, 112, 12);
    ASSERT_EQ(at_edge.size(), 1u);
    EXPECT_EQ(at_edge[0].rect, (RectArea{0, 0, 112, 12}));
}

TEST(SensitiveRegions, EmptyInputsFindNothing) {
    const std::vector<OcrTextBlock> blocks = {block("13812345678")};
    EXPECT_TRUE(find_sensitive_regions(blocks, 0, 100).empty());
    EXPECT_TRUE(find_sensitive_regions(blocks, 100, 0).empty());
    EXPECT_TRUE(find_sensitive_regions({}, 100, 100).empty());
    const std::vector<OcrTextBlock> flat = {block("13812345678", {0, 0, 0, 10}), block("", {0, 0, 10, 10}),
                                            block("13812345678", {0, 0, 10, 0})};
    EXPECT_TRUE(find_sensitive_regions(flat, 100, 100).empty());
}

TEST(SensitiveRegions, FindingsAreWrittenInKeyOrder) {
    const auto found = scan("13812345678");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(dump_json_compact(json_write(found[0])).substr(0, 52),
              R"({"category":"phone","maskedPreview":"138****678","re)");
}

}  // namespace
}  // namespace corvane
