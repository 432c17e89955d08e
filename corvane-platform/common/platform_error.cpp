/*
 * Turns a platform error into one line of text, the name of its kind followed by the detail.
 */
#include "corvane/platform/platform_error.h"

namespace corvane::platform {

std::string_view platform_error_kind_name(PlatformErrorKind kind) {
    switch (kind) {
    case PlatformErrorKind::ScreenCapture: return "screen capture";
    case PlatformErrorKind::Clipboard: return "clipboard";
    case PlatformErrorKind::Ocr: return "ocr";
    case PlatformErrorKind::Storage: return "storage";
    case PlatformErrorKind::InputAutomation: return "input automation";
    case PlatformErrorKind::ImageCodec: return "image codec";
    }
    // Reached only by a value outside the listed kinds; with no default label, compilers can warn
    // when a kind lacks its case.
    return "platform";
}

std::string PlatformError::text() const {
    return std::string(platform_error_kind_name(kind)) + " error: " + detail;
}

}  // namespace corvane::platform
