// The page every window loads, in the real program and the real WebKit engine: the boot class
// painted before the script module, the content policy, the theme following the settings in every
// window, recovery after the web process dies, the wake-paint limit, and byte bodies reaching the
// native side intact.
#include <gtest/gtest.h>

#include <map>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

// The boot class each view name must carry.
std::string boot_class_of(const std::string& view) {
    static const std::map<std::string, std::string> table = {
        {"overlay", "cv-boot-transparent"}, {"pin", "cv-boot-transparent"},  {"recording-border", "cv-boot-transparent"},
        {"recorder", "cv-boot-dark"},       {"gif", "cv-boot-dark"},         {"video", "cv-boot-dark"},
        {"scroll", "cv-boot-dark"},         {"sop", "cv-boot-dark"},         {"teleprompter", "cv-boot-dark"},
        {"camera-bubble", "cv-boot-dark"},  {"clipboard", "cv-boot-dark"},   {"split-dock", "cv-boot-dark"},
        {"toast", "cv-boot-dark"},
    };
    const auto it = table.find(view);
    return it == table.end() ? "cv-boot-surface" : it->second;
}

// What a page says about its own boot: the view it was opened for, its boot classes, the painted
// background, whether the root view is mounted, and the served document's order of scripts.
constexpr const char* kBootReport = R"JS(
    const view = new URLSearchParams(location.search).get("view") || "main";
    const classes = [...document.documentElement.classList].filter((c) => c.startsWith("cv-boot-"));
    const response = await fetch(location.href);
    const html = await response.text();
    const served = new DOMParser().parseFromString(html, "text/html");
    const scripts = [...served.head.querySelectorAll("script")];
    const boot = scripts.findIndex((s) => !s.src && s.type === "");
    const module = scripts.findIndex((s) => s.type === "module" && s.src.includes("/assets/"));
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(boot >= 0 ? scripts[boot].textContent : ""));
    const hash = "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest))) + "'";
    return {
        view, classes,
        background: getComputedStyle(document.body).backgroundColor,
        mounted: document.getElementById("app").childElementCount > 0,
        bootBeforeModule: boot >= 0 && module > boot,
        policyAdmitsBoot: (response.headers.get("Content-Security-Policy") || "").includes(hash),
    };
)JS";

class Page : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        start();
    }

    void start(std::vector<std::pair<std::string, std::string>> env = {}) {
        program.reset();
        program = std::make_unique<Program>(ProgramOptions{.env = std::move(env)});
        ASSERT_TRUE(program->wait_for_page("main"));
    }

    Json call(const std::string& window, const std::string& name, const std::string& args_js) {
        return program->eval(window, invoke_script(name, args_js));
    }

    // Opens the corner toast window, a second page besides the main one.
    void open_toast() {
        ASSERT_EQ(call("main", "show_corner_toast", "{payload: {title: '主题测试', subtitle: '第二个窗口'}}"),
                  (Json{{"ok", nullptr}}));
        ASSERT_TRUE(program->wait_for_page("toast"));
    }

    // Labels of every window whose page has its bridge.
    std::vector<std::string> open_pages() {
        std::vector<std::string> labels;
        for (const auto& w : program->windows()) {
            const std::string label = w["label"];
            if (program->eval(label, "return typeof window.__CORVANE__ === 'object'") == Json(true)) labels.push_back(label);
        }
        return labels;
    }

    void save_theme(const std::string& mode) {
        const Json saved = program->eval(
            "main", "try { const s = await window.__CORVANE__.invoke('get_app_settings', {}); s.themeMode = " +
                        Json(mode).dump() +
                        "; await window.__CORVANE__.invoke('save_app_settings', {settings: s}); return 'saved'; }"
                        " catch (e) { return {err: e}; }");
        ASSERT_EQ(saved, Json("saved"));
    }

    std::unique_ptr<Program> program;
};

TEST_F(Page, EveryOpenViewBootsWithItsClassBeforeTheModule) {
    open_toast();
    // The overlay is created hidden by the start-up, the recorder bar a little later.
    EXPECT_TRUE(Program::wait_until([&] { return program->wait_for_page("overlay", 1000); }, 20000));
    EXPECT_TRUE(Program::wait_until([&] { return program->wait_for_page("recorder-bar", 1000); }, 20000));
    const auto labels = open_pages();
    ASSERT_GE(labels.size(), 2u);
    for (const auto& label : labels) {
        const Json report = program->eval(label, kBootReport);
        ASSERT_TRUE(report.contains("view")) << label << ": " << report.dump();
        const std::string expected = boot_class_of(report["view"]);
        std::printf("window %s: view %s, %s\n", label.c_str(), report["view"].get<std::string>().c_str(),
                    report["classes"].dump().c_str());
        EXPECT_EQ(report["classes"], Json::array({expected})) << label;
        EXPECT_EQ(report["bootBeforeModule"], true) << label;
        EXPECT_EQ(report["policyAdmitsBoot"], true) << label << ": the policy does not admit the boot script";
        EXPECT_EQ(report["mounted"], true) << label;
        // These two boot backgrounds are marked important: no view style may repaint them.
        if (expected == "cv-boot-transparent") {
            EXPECT_EQ(report["background"], "rgba(0, 0, 0, 0)") << label;
        } else if (expected == "cv-boot-dark") {
            EXPECT_EQ(report["background"], "rgb(15, 23, 42)") << label;
        }
    }
}

TEST_F(Page, PolicyViolationsOnlyForOffOriginLoads) {
    open_toast();
    // Violations of the load itself are kept for a buffered observer; the listener sees later ones.
    const std::string install = R"JS(
        window.__violations = [];
        document.addEventListener("securitypolicyviolation",
            (e) => window.__violations.push({directive: e.effectiveDirective, blocked: e.blockedURI}));
        window.__loadReports = null;
        if (typeof ReportingObserver === "function") {
            const observer = new ReportingObserver((reports) => { window.__loadReports = reports.map((r) => r.type); },
                                                   {types: ["csp-violation"], buffered: true});
            observer.observe();
            setTimeout(() => { if (window.__loadReports === null) window.__loadReports = []; }, 300);
        }
        await new Promise((r) => setTimeout(r, 600));
        return {violations: window.__violations, loadReports: window.__loadReports};
    )JS";
    for (const std::string label : {"main", "toast"}) {
        const Json quiet = program->eval(label, install);
        EXPECT_EQ(quiet["violations"], Json::array()) << label;
        if (quiet["loadReports"].is_null())
            std::printf("%s: no ReportingObserver in this engine; load-time violations seen by the listener only\n",
                        label.c_str());
        else
            EXPECT_EQ(quiet["loadReports"], Json::array()) << label;
    }

    const Json blocked = program->eval("main", R"JS(
        const img = document.createElement("img");
        img.src = "https://example.invalid/pixel.png";
        document.body.appendChild(img);
        for (let i = 0; i < 100 && window.__violations.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
        img.remove();
        return window.__violations;
    )JS");
    ASSERT_EQ(blocked.size(), 1u) << blocked.dump();
    EXPECT_EQ(blocked[0]["directive"], "img-src");
    EXPECT_EQ(blocked[0]["blocked"].get<std::string>().rfind("https://example.invalid", 0), 0u) << blocked.dump();
    EXPECT_EQ(program->eval("toast", "return window.__violations"), Json::array()) << "a violation leaked to another window";

    // Media may come from the program's loopback media server, and from no other port of 127.0.0.1.
    const Json media = program->eval("main", R"JS(
        const page = await fetch(location.origin + "/index.html");
        const policy = page.headers.get("Content-Security-Policy") ?? "";
        return {own: new URL(window.__CORVANE__.mediaBase).origin,
                mediaSrc: policy.split("; ").find((d) => d.startsWith("media-src ")) ?? null};
    )JS");
    ASSERT_TRUE(media["mediaSrc"].is_string()) << media.dump();
    const std::string media_src = media["mediaSrc"];
    EXPECT_TRUE(media_src.ends_with(" " + media["own"].get<std::string>())) << media.dump();
    EXPECT_EQ(media_src.find("127.0.0.1"), media_src.rfind("127.0.0.1")) << media.dump();
    EXPECT_EQ(media_src.find("*"), std::string::npos) << media.dump();
}

TEST_F(Page, DarkThemeFromTheSettingsReachesEveryWindow) {
    start();
    open_toast();
    EXPECT_TRUE(Program::wait_until([&] { return program->wait_for_page("overlay", 1000); }, 20000));
    const auto labels = open_pages();
    ASSERT_GE(labels.size(), 2u);
    // What each window received and applied, for the failure message: a theme applied after the
    // last event comes from a re-read that was overtaken.
    for (const auto& label : labels)
        program->eval(label, R"JS(
            window.__themeLog = [];
            new MutationObserver(() => window.__themeLog.push("applied " + document.documentElement.dataset.theme))
                .observe(document.documentElement, {attributes: true, attributeFilter: ["data-theme"]});
            window.__CORVANE__.listen("settings-updated", (e) => window.__themeLog.push("event " + e.payload?.themeMode));
            return 0;
        )JS");
    const auto logs = [&] {
        std::string out;
        for (const auto& label : labels) out += label + ": " + program->eval(label, "return window.__themeLog").dump() + "\n";
        return out;
    };
    const auto all_themed = [&](const std::string& theme) {
        return Program::wait_until([&] {
            for (const auto& label : labels)
                if (program->eval(label, "return document.documentElement.getAttribute('data-theme')") != Json(theme))
                    return false;
            return true;
        }, 10000);
    };
    // The body keeps its boot background; the style sheet's palette follows the theme.
    const std::string text_token =
        "return getComputedStyle(document.documentElement).getPropertyValue('--text-primary').trim()";
    save_theme("light");
    ASSERT_TRUE(all_themed("light")) << logs();
    EXPECT_EQ(program->eval("main", text_token), "#0f172a");

    save_theme("dark");
    EXPECT_TRUE(all_themed("dark")) << logs();
    // Nothing that was still in flight may turn a window back afterwards.
    std::this_thread::sleep_for(1500ms);
    for (const auto& label : labels) {
        EXPECT_EQ(program->eval(label, "return document.documentElement.getAttribute('data-theme')"), "dark")
            << label << "\n" << logs();
        EXPECT_EQ(program->eval(label, text_token), "#f1f5f9") << label;
    }
    screenshot("page-dark-theme");

    save_theme("light");
    EXPECT_TRUE(all_themed("light")) << logs();
    EXPECT_EQ(program->eval("main", text_token), "#0f172a");
    std::this_thread::sleep_for(500ms);
    screenshot("page-light-theme");
}

TEST_F(Page, AKilledWebProcessBringsTheWholePageBack) {
    save_theme("dark");
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return document.documentElement.dataset.theme") == Json("dark"); }, 10000));
    ASSERT_EQ(program->eval("main", "window.__beforeCrash = true; return 1"), 1);
    const auto victims = web_processes_of(program->pid());
    ASSERT_FALSE(victims.empty()) << "no web process found";
    for (pid_t v : victims) ::kill(v, SIGKILL);
    ASSERT_TRUE(Program::wait_until([&] {
        return program->eval("main", "return typeof window.__CORVANE__ === 'object' && !window.__beforeCrash") == Json(true);
    })) << "the page did not come back";
    // Reloaded, not just alive: booted, mounted and themed from the stored settings again.
    EXPECT_TRUE(Program::wait_until([&] {
        return program->eval("main", "return [[...document.documentElement.classList].includes('cv-boot-surface'),"
                                     " document.getElementById('app').childElementCount > 0,"
                                     " document.documentElement.dataset.theme]") == (Json{true, true, "dark"});
    }, 10000));
    EXPECT_EQ(call("main", "show_corner_toast", "{payload: {title: '恢复后'}}"), (Json{{"ok", nullptr}}))
        << "commands do not work after the recovery";
}

TEST_F(Page, WakePaintRepairsAnEmptyPageAtMostTwiceInTenSeconds) {
    // The bridge comes before the page's module; the wake function comes with the module.
    ASSERT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return typeof window.__corvaneWakePaint === 'function'") == Json(true); }));
    // An intact page keeps its content; the compositing hint is cleared after the next frame.
    const Json intact = program->eval("main", R"JS(
        const root = document.getElementById("app");
        const first = root.firstElementChild;
        window.__corvaneWakePaint();
        const during = document.documentElement.style.getPropertyValue("will-change");
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return {same: root.firstElementChild === first, during,
                after: document.documentElement.style.getPropertyValue("will-change")};
    )JS");
    EXPECT_EQ(unordered(intact), unordered(Json{{"same", true}, {"during", "transform"}, {"after", ""}}));

    // The page loses its content three times in a row; only the first two repairs happen. The
    // repair mounts at once: waiting for frames here would let a loaded machine stretch the three
    // tries over the ten seconds.
    const std::string lose_and_wake = R"JS(
        const root = document.getElementById("app");
        root.textContent = "";
        window.__corvaneWakePaint();
        return root.childElementCount > 0;
    )JS";
    EXPECT_EQ(program->eval("main", lose_and_wake), true);
    // The first repair happened before its reply came: 10 s after the reply it is surely 10 s old.
    const auto first_repair_latest = std::chrono::steady_clock::now();
    EXPECT_EQ(program->eval("main", lose_and_wake), true);
    EXPECT_EQ(program->eval("main", lose_and_wake), false) << "a third repair within 10 s";
    EXPECT_EQ(program->eval("main", "return document.getElementById('app').childElementCount"), 0);

    // Once the first repair is 10 s old, a wake call repairs again.
    std::this_thread::sleep_until(first_repair_latest + 10200ms);
    EXPECT_EQ(program->eval("main", "window.__corvaneWakePaint(); return document.getElementById('app').childElementCount > 0"),
              true);
}

TEST_F(Page, ShowingTheMainWindowRepairsAnEmptyPage) {
    // The native side wakes the page whenever it brings the window forward.
    ASSERT_EQ(program->eval("main", "document.getElementById('app').textContent = ''; return 0"), 0);
    ASSERT_EQ(call("main", "show_main_window", "{}"), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(Program::wait_until(
        [&] { return program->eval("main", "return document.getElementById('app').childElementCount > 0") == Json(true); },
        10000));
}

// The page's own `buildBinaryBody`, bundled from the interface sources into a script that defines
// `__cvBody`; empty when the interface's build tools are not installed.
std::string binary_body_builder() {
    const std::string ui = std::string(CORVANE_SOURCE_DIR) + "/ui";
    if (!std::filesystem::exists(ui + "/node_modules/.bin/esbuild")) return {};
    return run_command("cd '" + ui +
                       "' && echo 'export { buildBinaryBody } from \"./src/client/bridge\";' | ./node_modules/.bin/esbuild"
                       " --bundle --format=iife --global-name=__cvBody --define:__CORVANE_PREVIEW__=false"
                       " --loader=ts --sourcefile=body-probe.ts --log-level=error");
}

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

TEST_F(Page, ABodyFromBuildBinaryBodyArrivesByteForByte) {
    const std::string builder = binary_body_builder();
    if (builder.find("buildBinaryBody") == std::string::npos) GTEST_SKIP() << "ui/node_modules missing: run npm ci in ui/";
    struct Case {
        const char* metadata_js;
        std::string metadata_json;  // JSON.stringify's text of the same value
        std::size_t pixels;
    } cases[] = {
        {"{}", "{}", 0},
        {"null", "null", 3},
        {"{action: '复制', rect: {x: 1, y: -2, width: 3, height: 2}, note: 'a\"b\\\\c\\u0000'}",
         R"({"action":"复制","rect":{"x":1,"y":-2,"width":3,"height":2},"note":"a\"b\\c\u0000"})", 3 * 2 * 4},
        {"{frame: 'x'.repeat(70000)}", R"({"frame":")" + std::string(70000, 'x') + "\"}", 1920 * 1080 * 4},
    };
    for (const auto& c : cases) {
        // Every byte value occurs in the pixels, zero and 255 included.
        const std::string script = builder + "\nconst px = new Uint8Array(" + std::to_string(c.pixels) +
                                   "); for (let i = 0; i < px.length; i++) px[i] = (i * 7 + 3) & 255;"
                                   "return await window.__CORVANE__.invoke('plugin:test|body_digest', __cvBody.buildBinaryBody(" +
                                   c.metadata_js + ", px));";
        std::string expected;
        const auto n = std::uint32_t(c.metadata_json.size());
        for (int i = 0; i < 4; ++i) expected.push_back(char((n >> (8 * i)) & 255));
        expected += c.metadata_json;
        for (std::size_t i = 0; i < c.pixels; ++i) expected.push_back(char((i * 7 + 3) & 255));
        const Json got = program->eval("main", script, 120000);
        EXPECT_EQ(unordered(got), unordered(Json{{"length", expected.size()}, {"fnv1a", std::to_string(fnv1a(expected))}}))
            << c.metadata_js;
    }
}

}  // namespace
}  // namespace corvane::e2e
