// What the page shows about the platform's permissions. X11 asks nothing for screen capture or
// input, so both are granted; only the text recognition engine is probed.
#pragma once

#include <string>

#include "corvane/json.h"

namespace corvane::app {

struct PlatformPermissions {
    bool screenCaptureGranted = true;
    bool accessibilityGranted = true;
    bool nativeOcrAvailable = false;
    std::string platformName;
};
const RecordFields<PlatformPermissions>& json_fields(PlatformPermissions*);

// Creates a Tesseract engine for the languages "auto" reads and reports whether that worked.
// Blocking (loads the language data): call from the blocking pool.
PlatformPermissions probe_platform_permissions();

}  // namespace corvane::app
