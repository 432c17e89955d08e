/*
 * Writes short MP4 files through the sink writer and then probes and decodes them, so the tests
 * judge the file itself and not just the return values. A session comes from create_sink_writer,
 * takes video and audio samples stamped in 100-ns ticks, and is closed once by
 * finalize_sink_writer before its file is read. The killed-recorder test is the exception: its
 * child process never finalises, and the fragmented layout alone has to keep the file readable.
 * Two plain tests check the order of encoder attempts and the search for render nodes without
 * encoding anything.
 */
#include "corvane/media/sink_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <cstring>

#include "corvane/media/video_decoder.h"
#include "media_fixture.h"

namespace corvane::media {
namespace {

using namespace testing;

// GoogleTest builds a new fixture object for each test, so m_dir is set up again every time and
// TearDown deletes it with whatever the test left there, even after a failed ASSERT.
class SinkWriterTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir = temp_dir("writer");
};

TEST(SinkWriterAttempts, SoundFirstAndHevcFromEveryHevcEncoderBeforeH264) {
    // Flattens the attempt list into one string, so a single comparison covers order, count and
    // sound together. An attempt with sound reads "libx264+a ", one without reads "libx264 "; the
    // trailing blank belongs to the expected texts too.
    auto names = [](bool hevc, bool audio) {
        std::string out;
        for (const auto& a : sink_writer_attempts(hevc, audio))
            out += std::string(sink_writer_encoder_name(a)) + (a.with_audio ? "+a " : " ");
        return out;
    };
    struct Case {
        bool hevc, audio;
        const char* attempts;
    } cases[] = {
        {true, true, "hevc_vaapi+a libx265+a h264_vaapi+a libx264+a hevc_vaapi libx265 h264_vaapi libx264 "},
        {true, false, "hevc_vaapi libx265 h264_vaapi libx264 "},
        {false, true, "h264_vaapi+a libx264+a h264_vaapi libx264 "},
        {false, false, "h264_vaapi libx264 "},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.hevc, c.audio), c.attempts) << c.hevc << c.audio;
    // The flags are checked against the encoder names because callers can branch on either.
    // "libx265" has to be named on its own, as its name does not begin with "hevc".
    for (const auto& a : sink_writer_attempts(true, true)) {
        const std::string name = sink_writer_encoder_name(a);
        EXPECT_EQ(a.hardware, name.ends_with("_vaapi")) << name;
        EXPECT_EQ(a.hevc, name.starts_with("hevc") || name == "libx265") << name;
    }
}

TEST(SinkWriterAttempts, RenderNodesAreTheRenderDNodesThatOpen) {
    const auto dir = temp_dir("dri");
    std::filesystem::create_directories(dir / "renderD128");  // a folder does not open for writing
    for (const char* name : {"renderD129", "renderD135", "renderD136", "card0", "renderD12"}) std::ofstream(dir / name) << "";
    // A link to a target that does not exist: the name fits the pattern, but opening it fails, so
    // it must not be listed.
    std::filesystem::create_symlink(dir / "gone", dir / "renderD130");
    // Both files are openable, and so is renderD136, which is missing here: the accepted numbers
    // stop at 135. renderD12 and card0 are left out by name alone.
    const std::vector<std::filesystem::path> expected{dir / "renderD129", dir / "renderD135"};
    EXPECT_EQ(vaapi_render_nodes(dir), expected);
    // A missing directory gives an empty list, not an exception, which is what a machine without
    // graphics devices needs.
    EXPECT_TRUE(vaapi_render_nodes(dir / "none").empty());
    std::filesystem::remove_all(dir);
}

// No render node here: the hardware attempts end with the fallback text and the software encoders
// write the file. On a machine with one, the device path would be taken instead and this is skipped.
TEST_F(SinkWriterTest, WithoutARenderNodeHardwareAttemptsFallBackToTheSoftwareEncoders) {
    if (!vaapi_render_nodes().empty()) GTEST_SKIP() << "a render node opens here";
    for (bool hevc : {false, true}) {
        const auto file = m_dir / "hw.mp4";
        // Asking for one hardware attempt directly brings its error to light. create_sink_writer
        // below meets the same obstacle but goes on to the next attempt, so its caller sees a
        // working software encoder.
        auto hw = open_sink_writer_attempt({file, kWidth, kHeight, 30, 1'000'000, hevc, false}, {hevc, false, true});
        ASSERT_FALSE(hw);
        EXPECT_EQ(hw.error().kind, MediaErrorKind::Recording);
        EXPECT_EQ(hw.error().message, kNoRenderNodeText);
        auto session = create_sink_writer({file, kWidth, kHeight, 30, 1'000'000, hevc, false});
        ASSERT_TRUE(session) << format_media_error(session.error());
        EXPECT_STREQ(sink_writer_video_encoder(*session->writer), hevc ? "libx265" : "libx264");
        EXPECT_STREQ(sink_writer_video_codec(*session->writer), hevc ? "hevc" : "h264");
    }
}

TEST_F(SinkWriterTest, ClipHasItsStreamsRateLengthAndSound) {
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "hevc" : "h264");
        const auto file = m_dir / (hevc ? "hevc.mp4" : "h264.mp4");
        auto session = write_indexed_clip(file, hevc);
        ASSERT_TRUE(session) << format_media_error(session.error());
        EXPECT_TRUE(session->has_audio);
        EXPECT_STREQ(sink_writer_video_codec(*session->writer), hevc ? "hevc" : "h264");
        // HEVC as "hvc1", the tag Apple's players want; H.264 as the usual "avc1".
        EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries stream=codec_name,codec_tag_string,width,height,pix_fmt,color_space,color_range"),
                  std::string("codec_name=") + (hevc ? "hevc" : "h264") + "\ncodec_tag_string=" + (hevc ? "hvc1" : "avc1") +
                      "\nwidth=320\nheight=240\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\n");
        // Frames 333,333 apart on the 100-ns line: 30 fps up to that line's rounding.
        for (const char* rate : {"r_frame_rate", "avg_frame_rate"}) {
            const std::string text = probe(file, std::string("-select_streams v:0 -show_entries stream=") + rate);
            // The rate comes as a fraction after the key, such as "r_frame_rate=30/1". std::stod
            // stops at the slash, so the first call reads 30 and the second reads the 1 behind it.
            const auto eq = text.find('='), slash = text.find('/');
            ASSERT_NE(slash, std::string::npos) << text;
            // 10,000,000 / 333,333 is 30.00003, so the tolerance has to be above zero but can stay
            // small.
            EXPECT_NEAR(std::stod(text.substr(eq + 1)) / std::stod(text.substr(slash + 1)), 30.0, 0.001) << text;
        }
        EXPECT_EQ(probe(file, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels"),
                  "codec_name=aac\nsample_rate=48000\nchannels=2\n");
        // "duration=" is 9 characters long; the number starts right after it.
        const double duration = std::stod(probe(file, "-show_entries format=duration").substr(9));
        EXPECT_NEAR(duration, 3.0, 0.05);
        // The index sits in front of the data.
        const std::string head = run("head -c 64 '" + file.string() + "' | od -An -c | tr -d ' \\n'");
        // With no "mdat" in these 64 bytes the bound is npos, and the check holds exactly when
        // "moov" was found. A head with neither name fails, because npos is not less than npos.
        EXPECT_LT(head.find("moov"), head.find("mdat") == std::string::npos ? std::string::npos : head.size()) << head;

        const auto pcm = ffmpeg_pcm(file);
        ASSERT_GT(pcm.size(), 2u * 48'000u * 2u);
        // Two channels at 48,000 Hz make 96,000 values a second, so this slice runs from 0.5 s to
        // 2.5 s and keeps the start and the end of the track out of the level measurement.
        const std::vector<std::int16_t> middle(pcm.begin() + 48'000, pcm.begin() + 48'000 * 5);
        // A sine with a peak of 16384 has an RMS of 16384 / sqrt(2), about 11,585; the decoded
        // sound may differ from that by one percent.
        EXPECT_NEAR(rms_s16(middle) / (16384.0 / std::sqrt(2.0)), 1.0, 0.01);
    }
}

// A chart of flat 32x32 colours written to a file and decoded by ffmpeg as the file is tagged
// (BT.709, limited range) comes back as written within the codec's error, through the export's
// converter and through the live recorder's alike; our own reader sees the same colours.
TEST_F(SinkWriterTest, ColoursSurviveTheFileAsTagged) {
    const std::array<std::array<int, 3>, 10> colours{{{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {230, 20, 30}, {20, 200, 40},
                                                      {30, 40, 220}, {240, 230, 20}, {20, 220, 230}, {224, 172, 140}, {60, 60, 60}}};
    RgbaFrame chart{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4, 255)};
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // x = 70 lies in tile 2 and picks colours[2]. The row term is a multiple of ten, the
            // number of colours, so the pick is the same in each row of tiles.
            const auto& c = colours[(x / 32 + y / 32 * 10) % colours.size()];
            for (int ch = 0; ch < 3; ++ch) chart.at(x, y)[ch] = std::uint8_t(c[std::size_t(ch)]);
        }
    // Both layouts write to the same path, so the file is removed at the end of a round and the
    // next one starts without it.
    for (Mp4Layout layout : {Mp4Layout::IndexInFront, Mp4Layout::Fragmented}) {
        SCOPED_TRACE(layout == Mp4Layout::Fragmented ? "recorder" : "export");
        const auto file = m_dir / "chart.mp4";
        auto session = create_sink_writer({file, kWidth, kHeight, 30, 4'000'000, false, false, layout});
        ASSERT_TRUE(session) << format_media_error(session.error());
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(write_video_sample(*session->writer, 0, chart, std::int64_t(i) * 333'333, 333'333));
        ASSERT_TRUE(finalize_sink_writer(*session->writer));
        const std::string raw = run("ffmpeg -v error -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null");
        ASSERT_EQ(raw.size(), chart.pixels.size());
        auto reader = open_video_reader(file);
        ASSERT_TRUE(reader) << format_media_error(reader.error());
        auto ours = (*reader)->read_frame();
        // The outer test is for a read error, the inner one for a frame being there at all; both
        // must hold before the frame is used.
        ASSERT_TRUE(ours && *ours);
        ASSERT_EQ((*ours)->frame.pixels.size(), chart.pixels.size());
        // Samples only the middle of each tile: offsets 8, 13, 18 and 23 of 32. Chroma is stored
        // at half resolution and the codec smears edges, so pixels near a neighbouring colour
        // would not come back within 6 levels.
        for (std::uint32_t y = 8; y + 16 <= kHeight; y += 32)
            for (std::uint32_t x = 8; x + 16 <= kWidth; x += 32)
                for (std::uint32_t dy = 0; dy < 16; dy += 5)
                    for (std::uint32_t dx = 0; dx < 16; dx += 5)
                        for (int ch = 0; ch < 3; ++ch) {
                            const std::size_t at = (std::size_t(y + dy) * kWidth + x + dx) * 4 + std::size_t(ch);
                            // raw is a std::string, whose char may be signed. Without the cast to
                            // std::uint8_t a value such as 200 would compare as -56.
                            ASSERT_NEAR(int(std::uint8_t(raw[at])), chart.pixels[at], 6) << "ffmpeg at " << x + dx << "," << y + dy << " channel " << ch;
                            ASSERT_NEAR((*ours)->frame.pixels[at], chart.pixels[at], 6) << "reader at " << x + dx << "," << y + dy << " channel " << ch;
                        }
        std::filesystem::remove(file);
    }
}

TEST_F(SinkWriterTest, KeepsUnevenTimesExactly) {
    const auto file = m_dir / "uneven.mp4";
    auto session = create_sink_writer({file, kWidth, kHeight, 30, 1'000'000, false, false});
    ASSERT_TRUE(session) << format_media_error(session.error());
    EXPECT_FALSE(session->has_audio);
    // The last two times are a single 100-ns tick apart, so any coarser time base would merge them
    // or move one.
    const std::int64_t times[] = {0, 333'333, 1'000'001, 1'100'000, 2'345'678, 2'345'679};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        // The duration is 100,000 for each frame although no gap between the times equals it: the
        // gap from 1,000,001 to 1,100,000 is 99,999. A writer that added up durations instead of
        // using the given time would fail below.
        ASSERT_TRUE(write_video_sample(*session->writer, 0, indexed_frame(int(i)), times[i], 100'000));
    }
    ASSERT_TRUE(finalize_sink_writer(*session->writer));
    EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries stream=time_base"), "time_base=1/10000000\n");
    std::string expected;
    for (auto t : times) expected += "pts=" + std::to_string(t) + "\n";
    // Frames in presentation order: their times are the ones written.
    EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries frame=pts"), expected);
}

TEST_F(SinkWriterTest, RefusesAFrameOfAnotherSizeAndCountsAudioDuration) {
    auto session = create_sink_writer({m_dir / "a.mp4", kWidth, kHeight, 30, 1'000'000, false, true});
    ASSERT_TRUE(session) << format_media_error(session.error());
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
    } wrong[] = {{kWidth - 2, kHeight, (kWidth - 2) * kHeight * 4}, {kWidth, kHeight, kWidth * kHeight * 4 - 4}, {kWidth, kHeight + 2, kWidth * (kHeight + 2) * 4}};
    // The three cases are a narrower frame whose buffer fits its own size, the right size with one
    // pixel of four bytes missing, and a frame two rows too tall. Checking only the dimensions or
    // only the byte count would let one through.
    for (const Case& c : wrong) {
        const RgbaFrame frame{c.w, c.h, std::vector<std::uint8_t>(c.bytes, 7)};
        auto r = write_video_sample(*session->writer, 0, frame, 0, 333'333);
        ASSERT_FALSE(r) << c.w << "x" << c.h << " " << c.bytes;
        EXPECT_EQ(r.error().kind, MediaErrorKind::Recording);
        EXPECT_NE(r.error().message.find("不一致"), std::string::npos) << r.error().message;
    }
    // Pairs of byte count and expected duration. A stereo 16-bit sample frame takes 4 bytes, and
    // only whole ones count: 3 bytes give 0, 4 bytes give 10,000,000 / 48,000 = 208 after cutting
    // the fraction, and 4,098 bytes hold 1,024 frames, or 213,333 ticks.
    const std::pair<std::size_t, std::int64_t> audio[] = {{0, 0}, {3, 0}, {4, 208}, {4'098, 213'333}, {192'000, 10'000'000}};
    std::int64_t t = 0;
    for (auto [bytes, duration] : audio) {
        auto d = write_audio_sample(*session->writer, session->audio_stream_index, std::vector<std::uint8_t>(bytes, 0), t);
        ASSERT_TRUE(d) << bytes;
        EXPECT_EQ(*d, duration) << bytes << " bytes";
        t += *d;
    }
    // The refused frames above must not have spoiled the session: a correct one is still taken and
    // the file can be finalised.
    EXPECT_TRUE(write_video_sample(*session->writer, 0, indexed_frame(0), 0, 333'333));
    EXPECT_TRUE(finalize_sink_writer(*session->writer));
    auto after = finalize_sink_writer(*session->writer);
    EXPECT_FALSE(after) << "a writer finalises once";
}

// A recording's fragmented file: the sound track starts with the pictures at 0 whenever its first
// sound comes (silence up to it), and the encoder's priming moves no frame off its time.
TEST_F(SinkWriterTest, FragmentedSoundStartsWithThePicturesAndMovesNoFrame) {
    for (int sound_from : {0, 15}) {
        SCOPED_TRACE("sound from frame " + std::to_string(sound_from));
        const auto file = m_dir / ("from" + std::to_string(sound_from) + ".mp4");
        auto session = create_sink_writer({file, kWidth, kHeight, 30, 1'000'000, false, true, Mp4Layout::Fragmented});
        ASSERT_TRUE(session) << format_media_error(session.error());
        std::string expected;
        for (int i = 0; i < 30; ++i) {
            const std::int64_t t = std::int64_t(i) * 333'333;
            if (i >= sound_from) {
                // 1,600 sample frames are 1/30 s at 48,000 Hz, the length of one picture. The sine
                // is counted from the first sound, not from frame 0, so its phase runs on from one
                // call to the next.
                ASSERT_TRUE(write_audio_sample(*session->writer, 1, sine_pcm(1000, (i - sound_from) * 1600, 1600), t));
            }
            ASSERT_TRUE(write_video_sample(*session->writer, 0, indexed_frame(i), t, 333'333));
            expected += "pts=" + std::to_string(t) + "\n";
        }
        ASSERT_TRUE(finalize_sink_writer(*session->writer));
        // Packets are listed in stored order, so this match also shows that no picture was
        // reordered in the stream.
        EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries packet=pts"), expected);
        const std::string first = probe(file, "-select_streams a:0 -read_intervals %+#1 -show_entries packet=pts_time");
        ASSERT_EQ(first.rfind("pts_time=", 0), 0u) << first;
        // 0.034 s is just over one picture at 30 fps. For the run that starts at frame 15, sound
        // stamped at its own first sample would sit near 0.5 and fail.
        EXPECT_NEAR(std::stod(first.substr(9)), 0.0, 0.034) << "the sound track starts apart from the pictures";
        const auto pcm = read_audio_pcm16(file);
        // Finds the loudest value between two times in seconds. The sample frame number is cut to
        // an integer before it is doubled, so the range starts on a channel pair: 0.5 s gives
        // index 48,000.
        const auto peak = [&](double from, double to) {
            int most = 0;
            for (std::size_t i = std::size_t(from * 48'000) * 2; i < std::size_t(to * 48'000) * 2 && i * 2 + 1 < pcm.size(); ++i) {
                std::int16_t s;
                // pcm holds bytes, and copying two of them into s avoids reading a 16-bit value
                // through a pointer of another type.
                std::memcpy(&s, pcm.data() + i * 2, 2);
                most = std::max(most, std::abs(int(s)));
            }
            return most;
        };
        // Thirty pictures last one second, and the track must last as long even when sound came
        // only in the second half.
        EXPECT_NEAR(double(pcm.size()) / 4 / 48'000, 1.0, 0.05);
        const double sound_at = sound_from / 30.0;
        // The margin of 0.05 s on either side keeps the codec's spreading of the onset out of both
        // checks: for frame 15 silence is expected up to 0.45 s and sound from 0.55 s.
        if (sound_from > 0) {
            EXPECT_LT(peak(0.0, sound_at - 0.05), 300) << "the time before the sound is not silence";
        }
        EXPECT_GT(peak(sound_at + 0.05, 0.95), 12'000) << "the sound is not at its time";
    }
}

TEST_F(SinkWriterTest, FailedCreationLeavesNoFile) {
    const auto file = m_dir / "odd.mp4";
    // The width of 321 is odd and creation must fail; no empty or half-written file may stay
    // behind.
    auto session = create_sink_writer({file, 321, 240, 30, 1'000'000, false, true});
    ASSERT_FALSE(session);
    EXPECT_FALSE(std::filesystem::exists(file));
    auto missing = create_sink_writer({m_dir / "no-such-dir" / "x.mp4", kWidth, kHeight, 30, 1'000'000, false, false});
    ASSERT_FALSE(missing);
    // The file is made the user's alone before libav opens it: that step is the one that fails.
    EXPECT_EQ(format_media_error(missing.error()),
              "media recording error: create " + (m_dir / "no-such-dir" / "x.mp4").string() + ": No such file or directory");
}

TEST_F(SinkWriterTest, KilledFragmentedRecorderLeavesAPlayableFile) {
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "hevc" : "h264");
        const auto file = m_dir / (hevc ? "killed-hevc.mp4" : "killed.mp4");
        // The child writes one byte to this pipe once its frames are handed over, so the parent
        // kills it at a known point and does not depend on a sleep.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto session = create_sink_writer({file, kWidth, kHeight, 30, 2'000'000, hevc, true, Mp4Layout::Fragmented});
            // _exit ends the child without destructors or exit handlers, so it cannot run the
            // fixture's clean-up or carry on with the parent's tests.
            if (!session) ::_exit(2);
            for (int i = 0;; ++i) {
                const std::int64_t t = std::int64_t(i) * 333'333;
                (void)write_audio_sample(*session->writer, 1, sine_pcm(1000, i * 1600, 1600), t);
                // The pictures repeat after 90 while the time keeps rising, so the stream stays in
                // order however long the loop runs.
                if (!write_video_sample(*session->writer, 0, indexed_frame(i % 90), t, 333'333)) ::_exit(3);
                // Frame 149 completes 150 pictures, or 5 s. The child then sleeps with its writer
                // still open, and finalize_sink_writer is never reached.
                if (i == 149) {
                    (void)!::write(ready[1], "k", 1);
                    ::pause();
                }
            }
        }
        ::close(ready[1]);
        char c = 0;
        // Blocks until the byte arrives. The parent has closed its own write end, so if the child
        // exits early the read returns 0 and the test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // True only if the signal ended the child, which rules out an early _exit.
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string frames = probe(file, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames");
        ASSERT_EQ(frames.rfind("nb_read_frames=", 0), 0u) << frames;
        // "nb_read_frames=" has 15 characters. Of the 150 pictures only 60 are demanded, because
        // those still in the encoder or in an unfinished fragment are lost with the process.
        EXPECT_GE(std::stoi(frames.substr(15)), 60);
        EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries stream=codec_name"), std::string("codec_name=") + (hevc ? "hevc" : "h264") + "\n");
    }
}

}  // namespace
}  // namespace corvane::media
