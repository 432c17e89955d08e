// The studio export end to end on a real 1080p recording: the MP4's picture, time map, zoom,
// stamp and sound read back from the written file, the GIF read with giflib, the progress the
// studio window hears, and what a failed export leaves behind.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "commands/studio.h"
#include "commands/studio_export.h"
#include "corvane/clipboard_store.h"
#include "corvane/media/video_decoder.h"
#include "corvane/platform/image_codec.h"
#include "corvane/studio_render.h"
#include "upload/video_upload.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/media_housekeeping.h"
#include "state/storage_paths.h"
#include "state_test_support.h"
#include "studio_fixture.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// One progress event as the listener received it: the window it was sent to, its payload, and
// whether the watched output file was already on disk at that moment.
struct HeardProgress {
    std::string label;
    StudioExportProgress progress;
    bool output_existed = false;
};

// Builds a square of a single colour, encodes it as PNG and returns it as base64. A failed
// encoding gives an empty string.
std::string stamp_base64(std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
    // The side is widened before multiplying, so the byte count is not computed in 32 bits.
    RgbaFrame f{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), f.pixels.begin() + std::ptrdiff_t(i));
    auto png = platform::encode_png_fast(f);
    return png ? base64_encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size())) : "";
}

// A PNG header that claims a picture far larger than any canvas, with no pixels behind it.
std::string oversized_png_base64() {
    // The length is passed explicitly because the literal contains zero bytes; without it the
    // string would end at the first of them.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x9c\x40\0\0\x9c\x40\x08\x06\0\0\0", 29);
    bytes += std::string(64, '\0');
    return base64_encode(bytes);
}

// Zero crossings per second of the left channel between two times, as a frequency.
double tone_hz(const std::vector<std::uint8_t>& pcm, double from_s, double to_s) {
    // A frame takes 4 bytes, two channels of 16 bits with the low byte first, and the left channel
    // comes first.
    auto sample = [&](std::size_t frame) { return std::int16_t(pcm[frame * 4] | pcm[frame * 4 + 1] << 8); };
    // The end is held to the sound's real length, so a film that is too short is not read past its
    // last sample. The start must still lie before that end.
    const std::size_t a = std::size_t(from_s * 48'000), b = std::min(pcm.size() / 4, std::size_t(to_s * 48'000));
    std::size_t crossings = 0;
    for (std::size_t i = a + 1; i < b; ++i)
        if ((sample(i - 1) < 0) != (sample(i) < 0)) ++crossings;
    // A tone crosses zero twice in each cycle. Over 2.4 s, 1 kHz gives about 4800 crossings;
    // halved and divided by 2.4 that is 1000 again.
    return double(crossings) / 2.0 / (double(b - a) / 48'000);
}

// Extends the recording fixture with a record of the progress events an export sends out. The
// listener is installed after the base set-up and removed after each test, and the helpers turn a
// loaded project into the request form the command takes.
class StudioExport : public testing::StudioRecordingTest {
protected:
    // Guards the list below: the listener adds to it under this lock, so an event may arrive on
    // another thread than the test's.
    std::mutex heard_mutex;
    std::vector<HeardProgress> heard;
    // Left empty, nothing is watched and output_existed stays false. A test that needs it must set
    // it before starting the export.
    fs::path watched_output;

    void SetUp() override {
        testing::StudioRecordingTest::SetUp();
        // The listener captures this fixture, so it must not outlive it; TearDown replaces it with
        // an empty one.
        set_window_event_listener([this](std::string_view label, std::string_view name, const Json& payload) {
            if (name != "studio-export-progress") return;
            HeardProgress h;
            h.label = label;
            EXPECT_TRUE(json_read(payload, h.progress)) << payload.dump();
            // The error_code form keeps a file system error from throwing out of the callback into
            // the export.
            std::error_code ec;
            // The file is looked up while the event is being delivered. A check after the export
            // would always find it and say nothing about the order.
            h.output_existed = !watched_output.empty() && fs::exists(watched_output, ec);
            std::lock_guard lock(heard_mutex);
            heard.push_back(std::move(h));
        });
    }
    void TearDown() override { set_window_event_listener({}); }

    VideoStudioProject loaded_project() {
        auto loaded = call("load_video_studio_project", Json{{"videoPath", video.string()}});
        EXPECT_TRUE(loaded) << loaded.error();
        auto project = loaded ? parse_studio_project(*loaded) : fail("not loaded");
        EXPECT_TRUE(project) << project.error();
        // A failed load has already been recorded above; the empty project merely lets the helper
        // return a value.
        VideoStudioProject p = project ? *project : VideoStudioProject{};
        p.cursor.enabled = false;  // no cursor over the index blocks
        return p;
    }
    // Serialising and parsing again gives the project exactly in the JSON form a request carries.
    Json project_json(const VideoStudioProject& p) { return parse_json_strict(serialize_studio_project_compact(p)).value().take(); }
    std::vector<fs::path> studio_temporaries() {
        std::vector<fs::path> out;
        std::error_code ec;
        // A folder that does not exist yet sets the error code and yields no entries, so it counts
        // as holding no temporaries.
        for (const auto& e : fs::directory_iterator(state->config_dir / "transcode_tmp", ec))
            if (e.path().filename().string().starts_with("studio_")) out.push_back(e.path());
        return out;
    }
};

TEST_F(StudioExport, Mp4FollowsTheTimeMapWithZoomStampAndSound) {
    VideoStudioProject project = loaded_project();
    // The last two flags are muted and deleted. The first clip gives 3000 ms, the deleted one
    // nothing, and the 4000 ms at double speed give 2000 ms, so the film lasts 5000 ms.
    project.segments = {{"seg_a", 0, 3000, 1.0f, false, false}, {"seg_b", 3000, 6000, 1.0f, false, true}, {"seg_c", 6000, 10000, 2.0f, false, false}};
    // Zoom times are source times: 7000 to 8000 ms lies in the doubled clip and appears at 3500 to
    // 4000 ms of the film.
    project.zoomSegments = {{"zoom_1", 7000, 8000, 2.0f, 0.5f, 0.5f, false, 300}};
    const StudioRenderContext layout = layout_studio_canvas(project, "1080p", {});
    ASSERT_EQ(layout.canvas_width, 1920u);
    ASSERT_EQ(layout.canvas_height, 1126u);
    // The stamp is 64 pixels high, so starting 80 above the bottom edge leaves 16 pixels below it,
    // the same as on its left.
    const int stamp_x = 16, stamp_y = int(layout.canvas_height) - 80;
    // Only the green stamp may be seen. It also carries a data URL prefix, which has to be
    // accepted. The oversized picture, the broken base64 and the stamp of zero duration must be
    // passed over without failing the export.
    const Json stamps = Json::array({
        Json{{"id", "green"}, {"startMs", 500}, {"endMs", 1500}, {"x", stamp_x}, {"y", stamp_y}, {"width", 64}, {"height", 64},
             {"pngBase64", "data:image/png;base64," + stamp_base64(64, {0, 255, 0, 255})}},
        Json{{"id", "huge"}, {"startMs", 0}, {"endMs", 10000}, {"pngBase64", oversized_png_base64()}},
        Json{{"id", "broken"}, {"startMs", 0}, {"endMs", 10000}, {"pngBase64", "%%%not base64"}},
        Json{{"id", "instant"}, {"startMs", 700}, {"endMs", 700}, {"pngBase64", stamp_base64(8, {255, 0, 0, 255})}},
    });
    const fs::path target = home.root / "成片.mp4";
    watched_output = target;
    auto result = call("export_studio_video", Json{{"request", Json{{"project", project_json(project)}, {"format", "mp4_h264"}, {"resolution", "1080p"},
                                                                    {"fps", 30}, {"targetPath", " " + target.string() + " "}, {"overlayStamps", stamps}}}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["outputPath"], target.string());
    EXPECT_EQ((*result)["width"], 1920);
    EXPECT_EQ((*result)["height"], 1126);
    EXPECT_NEAR((*result)["durationMs"].get<double>(), 5000, 100);
    EXPECT_EQ((*result)["uploadedUrl"], "");
    EXPECT_EQ((*result)["fileSizeBytes"], fs::file_size(target));
    EXPECT_TRUE(studio_temporaries().empty()) << "the temporary file stayed";
    EXPECT_TRUE(fs::exists(studio_project_path(video.string()))) << "the exported project is kept beside the video";

    // The path goes through a shell, hence the quotes.
    const std::string q = "'" + target.string() + "'";
    EXPECT_EQ(testing::run_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + q),
              "h264,1920,1126\n");
    EXPECT_EQ(testing::run_output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 " + q),
              "aac,48000\n");
    // The added digit gives stod something to parse when ffprobe prints nothing: that yields 0 and
    // a failed check, not an exception. After normal output it follows the line break and is
    // ignored.
    const double seconds = std::stod(testing::run_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q) + "0");
    EXPECT_NEAR(seconds, 5.0, 0.1);

    // Every frame outside the zoom shows the source frame its output time maps to.
    const StudioTimeline timeline = build_studio_timeline(project, 10'000);
    auto reader = media::open_video_reader(target);
    ASSERT_TRUE(reader) << reader.error().message;
    // Converts a position in the 1920 by 1080 source to the place of the unzoomed video window on
    // the canvas.
    const auto locate = [&](double sx, double sy) {
        return std::pair{int(layout.video_x + sx * layout.video_width / 1920.0), int(layout.video_y + sy * layout.video_height / 1080.0)};
    };
    int frames = 0, checked = 0, stamped = 0;
    while (true) {
        // A failed read is an error; a successful read that holds no frame is the end of the film.
        auto next = (*reader)->read_frame();
        ASSERT_TRUE(next) << next.error().message;
        if (!*next) break;
        ++frames;
        const RgbaFrame& f = (*next)->frame;
        // The reader's times are in units of 100 ns, so 10'000 of them make a millisecond.
        const std::uint64_t out_ms = std::uint64_t((*next)->time / 10'000);
        const std::uint64_t src_ms = map_output_to_source_time(timeline.entries, out_ms);
        // A pixel near the top right corner lies on the canvas background, outside the video
        // window. The tolerance of 6 allows for lossy encoding.
        const std::uint8_t* corner = f.at(f.width - 3, 2);
        EXPECT_NEAR(corner[0], 30, 6) << out_ms;
        EXPECT_NEAR(corner[1], 58, 6) << out_ms;
        EXPECT_NEAR(corner[2], 138, 6) << out_ms;
        // The stamp's centre is sampled, away from edges that the encoder blurs, and the limits
        // accept a green that is not quite pure.
        const std::uint8_t* s = f.at(std::uint32_t(stamp_x + 32), std::uint32_t(stamp_y + 32));
        const bool green = s[1] > 200 && s[0] < 70 && s[2] < 70;
        // Stamps follow source time, and both ends are included.
        const bool should = src_ms >= 500 && src_ms <= 1500;
        EXPECT_EQ(green, should) << "stamp at output " << out_ms << " ms";
        stamped += green;
        // During a zoom the index blocks are not where locate expects them, so these frames are
        // left out, including those in the easing.
        if (studio_zoom_state(project, src_ms).zoom != 1.0f) continue;
        const int index = testing::read_studio_index(f, locate);
        // Output 4500 ms lies 1500 ms into the doubled clip, so it shows source 6000 + 3000 = 9000
        // ms, which is frame 270. The margin allows one frame of rounding.
        EXPECT_NEAR(index, double(src_ms) * 30 / 1000, 1.01) << "output " << out_ms << " ms, source " << src_ms << " ms";
        ++checked;
    }
    EXPECT_NEAR(frames, 150, 2);
    // Guards against a loop that skipped nearly everything and so proved nothing.
    EXPECT_GT(checked, 100);
    // From 500 to 1500 ms at 30 frames a second are frames 15 to 45, both included: 31.
    EXPECT_NEAR(stamped, 31, 1);

    // 1 kHz, then the doubled clip at 2 kHz, as long as the picture.
    const std::vector<std::uint8_t> sound = media::read_audio_pcm16(target);
    EXPECT_NEAR(double(sound.size()) / 4 / 48'000, seconds, 0.05);
    // Both windows stay 0.3 s clear of the clips' ends, because measuring across the join at 3 s
    // would mix the two tones.
    EXPECT_NEAR(tone_hz(sound, 0.3, 2.7), 1000, 20);
    EXPECT_NEAR(tone_hz(sound, 3.3, 4.7), 2000, 40);

    // The studio window alone heard the stages in order; 100 % came once the file was in place.
    std::lock_guard lock(heard_mutex);
    ASSERT_GE(heard.size(), 3u);
    std::vector<std::string> stages;
    // Starts below zero so that a first report of 0 per cent passes; after that the percentage may
    // stand still but not fall.
    float last = -1;
    for (const HeardProgress& h : heard) {
        EXPECT_EQ(h.label, "video-preview");
        EXPECT_GE(h.progress.percent, last);
        last = h.progress.percent;
        // Repeated reports of a stage are folded into one entry. A stage that came back after
        // another would appear twice and fail the comparison below.
        if (stages.empty() || stages.back() != h.progress.stage) stages.push_back(h.progress.stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"正在渲染编码演播室视频", "正在封装 MP4 文件", "导出完成"}));
    EXPECT_EQ(heard.back().progress.percent, 100);
    EXPECT_TRUE(heard.back().output_existed);
    // Leaves out only the last event: none of the earlier ones may have been sent when the target
    // was already there.
    for (std::size_t i = 0; i + 1 < heard.size(); ++i) EXPECT_FALSE(heard[i].output_existed) << heard[i].progress.stage;
}

TEST_F(StudioExport, Mp4H265IsHevcThatPlayersTakeWithItsPictureAndSound) {
    VideoStudioProject project = loaded_project();
    // The loaded project brings automatic zooms with it, which would shift the index blocks away
    // from their computed places.
    project.zoomSegments.clear();
    const fs::path target = home.root / "成片-hevc.mp4";
    auto result = call("export_studio_video", Json{{"request", Json{{"project", project_json(project)}, {"format", "mp4_h265"}, {"resolution", "720p"},
                                                                    {"fps", 30}, {"targetPath", target.string()}}}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["outputPath"], target.string());
    const std::string q = "'" + target.string() + "'";
    // The tag matters as much as the codec: Apple's players take HEVC in an MP4 under hvc1 and
    // refuse it under hev1. The picture must also be 8-bit 4:2:0.
    EXPECT_EQ(testing::run_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,codec_tag_string,pix_fmt,width,height -of csv=p=0 " + q),
              "hevc,hvc1," + std::to_string((*result)["width"].get<int>()) + "," + std::to_string((*result)["height"].get<int>()) + ",yuv420p\n");
    EXPECT_EQ(testing::run_output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " + q), "aac\n");

    const StudioRenderContext layout = layout_studio_canvas(project, "720p", {});
    const StudioTimeline timeline = build_studio_timeline(project, 10'000);
    auto reader = media::open_video_reader(target);
    ASSERT_TRUE(reader) << reader.error().message;
    int frames = 0;
    while (true) {
        auto next = (*reader)->read_frame();
        ASSERT_TRUE(next) << next.error().message;
        if (!*next) break;
        // Reads the index on every 37th frame only, starting with the first, while the counter
        // still covers the whole film.
        if (frames++ % 37) continue;
        const std::uint64_t src_ms = map_output_to_source_time(timeline.entries, std::uint64_t((*next)->time / 10'000));
        const int index = testing::read_studio_index((*next)->frame, [&](double sx, double sy) {
            return std::pair{int(layout.video_x + sx * layout.video_width / 1920.0), int(layout.video_y + sy * layout.video_height / 1080.0)};
        });
        EXPECT_NEAR(index, double(src_ms) * 30 / 1000, 1.01) << "source " << src_ms << " ms";
    }
    EXPECT_GT(frames, 100);
}

// A frame of the canvas and the video alone is laid out in 4:2:0 without an RGBA picture; a stamp
// that draws nothing sends every frame down the RGBA road instead. Both films must show the same
// picture: the window's corners, its edge on the coloured canvas and the video's levels.
TEST_F(StudioExport, TheFourTwoZeroRoadShowsWhatTheDrawnRoadShows) {
    VideoStudioProject project = loaded_project();
    // A zoom would change how frames are drawn, and the two films are to differ only in the stamp.
    project.zoomSegments.clear();
    project.segments = {{"seg_a", 0, 2000, 1.0f, false, false}};
    const auto export_to = [&](const fs::path& target, const Json& stamps) {
        auto result = call("export_studio_video", Json{{"request", Json{{"project", project_json(project)}, {"format", "mp4_h264"},
                                                                        {"resolution", "1080p"}, {"fps", 30}, {"targetPath", target.string()},
                                                                        {"overlayStamps", stamps}}}});
        EXPECT_TRUE(result) << result.error();
    };
    const fs::path planar = home.root / "planar.mp4", drawn = home.root / "drawn.mp4";
    export_to(planar, Json::array());
    // The stamp is fully transparent but lasts the whole film, so it changes no pixel and still
    // has to be handled on each frame.
    export_to(drawn, Json::array({Json{{"id", "clear"}, {"startMs", 0}, {"endMs", 10'000}, {"x", 0}, {"y", 0}, {"width", 8}, {"height", 8},
                                       {"pngBase64", stamp_base64(8, {0, 0, 0, 0})}}}));
    auto a = media::open_video_reader(planar);
    auto b = media::open_video_reader(drawn);
    ASSERT_TRUE(a && b);
    int frames = 0;
    while (true) {
        auto fa = (*a)->read_frame();
        auto fb = (*b)->read_frame();
        ASSERT_TRUE(fa && fb);
        // Both readers must reach the end on the same step; the check comes before either frame is
        // used.
        ASSERT_EQ(bool(*fa), bool(*fb)) << "the films differ in length";
        if (!*fa) break;
        const RgbaFrame &x = (**fa).frame, &y = (**fb).frame;
        ASSERT_EQ(x.width, y.width);
        ASSERT_EQ(x.height, y.height);
        // Counts single colour values that differ by more than 24, not pixels, and leaves alpha
        // out.
        std::size_t apart = 0;
        double total = 0;
        for (std::size_t i = 0; i < x.pixels.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int(x.pixels[i + c]) - int(y.pixels[i + c]));
                total += d;
                apart += d > 24;
            }
        // The encoder's own noise stays far below either bound; a row or column of the window
        // misplaced, or levels read in another range, passes both.
        EXPECT_LT(apart, 400u) << "frame " << frames;
        // The mean difference per colour value. A canvas of 1920 by 1126 has 6,485,760 of them, so
        // the differences may add up to about 648,000 in a frame.
        EXPECT_LT(total / double(x.pixels.size() / 4 * 3), 0.1) << "frame " << frames;
        ++frames;
    }
    EXPECT_NEAR(frames, 60, 2);
}

TEST_F(StudioExport, GifTakesTheFirstTwentySecondsAtItsOwnStep) {
    VideoStudioProject project = loaded_project();
    project.zoomSegments.clear();
    // No target is given, so the film goes to the image folder under a generated name. The request
    // for 4k does not apply to the GIF, which comes out 960 wide.
    auto result = call("export_studio_video", Json{{"request", Json{{"project", project_json(project)}, {"format", "gif"}, {"resolution", "4k"}, {"fps", 20}}}});
    ASSERT_TRUE(result) << result.error();
    const fs::path gif = (*result)["outputPath"].get<std::string>();
    EXPECT_EQ(gif.parent_path(), images_storage_dir(*state));
    EXPECT_TRUE(gif.filename().string().starts_with("Corvane_Studio_")) << gif;
    EXPECT_EQ((*result)["width"], 960);
    EXPECT_EQ((*result)["height"], 563);
    EXPECT_EQ((*result)["durationMs"], 160 * 50) << "160 frames of 50 ms";

    int error = 0;
    GifFileType* file = DGifOpenFileName(gif.c_str(), &error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(file->SWidth, 960);
    EXPECT_EQ(file->SHeight, 563);
    EXPECT_EQ(file->ImageCount, 160);
    // The loop count sits in the NETSCAPE2.0 block before the first image: 0, for ever.
    bool loops_forever = false;
    const SavedImage& first = file->SavedImages[0];
    // The loop count is in the sub-block after the one with the name, hence the bound of i + 1.
    // Its first byte is an identifier and the next two are the count, low byte first.
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = first.ExtensionBlocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0)
            loops_forever = first.ExtensionBlocks[i + 1].ByteCount >= 3 && first.ExtensionBlocks[i + 1].Bytes[1] == 0 &&
                            first.ExtensionBlocks[i + 1].Bytes[2] == 0;
    }
    EXPECT_TRUE(loops_forever);
    const StudioRenderContext layout = layout_studio_canvas(project, "720p", {});
    // Positions are worked out on the 720p canvas and then scaled to the GIF's width of 960.
    const double shrink = 960.0 / layout.canvas_width;
    for (int i = 0; i < file->ImageCount; ++i) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(file, i, &gcb), GIF_OK);
        // GIF delays are in hundredths of a second, so 5 is the 50 ms step.
        EXPECT_EQ(gcb.DelayTime, 5) << i;
    }
    // A few frames, read back through the palette as a viewer shows them (a transparent pixel
    // leaves the frame before in place), show the source at their own 50 ms step.
    std::vector<GifByteType> shown(file->SavedImages[0].RasterBits, file->SavedImages[0].RasterBits + 960 * 563);
    for (int i = 0; i < file->ImageCount; ++i) {
        const SavedImage& img = file->SavedImages[i];
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(file, i, &gcb);
        for (int p = 0; p < 960 * 563; ++p) {
            // A transparent pixel keeps what was there before. This has to run for each image,
            // including those not checked, which is why the test for the chosen frames comes after
            // it.
            if (img.RasterBits[p] != gcb.TransparentColor) shown[std::size_t(p)] = img.RasterBits[p];
        }
        if (i != 0 && i != 20 && i != 90 && i != 159) continue;
        // An image's own colour table takes precedence over the file's.
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : file->SColorMap;
        RgbaFrame f{960, 563, std::vector<std::uint8_t>(960 * 563 * 4)};
        for (int p = 0; p < 960 * 563; ++p) {
            const GifColorType c = map->Colors[shown[std::size_t(p)]];
            f.pixels[std::size_t(p) * 4] = c.Red;
            f.pixels[std::size_t(p) * 4 + 1] = c.Green;
            f.pixels[std::size_t(p) * 4 + 2] = c.Blue;
        }
        const int index = testing::read_studio_index(f, [&](double sx, double sy) {
            return std::pair{int((layout.video_x + sx * layout.video_width / 1920.0) * shrink), int((layout.video_y + sy * layout.video_height / 1080.0) * shrink)};
        });
        // Frame 90 is shown at 4500 ms and must hold source frame 135.
        EXPECT_NEAR(index, i * 50 * 30 / 1000.0, 1.01) << "frame " << i;
    }
    DGifCloseFile(file, &error);

    std::lock_guard lock(heard_mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().progress.stage, "渲染演播室 GIF 帧");
    EXPECT_EQ(heard.front().progress.currentFrame, 1u);
    EXPECT_EQ(heard.back().progress.stage, "导出完成");
}

// The rate is held between 6 and 20, the step is 1000 divided by it and rounded down, and the
// times stop at 160 frames, at 20 s or at the film's end, whichever comes first. At 6 a second the
// step is 166 ms, and frame 120 falls at 19,920 ms, which makes 121 frames.
TEST(StudioGifPlan, RateStepAndTwentySecondWindow) {
    struct Case {
        std::uint32_t fps;
        std::uint64_t length;
        std::uint32_t rate;
        std::uint64_t step;
        std::size_t count;
    } cases[] = {
        {20, 60'000, 20, 50, 160}, {10, 60'000, 10, 100, 160}, {6, 60'000, 6, 166, 121}, {60, 60'000, 20, 50, 160},
        {5, 1'000, 6, 166, 7},     {7, 1'000, 7, 142, 8},      {20, 200, 20, 50, 4},
    };
    for (const Case& c : cases) {
        const StudioGifPlan plan = plan_studio_gif(c.fps, c.length);
        EXPECT_EQ(plan.fps, c.rate) << c.fps;
        EXPECT_EQ(plan.step_ms, c.step) << c.fps;
        EXPECT_EQ(plan.times.size(), c.count) << c.fps << " / " << c.length;
        // The last time must lie strictly inside the window, since at the end itself there is no
        // frame to show.
        EXPECT_LT(plan.times.back(), std::min<std::uint64_t>(c.length, 20'000));
    }
}

TEST(StudioSoundtrack, ClipsSitAtTheirOutputTimesCutToTheSample) {
    // Source: 10 s whose every sample holds its own millisecond, so each output sample names its source.
    std::vector<std::uint8_t> pcm(10'000 * 48 * 4);
    for (std::size_t i = 0; i < pcm.size() / 4; ++i) {
        // 48 samples make a millisecond. The remainder keeps the value within 16 bits; with 10 s
        // of sound it never comes into play.
        const auto v = std::int16_t(i / 48 % 30000);
        for (int c = 0; c < 2; ++c) {
            pcm[i * 4 + std::size_t(c) * 2] = std::uint8_t(v & 0xFF);
            pcm[i * 4 + std::size_t(c) * 2 + 1] = std::uint8_t(v >> 8);
        }
    }
    VideoStudioProject project;
    project.durationMs = 10'000;
    // The second clip is muted, and the third is cut at the recording's end, 10,000 ms. The
    // lengths are 1000, 1000 and 500, so the film has 2500 ms.
    project.segments = {{"a", 0, 1000, 1.0f, false, false}, {"b", 2000, 3000, 1.0f, true, false}, {"c", 9500, 12000, 1.0f, false, false}};
    const StudioTimeline timeline = build_studio_timeline(project, 10'000);
    ASSERT_EQ(timeline.entries.size(), 3u);
    const auto out = build_studio_soundtrack(pcm, timeline, StudioAudioConfig{});
    auto at_ms = [&](std::uint64_t ms) { return std::int16_t(out[ms * 48 * 4] | out[ms * 48 * 4 + 1] << 8); };
    EXPECT_EQ(out.size(), timeline.outputLengthMs * 48 * 4);
    EXPECT_EQ(timeline.outputLengthMs, 2500u);
    EXPECT_NEAR(at_ms(10), 10, 1);
    EXPECT_NEAR(at_ms(999), 999, 1);
    // Muting must not shorten the film: the clip keeps its 1000 ms, or the third one would start
    // too early.
    EXPECT_EQ(at_ms(1500), 0) << "the muted clip is silence of its length";
    EXPECT_NEAR(at_ms(2000), 9500, 1) << "the third clip starts at its own output time";
    EXPECT_NEAR(at_ms(2499), 9999, 1);
}

TEST_F(StudioExport, RefusalsAndFailuresLeaveNothingBehind) {
    VideoStudioProject project = loaded_project();
    struct Case {
        const char* name;
        Json request;
        std::string error;
    } cases[] = {
        {"no project", Json::object(), "缺少源录屏文件路径，无法导出"},
        {"blank source", Json{{"project", Json{{"videoPath", "  "}}}}, "缺少源录屏文件路径，无法导出"},
        {"missing source", Json{{"project", Json{{"videoPath", (home.root / "gone.mp4").string()}}}},
         "media transcode error: 源录制视频文件不存在，无法导出"},
    };
    for (const Case& c : cases) {
        auto refused = call("export_studio_video", Json{{"request", c.request}});
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), c.error) << c.name;
    }
    // The project is written beside the video only when the export gets past these checks.
    EXPECT_FALSE(fs::exists(studio_project_path(video.string()))) << "a refused share wrote the project";
    auto wrong_type = call("export_studio_video", Json{{"request", Json{{"fps", "30"}}}});
    ASSERT_FALSE(wrong_type);
    EXPECT_NE(wrong_type.error().find("fps"), std::string::npos) << wrong_type.error();

    // A clip wholly past the recording's end: no frame to write, no temporary file left.
    VideoStudioProject beyond = project;
    // The project claims 20 s while the recording has 10, so the clip is valid in the project but
    // finds no frames in the file.
    beyond.durationMs = 20'000;
    beyond.segments = {{"seg_late", 12'000, 20'000, 1.0f, false, false}};
    auto empty = call("export_studio_video", Json{{"request", Json{{"project", project_json(beyond)}}}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "media transcode error: 选定演播室时间轴内没有可导出的视频帧，请检查片段是否全部删除");
    EXPECT_TRUE(studio_temporaries().empty());

    // A target in a missing folder: the copy fails after rendering, and the 100 % never came.
    VideoStudioProject short_clip = project;
    // A 600 ms clip keeps the rendering short; what matters is the copy after it.
    short_clip.segments = {{"seg_1", 0, 600, 1.0f, false, false}};
    // Drops the events of the attempts above, so the loop below judges this export alone.
    heard.clear();
    // The request is given here as an array, its fields taken by position: project, format,
    // resolution, rate and target path.
    auto misplaced = call("export_studio_video", Json{{"request", Json::array({project_json(short_clip), "mp4_h264", "720p", 30,
                                                                            (home.root / "no" / "such" / "dir.mp4").string()})}});
    ASSERT_FALSE(misplaced);
    EXPECT_TRUE(misplaced.error().starts_with("导出文件失败: ")) << misplaced.error();
    std::lock_guard lock(heard_mutex);
    for (const HeardProgress& h : heard) EXPECT_NE(h.progress.stage, "导出完成");
    // Unlike the empty export, this one had finished rendering, so its temporary file is kept when
    // the copy fails.
    EXPECT_EQ(studio_temporaries().size(), 1u) << "the rendered file waits for the sweep";
}

TEST_F(StudioExport, AShareThatCannotGoUpKeepsTheFilmAndSaysWhere) {
    VideoStudioProject project = loaded_project();
    project.segments = {{"seg_1", 0, 600, 1.0f, false, false}};
    const fs::path target = home.root / "分享.mp4";
    // No video upload target has been set up here. The export runs first and the upload fails
    // after it, so the command reports an error although the film is complete at its target.
    auto shared = call("export_studio_video",
                       Json{{"request", Json{{"project", project_json(project)}, {"targetPath", target.string()}, {"uploadAfter", true}}}});
    ASSERT_FALSE(shared);
    // The message joins the reason to the saved path, so the user can still find the film.
    EXPECT_EQ(shared.error(), std::string(kVideoTargetMissing) + "（成片已保存：" + target.string() + "）");
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_GT(fs::file_size(target), 0u);
}

TEST_F(StudioExport, SweepClearsOldStudioTemporariesOnly) {
    const fs::path folder = state->config_dir / "transcode_tmp";
    fs::create_directories(folder);
    const fs::path old_one = folder / "studio_0123456789abcdef0123456789abcdef.mp4";
    const fs::path young = folder / "studio_fedcba9876543210fedcba9876543210.gif";
    home.write(old_one, "x");
    home.write(young, "x");
    const auto now = fs::file_time_type::clock::now();
    // Age is judged by the file's modification time. The two ages lie one second on either side of
    // 1800 s, so the sweep's limit of half an hour is tested closely, with one MP4 and one GIF.
    fs::last_write_time(old_one, now - std::chrono::seconds(1801));
    fs::last_write_time(young, now - std::chrono::seconds(1799));
    prune_orphan_media_files(*state, 0);
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(young));
}

}  // namespace
}  // namespace corvane::app
