// The main window in the real program: consent on a fresh HOME, the theme switch and its queued
// saves, the hotkey recorder driven by real key events, and the launchpad's capture card.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e_x11.h"

using namespace corvane;
using namespace corvane::e2e;

namespace {

// Counts completed writes of one file in a folder: our files are replaced by a rename.
class FileWrites {
public:
    FileWrites(const std::filesystem::path& folder, std::string name) : m_name(std::move(name)) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites() { ::close(m_fd); }

    int count() {
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (ev->len > 0 && m_name == ev->name) ++m_count;
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
    std::string m_name;
};

std::string js(const std::string& text) { return Json(text).dump(); }

// Clicks the element with this accessible label in the main window's page.
std::string click(const std::string& label) {
    return "const el = document.querySelector('[aria-label=' + JSON.stringify(" + js(label) +
           ") + ']'); if (!el) return false; el.click(); return true;";
}

// The same, but the click runs after the reply: for a click that ends the program.
std::string click_later(const std::string& label) {
    return "const el = document.querySelector('[aria-label=' + JSON.stringify(" + js(label) +
           ") + ']'); if (!el) return false; setTimeout(() => el.click(), 100); return true;";
}

std::string present(const std::string& label) {
    return "return document.querySelector('[aria-label=' + JSON.stringify(" + js(label) + ") + ']') !== null;";
}

const char* kConsentDialog = "珂梵 Corvane 隐私与使用协议确认";

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // The tests type keys and the program grabs global shortcuts: one such test at a time.
        input = std::make_unique<X11InputLock>();
        ProgramOptions options;
        program = std::make_unique<Program>(std::move(options));
        ASSERT_TRUE(program->wait_for_page("main"));
        ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", present(kConsentDialog)) == Json(true); }));
    }

    std::filesystem::path config_file(const std::string& name) const {
        return program->config_dir() / name;
    }

    Json read_json(const std::string& name) const {
        std::ifstream in(config_file(name));
        std::stringstream text;
        text << in.rdbuf();
        Json parsed = Json::parse(text.str(), nullptr, false);
        return parsed.is_object() ? parsed : Json::object();
    }

    void accept_consent() {
        ASSERT_EQ(program->eval("main", click("同意隐私政策并进入珂梵 Corvane")), Json(true));
        ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", present(kConsentDialog)) == Json(false); }));
        // When the onboarding follows, finish it so that nothing covers the tabs.
        onboarding_shown = Program::wait_until([&] { return program->eval("main", click("跳过新手引导")) == Json(true); }, 5000);
        if (onboarding_shown) {
            ASSERT_TRUE(Program::wait_until([&] { return read_json("settings.json").value("onboardingCompleted", false); }));
        }
    }

    std::unique_ptr<X11InputLock> input;
    std::unique_ptr<Program> program;
    bool onboarding_shown = false;
};

TEST_F(MainWindow, DecliningConsentEndsTheProgramWithCodeZero) {
    EXPECT_FALSE(read_json("privacy.json").value("accepted", false));
    ASSERT_EQ(program->eval("main", click_later("暂不同意隐私政策并退出应用")), Json(true));
    EXPECT_EQ(program->wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
}

TEST_F(MainWindow, AcceptingConsentWritesPrivacyJsonAndRegistersTheHotkeys) {
    const auto registered = [&] {
        return program->eval("main", invoke_script("get_hotkey_statuses", "{}") +
                                         "").dump().find("\"registered\":true") != std::string::npos;
    };
    EXPECT_FALSE(registered());
    accept_consent();
    EXPECT_TRUE(onboarding_shown) << "a fresh profile gets the onboarding once consent is given";
    const Json privacy = read_json("privacy.json");
    EXPECT_EQ(privacy.value("accepted", false), true);
    EXPECT_EQ(privacy.value("version", ""), "2.0.0");
    EXPECT_TRUE(Program::wait_until(registered, 20000));
}

TEST_F(MainWindow, DarkModeDarkensEveryPageAndThreeQuickChangesSaveTwice) {
    accept_consent();
    screenshot("main-launchpad-light");
    ASSERT_EQ(program->eval("main", click("切换到设置中心")), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", present("切换主题为深色模式")) == Json(true); }));
    screenshot("main-settings-light");
    std::filesystem::create_directories(config_file("").parent_path());
    FileWrites writes(config_file("").parent_path(), "settings.json");

    ASSERT_EQ(program->eval("main", click("切换主题为深色模式")), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return read_json("settings.json").value("themeMode", "") == "dark"; }));
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", "return document.querySelector('.main-status')?.textContent;") == Json("设置已保存"); }));
    EXPECT_EQ(writes.count(), 1);
    screenshot("main-settings-dark");
    for (const Json& w : program->windows()) {
        const Json theme = program->eval(w["label"].get<std::string>(), "return document.documentElement.getAttribute('data-theme');");
        if (theme.is_string()) {
            EXPECT_EQ(theme, "dark") << w["label"];
        }
    }

    // Three changes at once: the first is saved, the middle one is dropped, the last is saved.
    ASSERT_EQ(program->eval("main", "for (const l of ['浅色模式', '跟随系统', '深色模式'])"
                                    " document.querySelector('[aria-label=\"切换主题为' + l + '\"]').click(); return true;"),
              Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return writes.count() >= 3; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(writes.count(), 3);
    EXPECT_EQ(read_json("settings.json").value("themeMode", ""), "dark");
    EXPECT_EQ(program->eval("main", "return document.documentElement.getAttribute('data-theme');"), "dark");
}

TEST_F(MainWindow, TheKeyRecorderTakesRealKeysAndTheNewKeyFiresItsAction) {
    accept_consent();
    ASSERT_EQ(program->eval("main", click("切换到设置中心")), Json(true));
    const Json main = [&] {
        for (const Json& w : program->windows())
            if (w["label"] == "main") return w;
        return Json();
    }();
    ASSERT_TRUE(main.is_object());
    const std::string xid = std::to_string(main["xid"].get<long long>());
    const auto stored = [&](const std::string& action) {
        for (const Json& b : read_json("settings.json").value("hotkeys", Json::array()))
            if (b.value("action", "") == action) return b.value("shortcut", "");
        return std::string();
    };
    // Records `keys` (xdotool names) into the row of `label`, as the user would, and saves with Enter.
    const auto record = [&](const std::string& label, const std::string& keys, const std::string& shown) {
        ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", click("点击录入 " + label + " 的新快捷键")) == Json(true); }));
        const std::string field = "录制 " + label + " 的新快捷键组合";
        ASSERT_TRUE(Program::wait_until([&] {
            return program->eval("main", "return document.activeElement?.getAttribute('aria-label');") == Json(field);
        }));
        run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; xdotool key --clearmodifiers " + keys);
        ASSERT_TRUE(Program::wait_until([&] {
            return program->eval("main", "return document.querySelector('[aria-label=\"" + field + "\"]')?.value ?? null;") == Json(shown);
        }));
        run_command("xdotool key --clearmodifiers Return");
    };

    // The side dock holds Ctrl+Shift+D as a global grab; only with the shortcuts suspended does the
    // key reach the recorder at all.
    const std::string row = "全屏录屏（开始/停止）";
    record(row, "ctrl+shift+d", "Ctrl+Shift+D");
    ASSERT_TRUE(Program::wait_until([&] { return stored("record_screen") == "CommandOrControl+Shift+D"; }));
    // Then move the dock away, so that the key belongs to the full-screen recording alone.
    record("侧边分屏停靠栏", "F9", "F9");
    ASSERT_TRUE(Program::wait_until([&] { return stored("toggle_split_dock") == "F9"; }));
    EXPECT_EQ(program->eval("main", "return document.querySelector('[data-action=\"record_screen\"] .hk-cap').textContent;"),
              Json("Ctrl+Shift+D"));

    // With recording over, the shortcuts are live again: the key now opens the recording set-up.
    ASSERT_EQ(program->eval("main", "window.__studio = []; window.__CORVANE__.listen('open-studio-recorder',"
                                    " (p) => window.__studio.push(p)); return true;"),
              Json(true));
    // The grabs come back on a worker once the recorder lets go: a key pressed before that is lost,
    // so press it again as a user would until the action runs.
    EXPECT_TRUE(Program::wait_until([&] {
        run_command("xdotool key --clearmodifiers ctrl+shift+d");
        return Program::wait_until([&] { return program->eval("main", "return window.__studio.length > 0;") == Json(true); },
                                   1000);
    }, 20000)) << program->eval("main", invoke_script("get_hotkey_statuses", "{}")).dump();
}

TEST_F(MainWindow, TheCaptureCardCallsStartCapture) {
    accept_consent();
    const std::string status = "return document.querySelector('.main-status')?.textContent ?? '';";
    ASSERT_TRUE(Program::wait_until([&] { return program->eval("main", status) == Json(""); }));
    ASSERT_EQ(program->eval("main", "document.querySelector('[data-card=\"capture\"]').click(); return true;"), Json(true));
    // Either the capture overlay comes up, or the command's own failure text shows in the status line.
    bool overlay = false;
    std::string shown;
    ASSERT_TRUE(Program::wait_until([&] {
        overlay = overlay || program->window_visible("overlay");
        shown = program->eval("main", status).get<std::string>();
        return overlay || !shown.empty();
    }));
    if (!overlay) {
        EXPECT_EQ(shown.find("初始化状态失败"), std::string::npos) << shown;
    }
    std::printf("capture card: %s\n", overlay ? "overlay shown" : shown.c_str());
    run_command("xdotool key Escape");
}

}  // namespace

namespace {

// A desktop whose font DPI is 144 (text at 150 %, set in the user's own X resources file) zooms
// the page by half again: the main window grows with it, within the monitor, so the launchpad's
// chips and display pills show their whole texts.
TEST(MainWindowFontDpi, TheMainWindowGrowsWithALargerFontDpiAndItsChipsShowWhole) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    ProgramOptions options;
    options.consent = true;
    options.settings = Json{{"onboardingCompleted", true}};
    options.home_files = {{std::string(".Xdefaults-") + host, "Xft.dpi: 144\n"}};
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));
    const auto xid = program.window("main")["xid"].get<std::uint64_t>();
    ASSERT_TRUE(Program::wait_until([&] { return x_window_mapped(xid); }, 20000));
    ASSERT_TRUE(Program::wait_until([&] { return program.eval("main", "return document.querySelectorAll('.lp-pill').length >= 2") == Json(true); }, 20000));
    // The page is zoomed: what it lays out is about as wide as at 96 dpi in the 1120 px window.
    const int inner = program.eval("main", "return window.innerWidth").get<int>();
    EXPECT_GE(inner, 1100) << "the window did not grow with the font scale";
    const XGeometry g = x_geometry(xid);
    EXPECT_GE(g.width, 1600) << g.width << "x" << g.height;
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.y + g.height, 1080) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    const Json cut = program.eval("main", "return [...document.querySelectorAll('.lp-pill, .lp-chip')]"
                                          ".filter(e => e.scrollWidth > e.clientWidth + 1).map(e => e.textContent)");
    EXPECT_EQ(cut, Json::array()) << "cut: " << cut.dump();
    screenshot("main-window-dpi-144");
}

}  // namespace
