#include "settings/support_diagnostics.h"

#include <glib.h>

#include <cstdio>

#include "corvane/crash_redact.h"
#include "corvane/media/ffmpeg_plugin.h"
#include "corvane/platform/atomic_file.h"
#include "lib/app_identity.h"
#include "settings/hotkey_accelerator.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

const char* flag(bool v) { return v ? "true" : "false"; }

std::string first_characters(const std::string& text, long count) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text.substr(0, count);
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) <= count) return text;
    const char* end = g_utf8_offset_to_pointer(text.data(), count);
    return std::string(text.data(), end);
}

std::string display_entry(const platform::DisplayInfo& d) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.1f", d.scale_factor);
    return "#" + std::to_string(d.display_id) + " " + std::to_string(d.width_px) + "x" + std::to_string(d.height_px) +
           "@" + scale + "x";
}

const char* theme_word(ThemeMode m) {
    switch (m) {
    case ThemeMode::Light: return "Light";
    case ThemeMode::Dark: return "Dark";
    default: return "System";
    }
}

const char* format_word(ExportFormat f) {
    switch (f) {
    case ExportFormat::Jpeg: return "Jpeg";
    case ExportFormat::Webp: return "Webp";
    default: return "Png";
    }
}

}  // namespace

std::string crash_log_summary(std::string_view log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= log.size()) {
        auto end = log.find('\n', start);
        auto line = log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto t = trim_unicode_space(line); !t.empty()) lines.push_back(std::move(t));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (lines.empty()) return "none";
    // The report is pasted into support requests: the line is redacted whatever wrote it.
    return std::to_string(lines.size()) + " recent (latest: " + first_characters(redact_crash_log_line(lines.back()), 140) +
           ")";
}

std::string format_diagnostics_report(const DiagnosticsInputs& in) {
    std::string displays;
    for (const auto& d : in.displays) displays += (displays.empty() ? "" : ", ") + display_entry(d);
    if (displays.empty()) displays = "0";
    const auto& p = in.permissions;
    const auto& s = in.settings;
    std::string report;
    report += "珂梵 Corvane Desktop Diagnostics (v" + std::string(kVersion) + ")\n";
    report += "Identifier: " + std::string(kApplicationIdentifier) + "\n";
    report += "Platform: linux (x86_64)\n";
    report += "Displays: " + std::to_string(in.displays.size()) + " (" + displays + ")\n";
    report += std::string("Permissions: screenCapture=") + flag(p.screenCaptureGranted) +
              ", accessibility=" + flag(p.accessibilityGranted) + ", nativeOcr=" + flag(p.nativeOcrAvailable) + "\n";
    report += std::string("Settings: theme=") + theme_word(s.themeMode) + ", format=" + format_word(s.exportFormat) +
              ", autoDownloadDir=" + flag(s.autoSaveToDownloadDir) + ", autostart=" + flag(s.launchAtStartup) + "\n";
    report += std::string("FFmpeg Optional Plugin: installed=") + flag(in.ffmpeg_installed) +
              ", verified=" + flag(in.ffmpeg_verified) + "\n";
    report += "Active Pins: " + std::to_string(in.active_pins) + "\n";
    report += "Recent Crashes: " + crash_log_summary(in.crash_log_text);
    return report;
}

std::string build_diagnostics_report(AppState& state) {
    DiagnosticsInputs in;
    if (auto guard = state.settings.lock()) in.settings = **guard;
    in.permissions = probe_platform_permissions();
    if (auto displays = platform::list_display_infos()) in.displays = *displays;
    if (auto pins = state.pins.lock()) in.active_pins = (*pins)->size();
    const auto ffmpeg = media::get_ffmpeg_status(state.ffmpeg_plugin_dir);
    in.ffmpeg_installed = ffmpeg.installed;
    in.ffmpeg_verified = ffmpeg.verified;
    in.crash_log_text = platform::read_file(state.crash_log_path).value_or("");
    return format_diagnostics_report(in);
}

}  // namespace corvane::app
