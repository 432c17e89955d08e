/*
 * Finds QR codes in an RGBA picture and sorts their contents into kinds a user interface can act
 * on. The picture is checked for size, reduced to one brightness byte per pixel and passed once to
 * ZXing. Each payload that is valid UTF-8 is then trimmed, compared with those already seen and
 * classified as Wi-Fi, web link, e-mail, phone or plain text. A bad size or an empty result is
 * reported through errorMessage, not by an exception of its own.
 */
#include "corvane/qr_scan.h"

#define ZX_USE_UTF8 1  // the UTF-8 text interface; only bytes() is read here
#include <ZXing/ReadBarcode.h>

#include <chrono>
#include <limits>
#include <optional>
#include <unordered_set>

#include "corvane/text_utils.h"

namespace corvane {

const RecordFields<QrScanItem>& json_fields(QrScanItem*) {
    using R = QrScanItem;
    static constexpr JsonField<R> fields[] = {
        field<&R::rawValue>("rawValue"),
        field<&R::kind>("kind"),
        field<&R::scanTypeLabel>("scanTypeLabel"),
        field<&R::displayTitle>("displayTitle"),
        field<&R::wifiSsid>("wifiSsid"),
        field<&R::wifiPassword>("wifiPassword"),
        field<&R::safeHttpUrl>("safeHttpUrl"),
    };
    static constexpr RecordFields<R> record{"QrScanItem", fields};
    return record;
}

const RecordFields<QrScanResult>& json_fields(QrScanResult*) {
    using R = QrScanResult;
    static constexpr JsonField<R> fields[] = {
        field<&R::items>("items"),
        field<&R::elapsedMs>("elapsedMs"),
        field<&R::errorMessage>("errorMessage"),
    };
    static constexpr RecordFields<R> record{"QrScanResult", fields};
    return record;
}

namespace {

constexpr std::string_view kScanTypeLabel = "QR Code";

// The position of the first `wanted` in `text` that no backslash escapes, or npos. A backslash
// escapes the one byte after it (the separators are ASCII, so a byte is enough).
std::size_t find_unescaped(std::string_view text, char wanted, std::size_t from = 0) {
    // In "a\;b;c" a search for ";" skips index 2 and returns 4. A start at or past the end gives
    // npos.
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == wanted) return i;
    }
    return std::string_view::npos;
}

struct WifiFields {
    std::string ssid;
    std::string password;
};

// Reads the fields after "WIFI:". Only the one-letter keys S and P count; later ones win.
WifiFields read_wifi_fields(std::string_view body) {
    WifiFields out;
    std::size_t start = 0;
    // Taking the end of the body as the last separator sets start to size + 1, which ends the
    // loop. An empty field, as between the closing ";;", has no colon and is skipped.
    while (start <= body.size()) {
        std::size_t end = find_unescaped(body, ';', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view field = body.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = find_unescaped(field, ':');
        if (colon != 1) continue;  // no colon, or a key that is not exactly one character
        const char key = field[0];
        // Escapes are resolved after splitting, or an escaped separator would cut the value.
        // "S:my\;net;P:pw;;" gives the name "my;net" and the password "pw".
        if (key == 'S' || key == 's') out.ssid = unescape_wifi_value(field.substr(2));
        if (key == 'P' || key == 'p') out.password = unescape_wifi_value(field.substr(2));
    }
    return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
    return static_cast<std::uint64_t>(ns.count() / 1'000'000);
}

// Gives the pixel count when the buffer holds at least four bytes for each pixel, else nothing.
// Extra bytes at the end are tolerated.
std::optional<std::size_t> pixel_count(std::size_t buffer_size, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    // The finder takes signed sizes.
    if (width > std::uint32_t(std::numeric_limits<int>::max()) || height > std::uint32_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    // With both sides within int the 64-bit product cannot overflow, and the next check keeps
    // pixels * 4 within size_t.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
    if (buffer_size < pixels * 4) return std::nullopt;
    return static_cast<std::size_t>(pixels);
}

// The payloads of every QR code the finder reports, in its order, from one pass.
std::vector<std::string> decode_qr_payloads(const std::vector<std::uint8_t>& luma, std::uint32_t width,
                                            std::uint32_t height) {
    // The extra attempts are switched off to save time, so a code that needs one of them may not
    // be found.
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryRotate(false);
    hints.setTryDownscale(false);
    hints.setTryHarder(false);
    // The view only refers to the pixels, so luma must outlive the read.
    const ZXing::ImageView view(luma.data(), int(width), int(height), ZXing::ImageFormat::Lum);
    std::vector<std::string> payloads;
    for (const auto& found : ZXing::ReadBarcodes(view, hints)) {
        if (!found.isValid()) continue;
        // The raw bytes are taken instead of ZXing's text, which leaves the decision about
        // encoding to the UTF-8 check in scan_qr_codes_in_rgba.
        const auto& bytes = found.bytes();
        payloads.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return payloads;
}

}  // namespace

std::string unescape_wifi_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // A single backslash at the very end escapes nothing and is dropped. A doubled one
            // gives one backslash.
            if (++i == text.size()) break;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The kinds are tried in a fixed order and the first match wins. A payload that has a known prefix
// but fails its further test falls through, in the end to plain text, and rawValue keeps the whole
// payload in each case.
QrScanItem classify_qr_payload(std::string_view payload) {
    QrScanItem item;
    item.rawValue = std::string(payload);
    item.scanTypeLabel = std::string(kScanTypeLabel);
    if (starts_with_ascii_ci(payload, "WIFI:")) {
        auto wifi = read_wifi_fields(payload.substr(5));
        // A network without a name cannot be joined, so such a payload goes on to the later tests.
        if (!wifi.ssid.empty()) {
            item.kind = QrScanKind::Wifi;
            // The title must be built before the name is moved out of wifi.
            item.displayTitle = "Wi-Fi · " + wifi.ssid;
            item.wifiSsid = std::move(wifi.ssid);
            item.wifiPassword = std::move(wifi.password);
            return item;
        }
    }
    if (is_valid_http_url(payload)) {
        item.kind = QrScanKind::Url;
        item.displayTitle = "网页链接";
        // This is the one place that fills safeHttpUrl, so a non-empty value means that
        // is_valid_http_url accepted the payload.
        item.safeHttpUrl = item.rawValue;
        return item;
    }
    if (starts_with_ascii_ci(payload, "mailto:")) {
        const std::string_view address = payload.substr(7);
        if (address.find('@') != std::string_view::npos && address.find(' ') == std::string_view::npos) {
            item.kind = QrScanKind::Email;
            item.displayTitle = "电子邮箱";
            return item;
        }
    }
    // A bare "tel:" has no number after the prefix and ends as plain text.
    if (starts_with_ascii_ci(payload, "tel:") && payload.size() > 4) {
        item.kind = QrScanKind::Phone;
        item.displayTitle = "电话号码";
        return item;
    }
    item.kind = QrScanKind::Text;
    item.displayTitle = "纯文本内容";
    return item;
}

QrScanResult scan_qr_codes_in_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    const auto started = std::chrono::steady_clock::now();
    QrScanResult result;
    const auto pixels = pixel_count(rgba.size(), width, height);
    if (!pixels) {
        result.errorMessage = std::string(kQrInvalidImageSize);
        return result;
    }
    std::vector<std::uint8_t> luma(*pixels);
    for (std::size_t i = 0; i < *pixels; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        // The weights add up to 256, so the shift brings the sum back to 0..255: white stays 255,
        // and pure red gives 77 * 255 >> 8 = 76. Alpha is ignored.
        luma[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
    }
    std::unordered_set<std::string> seen;
    for (const auto& payload : decode_qr_payloads(luma, width, height)) {
        if (!is_valid_utf8(payload)) continue;
        const std::string_view trimmed = trim_white_space(payload);
        // Duplicates are judged after trimming, so two codes that differ only in outer blanks give
        // one item, at the place of the first.
        if (trimmed.empty() || !seen.emplace(trimmed).second) continue;
        result.items.push_back(classify_qr_payload(trimmed));
    }
    if (result.items.empty()) result.errorMessage = std::string(kQrNothingFound);
    result.elapsedMs = elapsed_ms(started);
    return result;
}

}  // namespace corvane
