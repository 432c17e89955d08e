// The error of the platform layer: a kind and a detail, shown as "<kind> error: <detail>".
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

enum class PlatformErrorKind { ScreenCapture, Clipboard, Ocr, Storage, InputAutomation, ImageCodec };

std::string_view platform_error_kind_name(PlatformErrorKind kind);

struct PlatformError {
    PlatformErrorKind kind;
    std::string detail;

    std::string text() const;
};

}  // namespace corvane::platform
