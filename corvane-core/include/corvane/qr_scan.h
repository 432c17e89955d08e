// QR codes in an RGBA image: every code found is decoded, its payload classified (link, Wi-Fi
// network, e-mail, telephone or text) and duplicates dropped. Pure; any thread, no lock; the
// callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"

namespace corvane {

enum class QrScanKind { Url, Wifi, Email, Phone, Text };

constexpr auto json_enum_table(QrScanKind*) {
    return std::to_array<std::pair<QrScanKind, std::string_view>>({
        {QrScanKind::Url, "url"},
        {QrScanKind::Wifi, "wifi"},
        {QrScanKind::Email, "email"},
        {QrScanKind::Phone, "phone"},
        {QrScanKind::Text, "text"},
    });
}

// One decoded code. Fields that do not apply to the kind hold the empty text.
struct QrScanItem {
    std::string rawValue;  // the payload, white space trimmed at both ends
    QrScanKind kind = QrScanKind::Text;
    std::string scanTypeLabel;
    std::string displayTitle;
    std::string wifiSsid;
    std::string wifiPassword;
    std::string safeHttpUrl;

    bool operator==(const QrScanItem&) const = default;
};

struct QrScanResult {
    std::vector<QrScanItem> items;  // in the finder's order, duplicates removed
    std::uint64_t elapsedMs = 0;
    std::string errorMessage;       // empty when at least one item was found
};

const RecordFields<QrScanItem>& json_fields(QrScanItem*);
const RecordFields<QrScanResult>& json_fields(QrScanResult*);

inline constexpr std::string_view kQrInvalidImageSize = "无效图像尺寸，无法识别二维码";
inline constexpr std::string_view kQrNothingFound = "选区内未检测到有效二维码";

// Scans `width` x `height` RGBA pixels (rows without padding; alpha ignored) once. Never fails:
// a size that does not fit the pixels, or no readable code, is told in `errorMessage`.
QrScanResult scan_qr_codes_in_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The item for one trimmed payload: kind, title and the Wi-Fi or link fields.
QrScanItem classify_qr_payload(std::string_view payload);

// Drops the escapes of a Wi-Fi field value: "\;" gives ";", "\\" one backslash, a trailing "\" goes.
std::string unescape_wifi_value(std::string_view text);

}  // namespace corvane
