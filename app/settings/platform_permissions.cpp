/*
 * Maps the permissions record to JSON and finds out whether text recognition works by starting a
 * Tesseract engine and discarding it at once.
 */
#include "settings/platform_permissions.h"

#include <tesseract/capi.h>

#include "corvane/platform/platform_info.h"
#include "corvane/platform/system_ocr.h"

namespace corvane::app {

// The pointer is unnamed and never read: its type alone selects this overload.
const RecordFields<PlatformPermissions>& json_fields(PlatformPermissions*) {
    using R = PlatformPermissions;
    static constexpr JsonField<R> fields[] = {
        field<&R::screenCaptureGranted>("screenCaptureGranted"),
        field<&R::accessibilityGranted>("accessibilityGranted"),
        field<&R::nativeOcrAvailable>("nativeOcrAvailable"),
        field<&R::platformName>("platformName"),
    };
    static constexpr RecordFields<R> record{"PlatformPermissions", fields};
    return record;
}

PlatformPermissions probe_platform_permissions() {
    PlatformPermissions p;
    p.platformName = std::string(platform::kPlatformName);
    // The set "auto" reads, so that the probe answers for the recognition the user gets.
    const auto engine = platform::create_system_ocr_engine("auto");
    if (!engine) return p;
    TessBaseAPI* api = TessBaseAPICreate();
    if (!api) return p;
    // Zero means success. The null data path leaves Tesseract to locate its language data itself,
    // and the handle is released below whichever way this goes.
    p.nativeOcrAvailable = TessBaseAPIInit3(api, nullptr, engine->languages.c_str()) == 0;
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
    return p;
}

}  // namespace corvane::app
