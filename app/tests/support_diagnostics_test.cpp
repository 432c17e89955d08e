// The nine-line support report and its crash-log summary.
#include <gtest/gtest.h>

#include "corvane/media/ffmpeg_plugin.h"
#include "settings/support_diagnostics.h"
#include "state/app_state.h"
#include "state_test_support.h"

using namespace corvane;
using namespace corvane::app;

// Checks the report text at three levels: the formatter with hand-filled inputs, the crash-log
// summary on raw log strings, and the full report built from a live AppState. The first two need
// no state or home folder, so a failure there points at formatting. The last shows that a plugin
// change reaches the report.
TEST(SupportDiagnostics, DefaultReportHasNineLinesWithTheirTemplates) {
    DiagnosticsInputs in;
    in.permissions = PlatformPermissions{true, true, false, "linux"};
    const std::string report = format_diagnostics_report(in);
    // The full text is compared, so a change to the version, a default setting or the order of
    // lines must be made here too. There is no newline after the last line.
    EXPECT_EQ(report,
              "珂梵 Corvane Desktop Diagnostics (v1.10.3)\n"
              "Identifier: com.corvane.corvane.desktop\n"
              "Platform: linux (x86_64)\n"
              "Displays: 0 (0)\n"
              "Permissions: screenCapture=true, accessibility=true, nativeOcr=false\n"
              "Settings: theme=System, format=Png, autoDownloadDir=false, autostart=false\n"
              "FFmpeg Optional Plugin: installed=false, verified=false\n"
              "Active Pins: 0\n"
              "Recent Crashes: none");
}

TEST(SupportDiagnostics, DisplaysSettingsAndCrashesAreSummarised) {
    DiagnosticsInputs in;
    in.displays = {platform::DisplayInfo{1, "a", 0, 0, 2560, 1440, 1.5, true},
                   platform::DisplayInfo{2, "b", 2560, 0, 1920, 1080, 1.0, false}};
    in.settings.themeMode = ThemeMode::Dark;
    in.settings.exportFormat = ExportFormat::Webp;
    in.settings.launchAtStartup = true;
    const std::string report = format_diagnostics_report(in);
    // The newlines on both sides make the match cover a whole line, so extra text before or after
    // the displays fails.
    EXPECT_NE(report.find("\nDisplays: 2 (#1 2560x1440@1.5x, #2 1920x1080@1.0x)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nSettings: theme=Dark, format=Webp, autoDownloadDir=false, autostart=true\n"),
              std::string::npos);

    struct Case {
        std::string log;
        std::string summary;
    };
    const std::string long_entry(150, 'x');
    // 139 one-byte letters and four three-byte characters make 143 characters. The limit of 140
    // counts characters, so the first Chinese one is kept whole; a cut at 140 bytes would split
    // it.
    const std::string chinese_entry = std::string(139, 'a') + "崩溃后文";
    const Case cases[] = {
        {"", "none"},
        {"\n \r\n\t\n", "none"},
        {"first\n\n  second  \r\n\nthird entry\n", "3 recent (latest: third entry)"},
        {long_entry, "1 recent (latest: " + std::string(140, 'x') + ")"},
        {chinese_entry, "1 recent (latest: " + std::string(139, 'a') + "崩)"},
        // Lines left by an older build are redacted before they reach the report.
        {"[1] PANIC: old\n[2] PANIC: sent Bearer abc for bob@example.com from '/home/bob/My Pictures/x.png'\n",
         "2 recent (latest: [2] PANIC: sent <redacted> for <email> from '<path>')"},
        {"[3] PANIC: bad \xff byte", "1 recent (latest: [3] PANIC: bad \uFFFD byte)"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash_log_summary(c.log), c.summary) << c.log;
}

TEST(SupportDiagnostics, TheFfmpegLineReadsThePluginStatus) {
    app::testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    // Builds a new report on each call, so the second reading reflects the state at that moment.
    // The search for the newline works because other lines follow this one.
    const auto line = [&] {
        const auto report = build_diagnostics_report(*state);
        const auto at = report.find("FFmpeg Optional Plugin: ");
        return report.substr(at, report.find('\n', at) - at);
    };
    EXPECT_EQ(line(), "FFmpeg Optional Plugin: installed=false, verified=false");
    // The plugin is enabled in the directory the state itself names, and the same state is then
    // read again, so the new status must appear without a restart.
    ASSERT_TRUE(media::enable_system_ffmpeg_task(state->ffmpeg_plugin_dir, "/usr/bin/ffmpeg"));
    EXPECT_EQ(line(), "FFmpeg Optional Plugin: installed=true, verified=true");
}
