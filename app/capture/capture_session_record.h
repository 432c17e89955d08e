// The capture session record: what the overlay page sees of the active capture. Kept apart from
// the session's window work so the application state can hold the slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json.h"
#include "corvane/platform/displays.h"
#include "corvane/platform/window_system.h"
#include "corvane/smart_snap.h"

namespace corvane::app {

enum class CaptureMode {
    Standard,
    WindowPick,
    Ocr,
    Scroll,
    GifRegion,
    RecordFullscreen,
    RecordRegion,
    QrScan,
    Eyedropper,
    ReAnnotate,
};

constexpr auto json_enum_table(CaptureMode*) {
    return std::to_array<std::pair<CaptureMode, std::string_view>>({
        {CaptureMode::Standard, "standard"},
        {CaptureMode::WindowPick, "window_pick"},
        {CaptureMode::Ocr, "ocr"},
        {CaptureMode::Scroll, "scroll"},
        {CaptureMode::GifRegion, "gif_region"},
        {CaptureMode::RecordFullscreen, "record_fullscreen"},
        {CaptureMode::RecordRegion, "record_region"},
        {CaptureMode::QrScan, "qr_scan"},
        {CaptureMode::Eyedropper, "eyedropper"},
        {CaptureMode::ReAnnotate, "re_annotate"},
    });
}

using platform::CaptureWindowRect;
using platform::DisplayInfo;

// The active capture as the overlay page sees it; only ever written as JSON.
struct CaptureSession {
    std::string sessionId;
    std::string frameId;
    std::uint32_t displayId = 0;
    std::int32_t displayOriginX = 0;
    std::int32_t displayOriginY = 0;
    std::uint32_t screenWidthPx = 0;
    std::uint32_t screenHeightPx = 0;
    double scaleFactor = 1.0;
    CaptureMode mode = CaptureMode::Standard;
    std::vector<CaptureWindowRect> windowRects;
    std::vector<SmartSnapRect> smartSnapRects;
    std::uint64_t createdAt = 0;
    std::optional<std::string> sourcePinId;  // key left out when none
    std::vector<DisplayInfo> availableDisplays;
};

const RecordFields<CaptureSession>& json_fields(CaptureSession*);

}  // namespace corvane::app
