// The plain-text report for support requests: nine lines, no history item, no path, no secret.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "corvane/platform/displays.h"
#include "settings/app_settings.h"
#include "settings/platform_permissions.h"

namespace corvane::app {

struct AppState;

struct DiagnosticsInputs {
    AppSettings settings;
    PlatformPermissions permissions;
    std::vector<platform::DisplayInfo> displays;
    std::size_t active_pins = 0;
    bool ffmpeg_installed = false;
    bool ffmpeg_verified = false;
    std::string crash_log_text;  // empty when missing or unreadable
};

// "none", or "<n> recent (latest: <first 140 characters of the last non-blank line, redacted>)".
std::string crash_log_summary(std::string_view crash_log);

std::string format_diagnostics_report(const DiagnosticsInputs& in);

// Gathers the inputs from the state and the platform. Never fails. Blocking.
std::string build_diagnostics_report(AppState& state);

}  // namespace corvane::app
