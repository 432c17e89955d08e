// One 10 s segment of a video to a 960-pixel, 6-frames-a-second GIF through the command the
// studio calls, timed from the call to the written file.
// Usage: video_gif_bench <source.mp4> <output.gif>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands/video_tools.h"
#include "state/app_state.h"

int main(int argc, char** argv) {
    using namespace corvane;
    using namespace corvane::app;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source.mp4> <output.gif>\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/corvane-gif-bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    auto state = init_app_state(home / "config", home / "data", false);
    (*state->settings.lock())->autoSaveToHistory = false;
    const Json args{{"request", Json{{"videoPath", argv[1]}, {"startSec", 0}, {"endSec", 10}, {"fps", 6}, {"maxWidthPx", 960}}},
                    {"targetPath", argv[2]}};
    CommandResult result = fail("no such command");
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& row : video_tool_commands())
        if (row.name == "convert_video_segment_to_gif") result = row.handler(*state, CommandArgs(std::string(row.name), args));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!result) {
        std::fprintf(stderr, "failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("ours    convert_video_segment_to_gif: %.2f s, %ju bytes\n", seconds,
                std::uintmax_t(std::filesystem::file_size(argv[2])));
    return 0;
}
