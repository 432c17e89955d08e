// Browser sign-in in the real program, started through the command: the default browser (a curl
// script with the test CA) follows the fake account server's redirect to the loopback callback.
#include <gtest/gtest.h>

#include "e2e_support.h"

using namespace corvane;
using namespace corvane::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the real program through two ways of signing in to an account, against a local HTTPS
// server with its own throwaway certificate authority. The server has to be up first, because its
// port and CA file go into the program's environment. One test signs in through a curl script
// registered as the default browser and then works through the feedback dialog; the other types a
// name and password with xdotool and submits pasted feedback. Both read the server's request log
// and the secret store to check what was sent and kept.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Returns only what the command writes to stdout; the exit status is dropped. A command that
// prints nothing and one that popen could not start both give an empty string.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Owns a temporary directory with the certificates, the request log and the port file, plus the
// server process that uses them. The constructor returns only once the port is known, so base()
// can be used straight away; openssl failing or no port appearing ends it with an exception.
struct FakeAccountServer {
    fs::path dir;
    int port = 0;
    std::unique_ptr<Child> child;
    FakeAccountServer() {
        char tmpl[] = "/tmp/corvane-qerb-e2e-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::string d = dir.string();
        if (sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key "
               "-out ca.pem 2>/dev/null >/dev/null && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
               "-keyout srv.key -out srv.csr 2>/dev/null >/dev/null && printf 'subjectAltName=IP:127.0.0.1' > ext.cnf"
               " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
               "-out srv.pem 2>/dev/null >/dev/null") != 0)
            throw std::runtime_error("openssl");
        // The fixture prints its port; a shell line keeps it in a file for us.
        const std::string script = std::string(CORVANE_SOURCE_DIR) + "/app/tests/fixtures/qerb_fake_server.py";
        // With exec, python takes the place of the shell, so the process held by the Child is the
        // server itself and not a shell waiting on it.
        child = std::make_unique<Child>(std::vector<std::string>{
            "sh", "-c", "exec python3 " + script + " " + d + "/log.jsonl " + d + "/srv.pem " + d + "/srv.key > " + d + "/port"});
        // The shell's redirection creates the port file empty before python has printed anything,
        // so the loop waits for content, not for existence: at most 400 rounds of 25 ms, about 10
        // seconds.
        for (int i = 0; i < 400 && read_text_file(dir / "port").empty(); ++i) std::this_thread::sleep_for(25ms);
        port = std::stoi(read_text_file(dir / "port"));
    }
    ~FakeAccountServer() {
        // The server goes first because it logs into the directory removed next. The error_code
        // overload keeps a failed removal from throwing out of a destructor.
        child.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
};

// Follows one session from signed out, through the browser and a page reload, to the feedback
// tickets and the stored secret. The steps depend on each other: later ones need the account
// signed in and the single unread reply still unread.
TEST(QerbAccount, BrowserSignInThroughTheCommandShowsTheNameAndKeepsTokensOutOfFiles) {
    FakeAccountServer server;
    const fs::path page = server.dir / "page.html";
    ProgramOptions o;
    o.consent = true;
    o.settings = Json{{"onboardingCompleted", true}};
    o.env = {{"CORVANE_TEST_QERB_AUTH_BASE", server.base() + "/auth"},
             {"CORVANE_TEST_QERB_FEEDBACK_BASE", server.base() + "/fb"},
             {"CORVANE_TEST_QERB_CA_FILE", (server.dir / "ca.pem").string()},
             {"CORVANE_TELEMETRY_OPT_OUT", "1"}};
    // Registers the curl script as the https handler, which needs three parts: the script, a
    // desktop entry naming it, and a mimeapps.list making that entry the default. The root is two
    // levels above the data root, so for R/data/x the files land under R/data and R/config.
    o.prepare = [&](const fs::path& data_root) {
        const fs::path root = data_root.parent_path().parent_path();
        fs::create_directories(root / "data/applications");
        // The desktop entry's %u arrives as $1, and -L makes curl follow the server's redirect on
        // to the loopback callback. The trailing & lets the script return at once while curl goes
        // on in the background.
        std::ofstream(server.dir / "browser.sh") << "#!/bin/sh\ncurl -s -L --cacert " << (server.dir / "ca.pem").string()
                                                  << " -o " << page.string() << " \"$1\" &\n";
        fs::permissions(server.dir / "browser.sh", fs::perms::owner_all);
        std::ofstream(root / "data/applications/fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << (server.dir / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";
    };
    Program program(o);
    ASSERT_TRUE(program.wait_for_page("main"));
    // Matches the button's whole trimmed text, so a label with a count must include it, as in
    // "我的反馈 (1)". Json(text).dump() turns the text into a quoted JavaScript literal. A missing
    // button gives false, not a script error.
    auto click = [&](const std::string& text) {
        return program.eval("main", "const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === " +
                                        Json(text).dump() + "); if (!b) return false; b.click(); return true;");
    };
    auto page_text = [&] { return program.eval("main", "return document.body.innerText").get<std::string>(); };
    // Polls the visible text, since the page updates some time after the click or command that
    // caused the change.
    auto shows = [&](const std::string& text) {
        return Program::wait_until([&] { return page_text().find(text) != std::string::npos; }, 15000);
    };
    // Signed out, the dialog asks for a sign-in first.
    program.eval("main", "document.querySelector('[aria-label=\"打开在线意见反馈与官方回复\"]').click(); return true;");
    ASSERT_TRUE(shows("后再提交意见建议或查看官方工单回复"));
    screenshot("feedback-signed-out");
    program.eval("main", "document.querySelector('[aria-label=\"关闭意见反馈\"]').click(); return true;");

    // The reply carries the profile, so it can come only after the whole browser round trip; hence
    // the explicit, long limit.
    const Json r = program.eval("main", invoke_script("login_qerb_account", "{}"), 90000);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["profile"]["name"], "Alice 测试");
    // curl runs in the background and writes the page by itself, so the command may have answered
    // before the file is complete.
    EXPECT_TRUE(Program::wait_until([&] { return read_text_file(page).find("登录成功") != std::string::npos; }, 10000));

    // The page reads the stored session afresh when it loads.
    program.eval("main", "location.reload(); return true;");
    ASSERT_TRUE(program.wait_for_page("main"));
    EXPECT_TRUE(Program::wait_until([&] {
        return program.eval("main", "return !!document.querySelector('[aria-label=\"已登录 QERB 账号 Alice 测试\"]')") == Json(true);
    }));

    // The feedback dialog reads the tickets: a reply not yet read, then all marked read.
    program.eval("main", "document.querySelector('[aria-label=\"打开在线意见反馈与官方回复\"]').click(); return true;");
    ASSERT_TRUE(shows("当前账号：Alice 测试"));
    // The list loads when the dialog opens; its unread count names the tab.
    ASSERT_TRUE(shows("我的反馈 (1)"));
    screenshot("feedback-submit");
    ASSERT_EQ(click("我的反馈 (1)"), Json(true));
    ASSERT_TRUE(shows("官方回复 · NEW"));
    EXPECT_NE(page_text().find("官方已回复"), std::string::npos);
    screenshot("feedback-mine-replied");
    ASSERT_EQ(click("全部已读"), Json(true));
    ASSERT_TRUE(shows("已将全部官方回复标记为已读"));
    EXPECT_EQ(page_text().find("官方回复 · NEW"), std::string::npos);
    std::string marked;
    std::istringstream log(read_text_file(server.dir / "log.jsonl"));
    // The last matching request wins, and with none the string stays empty and the check below
    // fails. The body is compared as raw text, so key order, spacing and the explicit null id all
    // count.
    for (std::string line; std::getline(log, line);)
        if (auto j = Json::parse(line); j["path"] == "/fb/mark-read") marked = j["body"];
    EXPECT_EQ(marked, R"({"all":true,"id":null})");
    ASSERT_EQ(click("账号注销"), Json(true));
    ASSERT_TRUE(shows("永久注销 QERB 账号（自助注销通道）"));
    screenshot("feedback-account");

    const std::string stored =
        run_output(std::string("secret-tool lookup service ") + kAppId + " entry qerb_account_session_v1");
    const Json session = Json::parse(stored);
    EXPECT_EQ(session.size(), 7u);
    // Parsing and serialising again must give the same bytes; a space between tokens or a trailing
    // newline in the stored text would make them differ.
    EXPECT_EQ(stored, session.dump()) << "compact";
    const std::string access = session["accessToken"], refresh = session["refreshToken"];
    // An empty pattern makes grep match every file that has a line, so the search below means
    // something only for a token with content.
    ASSERT_FALSE(access.empty());
    for (const auto& token : {access, refresh}) {
        // With -l grep prints just the names of matching files, so empty output means no file
        // under the program's directory holds the token, and a failure message names the file
        // without showing the token.
        const std::string found = run_output("grep -rl '" + token + "' " + program.dir().string() + " 2>/dev/null");
        EXPECT_EQ(found, "") << "a token was written to " << found;
    }
    // The secret store is not part of the program's directory, so the entry would outlast this
    // run, and the next test starts from the signed-out button.
    sh(std::string("secret-tool clear service ") + kAppId + " entry qerb_account_session_v1");
}

// Signs in with real key events, a wrong password first and then the right one in the same dialog,
// so the error must leave the form usable. It then pastes feedback from the X clipboard, checks
// the submitted body and signs out.
TEST(QerbAccount, DirectSignInTypedAndFeedbackPasted) {
    FakeAccountServer server;
    ProgramOptions o;
    o.consent = true;
    o.settings = Json{{"onboardingCompleted", true}};
    o.env = {{"CORVANE_TEST_QERB_AUTH_BASE", server.base() + "/auth"},
             {"CORVANE_TEST_QERB_FEEDBACK_BASE", server.base() + "/fb"},
             {"CORVANE_TEST_QERB_CA_FILE", (server.dir / "ca.pem").string()},
             {"CORVANE_TELEMETRY_OPT_OUT", "1"}};
    Program program(o);
    ASSERT_TRUE(program.wait_for_page("main"));
    auto js = [&](const std::string& script) { return program.eval("main", script); };
    auto shows = [&](const std::string& text) {
        return Program::wait_until(
            [&] { return js("return document.body.innerText").get<std::string>().find(text) != std::string::npos; }, 15000);
    };
    auto focus = [&](const std::string& selector) {
        return js("const e = document.querySelector(" + Json(selector).dump() + "); if (!e) return false; e.focus(); return true;");
    };
    // Keys go to the window with the X focus: the main window is given it before every typing, and
    // what the field holds is checked before the form is sent.
    const std::string xid = std::to_string(program.window("main")["xid"].get<std::uint64_t>());
    // Ctrl+A selects the old content so that typing replaces it: the second password becomes
    // "pw-right", not "nopepw-right". The text stands between single quotes in a shell command and
    // so must not contain one. Returns false if the field is missing or never holds exactly the
    // text.
    auto type_into = [&](const std::string& selector, const std::string& text) {
        if (focus(selector) != Json(true)) return false;
        run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; xdotool windowfocus --sync " + xid +
                    " 2>/dev/null; xdotool key --clearmodifiers ctrl+a && xdotool type --delay 20 '" + text + "'");
        return Program::wait_until(
            [&] { return js("return document.querySelector(" + Json(selector).dump() + ").value") == Json(text); }, 5000);
    };
    // Used only in failure messages, to show what the dialog said when a step did not go through.
    auto dialog_text = [&] {
        return js("const d = document.querySelector('[role=dialog]'); return d ? d.innerText : '(no dialog)'").dump();
    };

    js("document.querySelector('[aria-label=\"登录 QERB 账号\"]').click(); return true;");
    ASSERT_TRUE(shows("应用内直连登录 QERB 账号"));
    ASSERT_TRUE(type_into("[placeholder=\"用户名 / 邮箱 / 手机号\"]", "alice")) << dialog_text();
    ASSERT_TRUE(type_into("[placeholder=\"请输入 QERB 登录密码\"]", "nope")) << dialog_text();
    run_command("xdotool key Return");
    ASSERT_TRUE(shows("账号或密码错误，请重试")) << dialog_text();
    ASSERT_TRUE(type_into("[placeholder=\"请输入 QERB 登录密码\"]", "pw-right")) << dialog_text();
    run_command("xdotool key Return");
    ASSERT_TRUE(Program::wait_until(
        [&] { return js("return !!document.querySelector('[aria-label=\"已登录 QERB 账号 Alice 测试\"]')") == Json(true); }))
        << dialog_text();

    js("document.querySelector('[aria-label=\"打开在线意见反馈与官方回复\"]').click(); return true;");
    ASSERT_TRUE(shows("当前账号：Alice 测试"));
    // printf '%s' adds no newline, which the exact comparison with the textarea relies on. xclip
    // stays in the background to serve the selection, so its output is sent to /dev/null and does
    // not hold the command's stdout open.
    run_command("printf '%s' '粘贴进来的反馈：长截图偶尔错位' | xclip -selection clipboard >/dev/null 2>&1");
    ASSERT_EQ(focus("textarea"), Json(true));
    run_command("xdotool windowactivate --sync " + xid + " 2>/dev/null; xdotool key --clearmodifiers ctrl+v");
    ASSERT_TRUE(Program::wait_until([&] { return js("return document.querySelector('textarea').value") == Json("粘贴进来的反馈：长截图偶尔错位"); }));
    js("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '提交意见反馈').click(); return true;");
    ASSERT_TRUE(shows("反馈已提交（工单号 T-8）"));
    std::string submitted;
    std::istringstream log(read_text_file(server.dir / "log.jsonl"));
    for (std::string line; std::getline(log, line);)
        if (auto j = Json::parse(line); j["path"] == "/fb/submit") submitted = j["body"];
    const Json body = Json::parse(submitted);
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << submitted;
    EXPECT_EQ(body["os"], "linux");
    // The test never picks a rating, so 5 is the value the form starts with.
    EXPECT_EQ(body["rating"], 5);
    EXPECT_EQ(body["content"], "粘贴进来的反馈：长截图偶尔错位");
    EXPECT_EQ(body["diagnostics"]["platform"], "linux") << "the page's summary";
    // Signing out zeroes the badge.
    js("document.querySelector('[aria-label=\"关闭意见反馈\"]').click(); return true;");
    js("document.querySelector('[aria-label=\"退出 QERB 账号\"]').click(); return true;");
    ASSERT_TRUE(Program::wait_until([&] { return js("return !!document.querySelector('[aria-label=\"登录 QERB 账号\"]')") == Json(true); }));
    // Signing out must remove the stored session and not just change the page; secret-tool prints
    // nothing when no entry matches.
    EXPECT_EQ(run_output(std::string("secret-tool lookup service ") + kAppId + " entry qerb_account_session_v1"), "");
}

}  // namespace
