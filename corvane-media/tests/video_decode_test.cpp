#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "corvane/media/frames_at.h"
#include "corvane/media/sink_writer.h"
#include "corvane/media/video_decoder.h"
#include "gif_reader.h"
#include "media_fixture.h"

namespace corvane::media {
namespace {

using namespace testing;

// One 90-frame clip with sound for the whole suite.
class VideoDecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::filesystem::path(temp_dir("decode"));
        s_clip = new std::filesystem::path(*s_dir / "clip.mp4");
        auto written = write_indexed_clip(*s_clip, false);
        ASSERT_TRUE(written) << format_media_error(written.error());
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*s_dir);
        delete s_clip;
        delete s_dir;
    }
    static std::filesystem::path* s_dir;
    static std::filesystem::path* s_clip;
};
std::filesystem::path* VideoDecodeTest::s_dir = nullptr;
std::filesystem::path* VideoDecodeTest::s_clip = nullptr;

void expect_frame(const RgbaFrame& f, int index) {
    ASSERT_EQ(f.width, kWidth);
    ASSERT_EQ(f.height, kHeight);
    EXPECT_EQ(read_index(f), index);
    const auto colour = block_colour(index);
    const std::uint8_t* p = f.at(kWidth / 2, kHeight * 3 / 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], colour[c], 3) << "frame " << index << " channel " << c;
}

TEST_F(VideoDecodeTest, ProbeReadsSizeDurationAndSound) {
    auto probe = probe_video_file(*s_clip);
    ASSERT_TRUE(probe) << format_media_error(probe.error());
    EXPECT_EQ(probe->width, kWidth);
    EXPECT_EQ(probe->height, kHeight);
    EXPECT_NEAR(double(probe->duration_ms), 3000.0, 40.0);
    EXPECT_EQ(probe->file_size_bytes, std::filesystem::file_size(*s_clip));
    EXPECT_TRUE(probe->has_audio);

    auto reader = open_video_reader(*s_clip);
    ASSERT_TRUE(reader) << format_media_error(reader.error());
    EXPECT_STREQ((*reader)->tier(), "tier1");
    EXPECT_EQ((*reader)->frame_rate(), 30u);

    auto missing = probe_video_file(*s_dir / "missing.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(format_media_error(missing.error()).rfind("media probe error: stat '", 0), 0u);
}

TEST(VideoReaderTiers, TheDeviceDecodesFirstOnlyWhereARenderNodeOpens) {
    struct Case {
        bool node;
        std::vector<std::string> order;
    } cases[] = {
        {true, {"tier2(hw)", "tier1", "tier2(sw)"}},
        {false, {"tier1", "tier2(hw)", "tier2(sw)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(video_reader_tiers(c.node), c.order) << c.node;
}

// Without a render node the hardware tier is passed over with its text, and an HEVC file (as the
// writer makes it) decodes in software to its frames.
TEST_F(VideoDecodeTest, WithoutARenderNodeTheSoftwareTiersDecodeHevc) {
    if (!vaapi_render_nodes().empty()) GTEST_SKIP() << "a render node opens here";
    const auto hevc = *s_dir / "hevc.mp4";
    auto written = write_indexed_clip(hevc, true);
    ASSERT_TRUE(written) << format_media_error(written.error());
    auto reader = open_video_reader(hevc);
    ASSERT_TRUE(reader) << format_media_error(reader.error());
    EXPECT_STREQ((*reader)->tier(), "tier1");
    for (int i = 0; i < 90; ++i) {
        auto frame = (*reader)->read_frame();
        ASSERT_TRUE(frame && *frame) << i;
        if (i % 29 == 0) expect_frame((**frame).frame, i);
    }

    // A file no tier opens lists every tier's reason, the hardware tier's among them.
    const auto junk = *s_dir / "junk.mp4";
    std::ofstream(junk) << std::string(4096, 'j');
    auto refused = open_video_reader(junk);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("tier2(hw)-open: " + std::string(kNoRenderNodeText) + "; tier2(sw)-open: "), std::string::npos)
        << refused.error().message;
}

TEST_F(VideoDecodeTest, FramesAtTimesInAscendingOrder) {
    auto frames = decode_frames_at(*s_clip, {2500, 0, 99'999}, 0);
    ASSERT_TRUE(frames) << format_media_error(frames.error());
    ASSERT_EQ(frames->size(), 3u);
    expect_frame((*frames)[0], 0);
    expect_frame((*frames)[1], 76);
    expect_frame((*frames)[2], 89);

    auto equal = decode_frames_at(*s_clip, {1000, 1000, 100}, 160);
    ASSERT_TRUE(equal);
    ASSERT_EQ(equal->size(), 3u);
    EXPECT_EQ((*equal)[1].pixels, (*equal)[2].pixels) << "two equal times, two copies";
    EXPECT_EQ((*equal)[0].width, 160u);
    EXPECT_EQ((*equal)[0].height, 120u);

    // Frame 45 sits at 1,499.9985 ms: the first frame at or after 1,500 ms is frame 46.
    auto one = decode_frame_at(*s_clip, 1500, 0);
    ASSERT_TRUE(one);
    expect_frame(*one, 46);
}

// A 1280x720 file is converted in slices on several threads both ways (frames to the encoder's
// planes, decoded planes to RGBA): every row of each slice must come back in its colour, and
// frames the caller refuses come back with their time only.
TEST_F(VideoDecodeTest, LargeFramesComeBackWholeAndRefusedFramesUnconverted) {
    constexpr std::uint32_t w = 1280, h = 720;
    const auto colours = [](int i, std::uint32_t x) { return block_colour(x < w / 2 ? i : i + 20); };
    const auto file = *s_dir / "large.mp4";
    {
        auto session = create_sink_writer({file, w, h, 30, 4'000'000, false, false, Mp4Layout::IndexInFront});
        ASSERT_TRUE(session) << format_media_error(session.error());
        for (int i = 0; i < 12; ++i) {
            RgbaFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) f.at(x, y)[c] = static_cast<std::uint8_t>(colours(i, x)[c]);
            ASSERT_TRUE(write_video_sample(*session->writer, session->video_stream_index, f, i * 333'333, 333'333));
        }
        ASSERT_TRUE(finalize_sink_writer(*session->writer));
    }
    auto reader = open_video_reader(file);
    ASSERT_TRUE(reader) << format_media_error(reader.error());
    std::vector<std::int64_t> asked;
    const auto even = [&](std::int64_t time) {
        asked.push_back(time);
        return (time + 166'666) / 333'333 % 2 == 0;
    };
    for (int i = 0; i < 12; ++i) {
        auto next = (*reader)->read_frame_if(even);
        ASSERT_TRUE(next && *next) << i;
        const DecodedVideoFrame& d = **next;
        EXPECT_NEAR(double(d.time), i * 333'333.0, 10'000) << i;
        if (i % 2) {
            EXPECT_TRUE(d.frame.pixels.empty()) << "frame " << i << " was refused";
            continue;
        }
        ASSERT_EQ(d.frame.width, w);
        ASSERT_EQ(d.frame.height, h);
        ASSERT_EQ(d.frame.pixels.size(), std::size_t(w) * h * 4);
        for (std::uint32_t y = 4; y < h - 4; y += 7)
            for (std::uint32_t x : {8u, w / 2 - 16, w / 2 + 16, w - 8}) {
                const std::uint8_t* p = d.frame.at(x, y);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], colours(i, x)[c], 4) << "frame " << i << " at " << x << "," << y;
                ASSERT_EQ(p[3], 255);
            }
    }
    EXPECT_EQ(asked.size(), 12u) << "asked once per frame";
    auto end = (*reader)->read_frame_if(even);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

// A frame asked in 4:2:0 comes scaled in the encoders' BT.709 limited range; one whose colours the
// scale would not carry over (another matrix, full range) comes as RGBA, converted by its own tags.
TEST_F(VideoDecodeTest, FramesAskedInFourTwoZeroComeScaledWhereTheirColoursCarryOver) {
    constexpr std::uint32_t w = 160, h = 120;  // half the clip's size
    auto reader = open_video_reader(*s_clip);
    ASSERT_TRUE(reader) << format_media_error(reader.error());
    const auto odd_as_rgba = [](std::int64_t time) { return (time + 166'666) / 333'333 % 2 ? FrameForm::Rgba : FrameForm::I420; };
    for (int i = 0; i < 6; ++i) {
        auto next = (*reader)->read_frame_as(odd_as_rgba, w, h);
        ASSERT_TRUE(next && *next) << i;
        const DecodedVideoFrame& d = **next;
        if (i % 2) {
            expect_frame(d.frame, i);
            EXPECT_TRUE(d.i420.bytes.empty());
            continue;
        }
        EXPECT_TRUE(d.frame.pixels.empty()) << i;
        ASSERT_EQ(d.i420.width, w);
        ASSERT_EQ(d.i420.height, h);
        ASSERT_TRUE(d.i420.whole());
        // The colour block fills the lower half; BT.709 limited range.
        const auto [r, g, b] = block_colour(i);
        const double y = 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        const double u = 128 + 224 * (-0.1146 * r - 0.3854 * g + 0.5 * b) / 255;
        const double v = 128 + 224 * (0.5 * r - 0.4542 * g - 0.0458 * b) / 255;
        EXPECT_NEAR(d.i420.y()[std::size_t(h * 3 / 4) * w + w / 2], y, 3) << i;
        EXPECT_NEAR(d.i420.u()[std::size_t(h * 3 / 8) * (w / 2) + w / 4], u, 3) << i;
        EXPECT_NEAR(d.i420.v()[std::size_t(h * 3 / 8) * (w / 2) + w / 4], v, 3) << i;
        // A white index block (bit 1 of frame 2) and a black one above it.
        if (i == 2) {
            EXPECT_NEAR(d.i420.y()[std::size_t(h / 4) * w + 30], 235, 3);
            EXPECT_NEAR(d.i420.y()[std::size_t(h / 4) * w + 10], 16, 3);
        }
    }

    for (const char* tags : {"-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m", "-color_range pc"}) {
        SCOPED_TRACE(tags);
        const auto file = *s_dir / "tagged.mp4";
        const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=0x3070C0:size=64x48:rate=10 -t 0.5 -c:v libx264 -pix_fmt yuv420p " +
                                    std::string(tags) + " '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto tagged = open_video_reader(file);
        ASSERT_TRUE(tagged) << format_media_error(tagged.error());
        auto next = (*tagged)->read_frame_as([](std::int64_t) { return FrameForm::I420; }, 32, 24);
        ASSERT_TRUE(next && *next);
        EXPECT_TRUE((**next).i420.bytes.empty());
        ASSERT_EQ((**next).frame.width, 64u);
        const std::uint8_t* p = (**next).frame.at(32, 24);
        EXPECT_NEAR(p[0], 0x30, 6);
        EXPECT_NEAR(p[1], 0x70, 6);
        EXPECT_NEAR(p[2], 0xC0, 6);
    }
}

TEST_F(VideoDecodeTest, SoundComesBackAtItsLevel) {
    const auto pcm = read_audio_pcm16(*s_clip);
    ASSERT_GT(pcm.size(), 48'000u * 4 * 2);
    // The middle second, away from the encoder's priming and the padded end.
    const std::span<const std::uint8_t> middle(pcm.data() + 48'000 * 4, 48'000 * 4);
    EXPECT_NEAR(audio_rms_level(middle) / (0.5 / std::sqrt(2.0) * 32768.0 / 32767.0), 1.0, 0.01);
}

TEST_F(VideoDecodeTest, RefusesADeclaredSizeOverTheLimit) {
    // A raw stream whose header claims 30,000 × 8,000: decoding it would allocate 360 MB a frame.
    const auto file = *s_dir / "huge.y4m";
    std::ofstream(file) << "YUV4MPEG2 W30000 H8000 F30:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(4096, '\x10');
    auto probe = probe_video_file(file);
    ASSERT_FALSE(probe);
    EXPECT_NE(probe.error().message.find("16384"), std::string::npos) << probe.error().message;
    auto frames = decode_frames_at(file, {0}, 0);
    ASSERT_FALSE(frames);
    EXPECT_NE(frames.error().message.find("16384"), std::string::npos) << frames.error().message;

    // At the limit itself a file is accepted.
    const auto edge = *s_dir / "edge.y4m";
    std::ofstream(edge) << "YUV4MPEG2 W16384 H2 F30:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(16384 * 3, '\x10');
    EXPECT_TRUE(probe_video_file(edge));
}

TEST_F(VideoDecodeTest, GifLoopsAtTheRateTheTimesCover) {
    // Twenty times 500 ms apart, given out of order: the span is 10 s whatever the order, so the
    // GIF runs at 2 frames per second, not at a rate taken from the first and last entries.
    std::vector<std::uint64_t> times;
    for (int i = 19; i >= 0; --i) times.push_back(std::uint64_t(i % 2 ? i : 19 - i) * 150);
    const auto target = *s_dir / "out" / "clip.gif";
    auto gif = convert_video_to_gif(*s_clip, target, times, 15, 160);
    ASSERT_TRUE(gif) << format_media_error(gif.error());
    EXPECT_EQ(gif->width, 160u);
    EXPECT_EQ(gif->height, 120u);
    EXPECT_EQ(gif->frame_count, 20u);
    std::ifstream in(target, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded = corvane::testing::decode_gif(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->loop_count, 0);
    ASSERT_EQ(decoded->delays.size(), 20u);
    // 20 frames over round(20 × 2,850 / 19) = 3,000 ms: 7 fps, a delay of 14.
    EXPECT_EQ(decoded->delays.front(), 14);

    EXPECT_EQ(format_media_error(convert_video_to_gif(*s_clip, target, {}, 10, 0).error()), "gif encoding error: 视频时长为 0，无法转换为 GIF");
}

TEST_F(VideoDecodeTest, FailedGifWriteKeepsTheExistingFile) {
    const auto target = *s_dir / "keep.gif";
    std::ofstream(target) << "previous";
    // A child whose files may not grow past 1 KiB: writing the GIF fails part-way, as on a full disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto gif = convert_video_to_gif(*s_clip, target, {0, 500, 1000}, 10, 64);
        const bool expected = !gif && gif.error().kind == MediaErrorKind::GifEncoding &&
                              gif.error().message.rfind("write GIF failed: ", 0) == 0;
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must fail with its message";
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "previous");
    std::size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(*s_dir)) left += e.path().extension() == ".tmp";
    EXPECT_EQ(left, 0u) << "no temporary file stays behind";
}

}  // namespace
}  // namespace corvane::media
