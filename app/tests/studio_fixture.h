// The studio tests' recording: a real 1080p30 MP4 from the media engine whose frames spell their
// index in black and white blocks, with a 1 kHz tone, and the sidecar a take would leave beside it.
#pragma once

#include <stdio.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/studio.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/media/sink_writer.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/rgba_frame.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app::testing {

inline constexpr std::uint32_t kStudioWidth = 1920;
inline constexpr std::uint32_t kStudioHeight = 1080;
inline constexpr int kStudioFps = 30;
inline constexpr int kIndexBits = 10;
// The index blocks: a row across the middle of the picture, away from the corners.
inline constexpr std::uint32_t kBlockSide = 120;
inline constexpr std::uint32_t kBlockLeft = 360;
inline constexpr std::uint32_t kBlockTop = 480;

// Frame i: a grey picture with the index in binary as white (1) and black (0) blocks.
inline RgbaFrame studio_indexed_frame(int i) {
    RgbaFrame f{kStudioWidth, kStudioHeight, std::vector<std::uint8_t>(std::size_t(kStudioWidth) * kStudioHeight * 4, 128)};
    for (int bit = 0; bit < kIndexBits; ++bit) {
        const std::uint8_t v = (i >> bit & 1) ? 255 : 0;
        for (std::uint32_t y = kBlockTop; y < kBlockTop + kBlockSide; ++y)
            for (std::uint32_t x = kBlockLeft + std::uint32_t(bit) * kBlockSide; x < kBlockLeft + std::uint32_t(bit + 1) * kBlockSide; ++x) {
                std::uint8_t* p = f.at(x, y);
                p[0] = p[1] = p[2] = v;
            }
    }
    return f;
}

// The index read at the block centres, each source point (x, y) found at pixel `at(x, y)` of the
// frame; -1 when a block is neither dark nor light.
template <class Locate>
int read_studio_index(const RgbaFrame& f, Locate at) {
    int index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
        const double sx = kBlockLeft + (bit + 0.5) * kBlockSide;
        const double sy = kBlockTop + 0.5 * kBlockSide;
        const auto [x, y] = at(sx, sy);
        if (x < 0 || y < 0 || std::uint32_t(x) >= f.width || std::uint32_t(y) >= f.height) return -1;
        const int v = f.at(std::uint32_t(x), std::uint32_t(y))[1];
        if (v > 200) index |= 1 << bit;
        else if (v > 55) return -1;
    }
    return index;
}

inline std::vector<std::uint8_t> studio_sine(double hz, std::int64_t from, std::int64_t frames) {
    std::vector<std::uint8_t> out(std::size_t(frames) * 4);
    for (std::int64_t n = 0; n < frames; ++n) {
        const auto s = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * hz * double(from + n) / 48'000)));
        for (int c = 0; c < 2; ++c) {
            out[std::size_t(n) * 4 + std::size_t(c) * 2] = static_cast<std::uint8_t>(s & 0xFF);
            out[std::size_t(n) * 4 + std::size_t(c) * 2 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        }
    }
    return out;
}

// Writes `seconds` of the indexed picture and the tone into `video`; false on any engine failure.
inline bool write_studio_recording(const std::filesystem::path& video, int seconds = 10) {
    media::SinkWriterOptions o;
    o.path = video;
    o.width = kStudioWidth;
    o.height = kStudioHeight;
    o.fps = kStudioFps;
    o.bit_rate = 6'000'000;
    o.with_audio = true;
    auto session = media::create_sink_writer(o);
    if (!session || !session->has_audio) return false;
    // Frame i at exactly i / 30 s, so frame 15 is the one at 500 ms.
    auto at = [](int i) { return std::int64_t(i) * 10'000'000 / kStudioFps; };
    const std::int64_t per_frame = 48'000 / kStudioFps;
    for (int i = 0; i < seconds * kStudioFps; ++i) {
        if (!media::write_audio_sample(*session->writer, session->audio_stream_index, studio_sine(1000, i * per_frame, per_frame), at(i)))
            return false;
        if (!media::write_video_sample(*session->writer, session->video_stream_index, studio_indexed_frame(i), at(i), at(i + 1) - at(i)))
            return false;
    }
    return bool(media::finalize_sink_writer(*session->writer));
}

// Clicks at 1000 (0.2, 0.3), 2000 (0.4, 0.5) and 5000 (0.9, 0.9) ms and one marker.
inline RecordingTelemetrySidecar studio_sidecar() {
    RecordingTelemetrySidecar s;
    s.videoWidth = kStudioWidth;
    s.videoHeight = kStudioHeight;
    s.durationMs = 10'000;
    s.clicks = {{1000, 0.2f, 0.3f, "left"}, {2000, 0.4f, 0.5f, "left"}, {5000, 0.9f, 0.9f, "left"}};
    s.markers = {{"mk_1", 4000, "标记 1"}};
    return s;
}

inline bool write_studio_sidecar(const std::filesystem::path& video) {
    return bool(platform::write_file_atomically(media::sidecar_path_for(video), media::serialize_recording_sidecar(studio_sidecar())));
}

inline std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The recording is written once per test program (10 s of 1080p take a few seconds); each test
// works on its own copy with its sidecar, in its own home, so project files never leak.
class StudioRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/corvane-studio-XXXXXX";
        const std::filesystem::path dir = mkdtemp(tmpl);
        const std::filesystem::path video = dir / "rec_0123456789abcdef0123456789abcdef.mp4";
        ASSERT_TRUE(write_studio_recording(video)) << "the media engine could not write the fixture";
        recording() = video;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(recording().parent_path(), ec);
    }
    void SetUp() override {
        ASSERT_FALSE(recording().empty());
        video = home.root / recording().filename();
        std::filesystem::copy_file(recording(), video);
        ASSERT_TRUE(write_studio_sidecar(video));
    }
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : studio_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    static std::filesystem::path& recording() {
        static std::filesystem::path path;
        return path;
    }

    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::filesystem::path video;
};

}  // namespace corvane::app::testing
