// What the media tests share: frames that carry their index, a sine, and ffprobe/ffmpeg runs.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/media/sink_writer.h"

namespace corvane::media::testing {

inline constexpr std::uint32_t kWidth = 320;
inline constexpr std::uint32_t kHeight = 240;
inline constexpr int kIndexBits = 7;

// The colour block's expected colour for frame i.
inline std::array<int, 3> block_colour(int i) { return {40 + 2 * i, 220 - 2 * i, 90 + i}; }

// Frame i: a row of 7 black/white blocks spelling i in binary (top), one colour block (bottom).
inline RgbaFrame indexed_frame(int i) {
    RgbaFrame f{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4, 255)};
    const auto colour = block_colour(i);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = f.at(x, y);
            if (y < 120) {
                const int bit = static_cast<int>(x / 40);
                const std::uint8_t v = bit < kIndexBits && (i >> bit & 1) ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            } else {
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(colour[c]);
            }
        }
    }
    return f;
}

// Reads the index back from the centres of the blocks; -1 when a block is neither dark nor light.
inline int read_index(const RgbaFrame& f) {
    int index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
        const int v = f.at(static_cast<std::uint32_t>(bit * 40 + 20), 60)[1];
        if (v > 200) index |= 1 << bit;
        else if (v > 55) return -1;
    }
    return index;
}

// s16le stereo sine, amplitude 0.5, starting at sample `from`.
inline std::vector<std::uint8_t> sine_pcm(double hz, std::int64_t from, std::int64_t frames, int rate = 48'000) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frames) * 4);
    for (std::int64_t n = 0; n < frames; ++n) {
        const auto s = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * hz * double(from + n) / rate)));
        for (int c = 0; c < 2; ++c) {
            out[std::size_t(n) * 4 + c * 2] = static_cast<std::uint8_t>(s & 0xFF);
            out[std::size_t(n) * 4 + c * 2 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        }
    }
    return out;
}

inline double rms_s16(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (auto s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline std::string probe(const std::filesystem::path& file, const std::string& args) {
    return run("ffprobe -v error " + args + " -of default=nw=1 '" + file.string() + "' 2>/dev/null");
}

// The sound of a file as s16 samples, decoded by ffmpeg.
inline std::vector<std::int16_t> ffmpeg_pcm(const std::filesystem::path& file) {
    const std::string raw = run("ffmpeg -v error -i '" + file.string() + "' -map 0:a -f s16le -ac 2 -ar 48000 - 2>/dev/null");
    std::vector<std::int16_t> out(raw.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

inline std::filesystem::path temp_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-media-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes the 90-frame, 3 s clip: frame i at i × 333,333 and a 1 kHz sine in 1,024-frame chunks.
inline MediaResult<SinkWriterSession> write_indexed_clip(const std::filesystem::path& file, bool hevc,
                                                          Mp4Layout layout = Mp4Layout::IndexInFront) {
    SinkWriterOptions options{file, kWidth, kHeight, 30, 2'000'000, hevc, true, layout};
    auto session = create_sink_writer(options);
    if (!session) return session;
    std::int64_t audio_frames = 0;
    for (int i = 0; i < 90; ++i) {
        const std::int64_t t = std::int64_t(i) * 333'333;
        while (audio_frames * 10'000'000 / 48'000 <= t + 333'333 && audio_frames < 144'000) {
            const auto pcm = sine_pcm(1000, audio_frames, 1024);
            auto written = write_audio_sample(*session->writer, session->audio_stream_index, pcm, audio_frames * 10'000'000 / 48'000);
            if (!written) return std::unexpected(written.error());
            audio_frames += 1024;
        }
        auto v = write_video_sample(*session->writer, session->video_stream_index, indexed_frame(i), t, 333'333);
        if (!v) return std::unexpected(v.error());
    }
    if (auto done = finalize_sink_writer(*session->writer); !done) return std::unexpected(done.error());
    return session;
}

}  // namespace corvane::media::testing
