#include "settings/platform_permissions.h"

#include "corvane/platform/platform_info.h"
#include "corvane/platform/system_ocr.h"

namespace corvane::app {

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

// The engine the recogniser itself would create for "auto", so the page never reports a
// recognition that would then fail for want of a language.
PlatformPermissions probe_platform_permissions() {
    PlatformPermissions p;
    p.platformName = std::string(platform::kPlatformName);
    p.nativeOcrAvailable = platform::probe_system_ocr();
    return p;
}

}  // namespace corvane::app
