// The studio page in the real program, as a user works with it: a 10 s recording with its clicks
// and a marker opened from its history card, edited by keys and buttons, saved, previewed like the
// export renders it, exported, and closed by the window manager without losing an edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <fstream>
#include <thread>

#include "corvane/platform/image_codec.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecording = "rec_3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c";
constexpr const char* kStudio = "video-preview";

std::string js(const std::string& text) { return Json(text).dump(); }

fs::path recording_path(const fs::path& data_root) { return data_root / "videos" / "recordings" / (std::string(kRecording) + ".mp4"); }
fs::path project_path(const fs::path& video) { return video.string() + ".corvane-studio.json"; }

// A 10 s 1080p30 recording with a tone, its history card, and a sidecar with a cursor path,
// three clicks (two close together, one apart) and one marker.
void seed(const fs::path& root) {
    const fs::path video = recording_path(root);
    fs::create_directories(video.parent_path());
    run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -f lavfi -i sine=frequency=700:duration=10 "
                "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -shortest '" + video.string() + "'");
    Json samples = Json::array();
    for (int t = 0; t <= 10000; t += 100)
        samples.push_back({{"tMs", t}, {"x", 0.2 + 0.5 * t / 10000.0}, {"y", 0.3 + 0.3 * t / 10000.0}, {"pressed", false}});
    const Json sidecar = {{"version", 1},
                          {"videoWidth", 1920},
                          {"videoHeight", 1080},
                          {"durationMs", 10000},
                          {"fps", 30},
                          {"cursorSamples", samples},
                          {"clicks", Json::array({{{"tMs", 1000}, {"x", 0.25}, {"y", 0.33}, {"button", "left"}},
                                                  {{"tMs", 2000}, {"x", 0.3}, {"y", 0.36}, {"button", "left"}},
                                                  {{"tMs", 6000}, {"x", 0.5}, {"y", 0.48}, {"button", "left"}}})},
                          {"markers", Json::array({{{"id", "mk_1"}, {"tMs", 4000}, {"label", "打开设置"}}})}};
    std::ofstream(video.string() + ".corvane-rec.json") << sidecar.dump();
    write_recording_history(root, kRecording, video);
}

// The box of a caption in the "高亮蓝底" style inside the video area of `layout` (the background's
// gradient holds the same blue): the rows and the columns where its blue covers at least a quarter
// of the most it covers in any row or column. {left, top, right, bottom}.
std::optional<std::array<int, 4>> blue_caption_box(const RgbaFrame& f, const Json& layout) {
    if (f.width == 0 || !layout.is_object()) return std::nullopt;
    const std::uint32_t x0 = layout["videoX"], y0 = layout["videoY"];
    const std::uint32_t x1 = std::min<std::uint32_t>(f.width, x0 + layout["videoWidth"].get<std::uint32_t>());
    const std::uint32_t y1 = std::min<std::uint32_t>(f.height, y0 + layout["videoHeight"].get<std::uint32_t>());
    const auto blue = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
        return p[0] <= 70 && p[1] >= 80 && p[1] <= 125 && p[2] >= 200;
    };
    const auto span = [](const std::vector<int>& counts) -> std::optional<std::pair<int, int>> {
        const int most = *std::max_element(counts.begin(), counts.end());
        if (most < 8) return std::nullopt;
        int first = -1, last = -1;
        for (int i = 0; i < int(counts.size()); ++i)
            if (counts[i] * 4 >= most) {
                if (first < 0) first = i;
                last = i;
            }
        return std::pair{first, last};
    };
    // The rows first; the columns only over those rows, so that blue elsewhere in the picture
    // does not widen the box.
    std::vector<int> rows(f.height), cols(f.width);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) rows[y] += blue(x, y);
    const auto v = span(rows);
    if (!v) return std::nullopt;
    for (int y = v->first; y <= v->second; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) cols[x] += blue(x, std::uint32_t(y));
    const auto h = span(cols);
    if (!h) return std::nullopt;
    return std::array<int, 4>{h->first, v->first, h->second, v->second};
}

class StudioPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        const Json settings = {{"onboardingCompleted", true}, {"autoCheckUpdates", false}, {"autoSaveToDownloadDir", true}};
        s_program = new Program(ProgramOptions{.consent = true, .settings = settings, .prepare = seed});
    }
    static void TearDownTestSuite() {
        delete s_program;
        s_program = nullptr;
    }
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        input = std::make_unique<X11InputLock>();
        ASSERT_TRUE(program().wait_for_page("main"));
        ASSERT_TRUE(fs::exists(video())) << "ffmpeg did not write the recording";
    }

    static Program& program() { return *s_program; }
    fs::path video() const { return recording_path(program().data_root()); }
    Json invoke(const std::string& name, const std::string& args = "{}") { return program().eval("main", invoke_script(name, args)); }
    Json page(const std::string& script) { return program().eval(kStudio, script); }
    std::string page_text() {
        const Json t = page("return document.body.innerText;");
        return t.is_string() ? t.get<std::string>() : t.dump();
    }
    bool page_shows(const std::string& text, int timeout_ms = 15000) {
        return Program::wait_until([&] { return page_text().find(text) != std::string::npos; }, timeout_ms);
    }

    // The studio window closed, the project file gone, then the recording opened from its card.
    void open_fresh_from_history_card() {
        if (program().window(kStudio).is_object()) {
            invoke("close_video_export_studio");
            ASSERT_TRUE(Program::wait_until([&] { return !program().window(kStudio).is_object(); }, 15000));
        }
        fs::remove(project_path(video()));
        invoke("show_main_window");
        ASSERT_TRUE(Program::wait_until([&] {
            return program().eval("main", "const el = document.querySelector('[aria-label=\"切换到历史记录\"]'); "
                                          "if (!el) return false; el.click(); return true;") == Json(true);
        }, 20000));
        const std::string card = "document.querySelector('[data-history-id=\"" + std::string(kRecording) + "\"]')";
        ASSERT_TRUE(Program::wait_until([&] { return program().eval("main", "return !!" + card + ";") == Json(true); }, 20000));
        ASSERT_EQ(program().eval("main", "const b = [..." + card + ".querySelectorAll('button')].find((b) => b.textContent.includes('🎬 视频工作台')); "
                                         "if (!b) return false; b.click(); return true;"),
                  Json(true));
        ASSERT_TRUE(Program::wait_until([&] { return program().window_visible(kStudio); }, 20000)) << program().log();
        ASSERT_TRUE(program().wait_for_page(kStudio));
    }

    // The studio window in front with the keyboard focus, as a user's click would leave it.
    void focus_studio() {
        const std::string xid = std::to_string(program().window(kStudio)["xid"].get<std::uint64_t>());
        run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; xdotool windowfocus --sync " + xid);
    }
    // Keys to the studio window, with nothing of the page focused but the page itself.
    void keys(const std::string& names) {
        focus_studio();
        run_command("xdotool key --delay 60 " + names);
    }
    // A button of the page by its text (exact, or its beginning when `prefix`), clicked.
    bool click(const std::string& text, bool prefix = false) {
        return page("const b = [...document.querySelectorAll('button')].find((b) => " +
                    std::string(prefix ? "b.textContent.trim().startsWith(" + js(text) + ")" : "b.textContent.trim() === " + js(text)) +
                    "); if (!b || b.disabled) return false; b.click(); return true;") == Json(true);
    }
    bool wait_click(const std::string& text, bool prefix = false) {
        return Program::wait_until([&] { return click(text, prefix); }, 15000);
    }
    // The playhead in milliseconds, as the ruler reports it.
    int playhead_ms() {
        const Json v = page("const r = document.querySelector('[role=slider]'); return r ? Number(r.getAttribute('aria-valuenow')) : -1;");
        return v.is_number() ? v.get<int>() : -1;
    }
    // Seeks through the window-wide arrow keys from the start: Left enough times, then Right.
    void seek_seconds(int seconds) {
        page("document.activeElement && document.activeElement.blur(); return true;");
        std::string presses;
        for (int i = 0; i < 12; ++i) presses += " Left";
        for (int i = 0; i < seconds; ++i) presses += " Right";
        keys(presses);
        ASSERT_TRUE(Program::wait_until([&] { return playhead_ms() == seconds * 1000; }, 10000)) << playhead_ms();
    }
    Json saved_project() {
        const std::string text = read_text_file(project_path(video()));
        return text.empty() ? Json(nullptr) : Json::parse(text);
    }
    // A PNG data URL the page made, as pixels.
    RgbaFrame png_of_data_url(const Json& url) {
        if (!url.is_string()) return {};
        const std::string text = url.get<std::string>();
        const fs::path b64 = program().dir() / "canvas.b64", png = program().dir() / "canvas.png";
        std::ofstream(b64) << text.substr(text.find(',') + 1);
        run_command("base64 -d '" + b64.string() + "' > '" + png.string() + "'");
        auto frame = platform::load_own_image_file(png);
        return frame ? *frame : RgbaFrame{};
    }
    // The page's preview canvas as it is now.
    RgbaFrame preview_canvas() {
        return png_of_data_url(page("const c = document.querySelector('canvas'); return c ? c.toDataURL('image/png') : null;"));
    }

    // The playhead moved to `ms` (a multiple of 500) by the ruler's own arrow steps from the start.
    void seek_by_ruler(int ms) {
        seek_seconds(0);
        ASSERT_EQ(page("const r = document.querySelector('[role=slider]'); if (!r) return false; r.focus(); return true;"), Json(true));
        for (int i = 0; i < 20 && playhead_ms() < ms; ++i) {
            const int before = playhead_ms();
            run_command("xdotool key Right");
            ASSERT_TRUE(Program::wait_until([&] { return playhead_ms() > before; }, 10000));
        }
        ASSERT_EQ(playhead_ms(), ms);
    }
    // A picture the test made, kept beside the screenshots.
    void keep_picture(const RgbaFrame& frame, const std::string& name) {
        const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR");
        if (!dir || frame.width == 0) return;
        if (auto png = platform::encode_png_fast(frame)) std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    // The preview drawn for the paused video once its seek has settled.
    RgbaFrame settled_preview() {
        Program::wait_until([&] {
            return page("const v = document.querySelector('video'); if (!v || v.seeking || v.readyState < 2) return false; "
                        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;") == Json(true);
        }, 10000);
        return preview_canvas();
    }
    // The native renderer's 720p frame of the saved project at `ms`, and its layout.
    std::pair<RgbaFrame, Json> native_frame(const fs::path& source, int ms) {
        const fs::path out = program().dir() / "native.png";
        const std::string printed = run_command(std::string(CORVANE_STUDIO_FRAME) + " '" + source.string() + "' '" +
                                                project_path(source).string() + "' " + std::to_string(ms) + " '" + out.string() + "'");
        auto frame = platform::load_own_image_file(out);
        return {frame ? *frame : RgbaFrame{}, Json::parse(printed, nullptr, false)};
    }

    static Program* s_program;
    std::unique_ptr<X11InputLock> input;
};

Program* StudioPage::s_program = nullptr;

// How strongly a tone of `hz` stands in the next two seconds of what the sound server plays
// (its default source is the null sink's monitor in the test world): the tone's share of the
// signal's power.
double tone_share_now(double hz) {
    constexpr int kRate = 16000;
    const std::string raw = run_command(
        "timeout -s INT 2 parec --raw --format=s16le --rate=16000 --channels=1 --latency-msec=50 --process-time-msec=20 2>/dev/null");
    const std::size_t n = raw.size() / 2;
    if (n < kRate / 2) return 0;
    double power = 0, s1 = 0, s2 = 0;
    const double k = 2 * std::cos(2 * M_PI * hz / kRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = std::int16_t(std::uint8_t(raw[2 * i]) | (std::uint8_t(raw[2 * i + 1]) << 8)) / 32768.0;
        power += x * x;
        const double s0 = x + k * s1 - s2;
        s2 = s1, s1 = s0;
    }
    if (power <= 1e-9) return 0;
    const double tone = (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / double(n);
    return tone / power;
}

// A ▶ plays at once, however long the video sat ready or paused before it: the sound output's
// clock used to count the time it sat as played, and held the picture for that long (the first ▶
// after the studio opened, and every ▶ after a pause). The page notes when the real click came and
// when its time label first changed; meanwhile the recording's tone reaches the sound server.
TEST_F(StudioPage, PlayStartsAtOnceAfterTheVideoSatReadyOrPaused) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    const auto state = [&] {
        return page("const v = document.querySelector('video'); return {probe: window.__play || null, t: v.currentTime, "
                    "ready: v.readyState, paused: v.paused, muted: v.muted, "
                    "label: document.querySelector('.cv-studio-time').textContent, "
                    "button: document.querySelector('.cv-studio-play').getAttribute('aria-label')};");
    };
    const XGeometry g = x_geometry(program().window(kStudio)["xid"].get<std::uint64_t>());
    const Json at = page("const b = document.querySelector('.cv-studio-play'); const r = b.getBoundingClientRect(); "
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    const std::string click = "xdotool mousemove " + std::to_string(g.x + at[0].get<int>()) + " " + std::to_string(g.y + at[1].get<int>()) + " click 1";
    // Clicks ▶ and gives the milliseconds from the click to the time label's first change.
    const auto play_and_time_it = [&]() -> double {
        EXPECT_EQ(page("window.__play = {}; const label = () => document.querySelector('.cv-studio-time').textContent; "
                       "const still = label(); "
                       "document.querySelector('.cv-studio-play').addEventListener('click', () => { "
                       "  window.__play.clicked = performance.now(); "
                       "  const watch = () => { if (label() !== still) window.__play.moved = performance.now(); "
                       "    else requestAnimationFrame(watch); }; requestAnimationFrame(watch); }, {capture: true, once: true}); "
                       "return true;"),
                  Json(true));
        run_command(click);
        if (!Program::wait_until([&] { return state()["probe"].contains("moved"); }, 30000)) {
            ADD_FAILURE() << "the time never moved: " << state().dump();
            return 1e9;
        }
        const Json after = state();
        EXPECT_EQ(after["button"], "暂停") << after.dump();
        return after["probe"]["moved"].get<double>() - after["probe"]["clicked"].get<double>();
    };

    ASSERT_TRUE(Program::wait_until([&] { return state()["ready"].get<int>() >= 3; }, 15000)) << state().dump();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // a user reading the page before the first ▶
    const Json before = state();
    EXPECT_EQ(before["label"], "00:00.0 / 00:10.0") << before.dump();
    EXPECT_EQ(before["button"], "播放") << before.dump();
    EXPECT_EQ(before["t"], 0) << before.dump();
    EXPECT_EQ(before["paused"], true) << before.dump();
    EXPECT_EQ(before["muted"], false) << before.dump();
    // Within a few frames on an idle machine; the held clock made it the whole 5 s.
    EXPECT_LT(play_and_time_it(), 1500) << state().dump();
    // The video then runs at its own pace, not faster to make up for the wait.
    const auto where = [&] { return page("return [document.querySelector('video').currentTime, performance.now() / 1000];"); };
    const Json from = where();
    EXPECT_GT(tone_share_now(700), 0.5) << "the recording's 700 Hz tone did not reach the sound server";
    const Json to = where();
    const double pace = (to[0].get<double>() - from[0].get<double>()) / (to[1].get<double>() - from[1].get<double>());
    EXPECT_NEAR(pace, 1.0, 0.15) << from.dump() << " " << to.dump();

    run_command(click);  // pause, and look away for a while
    ASSERT_TRUE(Program::wait_until([&] { return state()["paused"] == Json(true); }, 5000)) << state().dump();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_LT(play_and_time_it(), 1500) << state().dump();
    EXPECT_EQ(state()["muted"], false);
    page("document.querySelector('video').pause(); return true;");
}

// The loaded page names the recording, plays it, and every edit of a user's session reaches the
// saved project: a split by "s", a refused split near a clip's edge, automatic zooms from the
// clicks, a zoom by "z", the last kept clip that cannot be cut, a WebVTT caption pasted into the
// dialog, and keys typed into a field that do nothing.
TEST_F(StudioPage, EditsByKeysAndButtonsReachTheSavedProject) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("1920×1080 · 成片 00:10.0（原片 00:10.0）· ")) << page_text();
    // The clicks come with the project, a moment after the session.
    EXPECT_TRUE(page_shows(" MB · 采集 3 次点击 · 1 个打点")) << page_text();
    EXPECT_TRUE(Program::wait_until([&] {
        return page("const v = document.querySelector('video'); return !!v && v.readyState >= 2;") == Json(true);
    }, 5000)) << page("const v = document.querySelector('video'); return v ? [v.readyState, v.networkState, v.error && v.error.message] : null;").dump();
    screenshot("studio-page-loaded");

    ASSERT_TRUE(wait_click("缩放/光标"));
    ASSERT_TRUE(wait_click("✨ 按点击自动生成")) << page_text();
    ASSERT_TRUE(page_shows("已根据 3 次鼠标点击自动生成 2 个平滑缩放片段")) << page_text();

    seek_seconds(5);
    keys("s");
    ASSERT_TRUE(page_shows("已在 00:05.0 处分割片段（共 2 段）")) << page_text();
    keys("s");  // right on the new edge
    EXPECT_TRUE(page_shows("请将播放头移至片段内部（距两端至少 0.3 秒）再分割")) << page_text();
    keys("z");
    ASSERT_TRUE(page_shows("当前缩放片段（点击左侧画面可定点）")) << page_text();

    // Cutting the second clip leaves one; cutting that one too is refused.
    ASSERT_TRUE(wait_click("#2", true)) << page_text();
    ASSERT_TRUE(page_shows("选中片段：00:05.0 – 00:10.0")) << page_text();
    ASSERT_TRUE(wait_click("删减该段"));
    ASSERT_TRUE(page_shows("恢复片段")) << page_text();
    ASSERT_TRUE(wait_click("#1", true)) << page_text();
    ASSERT_TRUE(page_shows("选中片段：00:00.0 – 00:05.0")) << page_text();
    screenshot("studio-page-selected-clip");
    ASSERT_TRUE(wait_click("删减该段"));
    ASSERT_TRUE(page_shows("至少需要保留 1 个有效视频片段")) << page_text();

    // A WebVTT text pasted into the dialog becomes the caption track.
    ASSERT_TRUE(wait_click("标注/字幕"));
    ASSERT_TRUE(wait_click("导入 SRT"));
    ASSERT_TRUE(page_shows("粘贴 SRT / WebVTT 字幕内容")) << page_text();
    run_command("printf 'WEBVTT\\n\\nintro\\n00:00:01.000 --> 00:00:03.500 align:center\\n欢迎使用珂梵演播室\\n' | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_EQ(page("const t = document.querySelector('textarea'); if (!t) return false; t.focus(); return true;"), Json(true));
    run_command("xdotool key ctrl+v");
    ASSERT_TRUE(Program::wait_until([&] {
        return page("return document.querySelector('textarea').value.includes('欢迎使用珂梵演播室');") == Json(true);
    }, 10000));
    screenshot("studio-page-srt-dialog");
    ASSERT_TRUE(wait_click("解析并导入"));
    ASSERT_TRUE(page_shows("已成功导入 1 条时间轴字幕")) << page_text();

    // The selected cue's text box takes "s" and "z" as letters: nothing is split or zoomed.
    ASSERT_EQ(page("const t = document.querySelector('textarea'); if (!t) return false; t.focus(); "
                   "t.setSelectionRange(t.value.length, t.value.length); return document.activeElement === t;"),
              Json(true))
        << page_text();
    run_command("xdotool type --delay 80 'sz'");
    ASSERT_TRUE(Program::wait_until([&] { return page("return document.activeElement.value;") == Json("欢迎使用珂梵演播室sz"); }, 10000))
        << page("return document.activeElement.value;").dump();

    ASSERT_TRUE(wait_click("保存工程"));
    ASSERT_TRUE(page_shows("演播室非破坏工程已保存（下次打开该录屏可继续无缝精编）")) << page_text();
    const Json saved = saved_project();
    ASSERT_TRUE(saved.is_object());
    std::vector<std::string> ids;
    for (const auto& seg : saved["segments"]) ids.push_back(seg["id"].get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"seg_1_a_5000", "seg_1_b_5000"})) << saved["segments"].dump();
    EXPECT_EQ(saved["segments"][0]["deleted"], false);
    EXPECT_EQ(saved["segments"][1]["deleted"], true);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> zooms;
    for (const auto& z : saved["zoomSegments"]) zooms.emplace_back(z["startMs"].get<std::uint64_t>(), z["endMs"].get<std::uint64_t>());
    EXPECT_EQ(zooms, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{740, 3150}, {5000, 7200}, {5740, 7150}})) << saved["zoomSegments"].dump();
    ASSERT_EQ(saved["captions"]["cues"].size(), 1u) << saved["captions"].dump();
    EXPECT_EQ(saved["captions"]["cues"][0]["text"], "欢迎使用珂梵演播室sz");
    EXPECT_EQ(saved["captions"]["cues"][0]["startMs"], 1000);
    EXPECT_EQ(saved["captions"]["cues"][0]["endMs"], 3500);
}

// Paused inside a zoom, the preview shows what the export renders: the page's canvas against the
// native renderer's 720p frame of the same project and time, over the video area.
TEST_F(StudioPage, PreviewMatchesTheExportRendererInsideAZoom) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("智能缩放")) << page_text();
    ASSERT_TRUE(Program::wait_until([&] {
        return page("const v = document.querySelector('video'); return !!v && v.readyState >= 2;") == Json(true);
    }, 15000));
    seek_by_ruler(1500);
    const RgbaFrame preview = settled_preview();
    ASSERT_TRUE(wait_click("保存工程"));
    ASSERT_TRUE(page_shows("演播室非破坏工程已保存")) << page_text();
    const Json saved = saved_project();
    ASSERT_FALSE(saved["zoomSegments"].empty()) << "the recording's clicks give a zoom around 1.5 s";
    const auto [native, layout] = native_frame(video(), 1500);
    ASSERT_EQ(preview.width, native.width) << layout.dump();
    ASSERT_EQ(preview.height, native.height) << layout.dump();
    ASSERT_TRUE(layout.is_object());
    const int vx = layout["videoX"], vy = layout["videoY"], vw = layout["videoWidth"], vh = layout["videoHeight"];
    double sum[3] = {0, 0, 0};
    std::size_t n = 0;
    for (int y = vy; y < vy + vh; ++y)
        for (int x = vx; x < vx + vw; ++x) {
            const auto* p = preview.pixels.data() + (std::size_t(y) * preview.width + x) * 4;
            const auto* q = native.pixels.data() + (std::size_t(y) * native.width + x) * 4;
            for (int c = 0; c < 3; ++c) sum[c] += std::abs(int(p[c]) - int(q[c]));
            ++n;
        }
    keep_picture(preview, "studio-parity-preview");
    keep_picture(native, "studio-parity-native");
    for (int c = 0; c < 3; ++c) EXPECT_LE(sum[c] / double(n), 6.0) << "channel " << c;
}

// An export at 720p with the files saved where the settings say: the progress box runs to 100 %,
// a close meanwhile is refused, the message names size and path, and the caption sits in the film where the preview shows it,
// also for a 1280 × 720 video whose project file holds "{}".
TEST_F(StudioPage, ExportAt720pPlacesTheCaptionWhereThePreviewShowsIt) {
    std::string last_film;
    const auto check_caption_box = [&](const fs::path& source, int caption_ms, const std::string& shot, bool refuse_close) {
        const RgbaFrame preview = settled_preview();

        page("window.__heard = []; window.__stopHearing = window.__CORVANE__.listen('studio-export-progress', (m) => window.__heard.push(m.payload)); return true;");
        ASSERT_TRUE(wait_click("导出"));
        ASSERT_TRUE(wait_click("720p"));
        ASSERT_TRUE(wait_click("渲染导出演播室成片"));
        Program::wait_until([&] { return page("return window.__heard.length > 0;") == Json(true); }, 20000);
        screenshot(shot);
        if (refuse_close) {
            // The window manager's close while the film renders keeps the window and says why.
            focus_studio();
            run_command("xdotool key alt+F4");
            EXPECT_TRUE(page_shows("正在导出，完成后再关闭")) << page_text();
        }
        ASSERT_TRUE(Program::wait_until([&] { return page("return window.__heard.some((p) => p.percent === 100);") == Json(true); }, 120000))
            << page("return window.__heard;").dump();
        const Json heard = page("window.__stopHearing(); return window.__heard;");
        EXPECT_EQ(heard.back()["percent"], 100) << heard.dump();
        EXPECT_EQ(heard.back()["stage"], "导出完成");
        std::vector<std::string> stages;
        for (const auto& h : heard)
            if (stages.empty() || stages.back() != h["stage"]) stages.push_back(h["stage"]);
        EXPECT_EQ(stages, (std::vector<std::string>{"正在渲染编码演播室视频", "正在封装 MP4 文件", "导出完成"})) << heard.dump();

        std::string size_part, out;
        ASSERT_TRUE(Program::wait_until([&] {
            const std::string text = page_text();
            const auto at = text.find("演播室成片已导出（");
            const auto colon = at == std::string::npos ? at : text.find("）：", at);
            if (colon == std::string::npos) return false;
            const auto from = colon + std::string("）：").size();
            const auto line_end = text.find('\n', from);
            size_part = text.substr(at, colon - at);
            out = text.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
            return out != last_film;
        }, 30000)) << page_text();
        last_film = out;
        ASSERT_TRUE(fs::exists(out)) << out;
        EXPECT_NE(size_part.find(" MB"), std::string::npos) << size_part;

        // The film's caption box, and the size the message gives is the film's.
        const fs::path film_frame = program().dir() / "film.png";
        run_command("ffmpeg -v error -y -ss " + std::to_string(caption_ms / 1000.0) + " -i '" + out + "' -frames:v 1 '" + film_frame.string() + "'");
        auto film = platform::load_own_image_file(film_frame);
        ASSERT_TRUE(film) << "no frame decoded from " << out;
        keep_picture(*film, shot + "-film");
        const auto [bare, layout] = native_frame(source, caption_ms);
        ASSERT_EQ(film->width, bare.width) << layout.dump();
        ASSERT_EQ(film->height, bare.height) << layout.dump();
        const auto preview_box = blue_caption_box(preview, layout);
        ASSERT_TRUE(preview_box) << "no caption in the preview";
        EXPECT_NE(size_part.find("（" + std::to_string(film->width) + "×" + std::to_string(film->height) + " · "), std::string::npos) << size_part;
        const auto film_box = blue_caption_box(*film, layout);
        ASSERT_TRUE(film_box) << "no caption in the film";
        for (int i = 0; i < 4; ++i) EXPECT_NEAR((*film_box)[i], (*preview_box)[i], 2) << "edge " << i << " of " << shot;
    };

    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    seek_seconds(1);
    ASSERT_TRUE(wait_click("标注/字幕"));
    ASSERT_TRUE(wait_click("+ 在 00:01.0 添加字幕")) << page_text();
    ASSERT_TRUE(wait_click("高亮蓝底"));
    seek_seconds(2);
    check_caption_box(video(), 2000, "studio-page-export-progress", true);
    EXPECT_TRUE(program().window_visible(kStudio));

    // A 1280 × 720 video whose stored project is "{}".
    const fs::path small = program().dir() / "小视频.mp4";
    run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=4 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p '" +
                small.string() + "'");
    std::ofstream(project_path(small)) << "{}";
    const Json opened = invoke("open_video_export_studio", "{videoPath: " + js(small.string()) + "}");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(page_shows("1280×720 · ")) << page_text();
    ASSERT_TRUE(Program::wait_until([&] {
        return page("const v = document.querySelector('video'); return !!v && v.readyState >= 2 && v.videoWidth === 1280;") == Json(true);
    }, 15000));
    ASSERT_TRUE(wait_click("标注/字幕"));
    ASSERT_TRUE(wait_click("+ 在 00:00.0 添加字幕")) << page_text();
    ASSERT_TRUE(wait_click("高亮蓝底"));
    seek_seconds(1);
    check_caption_box(small, 1000, "studio-page-export-small", false);
}

// The export tab's other tools: "导出 WebM" once the system FFmpeg is enabled, and the video put on
// the staging shelf.
TEST_F(StudioPage, ExportTabToolsFfmpegAndShelf) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    ASSERT_TRUE(wait_click("导出"));
    ASSERT_TRUE(page_shows("加入中转暂存篮")) << page_text();
    EXPECT_EQ(page_text().find("导出 WebM"), std::string::npos);

    const Json enabled = invoke("enable_system_ffmpeg", "{binaryPath: '/usr/bin/ffmpeg'}");
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump();
    EXPECT_TRUE(page_shows("导出 WebM")) << page_text();
    EXPECT_TRUE(page_shows("提取 MP3")) << page_text();
    screenshot("studio-page-export-tab");

    ASSERT_TRUE(wait_click("加入中转暂存篮"));
    ASSERT_TRUE(page_shows("已放入中转暂存篮")) << page_text();
    const Json shelf = invoke("list_staging_shelf");
    ASSERT_TRUE(shelf.contains("ok")) << shelf.dump();
    EXPECT_NE(shelf["ok"].dump().find("演播室录屏 (1920×1080)"), std::string::npos) << shelf.dump();
}

// What a user sees, shot for looking at: each inspector tab, full screen, and the page without a
// session (the studio view in a window that has none).
TEST_F(StudioPage, ScreensOfTheTabsFullScreenAndNoSession) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    const std::vector<std::pair<std::string, std::string>> tabs = {
        {"画布", "精选背景预设"}, {"缩放/光标", "演播室平滑光标与点击涟漪"}, {"标注/字幕", "字幕与 SRT / VTT 导入导出"},
        {"音频", "人声均衡预设（导出实时处理）"}, {"导出", "原片快捷工具与体积压缩"}};
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        ASSERT_TRUE(wait_click(tabs[i].first)) << tabs[i].first;
        EXPECT_TRUE(page_shows(tabs[i].second)) << tabs[i].first << "\n" << page_text();
        screenshot("studio-page-tab-" + std::to_string(i + 1));
    }
    ASSERT_TRUE(wait_click("全屏"));
    ASSERT_TRUE(page_shows("退出全屏 (Esc)")) << page_text();
    EXPECT_EQ(page_text().find("视频片段"), std::string::npos) << "the timeline stays hidden in full screen";
    screenshot("studio-page-full-screen");
    keys("Escape");
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    EXPECT_EQ(page_text().find("退出全屏 (Esc)"), std::string::npos);

    invoke("close_video_export_studio");
    ASSERT_TRUE(Program::wait_until([&] { return !program().window(kStudio).is_object(); }, 15000));
    program().eval("main", "location.replace(location.pathname + '?view=video'); return true;");
    EXPECT_TRUE(Program::wait_until([&] {
        const Json t = program().eval("main", "return document.body.innerText;");
        return t.is_string() && t.get<std::string>().find("当前没有打开的视频会话，请先完成一次录屏或在历史记录中选择视频进入演播室。") != std::string::npos;
    }, 15000)) << program().eval("main", "return document.body.innerText;").dump();
    screenshot("studio-page-no-session");
    program().eval("main", "location.replace(location.pathname + '?view=main'); return true;");
    ASSERT_TRUE(Program::wait_until([&] { return program().eval("main", "return !!document.querySelector('[aria-label=\"切换到历史记录\"]');") == Json(true); }, 20000));
}

// "贴图" pins the frame at the playhead.
TEST_F(StudioPage, PinsTheFrameAtThePlayhead) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    const auto pins = [&] {
        int n = 0;
        for (const auto& w : program().windows())
            if (w["label"].get<std::string>().starts_with("pin")) ++n;
        return n;
    };
    const int pins_before = pins();
    seek_seconds(3);
    ASSERT_TRUE(wait_click("贴图", true));
    ASSERT_TRUE(page_shows("已将 00:03.0 帧置顶贴图")) << page_text();
    EXPECT_TRUE(Program::wait_until([&] { return pins() == pins_before + 1; }, 15000)) << program().windows().dump();
}

// Played from near the end, the time reaches the last frame and stops there, by a real click on ▶.
TEST_F(StudioPage, PlaybackReachesTheLastFrame) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    const auto time_text = [&] {
        const Json t = page("const el = document.querySelector('.cv-studio-time'); return el ? el.textContent : null;");
        return t.is_string() ? t.get<std::string>() : t.dump();
    };
    const auto video_state = [&] {
        return page("const v = document.querySelector('video'); return v ? {t: v.currentTime, d: v.duration, ready: v.readyState, "
                    "paused: v.paused, ended: v.ended} : null;").dump();
    };
    seek_seconds(8);
    const Json at = page("const b = document.querySelector('.cv-studio-play'); const r = b.getBoundingClientRect(); "
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    const XGeometry g = x_geometry(program().window(kStudio)["xid"].get<std::uint64_t>());
    run_command("xdotool mousemove " + std::to_string(g.x + at[0].get<int>()) + " " + std::to_string(g.y + at[1].get<int>()) + " click 1");
    ASSERT_TRUE(Program::wait_until([&] { return page("return document.querySelector('video').ended;") == Json(true); }, 20000))
        << video_state();
    EXPECT_TRUE(Program::wait_until([&] { return time_text() == "00:10.0 / 00:10.0"; }, 3000)) << time_text() << " " << video_state();
    EXPECT_GE(playhead_ms(), 9966) << video_state();
    EXPECT_EQ(page("return document.querySelector('.cv-studio-play').getAttribute('aria-label');"), Json("播放"));
    screenshot("studio-page-played-to-the-end");
}

// The window manager's close request (openbox's Alt+F4) saves the page's edits before the window
// goes, as the close button does; the session ends with it.
TEST_F(StudioPage, WindowManagerCloseSavesTheEditFirst) {
    open_fresh_from_history_card();
    ASSERT_TRUE(page_shows("演播室多轨视频工作台")) << page_text();
    ASSERT_TRUE(page_shows("视频片段")) << page_text();
    // An edit: a caption added at the playhead through its button.
    ASSERT_TRUE(wait_click("标注/字幕"));
    ASSERT_EQ(page("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('+ 在 ')); "
                   "if (!b) return false; b.click(); return true;"),
              Json(true))
        << page_text();
    ASSERT_FALSE(fs::exists(project_path(video())));

    focus_studio();
    run_command("xdotool key alt+F4");
    ASSERT_TRUE(Program::wait_until([&] { return !program().window(kStudio).is_object(); }, 20000)) << program().windows().dump();
    ASSERT_TRUE(fs::exists(project_path(video())));
    const Json saved = Json::parse(read_text_file(project_path(video())));
    ASSERT_EQ(saved["captions"]["cues"].size(), 1u) << saved.dump();
    EXPECT_EQ(saved["captions"]["cues"][0]["text"], "输入字幕内容");
    EXPECT_TRUE(invoke("get_active_video_export")["ok"].is_null());
}

// A window whose page does not answer the close request (another of our pages in it, no studio
// page) closes at once, as any window does, and the session stays for the next opening.
TEST_F(StudioPage, WindowManagerCloseOfAPageThatDoesNotAnswerClosesTheWindow) {
    open_fresh_from_history_card();
    page("location.replace(location.pathname + '?view=none'); return true;");
    ASSERT_TRUE(Program::wait_until([&] {
        return page("return location.search === '?view=none' && typeof window.__CORVANE__ === 'object';") == Json(true);
    }, 15000));
    focus_studio();
    run_command("xdotool key alt+F4");
    ASSERT_TRUE(Program::wait_until([&] { return !program().window(kStudio).is_object(); }, 20000)) << program().windows().dump();
    EXPECT_TRUE(invoke("get_active_video_export")["ok"].is_object());
    EXPECT_FALSE(fs::exists(project_path(video())));
}

}  // namespace
}  // namespace corvane::e2e
