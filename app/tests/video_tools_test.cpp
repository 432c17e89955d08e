// The tools on the studio's video, end to end on a real 10 s 1080p recording whose frames spell
// their index: covers read back by index, the raw copy, GIFs read with giflib, key frames in the
// history, transcodes and trims checked with ffprobe, and what each leaves after a failure.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/video_tools.h"
#include "commands/video_tools_tasks.h"
#include "corvane/media/ffmpeg_plugin.h"
#include "corvane/media/frames_at.h"
#include "corvane/media/sink_writer.h"
#include "corvane/platform/image_codec.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"
#include "studio_fixture.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using testing::read_studio_index;
using testing::run_output;

// Single quotes keep a path with spaces or non-ASCII letters one argument on the shell's command
// line. This holds for paths that contain no single quote themselves.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Binary mode gives the bytes as they are stored, so two results can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What ffprobe sees in a file: its streams and its length.
struct Probed {
    double duration = 0;
    std::vector<Json> streams;
    // Gives the first stream of the type, or null when there is none. The pointer goes into this
    // object's own list, so it is good only while the Probed lives and its list stays unchanged.
    const Json* stream(std::string_view type) const {
        for (const auto& s : streams)
            if (s.value("codec_type", "") == type) return &s;
        return nullptr;
    }
};

// Output that is not JSON gives a Probed with length 0 and no streams. A file that was never
// written therefore shows up as a null stream in the caller's check, not as a parse error here.
Probed ffprobe(const fs::path& file) {
    const std::string out = run_output("ffprobe -v error -show_entries stream=codec_type,codec_name,codec_tag_string,width,height,bit_rate,avg_frame_rate,duration"
                                       ":format=duration -of json " + quoted(file) + " 2>/dev/null");
    Probed p;
    auto json = parse_json_strict(out);
    if (!json) return p;
    // ffprobe prints lengths in JSON as text, such as "10.000000", hence the string default and
    // the conversion.
    if ((*json)->contains("format")) p.duration = std::stod((**json)["format"].value("duration", "0"));
    if ((*json)->contains("streams"))
        for (const auto& s : (**json)["streams"]) p.streams.push_back(s);
    return p;
}

// The -1 in frames marks a file that could not be read, which no real count can equal.
struct GifFacts {
    int frames = -1;
    int width = 0;
    int height = 0;
    int loop = -1;  // the NETSCAPE2.0 repeat count; -1 without one
};

// Opening reads only the header; DGifSlurp then decodes every frame, and ImageCount is complete
// only after it succeeds. If either step fails, frames stays -1.
GifFacts read_gif(const fs::path& file) {
    GifFacts facts;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif) return facts;
    if (DGifSlurp(gif) == GIF_OK) {
        facts.frames = gif->ImageCount;
        facts.width = gif->SWidth;
        facts.height = gif->SHeight;
        // The repeat count is not in the block that carries the name but in the one after it, so
        // the scan stops one short of the end. Byte 0 there is a sub-block id, and bytes 1 and 2
        // are the count with the low byte first: 01 05 00 gives 5, and 01 00 00 gives 0, which
        // means repeat forever.
        auto scan = [&](const ExtensionBlock* blocks, int count) {
            for (int i = 0; i + 1 < count; ++i)
                if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                    std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount >= 3)
                    facts.loop = blocks[i + 1].Bytes[1] | blocks[i + 1].Bytes[2] << 8;
        };
        scan(gif->ExtensionBlocks, gif->ExtensionBlockCount);
        // giflib hangs an extension on the image that follows it, and only those after the last
        // image land in the file's own list. A loop block written ahead of the pictures is thus
        // found on the first image.
        if (gif->ImageCount > 0) scan(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
    }
    // Reached after a failed slurp too, so the handle is released on both paths.
    DGifCloseFile(gif, &error);
    return facts;
}

// The reader asks for points in the studio's full-size coordinates, and the lambda maps each to
// this frame's size. In a 1600-pixel-wide key frame of a 1920-pixel-wide studio, x = 960 is read
// at 800. This lets one reader serve covers, scaled key frames and decoded video.
int index_of(const RgbaFrame& f) {
    const double sx = double(f.width) / testing::kStudioWidth, sy = double(f.height) / testing::kStudioHeight;
    return read_studio_index(f, [&](double x, double y) { return std::pair<int, int>(int(x * sx), int(y * sy)); });
}

// The error code turns a missing folder into an empty list instead of an exception, so an "is
// empty" check also passes when the folder was never made. Subfolders are listed as entries; their
// contents are not.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

// The files in a folder and its subfolders.
std::vector<fs::path> files_below(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Only regular files count, so empty subfolders do not upset a check that nothing was written.
    // A missing folder gives an empty list here as well.
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

// Runs each tool through its row in the command table, with JSON arguments, and records the names
// of the events sent meanwhile. Tests then compare three things: the returned path or error, the
// files on disk, and the history with its announcements.
class VideoTools : public testing::StudioRecordingTest {
protected:
    // Guards heard, which the event listener appends to and history_events reads.
    std::mutex heard_mutex;
    std::vector<std::string> heard;

    void SetUp() override {
        testing::StudioRecordingTest::SetUp();
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lock(heard_mutex);
            heard.emplace_back(name);
        });
    }
    // The listener captures this fixture, so it must be gone before the fixture is; an event sent
    // later would otherwise write into a destroyed object.
    void TearDown() override { set_event_listener({}); }

    // An unknown name comes back as an ordinary failure, so a misspelt command looks like a
    // refusal unless the test also compares the error text.
    CommandResult tool(std::string_view name, Json args = Json::object()) {
        for (auto& row : video_tool_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // An ASSERT returns from the function it stands in, which is why this one is void. A failed
    // open marks the test as failed but ends only this helper.
    void open_session(const fs::path& file) {
        auto opened = open_video_session(*state, file.string());
        ASSERT_TRUE(opened) << opened.error();
    }
    // Counts from the start of the test and is never reset, so tests that make several calls take
    // the count before each call and expect one more.
    int history_events() {
        std::lock_guard lock(heard_mutex);
        return int(std::count(heard.begin(), heard.end(), "history-updated"));
    }
    // Returns a copy, so the lock is released before the caller looks at the items. The newest
    // item comes first.
    std::vector<CaptureHistoryItem> history() { return *state->history->lock_ignoring_poison(); }
    void set_history_saving(bool on) { (*state->settings.lock())->autoSaveToHistory = on; }
};

TEST_F(VideoTools, CoversShowTheFrameOfTheirTimeInTheFormatAsked) {
    open_session(video);
    struct Case {
        const char* command;
        Json args;
        int index;
        const char* magic;
    };
    // The expected indexes follow from 30 frames a second: the active cover at 500 ms is frame 15,
    // and 4000 ms is frame 120. The second case names a video that does not exist and still
    // succeeds, because the open session supplies the picture. The spaces around its target path
    // must be trimmed, and a null pinAfter counts as no pin.
    const fs::path jpeg = home.root / "封面.jpeg";
    const Case cases[] = {
        {"extract_active_video_cover", Json{{"pinAfter", nullptr}}, 15, "\x89PNG"},
        {"extract_video_cover_at", Json{{"videoPath", (home.root / "missing.mp4").string()}, {"timeMs", 4000}, {"targetPath", " " + jpeg.string() + " "}},
         120, "\xFF\xD8\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto saved = tool(c.command, c.args);
        ASSERT_TRUE(saved) << saved.error();
        const fs::path path = saved->get<std::string>();
        // The leading bytes show the real format, which the file's extension alone would not
        // prove.
        EXPECT_TRUE(read_bytes(path).starts_with(c.magic)) << path;
        auto image = platform::load_own_image_file(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 1920u);
        EXPECT_EQ(image->height, 1080u);
        EXPECT_EQ(index_of(*image), c.index);
    }
    // Without a target path the cover goes to the images folder under a generated name.
    auto active = tool("extract_active_video_cover");
    ASSERT_TRUE(active);
    EXPECT_EQ(fs::path(active->get<std::string>()).parent_path(), images_storage_dir(*state));
    EXPECT_NE(active->get<std::string>().find("Cover"), std::string::npos);
    // Nothing asked for a pin: no frame is kept for one.
    for (const auto& id : (*state->frames->lock())->order()) EXPECT_FALSE(id.starts_with("cover_pin")) << id;
}

TEST_F(VideoTools, WithoutASessionEveryToolOnTheActiveVideoRefusesAndWritesNothing) {
    // The near-empty arguments are deliberate: the same session error must come back for each
    // call, so the session is checked before missing request fields can be reported. Naming a
    // videoPath does not stand in for a session either.
    const std::pair<const char*, Json> calls[] = {
        {"extract_active_video_cover", Json::object()},
        {"extract_video_cover_at", Json{{"videoPath", (home.root / "missing.mp4").string()}, {"timeMs", 0}}},
        {"export_active_video_raw", Json::object()},
        {"convert_active_video_to_gif", Json::object()},
        {"transcode_active_video", Json{{"profile", "compact720p_h264"}}},
        {"convert_video_segment_to_gif", Json{{"request", Json::object()}}},
        {"trim_speed_video_with_ffmpeg", Json{{"request", Json::object()}}},
    };
    for (const auto& [name, args] : calls) {
        auto r = tool(name, args);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "当前没有打开的视频导出会话") << name;
    }
    EXPECT_TRUE(files_below(images_storage_dir(*state)).empty());
    EXPECT_TRUE(files_below(videos_storage_dir(*state)).empty());
    EXPECT_EQ(history_events(), 0);
}

TEST_F(VideoTools, APinThatCannotBeMadeGivesItsFrameBackAndSavesNothing) {
    open_session(video);
    // This program has no shell, so the pin window cannot open.
    auto r = tool("extract_active_video_cover", Json{{"pinAfter", true}});
    ASSERT_FALSE(r);
    // The failed pin must leave neither of its two possible traces: a frame under a cover_pin id,
    // or a saved image.
    auto frames = state->frames->lock();
    for (const auto& id : (*frames)->order()) EXPECT_FALSE(id.starts_with("cover_pin")) << id;
    EXPECT_TRUE(files_below(images_storage_dir(*state)).empty());
}

TEST_F(VideoTools, TheRawCopyIsTheRecordingByteForByte) {
    open_session(video);
    const std::string original = read_bytes(video);
    // A blank target and a null one both mean that no path was given, so both copies get a
    // generated name in the videos folder.
    auto first = tool("export_active_video_raw", Json{{"targetPath", "  "}});
    auto second = tool("export_active_video_raw", Json{{"targetPath", nullptr}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const fs::path a = first->get<std::string>(), b = second->get<std::string>();
    EXPECT_EQ(a.parent_path(), videos_storage_dir(*state));
    EXPECT_NE(a.filename().string().find("Record"), std::string::npos);
    // The second copy must not overwrite the first: after X.mp4 it becomes X_1.mp4.
    EXPECT_EQ(b.stem().string(), a.stem().string() + "_1");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole videos, as EXPECT_EQ
    // would.
    EXPECT_TRUE(read_bytes(a) == original);
    EXPECT_TRUE(read_bytes(b) == original);
    EXPECT_TRUE(fs::exists(video));
}

TEST_F(VideoTools, GifsSampleTheirRangeAndRecordThemselvesInTheHistory) {
    open_session(video);
    struct Case {
        const char* command;
        Json args;
        int frames, width;
        const char* title;
        const char* prefix;
    };
    // A maxSeconds of 0 still gives 16 frames, not an empty GIF. The second case goes over both
    // limits: 30 frames a second is held to 15, so the 3 seconds from 2 to 5 give 45 frames, and a
    // width of 4000 is held to 1280.
    const Case cases[] = {
        {"convert_active_video_to_gif", Json{{"maxSeconds", 0}}, 16, 720, "录屏转 GIF (16 帧)", "vgif_"},
        {"convert_video_segment_to_gif",
         Json{{"request", Json{{"videoPath", video.string()}, {"startSec", 2}, {"endSec", 5}, {"fps", 30}, {"maxWidthPx", 4000}}}},
         45, 1280, "视频片段 GIF (45 帧)", "seggif_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const int events = history_events();
        auto made = tool(c.command, c.args);
        ASSERT_TRUE(made) << made.error();
        const fs::path exported = made->get<std::string>();
        EXPECT_EQ(exported.parent_path(), images_storage_dir(*state));
        const GifFacts facts = read_gif(exported);
        EXPECT_EQ(facts.frames, c.frames);
        EXPECT_EQ(facts.width, c.width);
        // The 16:9 shape is kept: 720 wide gives 405 high, and 1280 gives 720.
        EXPECT_EQ(facts.height, c.width * 9 / 16);
        // A count of 0 is the endless loop; -1 would mean that the file has no loop block.
        EXPECT_EQ(facts.loop, 0);
        const CaptureHistoryItem item = history().front();
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.kind, CaptureHistoryKind::Gif);
        EXPECT_TRUE(item.id.starts_with(c.prefix));
        EXPECT_EQ(fs::path(item.filePath).parent_path(), gifs_dir(*state));
        // The stored file's name is not the item's id plus ".gif", so code that needs the file
        // must go by filePath and not build a name from the id.
        EXPECT_NE(fs::path(item.filePath).filename(), item.id + ".gif");
        // Each GIF exists twice with the same bytes: the history's own file and the exported copy.
        EXPECT_TRUE(read_bytes(item.filePath) == read_bytes(exported));
        EXPECT_EQ(item.width, std::uint32_t(c.width));
        EXPECT_EQ(history_events(), events + 1);
    }
}

TEST_F(VideoTools, WithHistoryOffAGifLeavesOnlyItsCopyAndStillAnnouncesTheHistory) {
    open_session(video);
    set_history_saving(false);
    const fs::path target = home.root / "片段.gif";
    auto made = tool("convert_video_segment_to_gif", Json{{"request", Json{{"startSec", 1}, {"endSec", 2}}}, {"targetPath", target.string()}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->get<std::string>(), target.string());
    // The request gives no frame rate, and its one second comes out as 10 frames.
    EXPECT_EQ(read_gif(target).frames, 10);
    EXPECT_TRUE(files_in(gifs_dir(*state)).empty());
    EXPECT_TRUE(history().empty());
    // The event is sent although no item was added, so a listener cannot take it as proof of a new
    // entry.
    EXPECT_EQ(history_events(), 1);
}

TEST_F(VideoTools, AGifWhoseCopyFailsKeepsItsHistoryItemAndAnnouncesIt) {
    open_session(video);
    // The parent folder does not exist, and the export does not create it, so the final copy fails
    // after the GIF itself has been made.
    const std::string target = (home.root / "no-such-folder" / "x.gif").string();
    const std::pair<const char*, Json> calls[] = {
        {"convert_active_video_to_gif", Json{{"maxSeconds", 2}, {"targetPath", target}}},
        {"convert_video_segment_to_gif", Json{{"request", Json{{"endSec", 1}}}, {"targetPath", target}}},
    };
    // Items pile up over the two calls: the first failure leaves one in the history, the second
    // leaves two.
    int expected_items = 0;
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        const int events = history_events();
        auto r = tool(name, args);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("导出文件失败: ")) << r.error();
        ++expected_items;
        ASSERT_EQ(history().size(), std::size_t(expected_items));
        EXPECT_TRUE(fs::exists(history().front().filePath));
        EXPECT_EQ(history_events(), events + 1);
    }
}

TEST_F(VideoTools, KeyFramesWithoutTimesSpreadFiveStepsOverTheSession) {
    open_session(video);
    auto made = tool("extract_video_sop_frames", Json{{"timestampsMs", Json::array()}});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->size(), 5u);
    // Fifths of the session's length (the probe's, a little over 10 s): the first frame at or after each.
    const std::uint64_t length = (*state->active_video_export.lock())->value().durationMs;
    // Guards the sums below: the titles count in steps of 2.0 s, which fits only a length of about
    // 10 s.
    ASSERT_GE(length, 10'000u);
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint64_t at = i * length / 5;
        // Adding 999 before the division rounds up to the first frame not earlier than the time.
        // With a length of 10,021 ms, step 1 is at 2004 ms: 2004 * 30 = 60,120, which gives frame
        // 61. At exactly 2000 ms it would be frame 60.
        const int index = int((at * testing::kStudioFps + 999) / 1000);
        CaptureHistoryItem item;
        ASSERT_TRUE(json_read((*made)[i], item));
        EXPECT_EQ(item.title, "录屏步骤 " + std::to_string(i + 1) + " (" + std::to_string(2 * i) + ".0s)");
        EXPECT_TRUE(item.id.starts_with("hist_"));
        // Five characters for "hist_" and 32 for the rest of the id.
        EXPECT_EQ(item.id.size(), 5u + 32u);
        EXPECT_EQ(item.frameId, item.id);
        EXPECT_EQ(fs::path(item.filePath), captures_dir(*state) / (item.id + ".png"));
        EXPECT_EQ(item.kind, CaptureHistoryKind::Screenshot);
        EXPECT_EQ(item.fileSizeBytes, fs::file_size(item.filePath));
        auto image = platform::load_own_image_file(item.filePath);
        ASSERT_TRUE(image);
        // Key frames are stored smaller than the 1920 by 1080 source, with the same shape.
        EXPECT_EQ(image->width, 1600u);
        EXPECT_EQ(image->height, 900u);
        EXPECT_EQ(index_of(*image), index);
        // The result lists the steps in time order and the history lists the newest first, so
        // result 0 is history item 4 and result 4 is item 0.
        EXPECT_EQ(history()[4 - i].id, item.id);
    }
    // The five items share one announcement.
    EXPECT_EQ(history_events(), 1);
}

TEST_F(VideoTools, AKeyFrameWriteFailingAtStepThreeKeepsTheTwoBeforeAndAnnouncesThem) {
    open_session(video);
    int calls = 0;
    // Stands in for the real writer and delegates to it except on the third call, which fails
    // before a byte is written. Steps 1 and 2 therefore leave real files, and step 4 must never be
    // reached.
    auto writer = [&calls](const fs::path& path, std::string_view bytes) -> Status {
        if (++calls == 3) return fail("No space left on device");
        return write_key_frame_file(path, bytes);
    };
    auto r = extract_video_sop_frames_with(*state, CommandArgs("extract_video_sop_frames", Json{{"timestampsMs", {0, 1000, 2000, 3000}}}), writer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "保存关键帧失败: No space left on device");
    const auto items = history();
    ASSERT_EQ(items.size(), 2u);
    // Newest first, so step 2 comes ahead of step 1.
    EXPECT_EQ(items[0].title, "录屏步骤 2 (1.0s)");
    EXPECT_EQ(items[1].title, "录屏步骤 1 (0.0s)");
    for (const auto& item : items) EXPECT_TRUE(fs::exists(item.filePath));
    // The call as a whole failed, yet the two items it kept must still be announced, once.
    EXPECT_EQ(history_events(), 1);
}

// Without FFmpeg the engine writes both: the HEVC profile as HEVC (libx265), never as H.264.
TEST_F(VideoTools, TheCompactAndHevcProfilesGiveTheirCodecAndSizeWithSound) {
    open_session(video);
    // The tag is checked besides the codec because ffprobe reports both hvc1 and hev1 files as
    // "hevc"; only the tag tells them apart.
    struct Case {
        const char* profile;
        const char* file;
        const char* codec;
        const char* tag;
        int width, height;
    } cases[] = {
        {"compact720p_h264", "小.mp4", "h264", "avc1", 1280, 720},
        {"hevc1080p_h265", "高效.mp4", "hevc", "hvc1", 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const fs::path target = home.root / c.file;
        // The profile is given here as an object with the name as its key and null as its value;
        // other tests pass the plain name. Both forms must be accepted.
        auto made = tool("transcode_active_video", Json{{"profile", Json{{c.profile, nullptr}}}, {"targetPath", target.string()}});
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->get<std::string>(), target.string());
        const Probed p = ffprobe(target);
        const Json* v = p.stream("video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value("codec_name", ""), c.codec);
        EXPECT_EQ(v->value("codec_tag_string", ""), c.tag);
        EXPECT_EQ(v->value("width", 0), c.width);
        EXPECT_EQ(v->value("height", 0), c.height);
        const Json* a = p.stream("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value("codec_name", ""), "aac");
        EXPECT_NEAR(p.duration, 10.0, 0.2);
        // The working file is gone once copied.
        for (const auto& f : files_in(state->config_dir / "transcode_tmp")) EXPECT_FALSE(f.filename().string().starts_with("tx_")) << f;
    }
}

// A copy that cannot be made (its folder is a file) fails the task and leaves no working file.
TEST_F(VideoTools, AFailedCopyLeavesNoWorkingFileBehind) {
    open_session(video);
    // A regular file stands where the target's folder should be, so nothing can be created below
    // it.
    const fs::path blocker = home.root / "不是文件夹";
    { std::ofstream(blocker) << "x"; }
    const std::string target = (blocker / "输出.mp4").string();
    // The two commands take the target in different places: transcoding beside the profile,
    // trimming inside the request.
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"transcode_active_video", Json{{"profile", Json{{"compact720p_h264", nullptr}}}, {"targetPath", target}}},
        {"trim_speed_video_with_ffmpeg",
         Json{{"request", Json{{"startSec", 1}, {"endSec", 2}, {"speedMultiplier", 1}, {"targetPath", target}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto made = tool(c.command, c.args);
        // Reading made in the message is sound because gtest evaluates it only when the check
        // fails, which is when made does hold a value.
        EXPECT_FALSE(made) << made->dump();
        EXPECT_TRUE(files_in(state->config_dir / "transcode_tmp").empty());
    }
}

TEST_F(VideoTools, AnUnknownProfileIsRefusedBeforeAnythingRuns) {
    // With a session open, the refusal can only come from the profile, and the error must name it.
    open_session(video);
    auto r = tool("transcode_active_video", Json{{"profile", "gif_please"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("gif_please"), std::string::npos);
}

// A second fixture: 30 s of moving pictures for the size target, and a silent recording.
class VideoToolsOtherSources : public VideoTools {
protected:
    // Files are kept beside the shared recording and reused while one of that name exists, so
    // changed inputs need a new name to take effect. A failed run is not reported here; callers
    // assert that the file exists.
    static fs::path make_with_ffmpeg(const std::string& name, const std::string& inputs) {
        const fs::path file = recording().parent_path() / name;
        if (!fs::exists(file)) run_output("/usr/bin/ffmpeg -v error -y " + inputs + " -pix_fmt yuv420p " + quoted(file) + " 2>&1");
        return file;
    }
    // Turns on the system's FFmpeg for this test's plugin folder. Being enabled but not verified
    // counts as a failure too, so a test never goes on with a half-enabled plugin.
    Status enable_ffmpeg() {
        auto enabled = media::enable_system_ffmpeg_task(state->ffmpeg_plugin_dir, "/usr/bin/ffmpeg");
        if (!enabled) return fail(media::format_media_error(enabled.error()));
        return enabled->verified ? ok() : fail("not verified");
    }
};

TEST_F(VideoToolsOtherSources, TheFiveMegabyteTargetSizesA30SecondVideoToItsBitRate) {
    // The added noise changes with every frame and compresses badly, so the encoder has to spend
    // the bits it is given. A calm picture could end far below the target rate and fail the lower
    // bound.
    const fs::path source = make_with_ffmpeg(
        "moving30.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 "
                        "-c:v libx264 -preset ultrafast -crf 26 -c:a aac");
    ASSERT_TRUE(fs::exists(source));
    open_session(source);
    auto made = tool("transcode_active_video", Json{{"profile", "target_5mb_h264"}});
    ASSERT_TRUE(made) << made.error();
    const fs::path out = made->get<std::string>();
    EXPECT_EQ(out.parent_path(), videos_storage_dir(*state));
    EXPECT_NE(out.filename().string().find("Video"), std::string::npos);
    const Probed p = ffprobe(out);
    const Json* v = p.stream("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("width", 0), 1280);
    const double rate = std::stod(v->value("bit_rate", "0"));
    // Five megabytes over 30 s allow 5 * 1024 * 1024 * 8 / 30, about 1,398,101 bits a second for
    // the whole file. Even the top of the tolerance, about 1,256,244, leaves some 141,857 for the
    // sound and the container.
    EXPECT_NEAR(rate, 1'092'386.0, 1'092'386.0 * 0.15);
    EXPECT_LT(fs::file_size(out), 5u * 1024 * 1024);
}

TEST_F(VideoToolsOtherSources, Mp3OfASilentRecordingSaysItHasNoSoundTrack) {
    const fs::path silent = make_with_ffmpeg("silent.mp4", "-f lavfi -i testsrc=size=640x360:rate=30 -t 10 -c:v libx264 -preset ultrafast");
    ASSERT_TRUE(fs::exists(silent));
    open_session(silent);
    // Must run before FFmpeg is enabled: the missing plugin is reported ahead of the missing sound
    // track. The same call afterwards gets the other message.
    auto without = tool("transcode_active_video", Json{{"profile", "ffmpeg_audio_mp3"}});
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "ffmpeg plugin error: " + std::string(media::kFfmpegNotInstalled));
    ASSERT_TRUE(enable_ffmpeg());
    auto r = tool("transcode_active_video", Json{{"profile", "ffmpeg_audio_mp3"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ffmpeg plugin error: 该录屏文件不包含音频轨道，无法提取 MP3 音频");
    // The silent file still transcodes natively, to a picture without a sound stream.
    auto mp4 = tool("transcode_active_video", Json{{"profile", "balanced1080p_h264"}});
    ASSERT_TRUE(mp4) << mp4.error();
    const Probed p = ffprobe(mp4->get<std::string>());
    EXPECT_NE(p.stream("video"), nullptr);
    EXPECT_EQ(p.stream("audio"), nullptr);
    // A 1080p profile is an upper limit: the 640-wide source is not enlarged.
    EXPECT_EQ(p.stream("video")->value("width", 0), 640);
}

TEST_F(VideoToolsOtherSources, FfmpegMakesTheWebmAndAnHevcProfileGivesHevcEitherWay) {
    const fs::path source = make_with_ffmpeg("tone3.mp4", "-f lavfi -i testsrc=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                                          "-t 3 -c:v libx264 -preset ultrafast -c:a aac");
    ASSERT_TRUE(fs::exists(source));
    open_session(source);
    // Asked first without FFmpeg, to show that WebM is refused and not replaced by another format.
    auto refused = tool("transcode_active_video", Json{{"profile", "ffmpeg_webm_vp9"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ffmpeg plugin error: " + std::string(media::kFfmpegNotInstalled));
    ASSERT_TRUE(enable_ffmpeg());
    struct Case {
        const char* profile;
        const char* extension;
        const char* video;
        const char* audio;
    };
    for (const Case& c : {Case{"ffmpeg_webm_vp9", ".webm", "vp9", "opus"}, Case{"hevc1080p_h265", ".mp4", "hevc", "aac"}}) {
        SCOPED_TRACE(c.profile);
        auto made = tool("transcode_active_video", Json{{"profile", c.profile}});
        ASSERT_TRUE(made) << made.error();
        const fs::path out = made->get<std::string>();
        EXPECT_EQ(out.extension(), c.extension);
        const Probed p = ffprobe(out);
        ASSERT_NE(p.stream("video"), nullptr);
        ASSERT_NE(p.stream("audio"), nullptr);
        EXPECT_EQ(p.stream("video")->value("codec_name", ""), c.video);
        EXPECT_EQ(p.stream("audio")->value("codec_name", ""), c.audio);
        EXPECT_EQ(p.stream("video")->value("width", 0), 640);
    }
}

TEST_F(VideoToolsOtherSources, TrimAndDoubleSpeedLastsHalfTheRangeWithFfmpegAndNatively) {
    open_session(video);
    ASSERT_TRUE(enable_ffmpeg());
    // The range is 4.25 - 1.5 = 2.75 s, and at double speed it lasts 1.375 s, the length expected
    // of both outputs.
    const Json request{{"startSec", 1.5}, {"endSec", 4.25}, {"speedMultiplier", 2}};
    auto with_ffmpeg = tool("trim_speed_video_with_ffmpeg", Json{{"request", request}});
    ASSERT_TRUE(with_ffmpeg) << with_ffmpeg.error();
    ASSERT_TRUE(media::uninstall_ffmpeg_plugin_task(state->ffmpeg_plugin_dir));
    // Without this check the second trim could run through FFmpeg again, and the comparison would
    // prove nothing about the native path.
    ASSERT_FALSE(media::ffmpeg_available(state->ffmpeg_plugin_dir));
    const fs::path target = home.root / "裁剪.mp4";
    // A copy, so that the request used above stays as it was. Only the native cut names a target;
    // the FFmpeg one lands in the videos folder.
    Json native_request = request;
    native_request["targetPath"] = target.string();
    auto native = tool("trim_speed_video_with_ffmpeg", Json{{"request", native_request}});
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->get<std::string>(), target.string());
    // FFmpeg keeps the source's 30 fps for the halved times and so shows its last frame a little
    // longer; the sound of both is the range at twice the speed.
    const std::pair<fs::path, double> outputs[] = {{fs::path(with_ffmpeg->get<std::string>()), 0.1}, {target, 0.05}};
    for (const auto& [out, picture_tolerance] : outputs) {
        SCOPED_TRACE(out.string());
        const Probed p = ffprobe(out);
        ASSERT_NE(p.stream("video"), nullptr);
        ASSERT_NE(p.stream("audio"), nullptr);
        EXPECT_NEAR(std::stod(p.stream("audio")->value("duration", "0")), 1.375, 0.05);
        EXPECT_NEAR(std::stod(p.stream("video")->value("duration", "0")), 1.375, picture_tolerance);
        EXPECT_NEAR(p.duration, 1.375, picture_tolerance);
    }
    // The program's own path writes 60 frames a second.
    const std::string rate = ffprobe(target).stream("video")->value("avg_frame_rate", "0/1");
    // ffprobe gives the rate as a fraction such as "60/1", so the two halves are parsed apart and
    // divided.
    const auto slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_NEAR(std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), 60.0, 0.5);
    EXPECT_EQ(fs::path(with_ffmpeg->get<std::string>()).parent_path(), videos_storage_dir(*state));
    // The first frame of the native cut is the one at 1.5 s.
    auto first = media::decode_frame_at(target, 0, 0);
    ASSERT_TRUE(first);
    // 1.5 s at 30 frames a second is source frame 45, so the cut starts on the time asked for.
    EXPECT_EQ(index_of(*first), 45);
}

TEST_F(VideoToolsOtherSources, ARangeAfterTheEndHasNoFramesToTrim) {
    open_session(video);
    // The recording lasts about 10 s, so a range from 30 to 40 s lies wholly past its end. The
    // tool must fail with this message and not hand back an empty video.
    auto r = tool("trim_speed_video_with_ffmpeg", Json{{"request", Json{{"startSec", 30}, {"endSec", 40}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "media transcode error: 选定裁剪区间内没有可导出的视频帧，请调整起止时间后重试");
}

}  // namespace
}  // namespace corvane::app
