// The QERB account commands against a fake account server and feedback service over HTTPS on
// 127.0.0.1 (python3, an openssl test CA), with the real Secret Service of the test world.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "commands/account.h"
#include "commands/account_http.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "settings/qerb_config.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

extern char** environ;

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int sh(const std::string& command) { return std::system(command.c_str()); }

// Finds the command in the table by name and runs its handler directly, without a page or a
// message channel. An unknown name comes back as a failed result, so a misspelt command shows up
// in the test's own assertion.
CommandResult call(AppState& state, std::string_view name, Json args = Json::object()) {
    for (auto& row : account_commands())
        if (row.name == name) return row.handler(state, CommandArgs(std::string(name), std::move(args)));
    return fail("no such command");
}

// One fake server, one application state and one request log serve the whole suite. Before each
// test the stored session and the server's settings are reset, but the log keeps growing, so tests
// look at the last matching request or compare counts taken before and after.
class AccountPeer : public ::testing::Test {
protected:
    // The order matters: the certificates must exist before the server starts, the server must
    // report its port before base() can name it, and the service configuration and the environment
    // must be set before the application state is built.
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-qerb-" + platform::new_uuid_hex());
        fs::create_directories(dir / "home");
        const std::string d = dir.string();
        ASSERT_EQ(0, sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
                        "-keyout ca.key -out ca.pem 2>/dev/null >/dev/null && "
                        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr "
                        "2>/dev/null >/dev/null && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost' > ext.cnf && "
                        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                        "-extfile ext.cnf -out srv.pem 2>/dev/null >/dev/null"));
        // The pipe becomes the child's standard output, through which the server reports the port
        // it listens on.
        int out[2];
        ASSERT_EQ(0, pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string py = std::string(CORVANE_SOURCE_DIR) + "/app/tests/fixtures/qerb_fake_server.py";
        std::string log = (dir / "requests.jsonl").string(), cert = (dir / "srv.pem").string(),
                    key = (dir / "srv.key").string();
        char* argv[] = {const_cast<char*>("python3"), py.data(), log.data(), cert.data(), key.data(), nullptr};
        ASSERT_EQ(0, posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end. Otherwise a server that died before
        // printing its port would leave the read below waiting for an end of file that never
        // comes.
        close(out[1]);
        // The stream takes over the descriptor, so fclose also closes the read end. fscanf blocks
        // until the server has printed a number and returns 1 only then, which also means that the
        // server is up before the first request.
        FILE* f = fdopen(out[0], "r");
        ASSERT_EQ(1, fscanf(f, "%d", &port));
        fclose(f);

        // The fake server stands in for both services, told apart by the path prefixes /auth and
        // /fb that the tests later search the log for. The test CA is added because no system
        // store knows it.
        QerbServiceConfig c;
        c.account_auth_base = base() + "/auth";
        c.feedback_service_base = base() + "/fb";
        c.allow_loopback = true;
        c.extra_ca_file = (dir / "ca.pem").string();
        set_qerb_service_config(c);
        // From here on the environment points into the temporary folder. It is changed before
        // init_app_state because setenv must not race with other threads reading the environment.
        setenv("HOME", (dir / "home").c_str(), 1);
        // The default browser: a script that notes the address it was asked to open.
        fs::create_directories(dir / "xdg-data/applications");
        fs::create_directories(dir / "xdg-config");
        ASSERT_TRUE(platform::write_file_atomically(dir / "browser.sh",
                                                    "#!/bin/sh\necho \"$1\" >> " + (dir / "opened.txt").string() + "\n"));
        // The desktop entry runs the script directly, so it needs the execute bit, which a plainly
        // written file can't be relied on to have.
        fs::permissions(dir / "browser.sh", fs::perms::owner_all);
        ASSERT_TRUE(platform::write_file_atomically(
            dir / "xdg-data/applications/fake-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + (dir / "browser.sh").string() +
                " %u\nMimeType=x-scheme-handler/https;\n"));
        // Makes the fake entry the default handler for https. Opening an address then runs the
        // script with the address in place of %u, and the script appends it as one line to
        // opened.txt, where opened() finds it.
        ASSERT_TRUE(platform::write_file_atomically(dir / "xdg-config/mimeapps.list",
                                                    "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"));
        setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
        // Released from its owning pointer: the state stays alive until the process ends, also for
        // threads still using it after the last test.
        state = init_app_state(dir / "config", dir / "data", false).release();
        (*state->privacy_consent.lock())->accepted = true;
    }
    static void TearDownTestSuite() {
        // The session lives in the Secret Service, not in the temporary folder, so removing the
        // folder below would leave it behind.
        delete_secret(kAccountSessionSecret);
        // The pid is -1 while no server has been started, and kill with -1 would signal every
        // process this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waits until the server is gone, so that it can't write to its log while the folder
            // is being removed.
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }
    // Every test starts signed out, with tokens that last an hour and refreshes accepted, whatever
    // the test before it left behind. The skip comes first, so that the user's real secret store
    // isn't touched by this method outside the test world.
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
        delete_secret(kAccountSessionSecret);
        control("expires_in=3600&refuse_refresh=0");
    }

    static std::string base() { return "https://127.0.0.1:" + std::to_string(port); }
    // Changes the fake server's behaviour through a request of its own, sent with the same HTTP
    // client as the commands. It therefore works only after the service configuration has been
    // set.
    static void control(const std::string& query) {
        auto client = build_account_http_client(5).value();
        ASSERT_TRUE(send_account_request(client, {"GET", base() + "/control?" + query, {}, {}, {}}));
    }
    // Reads the server's log, one JSON object per line, and returns the requests whose path begins
    // with the prefix, in the order they were logged, so back() is the latest. A log that can't be
    // read counts as no requests.
    static std::vector<Json> requests(std::string_view path_prefix) {
        std::vector<Json> out;
        auto text = platform::read_file(dir / "requests.jsonl");
        if (!text) return out;
        std::size_t at = 0;
        while (at < text->size()) {
            const auto end = text->find('\n', at);
            // For a last line without a newline, end is npos and the length becomes huge; substr
            // cuts it to what is left, and the next line moves to the end of the text.
            auto j = Json::parse(text->substr(at, end - at));
            at = end == std::string::npos ? text->size() : end + 1;
            if (j["path"].get<std::string>().starts_with(path_prefix)) out.push_back(j);
        }
        return out;
    }
    // The token address serves both the exchange of a sign-in code and the refresh, so only the
    // grant type in the body tells them apart. The log holds each body as a string, hence the
    // second parse.
    static std::size_t refresh_requests() {
        std::size_t n = 0;
        for (auto& r : requests("/auth/token"))
            if (Json::parse(std::string(r["body"]))["grant_type"] == "refresh_token") ++n;
        return n;
    }
    // Must return void, as ASSERT_TRUE requires. A failure here leaves only this helper, not the
    // test that called it.
    static void sign_in() {
        auto r = call(*state, "login_qerb_account_direct", {{"account", " alice "}, {"password", "pw-right"}});
        ASSERT_TRUE(r) << r.error();
    }

    // The n-th address the browser was asked to open (1-based), once it has been.
    static std::string opened(std::size_t n) {
        // The browser script runs in a process of its own, so the file is read afresh every 25 ms,
        // at most 400 times, about 10 s. After that an empty string tells the caller that no such
        // address was opened.
        for (int i = 0; i < 400; ++i) {
            auto text = platform::read_file(dir / "opened.txt");
            std::vector<std::string> lines;
            for (std::size_t at = 0; text && at < text->size();) {
                auto end = text->find('\n', at);
                lines.push_back(text->substr(at, end - at));
                at = end == std::string::npos ? text->size() : end + 1;
            }
            if (lines.size() >= n) return lines[n - 1];
            std::this_thread::sleep_for(25ms);
        }
        return {};
    }
    static int callback_port(const std::string& url) {
        const std::string key = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
        auto at = url.find(key);
        return at == std::string::npos ? 0 : std::atoi(url.c_str() + at + key.size());
    }
    static std::string state_of(const std::string& url) { return url.substr(url.find("&state=") + 7); }
    // Sends the bytes on a new connection to the callback port and returns all it answers; none
    // when the connection was refused.
    static std::optional<std::string> exchange(int callback, const std::string& bytes) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(callback));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A refused connection gives no value, while a connection closed without an answer gives
        // an empty string; the tests rely on the difference.
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return std::nullopt;
        }
        // With nothing to send, only the writing side is shut down: the listener reads an end of
        // file at once, and this side can still receive an answer.
        if (bytes.empty()) shutdown(fd, SHUT_WR);
        else (void)!write(fd, bytes.data(), bytes.size());
        std::string out;
        char buf[4096];
        // Reads until the other side closes, so the listener has to close the connection after its
        // answer for this to return.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        close(fd);
        return out;
    }

    // Whether this process still listens on the port. A refused connection cannot tell: other
    // tests running beside this one may be given the freed port at once.
    static bool listening_here(int port) {
        // Collects the inode numbers of this process's own sockets, which are the key to the
        // kernel's table below.
        std::set<std::string> ours;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor may be closed by another thread between listing and reading it; the
            // error code turns that into a skipped entry instead of an exception.
            std::error_code ec;
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            // The link text is "socket:[12345]": 8 characters come before the number and one after
            // it, so of 14 characters the 5 from position 8 are taken, "12345".
            if (!ec && target.starts_with("socket:[")) ours.insert(target.substr(8, target.size() - 9));
        }
        // The kernel's table lists the IPv4 sockets of all processes, so a matching port alone
        // proves nothing; the inode must also be one of ours.
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
            row >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            const auto colon = local.find(':');
            // 0A is the listening state, and the port is written in hexadecimal after the colon:
            // 18492 appears as 483C. Connections accepted on the same port have another state and
            // don't count.
            if (st == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
                ours.contains(inode))
                return true;
        }
        return false;
    }

    static inline fs::path dir;
    static inline pid_t pid = -1;
    static inline int port = 0;
    static inline AppState* state = nullptr;
};

// The refused attempt comes first, while nothing is stored, so that it can be seen to store
// nothing. It also makes the successful attempt the last one in the log, which the back() calls
// below depend on.
TEST_F(AccountPeer, DirectSignInStoresTheCompactSessionAndAWrongPasswordShowsTheServersText) {
    auto wrong = call(*state, "login_qerb_account_direct", {{"account", "alice"}, {"password", "nope"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "账号或密码错误，请重试");
    EXPECT_FALSE(read_secret(kAccountSessionSecret));

    auto r = call(*state, "login_qerb_account_direct", {{"account", " alice "}, {"password", "pw-right"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["profile"]["loggedIn"], true);
    EXPECT_EQ((*r)["profile"]["name"], "Alice 测试");
    // Searches the whole serialised answer rather than one field, so a token is noticed wherever
    // it might be nested.
    EXPECT_FALSE((*r).dump().contains("at-")) << "no token reaches the page";
    const auto stored = Json::parse(read_secret(kAccountSessionSecret).value());
    std::vector<std::string> keys;
    for (auto& [k, v] : stored.items()) keys.push_back(k);
    // Compares the keys in their stored order, which isn't alphabetical, so adding, dropping or
    // moving a field fails here. The next check writes the parsed session out again and compares
    // it byte for byte, which also rules out extra white space.
    EXPECT_EQ(keys, (std::vector<std::string>{"sub", "name", "email", "role", "accessToken", "refreshToken", "expiresAt"}));
    EXPECT_EQ(read_secret(kAccountSessionSecret).value(), dump_json_compact(stored));
    EXPECT_TRUE(std::string(stored["accessToken"]).starts_with("at-")) << "stored trimmed";

    // The authorisation request asked for the login prompt; the login body carried the cookie's token.
    const auto authorize = requests("/auth/authorize").back();
    EXPECT_TRUE(std::string(authorize["path"]).ends_with("&prompt=login"));
    // The direct sign-in names a fixed callback port, unlike the browser sign-in, whose port the
    // later tests read from the opened address.
    EXPECT_NE(std::string(authorize["path"]).find("redirect_uri=http%3A%2F%2F127.0.0.1%3A18492%2Fcallback"),
              std::string::npos);
    const auto login = requests("/auth/login").back();
    const auto body = Json::parse(std::string(login["body"]));
    EXPECT_EQ(body["account"], "alice");
    // The same token has to travel in the cookie and in the body, since the server can only accept
    // the form by comparing the two.
    EXPECT_EQ(login["headers"]["cookie"], "qerb_auth_csrf=" + std::string(body["csrf_token"]));
    EXPECT_FALSE(login["headers"].contains("authorization"));

    auto profile = call(*state, "get_qerb_account_profile");
    ASSERT_TRUE(profile);
    EXPECT_EQ((*profile)["sub"], "sub-alice");
    ASSERT_TRUE(call(*state, "logout_qerb_account"));
    // Asking for the profile when signed out is no error: it succeeds and says that nobody is
    // logged in.
    EXPECT_EQ((*call(*state, "get_qerb_account_profile"))["loggedIn"], false);
}

// " 张 " is three characters with its spaces and one without, but still three bytes in UTF-8, so
// the refusal shows that the name is trimmed and counted in characters.
TEST_F(AccountPeer, RegistrationSignsInAndChecksItsArgumentsFirst) {
    auto short_name = call(*state, "register_qerb_account_direct", {{"username", " 张 "}, {"password", "123456"}});
    ASSERT_FALSE(short_name);
    EXPECT_EQ(short_name.error(), "用户名长度至少为 2 个字符");
    auto short_password = call(*state, "register_qerb_account_direct", {{"username", "bob"}, {"password", "abcde"}});
    ASSERT_FALSE(short_password);
    EXPECT_EQ(short_password.error(), "登录密码长度至少为 6 位");
    const std::string name = "张三" + platform::new_uuid_hex().substr(0, 6);
    // "密码" is two characters but six bytes in UTF-8, and it is accepted: the minimum of six for
    // the password counts bytes, unlike the one for the name. The e-mail address arrives trimmed,
    // and a null phone number arrives as an empty string.
    auto r = call(*state, "register_qerb_account_direct",
                  {{"username", name}, {"password", "密码"}, {"email", "  z@example.com "}, {"phone", nullptr}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["profile"]["name"], name);
    const auto body = Json::parse(std::string(requests("/auth/register").back()["body"]));
    EXPECT_EQ(body["email"], "z@example.com");
    EXPECT_EQ(body["phone"], "");
}

// The session is issued with 30 s to live, short enough to be refreshed before use. The lifetime
// then goes back to an hour before the two calls, so the renewed session isn't itself due for
// renewal and a second refresh can only come from the callers racing each other.
TEST_F(AccountPeer, TwoCallersOfAnExpiringSessionSendOneRefresh) {
    control("expires_in=30");
    sign_in();
    control("expires_in=3600");
    // Earlier tests may have logged refreshes too, so only the difference counts.
    const auto before = refresh_requests();
    auto a = std::async(std::launch::async, [] { return call(*state, "list_qerb_feedbacks"); });
    auto b = std::async(std::launch::async, [] { return call(*state, "list_qerb_feedbacks"); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    EXPECT_EQ(refresh_requests() - before, 1u) << "the rotating refresh token is sent once";
    EXPECT_EQ((*ra)["unread_count"], 1);
    EXPECT_TRUE(read_secret(kAccountSessionSecret)) << "the loser's refusal must not remove the winner's session";
}

// The short-lived session forces a refresh on the next call, and the server refuses it. The
// command must then both report the expired login and remove the stored session, or each later
// call would run into the same refusal.
TEST_F(AccountPeer, RefusedRefreshSignsOut) {
    control("expires_in=30");
    sign_in();
    control("refuse_refresh=1");
    auto r = call(*state, "list_qerb_feedbacks");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "QERB 账号登录态已失效，请重新登录");
    EXPECT_FALSE(read_secret(kAccountSessionSecret));
    EXPECT_EQ((*call(*state, "get_qerb_account_profile"))["loggedIn"], false);
}

TEST_F(AccountPeer, FeedbackBodiesAndBearer) {
    auto none = call(*state, "list_qerb_feedbacks");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "尚未登录 QERB 账号，请先点击「使用 QERB 账号登录」");
    sign_in();
    // The input is made to need correction: 9 is above the highest rating and is sent as 5, and
    // title, content and contact have outer spaces that are cut, while the category goes out as
    // given.
    Json input = {{"category", " bug "}, {"rating", 9}, {"title", " 标题 "}, {"content", "  截图很好用  "},
                  {"contact", " c@x "}, {"includeDiagnostics", true},
                  {"diagnosticsSummary", {{"platform", "linux"}, {"app", "Corvane"}}}};
    auto short_content = input;
    // With its spaces this has five characters and in UTF-8 more bytes still, but only three count
    // after trimming, one short of the minimum of four.
    short_content["content"] = " 三个字 ";
    auto refused = call(*state, "submit_qerb_feedback", {{"input", short_content}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "反馈内容请至少填写 4 个字");
    auto r = call(*state, "submit_qerb_feedback", {{"input", input}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["data"]["ticket_no"], "T-8");
    const auto sent = requests("/fb/submit").back();
    // Compared as text, so the order of the keys and the compact form are checked too; the
    // diagnostics, given as platform then app, are sent sorted. The application version is part of
    // the text and has to be changed here with each release.
    EXPECT_EQ(std::string(sent["body"]),
              R"({"app_key":"corvane","app_name":"珂梵 Corvane","app_version":"1.10.3","arch":"x86_64",)"
              R"("category":" bug ","channel":"desktop","contact":"c@x","content":"截图很好用",)"
              R"("diagnostics":{"app":"Corvane","platform":"linux"},"os":"linux","rating":5,"title":"标题"})");
    const auto stored = Json::parse(read_secret(kAccountSessionSecret).value());
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + std::string(stored["accessToken"]));

    // Both keys are sent in either case: marking all sends a null id, and naming one entry sends
    // all as false.
    ASSERT_TRUE(call(*state, "mark_qerb_feedback_read", {{"all", true}}));
    EXPECT_EQ(std::string(requests("/fb/mark-read").back()["body"]), R"({"all":true,"id":null})");
    ASSERT_TRUE(call(*state, "mark_qerb_feedback_read", {{"feedbackId", 7}}));
    EXPECT_EQ(std::string(requests("/fb/mark-read").back()["body"]), R"({"all":false,"id":7})");
}

// The service configuration is shared by the whole process, so this test changes a copy and puts
// the original back.
TEST_F(AccountPeer, RedirectsAreFollowedOnlyToHttpsOnTheSameHost) {
    sign_in();
    // Same host and port: followed.
    QerbServiceConfig c = qerb_service_config();
    const auto original = c;
    c.feedback_service_base = base() + "/moved/fb";
    set_qerb_service_config(c);
    auto listed = call(*state, "list_qerb_feedbacks");
    EXPECT_TRUE(listed) << listed.error();
    // Another host name of the same peer: the password and the bearer must not go there.
    c = original;
    c.account_auth_base = base() + "/elsewhere/auth";
    set_qerb_service_config(c);
    // The first request goes to a path under /elsewhere, so this count rises only if the redirect
    // is followed and the password really reaches the other address.
    const auto before = requests("/auth/delete-account").size();
    auto deleted = call(*state, "delete_qerb_account_direct", {{"password", "pw-right"}});
    // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
    // would otherwise run against the changed address.
    set_qerb_service_config(original);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "注销账号失败，请核对当前密码");
    EXPECT_EQ(requests("/auth/delete-account").size(), before);
    EXPECT_TRUE(read_secret(kAccountSessionSecret));
    // Refused are the step down to http, another port and an address with a user name in it.
    // Accepted is the same origin written differently: host names ignore case, and 443 is the
    // default port of https.
    EXPECT_FALSE(is_followable_redirect("https://a.example/x", "http://a.example/y"));
    EXPECT_FALSE(is_followable_redirect("https://a.example/x", "https://a.example:8443/y"));
    EXPECT_FALSE(is_followable_redirect("https://a.example/x", "https://u@a.example/y"));
    EXPECT_TRUE(is_followable_redirect("https://a.example/x", "https://A.example:443/y"));
}

// Registers an account of its own, since a successful deletion must not take away the one that
// sign_in uses. The wrong password comes first and has to leave the session in place, because the
// second attempt needs it.
TEST_F(AccountPeer, DeletionSendsTheBearerAndTheConfirmationThenSignsOut) {
    const std::string name = "del" + platform::new_uuid_hex().substr(0, 6);
    ASSERT_TRUE(call(*state, "register_qerb_account_direct", {{"username", name}, {"password", "pass-123"}}));
    auto wrong = call(*state, "delete_qerb_account_direct", {{"password", "pass-12"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "密码错误，无法注销");
    EXPECT_TRUE(read_secret(kAccountSessionSecret));
    auto r = call(*state, "delete_qerb_account_direct", {{"password", "pass-123"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "账号已永久注销");
    const auto sent = requests("/auth/delete-account").back();
    EXPECT_EQ(std::string(sent["body"]), R"({"confirm":"DELETE","password":"pass-123"})");
    EXPECT_TRUE(std::string(sent["headers"]["authorization"]).starts_with("Bearer at-"));
    EXPECT_FALSE(read_secret(kAccountSessionSecret));
}

TEST_F(AccountPeer, BrowserSignInIgnoresStrayCallbacksAndCompletesWithTheBrowser) {
    // Without this, opened(1) would return an address left by an earlier test, whose callback port
    // is long closed.
    fs::remove(dir / "opened.txt");
    // The command returns only when the sign-in has ended, so it runs on its own thread while the
    // test plays the browser.
    auto login = std::async(std::launch::async, [] { return call(*state, "login_qerb_account"); });
    const std::string url = opened(1);
    ASSERT_FALSE(url.empty());
    EXPECT_TRUE(url.starts_with(base() + "/auth/authorize?client_id=corvane-desktop&redirect_uri="));
    EXPECT_EQ(url.find("prompt="), std::string::npos);
    const int callback = callback_port(url);
    ASSERT_GT(callback, 0);
    auto status_of = [](const std::optional<std::string>& reply) { return reply ? reply->substr(0, reply->find("\r\n")) : "<refused>"; };
    // Anyone on this machine can send these: none may end the wait.
    EXPECT_EQ(status_of(exchange(callback, "GET /callback?error=x HTTP/1.1\r\n\r\n")), "HTTP/1.1 400 Bad Request");
    // The path and the parameters are right and only the state value is wrong. Answering 400 and
    // waiting on keeps a forged callback from ending the sign-in or slipping in another code.
    EXPECT_EQ(status_of(exchange(callback, "GET /callback?code=c&state=wrong HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_of(exchange(callback, "GET /favicon.ico HTTP/1.1\r\n\r\n")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(exchange(callback, ""), std::string()) << "an empty connection gets no answer";
    EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "still waiting";
    EXPECT_TRUE(listening_here(callback));

    const std::string page = (dir / "page.html").string();
    // curl takes the browser's part: it opens the address, follows the server's redirect to the
    // local callback and saves the final page. The quotes keep the shell from splitting the
    // address at each "&".
    ASSERT_EQ(0, sh("curl -s -L --cacert " + (dir / "ca.pem").string() + " -o " + page + " '" + url + "'"));
    auto r = login.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["profile"]["name"], "Alice 测试");
    EXPECT_NE(platform::read_file(page).value().find("登录成功"), std::string::npos);
    // OAuth requires the token request to repeat the redirect address of the authorisation
    // request, including the port chosen for this sign-in.
    const auto token = requests("/auth/token").back();
    EXPECT_EQ(Json::parse(std::string(token["body"]))["redirect_uri"],
              "http://127.0.0.1:" + std::to_string(callback) + "/callback");
    EXPECT_FALSE(listening_here(callback)) << "the listener is closed";
}

TEST_F(AccountPeer, IdleLocalConnectionsDoNotHoldUpTheBrowsersCallback) {
    fs::remove(dir / "opened.txt");
    auto login = std::async(std::launch::async, [] { return call(*state, "login_qerb_account"); });
    const std::string url = opened(1);
    ASSERT_FALSE(url.empty());
    const int callback = callback_port(url);
    ASSERT_GT(callback, 0);
    // Twenty local connections that never send a byte, all open when the browser arrives. Served
    // one at a time with 5 s each, they held the callback for 100 s.
    const auto opened_at = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(callback));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a connection before the program accepts it, so these succeed even
        // if nobody is serving them yet, and they are queued ahead of curl's.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    const std::string page = (dir / "page.html").string();
    // The time limit makes a callback that is held up fail the test instead of blocking it for the
    // whole wait.
    ASSERT_EQ(0, sh("curl -s -L --max-time 60 --cacert " + (dir / "ca.pem").string() + " -o " + page + " '" + url + "'"));
    auto r = login.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - opened_at, 30s) << "the callback waited behind the idle connections";
    EXPECT_EQ((*r)["profile"]["name"], "Alice 测试");
    EXPECT_NE(platform::read_file(page).value().find("登录成功"), std::string::npos);
    // None of them is left open once the wait has ended.
    for (const int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        // A closed connection also counts as readable, so poll returns 1 when the end arrives; a
        // read of 0 bytes then means it was closed in order and nothing was sent. A reset would
        // give -1.
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        char byte = 0;
        EXPECT_EQ(read(fd, &byte, 1), 0) << "closed without an answer";
        close(fd);
    }
}

TEST_F(AccountPeer, CancelAndASecondSignInEndTheWait) {
    fs::remove(dir / "opened.txt");
    auto first = std::async(std::launch::async, [] { return call(*state, "login_qerb_account"); });
    // Waiting for the first address before starting the second sign-in makes sure that the first
    // one is already pending and is the one to be replaced.
    const int first_port = callback_port(opened(1));
    auto second = std::async(std::launch::async, [] { return call(*state, "login_qerb_account"); });
    // Once the second address has been opened, its sign-in is waiting, so the cancel below can't
    // come too early and find nothing to end.
    const std::string second_url = opened(2);
    // Nobody has cancelled yet, so this returns only because the second sign-in displaced the
    // first; it reports the same text as an explicit cancel.
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), "已取消本次 QERB 账号登录");
    EXPECT_FALSE(listening_here(first_port)) << "the first port is freed";
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

    ASSERT_TRUE(call(*state, "cancel_qerb_account_login"));
    auto r2 = second.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "已取消本次 QERB 账号登录");
    EXPECT_FALSE(listening_here(callback_port(second_url)));
    EXPECT_EQ(*call(*state, "cancel_qerb_account_login"), Json(nullptr)) << "nothing pending";
    EXPECT_FALSE(read_secret(kAccountSessionSecret));
}

}  // namespace
