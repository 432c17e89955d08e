// The studio's session and project commands on a real AppState and a real 1080p recording: what
// the session holds, how a video is found, and what load and save read and leave on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <thread>

#include "commands/studio.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/text_utils.h"
#include "json_filler.h"
#include "lib/scheme_routes.h"
#include "state/app_state.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"
#include "state_test_support.h"
#include "studio_fixture.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Adds two helpers to the recording fixture, which supplies the temporary home, the state, the
// test video and the command call. Tests open a session or name a video by path, run commands
// against it, then look at the state and at the files beside the video.
class StudioSession : public testing::StudioRecordingTest {
protected:
    // Loads by explicit path, so no session is needed. A failed load is recorded with EXPECT,
    // because ASSERT cannot be used in a function that returns a value, and the null Json returned
    // then fails in the caller's parsing.
    Json project_of(const fs::path& v) {
        auto loaded = call("load_video_studio_project", Json{{"videoPath", v.string()}});
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : Json();
    }
    // The exception leaves the block while the guard is still held, and that unwinding is what
    // marks the slot as poisoned. The stored value is not touched, and the catch lets the test
    // carry on.
    static void poison(Guarded<std::optional<VideoPreviewInfo>>& slot) {
        try {
            auto held = slot.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(StudioSession, OpenedRecordingIsTheSessionWithCoverSidecarAndMediaId) {
    // Having no session is a successful null, not an error.
    auto none = call("get_active_video_export");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());

    // Blanks around the path are trimmed before the lookup, and the session stores the trimmed
    // form.
    auto info = open_video_session(*state, "  " + video.string() + " ");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->videoPath, video.string());
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1080u);
    EXPECT_NEAR(double(info->durationMs), 10'000, 50);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_TRUE(info->hasTelemetry);
    EXPECT_EQ(info->markerCount, 1u);
    EXPECT_EQ(info->studioProjectPath, "");
    EXPECT_EQ(info->coverPath, "");
    // 38 characters are the 6 of the prefix plus a 32-character id.
    EXPECT_TRUE(info->mediaId.starts_with("media_") && info->mediaId.size() == 38 && is_generated_id(info->mediaId))
        << info->mediaId;

    // The cover is the picture at 500 ms (frame 15) at 960 wide, and stays while the session lasts.
    ASSERT_TRUE(info->coverFrameId.starts_with("cover_")) << info->coverFrameId;
    // The release must come before the lookup: it asks to drop the cover, and the frame may only
    // survive because the open session still refers to it.
    release_frame_if_unreferenced(*state, info->coverFrameId);
    // The store is locked just for this statement; the shared_ptr keeps the pixels alive for the
    // checks below.
    std::shared_ptr<const RgbaFrame> cover = (*state->frames->lock())->get_frame(info->coverFrameId);
    ASSERT_TRUE(cover) << "the session's cover was released";
    EXPECT_EQ(cover->width, 960u);
    EXPECT_EQ(cover->height, 540u);
    // The cover is half the size of the 1920 by 1080 source, so the positions of the index blocks
    // are halved. At 30 frames a second, 500 ms is frame 15.
    EXPECT_EQ(testing::read_studio_index(*cover, [](double x, double y) { return std::pair{int(x / 2), int(y / 2)}; }), 15);

    auto got = call("get_active_video_export");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json_write(*info));
    for (const char* key : {"transcoding", "transcodeProgress", "transcodeLabel", "studioProjectPath"}) EXPECT_TRUE(got->contains(key)) << key;
    EXPECT_EQ((*got)["transcoding"], false);
    EXPECT_EQ((*got)["transcodeProgress"], 0);

    // Reopening keeps the media id, and the page streams the file under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto again = open_video_session(*state, video.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->mediaId, info->mediaId);
    // The comparison is strict, so two openings within the same clock tick would fail it; the
    // short sleep above keeps them apart.
    EXPECT_GT(again->createdAt, info->createdAt);
    EXPECT_EQ(find_media_path(*state, again->mediaId), video.string());
}

TEST_F(StudioSession, FindsMovedRecordingsAndRefusesMissingOnes) {
    const fs::path moved = recordings_dir(*state) / video.filename();
    fs::create_directories(moved.parent_path());
    // The file is renamed, not copied: with the old path still present, the search in the
    // recordings folder would not be exercised. The session must then report the new place, not
    // the path it was asked for.
    fs::rename(video, moved);
    auto info = open_video_session(*state, video.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->videoPath, moved.string());

    // An empty path, a blank one, a file that does not exist and a folder share one error text.
    for (std::string missing : {std::string(""), std::string("   "), (home.root / "gone.mp4").string(), home.root.string()}) {
        auto refused = open_video_session(*state, missing);
        ASSERT_FALSE(refused) << missing;
        EXPECT_EQ(refused.error(), "目标录屏文件不存在") << missing;
    }
    // A file that is no video fails with the probe's text and leaves the session as it was.
    const fs::path text = home.root / "notes.mp4";
    // The file exists and is named like a video, so it gets past the existence check and fails in
    // the probe.
    home.write(text, "not a video");
    auto refused = open_video_session(*state, text.string());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("media probe error: ")) << refused.error();
    // A failed opening must not replace the session, which still holds the recording opened above.
    EXPECT_EQ((*state->active_video_export.lock())->value().videoPath, moved.string());
}

TEST_F(StudioSession, ResolveCloseAndPoisonedSlot) {
    // With no path given and no session to fall back on, there is nothing to resolve.
    auto without = resolve_active_video_path(*state, std::nullopt);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "当前没有打开的视频导出会话");
    ASSERT_TRUE(open_video_session(*state, video.string()));

    const fs::path other = home.root / "other.mp4";
    // A real second file shows the order of choice: an existing file named by the caller wins over
    // the session's video, while a path that is missing or a folder falls back to the session
    // without an error.
    fs::copy_file(video, other);
    EXPECT_EQ(resolve_active_video_path(*state, " " + other.string() + "\t").value_or(""), other.string());
    EXPECT_EQ(resolve_active_video_path(*state, (home.root / "nope.mp4").string()).value_or(""), video.string());
    EXPECT_EQ(resolve_active_video_path(*state, home.root.string()).value_or(""), video.string()) << "a folder is no video";

    auto closed = call("close_video_export_studio");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(closed->is_null());
    // Loading without a path depends on the session, so this failure shows that closing really
    // emptied it.
    auto bare = call("load_video_studio_project", Json::object());
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "当前没有打开的视频导出会话");

    // A poisoned slot fails the readers; close still answers and leaves the slot alone.
    ASSERT_TRUE(open_video_session(*state, video.string()));
    // From here on an ordinary lock of this slot fails, and the readers must pass that on as an
    // error and not throw.
    poison(state->active_video_export);
    for (const char* name : {"get_active_video_export", "load_video_studio_project"}) {
        auto failed = call(name);
        ASSERT_FALSE(failed) << name;
        EXPECT_EQ(failed.error(), "active_video_export lock poisoned") << name;
    }
    EXPECT_TRUE(call("close_video_export_studio"));
    // Looking past the poison is the only way to see the value here. It is still present, so close
    // answered without clearing it.
    EXPECT_TRUE(state->active_video_export.lock_ignoring_poison()->has_value());
}

TEST_F(StudioSession, MediaTableGivesUpTheLeastRecentlyUsedNeverTheSession) {
    auto info = open_video_session(*state, video.string());
    ASSERT_TRUE(info) << info.error();
    std::vector<std::string> ids;
    // 31 clips and the session's video fill the table to its 32 entries. The clips are never
    // created on disk: an id is handed out for the path alone.
    for (int i = 0; i < 31; ++i) ids.push_back(lookup_media_path_id(*state, home.root / ("clip" + std::to_string(i) + ".mp4")));
    ASSERT_EQ(state->media_paths.lock_ignoring_poison()->size(), 32u);
    // clip0 is used again (the page streamed it), so clip1 is now the oldest after the session.
    ASSERT_EQ(lookup_media_path_id(*state, home.root / "clip0.mp4"), ids[0]);
    // Three new paths push out three old ones. The session's entry is the oldest but is passed
    // over, and clip0 was just refreshed, so clip1, clip2 and clip3 go and clip4 stays.
    for (int i = 31; i < 34; ++i) lookup_media_path_id(*state, home.root / ("clip" + std::to_string(i) + ".mp4"));
    // This copies the table, so the checks below run without holding its lock.
    const auto table = *state->media_paths.lock_ignoring_poison();
    EXPECT_EQ(table.size(), 32u);
    EXPECT_TRUE(table.contains(info->mediaId)) << "the open session's video lost its id";
    EXPECT_TRUE(table.contains(ids[0]));
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(table.contains(ids[std::size_t(i)])) << "clip" << i;
    EXPECT_TRUE(table.contains(ids[4]));
}

TEST_F(StudioSession, LoadBuildsTheDefaultProjectWithAutomaticZooms) {
    ASSERT_TRUE(open_video_session(*state, video.string()));
    // A null videoPath counts as absent, so the open session supplies the video.
    auto loaded = call("load_video_studio_project", Json{{"videoPath", nullptr}});
    ASSERT_TRUE(loaded) << loaded.error();
    auto project = parse_studio_project(*loaded);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->videoPath, video.string());
    EXPECT_EQ(project->sourceWidth, 1920u);
    ASSERT_EQ(project->segments.size(), 1u);
    EXPECT_EQ(project->segments[0].id, "seg_1");
    EXPECT_TRUE(project->cursor.enabled) << "the sidecar has clicks";
    EXPECT_EQ(project->markers.size(), 1u);
    // These are the same ranges as the two-cluster case in studio_captions_test.cpp, so loading a
    // project and the separate zoom command must agree.
    ASSERT_EQ(project->zoomSegments.size(), 2u);
    EXPECT_EQ(project->zoomSegments[0].id, "zoom_auto_1");
    EXPECT_EQ(project->zoomSegments[0].startMs, 740u);
    EXPECT_EQ(project->zoomSegments[0].endMs, 3150u);
    EXPECT_EQ(project->zoomSegments[1].id, "zoom_auto_2");
    EXPECT_EQ(project->zoomSegments[1].startMs, 4740u);
    EXPECT_EQ(project->zoomSegments[1].endMs, 6150u);
    EXPECT_FALSE(fs::exists(studio_project_path(video.string()))) << "a load writes nothing";

    (*state->settings.lock())->recordingAutoZoom = false;
    // The setting is read at load time. The second load can show the change only because the first
    // one wrote no project file that would be read back now.
    auto off = parse_studio_project(project_of(video));
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->zoomSegments.empty());
}

TEST_F(StudioSession, SaveWritesTheGoldenFileAndLoadReadsItBack) {
    Json project = project_of(video);
    // The padded path checks that save trims it both for choosing the file's name and for the
    // videoPath written into the file.
    project["videoPath"] = "  " + video.string() + "  ";
    project["captions"]["cues"] = Json::array({Json{{"id", "cap_1"}, {"startMs", 1000}, {"endMs", 2500}, {"text", "你好，演播室"}}});
    auto saved = call("save_video_studio_project", Json{{"project", project}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string file = studio_project_path(video.string());
    EXPECT_EQ(*saved, Json(file));

    // The fixture holds a placeholder for the video's path, since the temporary home differs from
    // run to run. An unreadable fixture becomes a text that cannot match, so the comparison fails
    // plainly.
    std::string golden = platform::read_file(fs::path(CORVANE_SOURCE_DIR) / "app/tests/fixtures/studio_project_golden.json").value_or("<missing>");
    // Each pass searches again from the start and replaces the 7 characters of the placeholder
    // until none is left.
    for (std::size_t at; (at = golden.find("{video}")) != std::string::npos;) golden.replace(at, 7, video.string());
    while (!golden.empty() && golden.back() == '\n') golden.pop_back();
    // The comparison is byte for byte, so key order and spacing count too. Only the fixture loses
    // its trailing newlines, which means the saved file must end without one.
    EXPECT_EQ(platform::read_file(file).value_or(""), golden);
    // Whatever temporary file a save uses must be gone from the folder once it has succeeded.
    for (const auto& entry : fs::directory_iterator(home.root))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

    auto reread = parse_studio_project(project_of(video));
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->captions.cues.size(), 1u);
    EXPECT_EQ(reread->captions.cues[0].text, "你好，演播室");
    // A session opened before any save has an empty project path; reopening now finds the file.
    auto info = open_video_session(*state, video.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->studioProjectPath, file);
}

TEST_F(StudioSession, UnreadableProjectLoadsDefaultsAndIsKeptAsideOnSave) {
    const std::string file = studio_project_path(video.string());
    // The last one's tree would take 19 times the file: it is refused while it is read.
    for (const std::string& broken : {std::string("not json"), std::string(R"({"background":{"kind":"plaid"}})"),
                                      corvane::testing::filled_json(R"({"segments":[)", "{}", "]}", 256 << 10)}) {
        // The texts fail in different ways: one is not JSON, one is JSON with a background kind
        // that is not accepted, and one is well formed but too costly to hold. The trace is cut to
        // 40 characters because the last is about 256 KiB long.
        SCOPED_TRACE(broken.substr(0, 40));
        home.write(file, broken);
        const Json fresh = project_of(video);
        auto defaults = parse_studio_project(fresh);
        ASSERT_TRUE(defaults);
        EXPECT_EQ(defaults->segments.size(), 1u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both whole texts; EXPECT_EQ
        // would dump them.
        EXPECT_TRUE(platform::read_file(file).value_or("") == broken) << "a load leaves the file alone";

        auto saved = call("save_video_studio_project", Json{{"project", fresh}});
        ASSERT_TRUE(saved) << saved.error();
        // The unreadable file survives under the project's own file name followed by ".invalid-"
        // and a further ending, so it is found by that prefix.
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(home.root))
            if (entry.path().filename().string().starts_with(fs::path(file).filename().string() + ".invalid-")) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(platform::read_file(kept[0]).value_or("") == broken);
        EXPECT_TRUE(parse_studio_project(std::string_view(platform::read_file(file).value_or(""))));
        // Each round must count only its own kept file, so this one is removed before the next
        // text is written.
        fs::remove(kept[0]);
    }
    // A readable project is simply replaced, nothing kept aside.
    ASSERT_TRUE(call("save_video_studio_project", Json{{"project", project_of(video)}}));
    for (const auto& entry : fs::directory_iterator(home.root))
        EXPECT_EQ(entry.path().filename().string().find(".invalid-"), std::string::npos) << entry.path();
}

// The peak resident size since `reset_peak_memory` (kB), from the kernel's count.
std::uint64_t peak_memory_kb() {
    // The six characters cut off are the label "VmHWM:"; stoull then skips the blanks and stops at
    // the unit. A missing line gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}
// The current resident size, not the peak. It serves as the baseline that the later peak is
// measured against.
std::uint64_t resident_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    return 0;
}
// Writing 5 to clear_refs makes the kernel set the peak back to the current resident size. Without
// that, the peak would still include whatever earlier tests in this process had reached.
bool reset_peak_memory() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

// Someone's 300 MB (sparse) sidecar and project beside a video: neither is read, the video opens
// in the studio on a fresh project, and a save keeps the huge project aside (0600, the user's).
TEST_F(StudioSession, HugeFilesBesideTheVideoAreNotReadAndTheVideoStillOpens) {
    const fs::path sidecar = media::sidecar_path_for(video), project = studio_project_path(video.string());
    // The fixture's own sidecar is removed first. Growing an empty file leaves a hole, so each
    // file reports 314,572,800 bytes while taking almost no disk space, yet reading it whole would
    // still fill that much memory.
    for (const fs::path& huge : {sidecar, project}) {
        fs::remove(huge);
        std::ofstream(huge).close();
        fs::resize_file(huge, 300ull << 20);
    }
    if (!reset_peak_memory()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    // Taken before the video is opened, so the session, the load and the save all count towards
    // the growth.
    const std::uint64_t before = resident_memory_kb();

    auto info = open_video_session(*state, video.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, 1920u);
    // An oversized sidecar is treated as no telemetry, and the opening still succeeds.
    EXPECT_FALSE(info->hasTelemetry);
    // The project's path is reported because the file exists; its content plays no part in that.
    EXPECT_EQ(info->studioProjectPath, project.string());
    const Json fresh = project_of(video);
    auto loaded = parse_studio_project(fresh);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->segments.size(), 1u);
    auto saved = call("save_video_studio_project", Json{{"project", fresh}});
    ASSERT_TRUE(saved) << saved.error();

    // The values are unsigned, so the smaller one is subtracted: a peak below the baseline would
    // otherwise wrap round to a huge number.
    const std::uint64_t grew = peak_memory_kb() - std::min(before, peak_memory_kb());
    // The limit is 204,800 kB, or 200 MiB. That leaves room for decoding the video but lies below
    // the 300 MiB that reading either file whole would add.
    EXPECT_LT(grew, 200u << 10) << "peak grew by " << grew << " kB: a file beside the video was read whole";
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(home.root))
        if (entry.path().filename().string().starts_with(project.filename().string() + ".invalid-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    // The full length shows that the user's file was moved aside intact and not cut down.
    EXPECT_EQ(fs::file_size(kept[0]), 300ull << 20);
    EXPECT_TRUE(parse_studio_project(std::string_view(platform::read_file(project).value_or(""))));
    struct stat st {};
    ASSERT_EQ(::stat(project.c_str(), &st), 0);
    // The mask takes in the special bits as well, so the mode must be exactly owner read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the project is the user's alone";
    EXPECT_EQ(fs::file_size(sidecar), 300ull << 20) << "the sidecar is left alone";
}

TEST_F(StudioSession, SaveRefusesWithoutAnExistingVideo) {
    Json project = project_of(video);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"   ", "演播室工程缺少源视频路径"},
        {(home.root / "missing" / "v.mp4").string(), "源视频文件不存在，无法保存演播室工程"},
        {home.root.string(), "源视频文件不存在，无法保存演播室工程"},
    };
    // The blank path has its own message. A file in a missing folder and a path that is itself a
    // folder share the other one.
    for (const Case& c : cases) {
        project["videoPath"] = c.path;
        auto refused = call("save_video_studio_project", Json{{"project", project}});
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error(), c.error) << c.path;
    }
    // A refused save must not create the missing parent folder, nor write a project next to a
    // folder that was taken for a video.
    EXPECT_FALSE(fs::exists(home.root / "missing"));
    EXPECT_FALSE(fs::exists(studio_project_path(home.root.string())));
    // A field of the wrong type fails while the project is parsed, and the message has to name
    // that field.
    auto bad = call("save_video_studio_project", Json{{"project", Json{{"segments", "none"}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("segments"), std::string::npos) << bad.error();
}

TEST_F(StudioSession, SaveRewritesInPlaceWhereTheFolderTakesNoNewFiles) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string file = studio_project_path(video.string());
    Json project = project_of(video);
    // The first save has to happen while the folder is still writable: a read-only folder forbids
    // new entries, but an existing file in it can still be rewritten.
    ASSERT_TRUE(call("save_video_studio_project", Json{{"project", project}}));
    ::chmod(home.root.c_str(), 0555);
    // A changed value tells the second save's content from the first's.
    project["durationMs"] = 12345;
    auto saved = call("save_video_studio_project", Json{{"project", project}});
    ::chmod(home.root.c_str(), 0755);
    // The folder's mode is restored before this check, because a failing ASSERT leaves the test at
    // once and would keep the folder read-only for the clean-up.
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(parse_studio_project(std::string_view(platform::read_file(file).value_or("")))->durationMs, 12345u);
}

}  // namespace
}  // namespace corvane::app
