// The step recorder as a user meets it: another program ("SOP 测试窗口", tests/e2e/tools/
// sop_buttons.c) on the RIGHT monitor, the launchpad card, the SOP bar at the top of the pointer's
// display that never takes the focus, clicks on the program's buttons by real pointer input
// becoming stamped steps in history, and the steps exported as a long image, HTML, Markdown and PDF.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "corvane/clipboard_store.h"
#include "corvane/platform/image_codec.h"
#include "corvane/sop_stamp.h"
#include "e2e_x11.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kClientX = 2300, kClientY = 300;
constexpr int kButtonY = 160 + 40;
int button_x(int i) { return 40 + 200 * i + 80; }

std::uint32_t rgb_at(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.at(x, y);
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

RgbaFrame load(const fs::path& path) {
    auto frame = platform::load_own_image_file(path);
    return frame ? std::move(*frame) : RgbaFrame{};
}

// The window manager's frame around a client: its outer rectangle, from _NET_FRAME_EXTENTS.
XGeometry frame_of(std::uint64_t xid, const XGeometry& inner) {
    const std::string line = run_command("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS 2>/dev/null");
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const auto at = line.find('='); at != std::string::npos)
        std::sscanf(line.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    XGeometry g = inner;
    g.x -= left, g.y -= top, g.width += left + right, g.height += top + bottom;
    return g;
}

std::uint64_t active_window() {
    const std::string line = run_command("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
    const auto at = line.find("0x");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at), nullptr, 16);
}

// Whether the white pixels of the badge's digit cells spell n: compared with the digits drawn
// alone at the place and scale the badge uses.
bool badge_reads(const RgbaFrame& f, const ClickMarkerGeometry& g, std::uint32_t n) {
    const std::string digits = std::to_string(n);
    const int s = 1 + (digits.size() < 3 ? 1 : 0) + (g.badge_radius >= 20 ? 1 : 0);
    const int w = s * (6 * int(digits.size()) - 1), h = 7 * s;
    const int x0 = g.badge_x - w / 2, y0 = g.badge_y - h / 2;
    RgbaFrame mask{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    draw_pixel_text(stamp_canvas(mask), 0, 0, digits, std::uint32_t(s), stamp_color(0xFFFFFF));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool want = mask.at(std::uint32_t(x), std::uint32_t(y))[3] == 255;
            const bool white = rgb_at(f, std::uint32_t(x0 + x), std::uint32_t(y0 + y)) == 0xFFFFFF;
            if (want != white) return false;
        }
    return true;
}

bool reddish(std::uint32_t rgb) { return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 110 && (rgb & 0xFF) < 110; }

class SopRecorder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_test_world()) return;
        input = new X11InputLock();
        // The panel is up before the program: its tray icon embeds at start.
        tray = new TrayHost(1);
        const Json settings = {{"autoSaveToDownloadDir", true}, {"onboardingCompleted", true},
                               {"playShutterSound", false},     {"showCornerToast", false}};
        program = new Program(ProgramOptions{.consent = true, .settings = settings});
    }
    static void TearDownTestSuite() {
        delete program;
        delete input;
        delete tray;
        tray = nullptr;
        program = nullptr;
        input = nullptr;
    }

    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        ASSERT_TRUE(program->wait_for_page("main"));
        client = std::make_unique<Child>(
            std::vector<std::string>{CORVANE_SOP_BUTTONS, std::to_string(kClientX), std::to_string(kClientY)});
        ASSERT_TRUE(Program::wait_until([] { return x_windows_matching("SOP 测试窗口").size() == 1; }, 10000));
        client_xid = std::stoull(x_windows_matching("SOP 测试窗口").front(), nullptr, 16);
        ASSERT_TRUE(Program::wait_until([&] { return x_geometry(client_xid).viewable; }, 10000));
        inner = x_geometry(client_xid);
        frame = frame_of(client_xid, inner);
        // Each case counts its own steps in history.json.
        ASSERT_TRUE(invoke("clear_all_history").contains("ok"));
        ASSERT_TRUE(Program::wait_until([&] { return history_file().empty() || history_items().empty(); }, 10000));
        ASSERT_EQ(program->eval("main", R"(
            window.__sop = { history: 0, updates: [], finished: [] };
            window.__CORVANE__.listen('history-updated', () => window.__sop.history++);
            window.__CORVANE__.listen('sop-recorder-updated', (e) => window.__sop.updates.push(e.payload));
            window.__CORVANE__.listen('sop-recording-finished', (e) => window.__sop.finished.push(e.payload));
            return true;)"),
                  Json(true));
    }

    void TearDown() override {
        if (program) (void)invoke("cancel_sop_recording");
        client.reset();
        Program::wait_until([] { return x_windows_matching("SOP 测试窗口").empty(); }, 5000);
    }

    Json invoke(const std::string& name, const std::string& args = "{}") {
        return program->eval("main", invoke_script(name, args));
    }
    Json sop_log() { return program->eval("main", "return window.__sop;"); }
    std::uint32_t step_count() {
        const Json state = invoke("get_sop_recording_state");
        return state.contains("ok") ? state["ok"]["stepCount"].get<std::uint32_t>() : 0;
    }
    void click_screen(int x, int y) {
        run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    void click_button(int i) { click_screen(inner.x + button_x(i), inner.y + kButtonY); }
    // Clicks button i once the step before is recorded and the step spacing has passed; waits for its step.
    void click_step(int i, std::uint32_t expected_steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        click_button(i);
        ASSERT_TRUE(Program::wait_until([&] { return step_count() == expected_steps; }, 20000))
            << "step " << expected_steps << ": " << sop_log().dump();
    }
    // The centre of the bar's control whose text is `text`, on the screen.
    std::pair<int, int> bar_control(const std::string& text) {
        return bar_point("[...document.querySelectorAll('button')].find((e) => e.textContent.trim() === " + Json(text).dump() + ")");
    }
    std::pair<int, int> bar_element(const std::string& selector) {
        return bar_point("document.querySelector(" + Json(selector).dump() + ")");
    }
    std::pair<int, int> bar_point(const std::string& element) {
        const Json r = program->eval("sop-bar", "const r = " + element + ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
        const XGeometry bar = x_geometry(program->window("sop-bar")["xid"].get<std::uint64_t>());
        return {bar.x + int(r[0].get<double>()), bar.y + int(r[1].get<double>())};
    }
    // Starts a recording from the launchpad card by pointer; the recording's first state.
    void start_from_card() {
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("main"); }, 20000));
        const std::uint64_t main_xid = program->window("main")["xid"].get<std::uint64_t>();
        run_command("xdotool windowactivate --sync " + std::to_string(main_xid) + " 2>/dev/null");
        // The card's place on the screen, scrolled into view as a user would (a notice above the
        // cards can push it below the window's edge), once the window and the layout have settled
        // and the card is what lies at that point.
        auto card_point = [&]() -> std::optional<std::pair<int, int>> {
            const Json card = program->eval("main", R"(
                const c = document.querySelector('[data-card="sop_record"]');
                if (!c) return null;
                c.scrollIntoView({ block: 'center' });
                const r = c.getBoundingClientRect(), x = r.x + r.width / 2, y = r.y + r.height / 2;
                const hit = document.elementFromPoint(x, y);
                return hit && c.contains(hit) ? [x, y] : null;)");
            if (!card.is_array()) return std::nullopt;
            const XGeometry main = x_geometry(main_xid);
            return std::pair{main.x + int(card[0].get<double>()), main.y + int(card[1].get<double>())};
        };
        // While the page's first data comes in, the launchpad can lay itself out anew (on a loaded
        // machine even after the card stood still for a while): a click that met no card is made
        // again, as a user would, and only a click on the card that starts nothing fails.
        std::string missed;
        for (int attempt = 0; attempt < 3 && !program->window_visible("sop-bar"); ++attempt) {
            auto point = card_point();
            ASSERT_TRUE(Program::wait_until([&] {
                const auto before = point;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return (point = card_point()) && point == before;
            }, 10000));
            const auto [x, y] = *point;
            pointer_display_x = x < 1920 ? 0 : 1920;
            // The second click, 200 ms after the card, comes before the watcher may take clicks.
            run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 sleep 0.2 mousemove " +
                        std::to_string(inner.x + button_x(0)) + " " + std::to_string(inner.y + kButtonY) + " click 1");
            if (Program::wait_until([&] { return program->window_visible("sop-bar"); }, 5000)) break;
            if (program->window("sop-bar").is_object() || invoke("get_sop_recording_state")["ok"]["status"] != "idle") break;
            const XGeometry main = x_geometry(main_xid);
            const Json under = program->eval("main", "const e = document.elementFromPoint(" + std::to_string(x - main.x) + ", " +
                                                         std::to_string(y - main.y) + "); return e ? e.outerHTML.slice(0, 120) : null;");
            missed += "\nattempt " + std::to_string(attempt) + ": clicked at " + std::to_string(x) + "," + std::to_string(y) +
                      ", now over " + under.dump() + "; the recorder: " + invoke("get_sop_recording_state").dump();
            ASSERT_EQ(under.dump().find("data-card=\\\"sop_record\\\""), std::string::npos) << "a click on the card started nothing" << missed;
        }
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("sop-bar"); }, 20000)) << missed;
        ASSERT_TRUE(Program::wait_until([&] { return step_count() == 0 && invoke("get_sop_recording_state")["ok"]["status"] == "recording"; }));
        ASSERT_TRUE(program->wait_for_page("sop-bar"));
    }

    void start_by_command() {
        ASSERT_TRUE(invoke("start_sop_recording", R"({"title": null, "captureActiveWindow": true})").contains("ok"));
        ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("sop-bar"); }, 20000));
        ASSERT_TRUE(program->wait_for_page("sop-bar"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the watcher's start guard
    }

    fs::path history_file() {
        for (const auto& e : fs::recursive_directory_iterator(program->data_root()))
            if (e.path().filename() == "history.json") return e.path();
        return {};
    }
    Json history_items() {
        return Program::wait_until([&] { return !history_file().empty(); }, 5000) ? Json::parse(read_text_file(history_file()))
                                                                                  : Json::array();
    }

    static inline X11InputLock* input = nullptr;
    static inline Program* program = nullptr;
    static inline TrayHost* tray = nullptr;
    std::unique_ptr<Child> client;
    std::uint64_t client_xid = 0;
    XGeometry inner, frame;
    int pointer_display_x = 0;  // the left edge of the display the card was clicked on
};

TEST_F(SopRecorder, ClicksInAnotherProgramBecomeStampedStepsAndAGuide) {
    start_from_card();
    // The bar: top centre of the pointer's display, never the active window. That is the card's
    // display, or the client's when the start came after the second click had taken the pointer there
    // (on a loaded machine the command can wait longer than the 200 ms between the clicks).
    const Json bar = program->window("sop-bar");
    const XGeometry bar_geometry = x_geometry(bar["xid"].get<std::uint64_t>());
    const int client_display_x = inner.x < 1920 ? 0 : 1920;
    EXPECT_TRUE(bar_geometry.x == pointer_display_x + (1920 - 690) / 2 || bar_geometry.x == client_display_x + (1920 - 690) / 2)
        << bar_geometry.x;
    EXPECT_EQ(bar_geometry.y, 20);
    EXPECT_EQ(bar_geometry.width, 690);
    EXPECT_EQ(bar_geometry.height, 56);
    screenshot("sop-bar-recording");

    for (int i = 0; i < 3; ++i) {
        click_step(i, std::uint32_t(i + 1));
        EXPECT_NE(active_window(), bar["xid"].get<std::uint64_t>());
    }
    // A click on the bar itself is not a step (on its last-step chip: a press on the handle drags the bar).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto [cx, cy] = bar_element(".cv-sop-last");
    click_screen(cx, cy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(step_count(), 3u);
    EXPECT_NE(active_window(), bar["xid"].get<std::uint64_t>());
    screenshot("sop-bar-three-steps");

    ASSERT_TRUE(Program::wait_until([&] { return history_items().size() == 3; }, 10000)) << history_items().dump();
    const Json items = history_items();
    EXPECT_EQ(sop_log()["history"], 3);
    std::vector<std::string> ids;
    for (int n = 1; n <= 3; ++n) {
        const Json& item = items[std::size_t(3 - n)];  // newest first
        ids.push_back(item["id"]);
        EXPECT_EQ(item["title"], "步骤 " + std::to_string(n) + " · 在 sop_buttons 中操作（SOP 测试窗口）");
        const RgbaFrame step = load(item["filePath"].get<std::string>());
        ASSERT_EQ(step.width, std::uint32_t(frame.width)) << n;
        ASSERT_EQ(step.height, std::uint32_t(frame.height)) << n;
        const int px = inner.x - frame.x + button_x(n - 1), py = inner.y - frame.y + kButtonY;
        EXPECT_EQ(rgb_at(step, std::uint32_t(px), std::uint32_t(py)), 0xDC2626u) << n;
        const ClickMarkerGeometry g = click_marker_geometry(step.width, step.height, px, py);
        EXPECT_TRUE(reddish(rgb_at(step, std::uint32_t(px - g.hw), std::uint32_t(py)))) << n;  // the box's left edge
        EXPECT_TRUE(reddish(rgb_at(step, std::uint32_t(px), std::uint32_t(py - g.hh)))) << n;  // and its top
        EXPECT_FALSE(reddish(rgb_at(step, std::uint32_t(px - g.hw - 3), std::uint32_t(py)))) << n;
        EXPECT_LT(g.badge_x, px);  // the badge sits above left of the box
        EXPECT_LT(g.badge_y, py);
        EXPECT_TRUE(badge_reads(step, g, std::uint32_t(n))) << n;
        std::size_t ours = 0;
        for (std::uint32_t y = 0; y < step.height; ++y)
            for (std::uint32_t x = 0; x < step.width; ++x) ours += rgb_at(step, x, y) == 0x0F172A;
        EXPECT_EQ(ours, 0u) << n;
        if (n == 1 && std::getenv("CORVANE_SCREENSHOT_DIR"))
            fs::copy_file(item["filePath"].get<std::string>(), fs::path(std::getenv("CORVANE_SCREENSHOT_DIR")) / "sop-step-1.png",
                          fs::copy_options::overwrite_existing);
    }

    // Finishing from the bar: the main window's history tab opens its guide editor with the steps.
    const auto [fx, fy] = bar_control("完成生成手册");
    click_screen(fx, fy);
    ASSERT_TRUE(Program::wait_until([&] { return sop_log()["finished"].size() == 1; }, 20000))
        << invoke("get_sop_recording_state").dump();
    EXPECT_EQ(sop_log()["finished"][0]["capturedHistoryIds"], Json(ids));
    EXPECT_EQ(sop_log()["finished"][0]["status"], "completed");
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("sop-bar"); }));
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return !!document.querySelector('.history-guide');") == Json(true); }));
    const Json editor = program->eval("main", R"(
        const g = document.querySelector('.history-guide');
        const inputs = [...g.querySelectorAll('input[type="text"], input:not([type])')].map((i) => i.value);
        return { inputs, text: g.textContent };)");
    const std::string title = sop_log()["finished"][0]["title"];
    EXPECT_NE(editor["inputs"].dump().find(Json(title).dump()), std::string::npos) << editor.dump();
    EXPECT_NE(editor["inputs"].dump().find("由 珂梵 Corvane 点击自动录制生成"), std::string::npos) << editor.dump();
    EXPECT_NE(editor["text"].get<std::string>().find("共 3 个步骤"), std::string::npos);
    ASSERT_EQ(program->eval("main", R"(
        [...document.querySelectorAll('.history-guide button')].find((b) => b.textContent === '生成操作手册').click();
        return true;)"),
              Json(true));
    std::string status;
    ASSERT_TRUE(Program::wait_until([&] {
        status = program->eval("main", "return document.querySelector('.main-status')?.textContent ?? '';").get<std::string>();
        return status.starts_with("📘 已生成 3 步图文操作手册至 ");
    }, 30000)) << status;
    // Going to another tab and back to the history does not bring the generated guide back.
    for (const std::string tab : {"切换到快速开始", "切换到历史记录"}) {
        ASSERT_EQ(program->eval("main", "const b = document.querySelector('[aria-label=\"" + tab + "\"]'); if (!b) return false; b.click(); return true;"),
                  Json(true));
        ASSERT_TRUE(Program::wait_until([&] {
            return program->eval("main", "return document.querySelector('[aria-current=\"page\"]')?.getAttribute('aria-label');") == Json(tab);
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(program->eval("main", "return !!document.querySelector('.history-guide');"), Json(false));
    const fs::path long_image = status.substr(std::string("📘 已生成 3 步图文操作手册至 ").size());
    const RgbaFrame canvas = load(long_image);
    std::vector<RgbaFrame> steps;
    std::vector<ImageSize> sizes;
    for (int n = 1; n <= 3; ++n) {
        steps.push_back(load(items[std::size_t(3 - n)]["filePath"].get<std::string>()));
        sizes.push_back({steps.back().width, steps.back().height});
    }
    const LongImageLayout layout = fit_long_image_guide(sizes);
    ASSERT_EQ(canvas.width, layout.width);
    ASSERT_EQ(canvas.height, layout.height);
    if (const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR"))
        fs::copy_file(long_image, fs::path(dir) / "sop-long-image.png", fs::copy_options::overwrite_existing);
    std::uint32_t top = 36;
    for (std::size_t k = 0; k < 3; ++k) {
        const ImageSize d = layout.drawn[k];
        const std::uint32_t left = 36 + std::max<std::uint32_t>(20, (canvas.width - 72 - d.width) / 2);
        // The card holds the step picture, resampled: compare a grid of points.
        int off = 0;
        for (int gy = 1; gy < 8; ++gy)
            for (int gx = 1; gx < 8; ++gx) {
                const std::uint32_t cx = left + d.width * gx / 8, cy = top + 66 + d.height * gy / 8;
                const std::uint32_t sx = steps[k].width * gx / 8, sy = steps[k].height * gy / 8;
                const std::uint32_t a = rgb_at(canvas, cx, cy), b = rgb_at(steps[k], sx, sy);
                for (int shift : {0, 8, 16})
                    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) ++off;
            }
        EXPECT_LT(off, 6) << "card " << k;
        // "STEP 0n" in the header, as the label is drawn.
        RgbaFrame label{200, 14, std::vector<std::uint8_t>(200 * 14 * 4)};
        draw_pixel_text(stamp_canvas(label), 0, 0, "STEP 0" + std::to_string(k + 1), 2, stamp_color(0x1E293B));
        int wrong = 0;
        for (std::uint32_t y = 0; y < 14; ++y)
            for (std::uint32_t x = 0; x < 200; ++x)
                wrong += (label.at(x, y)[3] == 255) != (rgb_at(canvas, 94 + x, top + 16 + y) == 0x1E293B);
        EXPECT_EQ(wrong, 0) << "card " << k;
        top += d.height + 86 + 28;
    }

    // The same steps as HTML, Markdown and PDF.
    Json steps_json = Json::array();
    for (const auto& id : ids) steps_json.push_back({{"historyId", id}});
    const fs::path out = program->dir() / "guides";
    auto export_as = [&](const std::string& format, const fs::path& target) {
        return invoke("export_operation_guide",
                      Json{{"request", {{"title", "按钮"}, {"format", format}, {"steps", steps_json}, {"targetPath", target.string()}}}}.dump());
    };
    ASSERT_TRUE(export_as("html", out / "g.html").contains("ok"));
    const std::string page = read_text_file(out / "g.html");
    // std::regex recurses per character: the long data URLs are cut out by hand.
    const std::string head = "<img src=\"data:image/png;base64,";
    std::size_t k = 0;
    for (std::size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1), ++k) {
        ASSERT_LT(k, 3u);
        const std::size_t start = at + head.size();
        const std::string b64 = page.substr(start, page.find('"', start) - start);
        std::string png;
        int bits = 0, value = 0;
        for (char c : b64) {
            const auto at = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
            if (at == std::string_view::npos) break;
            value = (value << 6) | int(at), bits += 6;
            if (bits >= 8) png += char((value >> (bits -= 8)) & 0xFF);
        }
        auto decoded = platform::decode_own_image_frame(platform::ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixels, steps[k].pixels) << k;
    }
    EXPECT_EQ(k, 3u);
    {
        // The page as a browser shows it: WebKit decodes the three pictures.
        Child view({CORVANE_HTML_VIEW, (out / "g.html").string(), "60", "40", "1200", "1000"});
        EXPECT_TRUE(Program::wait_until([] { return x_windows_matching("操作手册预览 · 图片 3").size() == 1; }, 30000))
            << run_command("xwininfo -root -tree | grep 操作手册预览");
        screenshot("sop-html-guide");
    }
    ASSERT_TRUE(export_as("markdown", out / "out.md").contains("ok"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(load(out / "out_assets" / ("step_0" + std::to_string(n) + ".png")).pixels, steps[std::size_t(n - 1)].pixels) << n;
    ASSERT_TRUE(export_as("pdf", out / "g.pdf").contains("ok"));
    const std::string pdf = (out / "g.pdf").string();
    EXPECT_NE(run_command("qpdf --check '" + pdf + "' 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
    const std::string info = run_command("pdfinfo '" + pdf + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+3\\n"))) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    const std::string list = run_command("pdfimages -list '" + pdf + "'");
    const std::regex jpeg("image\\s+" + std::to_string(frame.width) + "\\s+" + std::to_string(frame.height) + "\\s+rgb\\s+3\\s+8\\s+jpeg");
    EXPECT_EQ(std::distance(std::sregex_iterator(list.begin(), list.end(), jpeg), std::sregex_iterator()), 3) << list;
}

TEST_F(SopRecorder, PauseUndoManualStepCancelAndClosingTheBar) {
    start_by_command();
    click_step(0, 1);
    // Paused clicks add nothing, also after resuming.
    const auto [px, py] = bar_control("暂停");
    click_screen(px, py);
    ASSERT_TRUE(Program::wait_until([&] { return invoke("get_sop_recording_state")["ok"]["status"] == "paused"; }));
    screenshot("sop-bar-paused");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    click_button(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto [rx, ry] = bar_control("继续");
    click_screen(rx, ry);
    ASSERT_TRUE(Program::wait_until([&] { return invoke("get_sop_recording_state")["ok"]["status"] == "recording"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(step_count(), 1u);
    click_step(1, 2);

    // "+ 补录" adds a step with the corner frame and badge.
    const auto [mx, my] = bar_control("+ 补录");
    click_screen(mx, my);
    ASSERT_TRUE(Program::wait_until([&] { return step_count() == 3; }, 20000));
    ASSERT_TRUE(Program::wait_until([&] { return history_items().size() == 3; }, 10000));  // history.json is written behind
    Json items = history_items();
    const RgbaFrame manual = load(items[0]["filePath"].get<std::string>());
    ASSERT_GT(manual.width, 8u);
    const std::uint32_t edge = rgb_at(manual, manual.width / 2, 1);  // the frame along the top (a190 over the screen)
    EXPECT_GT(int(edge >> 16), int((edge >> 8) & 0xFF) + 60) << std::hex << edge;
    EXPECT_GT(int(edge >> 16), int(edge & 0xFF) + 60) << std::hex << edge;
    if (const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR"))
        fs::copy_file(items[0]["filePath"].get<std::string>(), fs::path(dir) / "sop-manual-step.png",
                      fs::copy_options::overwrite_existing);

    // "↶ 撤回" removes the third step's item and its file.
    const fs::path third = items[0]["filePath"].get<std::string>();
    const auto [ux, uy] = bar_control("↶ 撤回");
    click_screen(ux, uy);
    ASSERT_TRUE(Program::wait_until([&] { return step_count() == 2; }, 20000));
    ASSERT_TRUE(Program::wait_until([&] { return history_items().size() == 2; }, 10000));
    EXPECT_FALSE(fs::exists(third));
    screenshot("sop-bar-after-undo");

    // The bar's ✕ cancels: the recording and its steps are gone.
    const auto [xx, xy] = bar_control("✕");
    click_screen(xx, xy);
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("sop-bar"); }, 10000));
    ASSERT_TRUE(Program::wait_until([&] { return history_items().empty(); }, 10000)) << history_items().dump();
    EXPECT_EQ(invoke("get_sop_recording_state")["ok"]["status"], "idle");

    // A close by the window manager does what the ✕ does.
    start_by_command();
    click_step(2, 1);
    ASSERT_TRUE(Program::wait_until([&] { return history_items().size() == 1; }, 10000));
    send_close_request(program->window("sop-bar")["xid"].get<std::uint64_t>());
    ASSERT_TRUE(Program::wait_until([&] { return !program->window_visible("sop-bar"); }, 10000));
    ASSERT_TRUE(Program::wait_until([&] { return history_items().empty(); }, 10000)) << history_items().dump();
    EXPECT_EQ(invoke("get_sop_recording_state")["ok"]["status"], "idle");

    // Cancel by command after a new start deletes its steps as well.
    start_by_command();
    click_step(2, 1);
    ASSERT_TRUE(invoke("cancel_sop_recording").contains("ok"));
    ASSERT_TRUE(Program::wait_until([&] { return history_items().empty(); }, 10000));
    EXPECT_FALSE(program->window_visible("sop-bar"));
}

// The bar's buttons never move under the pointer: a click aimed at "完成生成手册" after a step
// must not land on "↶ 撤回". Their rectangles stay the same from no step to ten, whatever the last
// step's title.
TEST_F(SopRecorder, TheBarsButtonsKeepTheirPlaceAsStepsAddUp) {
    start_by_command();
    const auto rects = [&] {
        return program->eval("sop-bar", R"(
            return [...document.querySelectorAll('.cv-sop-bar button')].map((b) => {
              const r = b.getBoundingClientRect();
              return [b.textContent.trim(), Math.round(r.x * 10) / 10, Math.round(r.y * 10) / 10,
                      Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
            });)");
    };
    const auto shows = [&](std::uint32_t steps) {
        return Program::wait_until([&] {
            return program->eval("sop-bar", "return document.querySelector('.cv-sop-count')?.textContent ?? ''") ==
                   Json("已录 " + std::to_string(steps) + " 步");
        }, 10000);
    };
    ASSERT_TRUE(shows(0));
    const Json at_start = rects();
    ASSERT_EQ(at_start.size(), 6u) << at_start.dump();
    // Every button inside the bar's 690 px, none cut off at its right edge.
    EXPECT_LE(at_start.back()[1].get<double>() + at_start.back()[3].get<double>(), 690.0) << at_start.dump();

    click_step(0, 1);
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(rects(), at_start) << "after step 1";
    screenshot("sop-bar-one-step");
    for (std::uint32_t n = 2; n <= 10; ++n) {
        ASSERT_TRUE(invoke("capture_sop_manual_step").contains("ok")) << n;
        ASSERT_TRUE(shows(n));
        if (n == 9 || n == 10) {
            EXPECT_EQ(rects(), at_start) << "after step " << n;
        }
    }
    screenshot("sop-bar-ten-steps");
    // The button found where "完成生成手册" stood at the start is still that button.
    const auto [fx, fy] = bar_control("完成生成手册");
    const XGeometry bar = x_geometry(program->window("sop-bar")["xid"].get<std::uint64_t>());
    const Json hit = program->eval("sop-bar", "return document.elementFromPoint(" + std::to_string(fx - bar.x) + ", " +
                                                  std::to_string(fy - bar.y) + ")?.textContent.trim() ?? null");
    EXPECT_EQ(hit, Json("完成生成手册"));
}

// A step whose picture cannot be written says so in a toast and is not counted; the next click,
// once the folder is back, is taken at once. The captures folder is replaced by a plain file,
// which stops the write for root as well.
TEST_F(SopRecorder, AStepThatCannotBeWrittenWarnsAndIsNotCounted) {
    start_by_command();
    click_step(0, 1);
    ASSERT_TRUE(Program::wait_until([&] { return history_items().size() == 1; }, 10000));
    const fs::path captures = fs::path(history_items()[0]["filePath"].get<std::string>()).parent_path();
    ASSERT_EQ(captures.filename(), "captures");
    const fs::path aside = captures.parent_path() / "captures.aside";
    fs::rename(captures, aside);
    { std::ofstream(captures) << "not a folder"; }
    struct Restore {
        fs::path captures, aside;
        ~Restore() {
            std::error_code ec;
            if (fs::is_regular_file(captures, ec)) fs::remove(captures, ec);
            fs::rename(aside, captures, ec);
        }
    } restore{captures, aside};

    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    click_button(1);
    std::string toast;
    EXPECT_TRUE(Program::wait_until([&] {
        if (!program->window_visible("toast")) return false;
        toast = program->eval("toast", "return document.body.innerText").get<std::string>();
        return toast.find("SOP 步骤捕获失败") != std::string::npos;
    }, 20000)) << toast;
    EXPECT_NE(toast.find("写入 SOP 步骤截图失败"), std::string::npos) << toast;
    screenshot("sop-step-failed-toast");
    EXPECT_EQ(step_count(), 1u);
    EXPECT_EQ(invoke("get_sop_recording_state")["ok"]["capturedHistoryIds"].size(), 1u);
    EXPECT_EQ(history_items().size(), 1u);

    fs::remove(captures);
    fs::rename(aside, captures);
    click_button(2);
    ASSERT_TRUE(Program::wait_until([&] { return step_count() == 2; }, 20000)) << "the click after a failed step was not taken";
    EXPECT_EQ(invoke("get_sop_recording_state")["ok"]["capturedHistoryIds"].size(), 2u);
}

// A click on a plain pin is a click on our own window; through a click-through pin it reaches
// whatever lies below, and is a step.
TEST_F(SopRecorder, AClickThroughAClickThroughPinCountsOnAPlainPinNot) {
    start_by_command();
    RgbaFrame picture{240, 120, std::vector<std::uint8_t>(240 * 120 * 4, 0xFF)};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0x40;
    const Json pin = pin_picture(*program, picture);
    ASSERT_TRUE(pin.is_object() && pin.contains("pinId")) << pin.dump();
    const XGeometry at = x_geometry(program->window(pin["windowLabel"])["xid"].get<std::uint64_t>());
    const int x = at.x + at.width / 2, y = at.y + at.height / 2;
    click_screen(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(step_count(), 0u) << "a click on a plain pin became a step";

    const Json through = invoke("set_pin_click_through", "{pinId: '" + pin["pinId"].get<std::string>() + "', enabled: true}");
    ASSERT_TRUE(through.contains("ok")) << through.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    click_screen(x, y);
    EXPECT_TRUE(Program::wait_until([&] { return step_count() == 1; }, 20000)) << "a click through the pin was not taken";
    (void)invoke("close_all_pins");
}

TEST_F(SopRecorder, TheTrayItemStartsARecording) {
    ASSERT_TRUE(Program::wait_until([] { return !TrayHost::icon_window().empty(); }, 20000)) << "no tray icon embedded";
    run_command("xdotool mousemove --window " + TrayHost::icon_window() + " 16 15 click 3");
    ASSERT_TRUE(Program::wait_until(TrayHost::menu_mapped, 10000)) << "the tray menu did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // keys reach the menu once it holds its grab
    // Up from a freshly opened menu selects its last item; "自动录制 SOP 手册" is the tenth from the end.
    run_command("xdotool key Up Up Up Up Up Up Up Up Up Up");
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command(std::string("import -window root ") + shots + "/sop-tray-menu.png");
    run_command("xdotool key Return");
    ASSERT_TRUE(Program::wait_until([&] { return program->window_visible("sop-bar"); }, 20000)) << "the tray item started nothing";
    ASSERT_TRUE(Program::wait_until([&] { return invoke("get_sop_recording_state")["ok"]["status"] == "recording"; }));
    ASSERT_TRUE(program->wait_for_page("sop-bar"));
    click_step(1, 1);
}

}  // namespace
}  // namespace corvane::e2e
