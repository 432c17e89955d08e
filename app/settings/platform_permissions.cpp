#include "settings/platform_permissions.h"

#include <tesseract/capi.h>

#include <cstdlib>

#include "corvane/platform/platform_info.h"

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

std::string ocr_languages_for_locale(std::string_view locale) {
    return locale.starts_with("zh") ? "chi_sim+eng" : "eng";
}

PlatformPermissions probe_platform_permissions() {
    PlatformPermissions p;
    p.platformName = std::string(platform::kPlatformName);
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) {
            locale = v;
            break;
        }
    }
    TessBaseAPI* api = TessBaseAPICreate();
    if (!api) return p;
    p.nativeOcrAvailable = TessBaseAPIInit3(api, nullptr, ocr_languages_for_locale(locale).c_str()) == 0;
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
    return p;
}

}  // namespace corvane::app
