// The studio export of a 60 s 1080p30 screen-like recording: 4 cuts, 2 zooms, a ×2 clip, the
// cursor and a caption (an overlay stamp, as the page sends it), to 1080p30 H.264 at 12 Mbit/s;
// with "default", the project a take opens with (one clip, no edits, the default canvas).
// Prints the time, the file size and the video's place on the canvas, and writes beside the
// output the canvas background, the caption and a cursor as PNGs (for the ffmpeg run of
// studio_export_bench.sh, which composes the same pictures).
// Usage: studio_export_bench <source.mp4> <output.mp4> [edited|default]   (the source is written when missing)
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands/studio_export.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/image_codec.h"
#include "corvane/studio_render.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Makes or reuses a synthetic recording, puts a project over it and times one full export. main
// writes the source only when no file is there, points HOME at a throwaway directory, builds the
// app state in it, then lays out the canvas. That layout places the caption, supplies the
// background picture and gives the printed coordinates, so the project's source size must be set
// before it. The throwaway home is removed once the export returns, whether it worked or not.
constexpr std::uint32_t kW = 1920, kH = 1080;

// A desktop: a title bar, a sidebar, text lines, and a window that moves and scrolls its content.
RgbaFrame screen_frame(int i) {
    RgbaFrame f{kW, kH, std::vector<std::uint8_t>(std::size_t(kW) * kH * 4, 0)};
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            std::uint8_t* p = f.at(x, y);
            std::uint8_t r = 236, g = 240, b = 244;
            if (y < 40) r = 30, g = 41, b = 59;
            else if (x < 260) r = 248, g = 250, b = 252;
            // The window stays inside the frame: wx runs from 400 to 998, so its right edge is at
            // most 1898, and wy from 200 to 319, so its bottom is at most 879. It jumps back every
            // 300 frames sideways and every 120 downwards.
            const std::uint32_t wx = 400 + std::uint32_t(i % 300) * 2, wy = 200 + std::uint32_t(i % 120);
            if (x >= wx && x < wx + 900 && y >= wy && y < wy + 560) {
                r = g = b = 255;
                // Three rows more per frame scroll the text up inside the window, on top of the
                // window's own motion. The pattern repeats every 28 rows, with ink in the first
                // 12.
                const std::uint32_t line = (y - wy + std::uint32_t(i) * 3) % 28;
                if (line < 12 && (x - wx) % 180 < 150 && x > wx + 30) r = g = b = 60;
            } else if (x > 280 && (y % 32) < 10 && (x % 240) < 200) {
                r = g = b = 120;
            }
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    }
    return f;
}

bool write_source(const fs::path& path) {
    media::SinkWriterOptions o;
    o.path = path;
    o.width = kW;
    o.height = kH;
    o.fps = 30;
    o.bit_rate = 8'000'000;
    o.with_audio = true;
    auto session = media::create_sink_writer(o);
    if (!session) return false;
    // Times count 10,000,000 to the second, so a frame lasts 333,333 after truncation. The 1800
    // frames therefore end 600 ticks, or 60 µs, short of a full minute.
    const std::int64_t frame = 10'000'000 / 30;
    // The sound of one video frame: 48,000 / 30 = 1600 samples of two 16-bit channels, 4 bytes
    // each.
    std::vector<std::uint8_t> pcm(1600 * 4);
    for (int i = 0; i < 60 * 30; ++i) {
        for (int n = 0; n < 1600; ++n) {
            // The phase counts samples from the start of the recording, not of the frame, so the
            // tone runs on without a break at frame borders.
            const auto s = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i * 1600 + n) / 48'000));
            for (int c = 0; c < 2; ++c) {
                // Low byte first, with the same value in both channels: sample 1 of channel 1
                // fills bytes 6 and 7.
                pcm[std::size_t(n) * 4 + std::size_t(c) * 2] = std::uint8_t(s & 0xFF);
                pcm[std::size_t(n) * 4 + std::size_t(c) * 2 + 1] = std::uint8_t((s >> 8) & 0xFF);
            }
        }
        (void)media::write_audio_sample(*session->writer, session->audio_stream_index, pcm, i * frame);
        if (!media::write_video_sample(*session->writer, session->video_stream_index, screen_frame(i), i * frame, frame)) return false;
    }
    return bool(media::finalize_sink_writer(*session->writer));
}

// A caption as the page draws it: a dark translucent band with light glyph-like strokes.
RgbaFrame caption_picture() {
    constexpr std::uint32_t w = 1000, h = 84;
    RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.at(x, y);
            // Strokes are 30 pixels wide with gaps of 12, and one in three 5-row bands is left
            // out, shifted from one 42-pixel cell to the next. At x = 84, y = 25 the sum is 5 + 2
            // = 7, which leaves 1 and draws; at y = 35 it is 9, which leaves 0 and stays
            // background.
            const bool glyph = y > 22 && y < 62 && x > 60 && x < 940 && (x / 6) % 7 < 5 && ((y / 5) + (x / 42)) % 3 != 0;
            if (glyph) p[0] = p[1] = p[2] = 250, p[3] = 255;
            else p[0] = 15, p[1] = 23, p[2] = 42, p[3] = 180;
        }
    return f;
}

// A file that can't be opened also gives false: the stream is then in a failed state, the write
// does nothing and the last test sees it.
bool write_png(const fs::path& path, const RgbaFrame& frame) {
    auto bytes = platform::encode_png_fast(frame);
    if (!bytes) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return bool(out);
}

// Packs three bytes into 24 bits and emits four 6-bit characters. Bytes past the end count as zero
// and their characters become '=': the single byte 77 gives "TQ==". Empty input gives an empty
// string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += k[n >> 18 & 63];
        out += k[n >> 12 & 63];
        out += i + 1 < bytes.size() ? k[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

VideoStudioProject bench_project(const fs::path& source) {
    VideoStudioProject p;
    p.videoPath = source.string();
    p.durationMs = 60'000;
    // The pieces cover 0 to 60,000 ms without gap or overlap. The c pieces are the cuts, 15 s in
    // all; of the other 45 s, s2 plays its 10 s at double speed, which leaves 40 s of output.
    p.segments = {
        {"s1", 0, 10'000, 1.0f, false, false},      {"c1", 10'000, 14'000, 1.0f, false, true},
        {"s2", 14'000, 24'000, 2.0f, false, false}, {"c2", 24'000, 28'000, 1.0f, false, true},
        {"s3", 28'000, 40'000, 1.0f, false, false}, {"c3", 40'000, 44'000, 1.0f, false, true},
        {"s4", 44'000, 52'000, 1.0f, false, false}, {"c4", 52'000, 55'000, 1.0f, false, true},
        {"s5", 55'000, 60'000, 1.0f, false, false},
    };
    p.zoomSegments = {{"z1", 2'000, 6'000, 1.8f, 0.4f, 0.4f, false, 360}, {"z2", 30'000, 36'000, 2.0f, 0.6f, 0.5f, true, 360}};
    p.cursor.enabled = true;
    // A sample every 33 ms, about one per frame. The sines keep x within 0.1 to 0.5 and y within
    // 0.3 to 0.7, so the cursor never leaves the picture.
    for (std::uint64_t t = 0; t < 60'000; t += 33)
        p.telemetry.cursorSamples.push_back({t, 0.3f + 0.2f * float(std::sin(double(t) / 3000)), 0.5f + 0.2f * float(std::cos(double(t) / 2000)), false});
    // Each click falls within the time span of one zoom and uses the same position values as that
    // zoom.
    p.telemetry.clicks = {{3000, 0.4f, 0.4f, "left"}, {31'000, 0.6f, 0.5f, "left"}};
    // Id and times match the overlay stamp built in main, so change both together. The cue ends
    // before the first cut at 10,000 ms, where source time and output time are still equal.
    p.captions.cues = {{"cap_1", 1000, 9000, "珂梵 Corvane 演播室导出基准"}};
    return p;
}

// What the studio opens a take without a sidecar with: one clip over the whole recording.
VideoStudioProject default_project(const fs::path& source) {
    VideoStudioProject p;
    p.videoPath = source.string();
    p.durationMs = 60'000;
    p.segments = {{"seg_1", 0, 60'000, 1.0f, false, false}};
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <source.mp4> <output.mp4> [edited|default]\n", argv[0]);
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]), output = fs::absolute(argv[2]);
    // Any third argument other than "default" selects the edited project, as does leaving it out.
    const bool edited = argc < 4 || std::string_view(argv[3]) != "default";
    if (!fs::exists(source) && !write_source(source)) {
        std::fprintf(stderr, "could not write the source recording\n");
        return 1;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/corvane-studio-bench-XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    // Both variables are set before the app state is made, so code that looks them up from then on
    // lands in the throwaway home and not in the user's settings.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const fs::path config = home / "config" / "com.corvane.corvane.desktop";
    auto state = app::init_app_state(config, config, false);

    app::StudioExportJob job;
    job.request.project = edited ? bench_project(source) : default_project(source);
    job.request.project.sourceWidth = kW;
    job.request.project.sourceHeight = kH;
    const StudioRenderContext layout = layout_studio_canvas(job.request.project, "1080p", {});
    const RgbaFrame caption = caption_picture();
    // The unsigned difference is cast before the division, so a canvas narrower than the caption
    // gives a negative offset: 920 wide gives -40, where 1920 gives 460.
    const std::int32_t caption_x = std::int32_t(layout.canvas_width - caption.width) / 2;
    // Leaves 40 pixels between the caption and the lower edge of the video, not of the canvas: a
    // video from 0 to 1080 puts the top at 956.
    const std::int32_t caption_y = std::int32_t(layout.video_y + layout.video_height) - std::int32_t(caption.height) - 40;
    if (edited)
        job.request.overlayStamps = {{"cap_1", 1000, 9000, caption_x, caption_y, caption.width, caption.height,
                                      base64(*platform::encode_png_fast(caption))}};
    // The peer's pictures: the canvas as our layout draws it, the caption, and the cursor arrow.
    const fs::path pictures = output.parent_path();
    RgbaFrame background{layout.canvas_width, layout.canvas_height, layout.background};
    RgbaFrame cursor{40, 56, std::vector<std::uint8_t>(40 * 56 * 4, 0)};
    // The arrow grows with the video's width, 1.5 at 1920 pixels, and stops shrinking at 0.7,
    // which is reached below 896 pixels.
    const float k = std::max(float(layout.video_width) / 1280.0f, 0.7f);
    draw_cursor_arrow(cursor.pixels, cursor.width, cursor.height, 4, 4, k);
    if (!write_png(pictures / "background.png", background) || !write_png(pictures / "caption.png", caption) ||
        !write_png(pictures / "cursor.png", cursor)) {
        std::fprintf(stderr, "could not write the peer's pictures\n");
        return 1;
    }
    job.request.format = app::StudioExportFormat::Mp4H264;
    job.request.resolution = app::StudioExportResolution::R1080p;
    job.request.fps = 30;
    job.request.targetPath = output.string();
    // Lies under the throwaway home, so the clean-up below also takes whatever the export leaves
    // there.
    job.temporary = config / "transcode_tmp" / "studio_00000000000000000000000000000000.mp4";

    // The clock covers the export call alone; writing the source, the app state and the pictures
    // are outside it.
    const auto t0 = std::chrono::steady_clock::now();
    auto result = app::export_studio_project(*state, job);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    // Runs before the result is checked, so a failed export is cleaned up too. With the error code
    // passed in, a failed removal is not reported as an exception and the measured result still
    // gets printed.
    fs::remove_all(home, ec);
    if (!result) {
        std::fprintf(stderr, "export failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("ours    studio export: %.2f s, %llu bytes, %ux%u, %llu ms\n", seconds, (unsigned long long)result->fileSizeBytes, result->width,
                result->height, (unsigned long long)result->durationMs);
    // Order of the numbers: canvas width and height, then the video's x, y, width and height on
    // it.
    std::printf("layout %u %u %u %u %u %u\n", layout.canvas_width, layout.canvas_height, layout.video_x, layout.video_y,
                layout.video_width, layout.video_height);
    std::printf("caption %d %d\n", caption_x, caption_y);
    return 0;
}
