// The studio window as a user reaches it: a recording's history card opens it on the recording,
// the window has its size and minimum, the page streams the video by its media id, and closing
// ends the session.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// One id ties the fixture together: it is the stem of the seeded file, the id written to the
// history, and the data-history-id by which the test finds the card.
constexpr const char* kRecording = "rec_5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

// Dumping as JSON adds the quotes and escapes, so the result can be pasted into page script as a
// string literal whatever characters the path holds.
std::string js(const std::string& text) { return Json(text).dump(); }

fs::path recording_path(const fs::path& data_root) { return data_root / "videos" / "recordings" / (std::string(kRecording) + ".mp4"); }

// A 3 s 1080p30 recording with a tone, its history card, and a sidecar with two clicks.
void seed(const fs::path& root) {
    const fs::path video = recording_path(root);
    // ffmpeg does not create missing folders, so the parent must exist before it runs.
    fs::create_directories(video.parent_path());
    // The result is not checked here; SetUp looks for the file afterwards and stops the test if it
    // is missing.
    run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=3 -f lavfi -i sine=frequency=1000:duration=3 "
                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + video.string() + "'");
    // The suffix is appended to the full file name, giving "….mp4.corvane-rec.json". Size, length
    // and frame rate repeat the ffmpeg arguments above, so change both together.
    std::ofstream(video.string() + ".corvane-rec.json")
        << R"({"version":1,"videoWidth":1920,"videoHeight":1080,"durationMs":3000,"fps":30,"cursorSamples":[],)"
        << R"("clicks":[{"tMs":1000,"x":0.2,"y":0.3,"button":"left"},{"tMs":2000,"x":0.4,"y":0.5,"button":"left"}],"markers":[]})";
    write_recording_history(root, kRecording, video);
}

// Each test gets its own seeded program. A skip or a fatal failure in SetUp keeps the test body
// from running, so the bodies use both pointers without checking them.
class StudioSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        const Json settings = {{"onboardingCompleted", true}, {"autoCheckUpdates", false}, {"autoSaveToDownloadDir", true}};
        program = std::make_unique<Program>(ProgramOptions{.consent = true, .settings = settings, .prepare = seed});
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(fs::exists(recording_path(program->data_root()))) << "ffmpeg did not write the recording";
    }
    // Runs a command from the main page and returns an object whose "ok" or "err" the tests read.
    // The arguments are JavaScript source, not strict JSON, hence the unquoted key in "{videoPath:
    // …}".
    Json invoke(const std::string& name, const std::string& args) { return program->eval("main", invoke_script(name, args)); }

    // Members are destroyed in reverse order, so declaring the lock first keeps it held until the
    // program is gone.
    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
};

TEST_F(StudioSession, HistoryCardOpensTheStudioWhichStreamsAndCloses) {
    // The polled script clicks as well as looks: it returns false while the tab is missing, and
    // the first true ends the polling, so the click happens once.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("main", "const el = document.querySelector('[aria-label=\"切换到历史记录\"]'); "
                                     "if (!el) return false; el.click(); return true;") == Json(true);
    }, 20000));
    // This is a JavaScript expression, not a stored node, so each script that embeds it looks the
    // card up afresh.
    const std::string card = "document.querySelector('[data-history-id=\"" + std::string(kRecording) + "\"]')";
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return !!" + card + ";") == Json(true); }, 20000));
    ASSERT_EQ(program->eval("main", "const b = [..." + card + ".querySelectorAll('button')].find((b) => b.textContent.includes('视频工作台')); "
                                    "if (!b) return false; b.click(); return true;"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("video-preview"); }, 20000)) << program->log();
    ASSERT_TRUE(program->wait_for_page("video-preview"));

    const Json window = program->window("video-preview");
    // The size and hints are read from the X server through this id, so they test the real window
    // and not the program's own account of it.
    const std::string xid = std::to_string(window["xid"].get<std::uint64_t>());
    const std::string info = run_command("xwininfo -id " + xid);
    EXPECT_NE(info.find("Width: 1220"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 780"), std::string::npos) << info;
    EXPECT_NE(run_command("xprop -id " + xid + " WM_NAME _NET_WM_NAME").find("珂梵 Corvane 演播室视频工作台"), std::string::npos);
    EXPECT_NE(run_command("xprop -id " + xid + " WM_NORMAL_HINTS").find("minimum size: 760 by 560"), std::string::npos);

    // The page names the video's size and length, and its 960 × 540 cover loads from the frame route.
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("video-preview", "const meta = document.querySelector('.cv-studio-meta'); "
                                              "return !!meta && meta.textContent.startsWith('1920×1080');") == Json(true);
    }, 20000)) << program->eval("video-preview", "return document.body.innerText");
    // crossOrigin has to be set before src, or the request starts without it. decode() rejects
    // when the image cannot load, so the natural sizes are read only after success. The expected
    // cover is half the video each way: 1920 / 2 = 960 and 1080 / 2 = 540.
    const Json cover = program->eval("video-preview", R"(
        const session = await window.__CORVANE__.invoke('get_active_video_export', {});
        const img = new Image();
        img.crossOrigin = 'anonymous';
        img.src = 'corvane://localhost/frame/' + encodeURIComponent(session.coverFrameId);
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];)");
    EXPECT_EQ(cover, Json::array({960, 540})) << cover.dump();
    const std::string text = program->eval("video-preview", "return document.body.innerText;").get<std::string>();
    for (const std::string& part : {std::string("1920×1080"), std::string("原片 00:03.0"), std::string("演播室多轨视频工作台")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(text.find("尚未开放"), std::string::npos) << text;
    screenshot("studio_window_loaded");

    // Asked from the main page this time, while the cover script asked from the studio page: the
    // session can be read from either window.
    const Json session = invoke("get_active_video_export", "{}")["ok"];
    ASSERT_TRUE(session.is_object()) << session.dump();
    EXPECT_EQ(session["videoPath"], recording_path(program->data_root()).string());
    EXPECT_TRUE(session["hasTelemetry"].get<bool>());
    const std::string media_id = session["mediaId"].get<std::string>();
    // The page's <video> streams from the loopback media server by byte ranges.
    const Json base = program->eval("video-preview", "return window.__CORVANE__.mediaBase;");
    ASSERT_TRUE(base.is_string()) << base.dump();
    // Range ends are inclusive, so 0-99 is 100 bytes. A server that ignored the header would
    // answer 200 with the whole file.
    const std::string ranged = run_command("curl -s -o /dev/null -w '%{http_code} %{size_download}' -H 'Range: bytes=0-99' '" +
                                           base.get<std::string>() + "/media/" + media_id + "'");
    EXPECT_EQ(ranged, "206 100");

    // Opening the same file again keeps the id the page streams by.
    const Json again = invoke("open_video_export_studio", "{videoPath: " + js(session["videoPath"].get<std::string>()) + "}");
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["mediaId"], media_id);

    // An export: the studio window alone hears its progress, the last stage once the file is in
    // place, and the corner toast tells the user.
    const std::string out = (program->dir() / "导出的成片.mp4").string();
    // The listener must be in place before the export starts, or the count of zero checked later
    // would prove nothing.
    program->eval("main", "window.__mainHeard = []; window.__CORVANE__.listen('studio-export-progress', (m) => window.__mainHeard.push(m)); return true;");
    // One segment of 0 to 1000 ms at speed 1 keeps the export to a second of film. A rejected
    // export comes back as "error", so the assertion below can print it. The last event may arrive
    // after the command resolves, so the loop gives it up to 50 × 100 ms = 5 s. The Set keeps
    // first-seen order and drops repeats, which makes the stage list comparable.
    const Json exported = program->eval("video-preview", R"(
        const heard = [];
        window.__CORVANE__.listen('studio-export-progress', (m) => heard.push(m.payload));
        const project = await window.__CORVANE__.invoke('load_video_studio_project', {});
        project.segments = [{ id: 'seg_1', startMs: 0, endMs: 1000, speed: 1, muted: false, deleted: false }];
        let result;
        try { result = await window.__CORVANE__.invoke('export_studio_video', { request: { project, resolution: '720p', targetPath: )" + js(out) + R"( } }); }
        catch (e) { return { error: String(e) }; }
        for (let i = 0; i < 50 && !heard.some((p) => p.percent === 100); ++i) await new Promise((r) => setTimeout(r, 100));
        return { result, stages: [...new Set(heard.map((p) => p.stage))], last: heard[heard.length - 1] };)");
    ASSERT_TRUE(exported.contains("result")) << exported.dump();
    EXPECT_EQ(exported["result"]["outputPath"], out);
    // 720p keeps the 16:9 shape: 720 × 1920 / 1080 = 1280.
    EXPECT_EQ(exported["result"]["width"], 1280);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(exported["stages"], Json::array({"正在渲染编码演播室视频", "正在封装 MP4 文件", "导出完成"})) << exported.dump();
    EXPECT_EQ(exported["last"]["percent"], 100);
    EXPECT_EQ(program->eval("main", "return window.__mainHeard.length;"), Json(0)) << "the progress went to other windows";
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("toast", "return document.body.innerText").dump().find("演播室成片导出成功") != std::string::npos;
    }, 10000)) << program->eval("toast", "return document.body.innerText").dump();

    ASSERT_EQ(program->eval("video-preview", "const b = document.querySelector('button[aria-label=\"关闭演播室\"]'); "
                                             "b.click(); return true;"),
              Json(true));
    EXPECT_TRUE(Program::wait_until([&] { return !program->window_visible("video-preview"); }, 10000));
    // The session is queried only after the window has gone; "ok" then holds null, while loading
    // the project gives an error.
    EXPECT_TRUE(invoke("get_active_video_export", "{}")["ok"].is_null());
    EXPECT_EQ(invoke("load_video_studio_project", "{}")["err"], "当前没有打开的视频导出会话");
}

// The program's temporary files of exports in a folder: renders ("studio_…") and copies on their
// way into place ("….mp4.<hex>.tmp").
std::vector<std::string> export_temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a folder that does not exist yields an empty list instead of an
    // exception, so this can be polled before the first render creates it.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // "studio_1.mp4" matches by prefix and "a.mp4.3f.tmp" by suffix; a finished "a.mp4"
        // matches neither.
        if (name.starts_with("studio_") || name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// A session's end (SIGTERM, SIGINT, SIGHUP) during an export does not wait for the film, and
// leaves none of it behind: neither the render nor a copy on its way into the videos folder.
TEST_F(StudioSession, AnExportCutByASignalLeavesNoTemporaryFiles) {
    const fs::path videos = program->data_root() / "videos", renders = program->config_dir() / "transcode_tmp";
    const Json opened = invoke("open_video_export_studio", "{videoPath: " + js(recording_path(program->data_root()).string()) + "}");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("video-preview"); }, 20000));
    ASSERT_TRUE(program->wait_for_page("video-preview"));
    // The export is deliberately not awaited, so the script returns while it is still running; the
    // empty catch absorbs the rejection if it is cut short.
    ASSERT_EQ(program->eval("video-preview", R"(
        const project = await window.__CORVANE__.invoke('load_video_studio_project', {});
        window.__CORVANE__.invoke('export_studio_video', { request: { project, resolution: '1080p' } }).catch(() => {});
        return true;)"),
              Json(true));
    // Seeing a temporary file first proves the export is under way; without this, the empty lists
    // below could pass with nothing ever written.
    ASSERT_TRUE(Program::wait_until([&] { return !export_temporaries(renders).empty(); }, 20000)) << "no render began";
    ::kill(program->pid(), SIGTERM);
    // The folders are listed only after the process has exited, so the check cannot race with its
    // cleanup.
    ASSERT_TRUE(program->wait_exit(std::chrono::seconds(15))) << "the program did not leave";
    EXPECT_EQ(export_temporaries(renders), std::vector<std::string>{});
    EXPECT_EQ(export_temporaries(videos), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::e2e
