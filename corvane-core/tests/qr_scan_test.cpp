#include "corvane/qr_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr_fixture.h"

namespace corvane {
namespace {

using testing::qr_row;
using testing::QrPicture;

struct Expected {
    QrScanKind kind;
    std::string title;
    std::string ssid = "";
    std::string password = "";
};

void expect_item(const QrScanItem& item, const std::string& raw, const Expected& want) {
    EXPECT_EQ(item.rawValue, raw);
    EXPECT_EQ(item.kind, want.kind) << raw;
    EXPECT_EQ(item.scanTypeLabel, "QR Code");
    EXPECT_EQ(item.displayTitle, want.title) << raw;
    EXPECT_EQ(item.wifiSsid, want.ssid) << raw;
    EXPECT_EQ(item.wifiPassword, want.password) << raw;
    EXPECT_EQ(item.safeHttpUrl, want.kind == QrScanKind::Url ? raw : "") << raw;
}

TEST(QrScan, PayloadsAreClassified) {
    const struct {
        std::string payload;
        Expected want;
    } cases[] = {
        {"https://example.com/a?b=C", {QrScanKind::Url, "网页链接"}},
        {"HTTP://Example.COM/Path", {QrScanKind::Url, "网页链接"}},
        {"https://user@example.com/", {QrScanKind::Text, "纯文本内容"}},  // a user part is no link
        {"https://exa mple.com/", {QrScanKind::Text, "纯文本内容"}},
        {"ftp://example.com/", {QrScanKind::Text, "纯文本内容"}},
        {R"(WIFI:S:my\;net;T:WPA;P:pa\:ss;;)", {QrScanKind::Wifi, "Wi-Fi · my;net", "my;net", "pa:ss"}},
        {"wifi:s:home;p:secret;;", {QrScanKind::Wifi, "Wi-Fi · home", "home", "secret"}},
        {"WIFI:T:WPA;S:open;;", {QrScanKind::Wifi, "Wi-Fi · open", "open", ""}},
        {"WIFI:S:first;S:second;P:x;;", {QrScanKind::Wifi, "Wi-Fi · second", "second", "x"}},
        {"WIFI:SS:long;S:net;nocolon;P:p;", {QrScanKind::Wifi, "Wi-Fi · net", "net", "p"}},
        {"WIFI:T:WPA;P:secret;;", {QrScanKind::Text, "纯文本内容"}},           // no network name
        {"WIFI: S:spaced;\\S:escaped;", {QrScanKind::Text, "纯文本内容"}},      // keys are not trimmed
        {"WIFI:S:;P:x;", {QrScanKind::Text, "纯文本内容"}},
        {R"(WIFI:S:a\\b\;c\d;P:end\)", {QrScanKind::Wifi, R"(Wi-Fi · a\b;cd)", R"(a\b;cd)", "end"}},
        {"MAILTO:Someone@Example.com", {QrScanKind::Email, "电子邮箱"}},
        {"mailto:some one@example.com", {QrScanKind::Text, "纯文本内容"}},
        {"mailto:nobody", {QrScanKind::Text, "纯文本内容"}},
        {"someone@example.com", {QrScanKind::Text, "纯文本内容"}},
        {"TEL:+8613800138000", {QrScanKind::Phone, "电话号码"}},
        {"tel:", {QrScanKind::Text, "纯文本内容"}},
        {"你好，世界", {QrScanKind::Text, "纯文本内容"}},
    };
    for (const auto& c : cases) expect_item(classify_qr_payload(c.payload), c.payload, c.want);
}

TEST(QrScan, WifiValuesAreUnescaped) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(my\;net)", "my;net"}, {R"(pa\:ss)", "pa:ss"}, {R"(a\\b)", R"(a\b)"},
        {R"(\x\y)", "xy"},        {R"(tail\)", "tail"},  {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unescape_wifi_value(in), out) << in;
}

// Codes drawn by qrencode, several in one picture, read back in one scan.
TEST(QrScan, CodesInAPictureAreReadAndKept) {
    const std::string wifi = R"(WIFI:S:my\;net;T:WPA;P:pa\:ss;;)";
    const struct {
        std::vector<std::string> payloads;
        std::vector<std::pair<std::string, Expected>> items;  // in any order the finder chooses
    } cases[] = {
        {{"https://corvane.example/download", wifi},
         {{"https://corvane.example/download", {QrScanKind::Url, "网页链接"}},
          {wifi, {QrScanKind::Wifi, "Wi-Fi · my;net", "my;net", "pa:ss"}}}},
        {{"mailto:team@corvane.example", "tel:+8610123456"},
         {{"mailto:team@corvane.example", {QrScanKind::Email, "电子邮箱"}},
          {"tel:+8610123456", {QrScanKind::Phone, "电话号码"}}}},
        {{"珂梵截图：离线二维码"}, {{"珂梵截图：离线二维码", {QrScanKind::Text, "纯文本内容"}}}},
        {{"  padded text \t"}, {{"padded text", {QrScanKind::Text, "纯文本内容"}}}},
        // The same payload twice is one item; a payload differing only in case is another.
        {{"same code", "same code", "SAME CODE"},
         {{"same code", {QrScanKind::Text, "纯文本内容"}}, {"SAME CODE", {QrScanKind::Text, "纯文本内容"}}}},
        // Bytes that are no UTF-8 text are skipped without hiding the readable code.
        {{"\xff\xfe\xfd bytes", "readable"}, {{"readable", {QrScanKind::Text, "纯文本内容"}}}},
    };
    for (const auto& c : cases) {
        const QrPicture picture = qr_row(c.payloads);
        const QrScanResult result = scan_qr_codes_in_rgba(picture.rgba, picture.width, picture.height);
        EXPECT_EQ(result.errorMessage, "");
        ASSERT_EQ(result.items.size(), c.items.size()) << c.payloads.front();
        for (const auto& [raw, want] : c.items) {
            const auto found = std::find_if(result.items.begin(), result.items.end(),
                                            [&](const QrScanItem& item) { return item.rawValue == raw; });
            ASSERT_NE(found, result.items.end()) << raw;
            expect_item(*found, raw, want);
        }
    }
}

TEST(QrScan, PicturesWithoutReadableCodesSayWhy) {
    const QrPicture blank(200, 120);
    const QrPicture spaces = qr_row({"    "});
    const QrPicture undecodable = qr_row({"\xc3\x28 broken"});
    const QrPicture code = qr_row({"x"});
    const struct {
        const char* name;
        std::span<const std::uint8_t> rgba;
        std::uint32_t width, height;
        std::string_view message;
        bool timed;
    } cases[] = {
        {"0 x 100", blank.rgba, 0, 100, kQrInvalidImageSize, false},
        {"100 x 0", blank.rgba, 100, 0, kQrInvalidImageSize, false},
        {"one byte short", std::span(code.rgba).first(code.rgba.size() - 1), code.width, code.height,
         kQrInvalidImageSize, false},
        {"overflowing size", blank.rgba, 0xffffffffu, 0xffffffffu, kQrInvalidImageSize, false},
        {"blank", blank.rgba, blank.width, blank.height, kQrNothingFound, true},
        {"only spaces", spaces.rgba, spaces.width, spaces.height, kQrNothingFound, true},
        {"not UTF-8", undecodable.rgba, undecodable.width, undecodable.height, kQrNothingFound, true},
    };
    for (const auto& c : cases) {
        const auto result = scan_qr_codes_in_rgba(c.rgba, c.width, c.height);
        EXPECT_TRUE(result.items.empty()) << c.name;
        EXPECT_EQ(result.errorMessage, c.message) << c.name;
        if (!c.timed) {
            EXPECT_EQ(result.elapsedMs, 0u) << c.name;
        }
    }
}

TEST(QrScan, ResultIsWrittenWithItsKeysInOrder) {
    QrScanResult result;
    result.items.push_back(classify_qr_payload("WIFI:S:n;P:p;;"));
    result.elapsedMs = 7;
    const Json written = json_write(result);
    EXPECT_EQ(written.dump(),
              R"({"items":[{"rawValue":"WIFI:S:n;P:p;;","kind":"wifi","scanTypeLabel":"QR Code",)"
              R"("displayTitle":"Wi-Fi · n","wifiSsid":"n","wifiPassword":"p","safeHttpUrl":""}],)"
              R"("elapsedMs":7,"errorMessage":""})");
}

}  // namespace
}  // namespace corvane
