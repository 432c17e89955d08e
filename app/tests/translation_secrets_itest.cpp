// The translation commands against fake chat and DeepL services on 127.0.0.1 that record what
// they receive, with the key in the real Secret Service of the test world.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "commands/translation.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "lib/events.h"
#include "ocr/translation_client.h"
#include "settings/updater_config.h"
#include "state/app_secrets.h"
#include "state/app_state.h"

extern char** environ;

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

// Records every request as one JSON line; answers by path. "/redirect…" sends a 307 to the port
// given as the fourth argument, so a test sees whether a client followed it.
const char* kFakeService = R"PY(
import http.server, json, sys
log, mode = sys.argv[1], sys.argv[2]
other = sys.argv[3] if len(sys.argv) > 3 else '0'
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def reply(self, code, body, ctype='application/json', extra=()):
        data = body.encode()
        self.send_response(code)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(data)))
        for k, v in extra: self.send_header(k, v)
        self.end_headers()
        try: self.wfile.write(data)
        except OSError: pass
    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(log, 'a') as f:
            f.write(json.dumps({'method': self.command, 'path': self.path,
                                'headers': {k.lower(): v for k, v in self.headers.items()},
                                'body': raw.decode('utf-8', 'replace')}) + '\n')
        if self.path.startswith('/redirect'):
            return self.reply(307, '', extra=[('Location', 'http://127.0.0.1:%s/v1/chat/completions' % other)])
        if self.path.startswith('/bad'):
            return self.reply(502, '<html><head><title>502</title></head><body>' + 'x' * 600 + '</body></html>', 'text/html')
        if self.path.startswith('/huge'):
            return self.reply(200, '{"pad":"' + 'y' * (5 << 20) + '"}')
        if self.path.startswith('/empty'):
            content = json.dumps({'items': [{'id': 'probe_1', 'translation': ''}]})
            return self.reply(200, json.dumps({'choices': [{'message': {'content': content}}]}))
        req = json.loads(raw)
        if mode == 'deepl':
            return self.reply(200, json.dumps({'translations': [{'text': '译:' + t} for t in req['text'][:-1]]}))
        items = json.loads(req['messages'][1]['content'])['items']
        content = '```json\n' + json.dumps({'items': [{'id': i['id'], 'translation': '译:' + i['text']} for i in items]}) + '\n```'
        self.reply(200, json.dumps({'choices': [{'message': {'role': 'assistant', 'content': content}}]}))
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
if len(sys.argv) > 5:
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

struct FakeService {
    pid_t pid = -1;
    int port = 0;
    fs::path log;

    void start(const fs::path& dir, const std::string& name, const std::string& mode, int other = 0, bool tls = false) {
        log = dir / (name + ".log");
        const std::string script = (dir / "fake.py").string(), log_path = log.string(), other_port = std::to_string(other);
        const std::string cert = (dir / "srv.pem").string(), key = (dir / "srv.key").string();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"python3",   script.c_str(),          log_path.c_str(), mode.c_str(), other_port.c_str(),
                              tls ? cert.c_str() : nullptr, key.c_str(),  nullptr};
        ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        ASSERT_EQ(fscanf(f, "%d", &port), 1);
        fclose(f);
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string https_url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

class TranslationService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-translate-" + platform::new_uuid_hex());
        fs::create_directories(dir);
        ASSERT_TRUE(platform::write_file_atomically(dir / "fake.py", kFakeService));
        chat.start(dir, "chat", "chat");
        second.start(dir, "second", "chat");
        third.start(dir, "third", "chat");
        redirecting.start(dir, "redirecting", "chat", third.port);
        deepl.start(dir, "deepl", "deepl");
        const std::string d = dir.string();
        // A test CA and a certificate for 127.0.0.1, for the https service.
        ASSERT_EQ(0, std::system(("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
                                  "-keyout ca.key -out ca.pem >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes "
                                  "-subj /CN=127.0.0.1 -keyout srv.key -out srv.csr >/dev/null 2>&1 && printf "
                                  "'subjectAltName=IP:127.0.0.1' > ext.cnf && openssl x509 -req -in srv.csr -CA ca.pem "
                                  "-CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out srv.pem >/dev/null 2>&1")
                                     .c_str()));
        secure.start(dir, "secure", "chat", 0, true);
    }
    static void TearDownTestSuite() {
        for (auto* s : {&chat, &second, &third, &redirecting, &deepl, &secure}) s->stop();
        fs::remove_all(dir);
    }
    void SetUp() override {
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
        root = dir / platform::new_uuid_hex();
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        state = init_app_state(root / "config", root / "data", false);
        delete_secret(kTranslationSecret);
        for (auto* s : {&chat, &second, &third, &redirecting, &deepl, &secure}) fs::remove(s->log);
    }
    void TearDown() override {
        delete_secret(kTranslationSecret);
        set_event_listener({});
        state.reset();
    }
    void consent() { state->privacy_consent.lock_ignoring_poison()->accepted = true; }

    CommandResult call(std::string_view name, Json args) {
        for (auto& row : translation_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    Json config(const std::string& provider, const std::string& endpoint) {
        return Json{{"enabled", true}, {"provider", provider}, {"endpoint", endpoint}, {"model", "qwen2.5:7b"},
                    {"targetLang", "zh-CN"}};
    }
    CommandResult save(const Json& cfg, std::optional<std::string> secret) {
        Json args{{"config", cfg}};
        if (secret) args["secret"] = *secret;
        return call("save_translation_config", args);
    }
    static Json blocks(std::initializer_list<const char*> texts) {
        Json out = Json::array();
        int n = 0;
        for (const char* t : texts)
            out.push_back({{"id", "blk_" + std::to_string(n++)}, {"text", t},
                           {"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}, {"confidence", 0.9}});
        return out;
    }

    static inline fs::path dir;
    static inline FakeService chat, second, third, redirecting, deepl, secure;
    fs::path root;
    std::unique_ptr<AppState> state;
};

std::string read_all(const fs::path& file) { return platform::read_file(file).value_or(""); }

TEST_F(TranslationService, KeyIsSavedOnlyWithConsentAndOnlyInTheKeyring) {
    std::vector<std::string> events;
    set_event_listener([&](std::string_view name, const Json&) { events.emplace_back(name); });
    auto refused = save(config("openai_compatible", "https://api.example.com/v1"), "sk-secret-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请先同意隐私声明后再保存翻译接口密钥");
    EXPECT_FALSE(read_secret(kTranslationSecret));
    EXPECT_TRUE(events.empty());

    consent();
    auto saved = save(config("openai_compatible", "  https://API.Example.com/v1  "), "  sk-secret-1  ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, Json::parse(R"({"enabled":true,"provider":"openai_compatible","endpoint":"https://API.Example.com/v1",
        "model":"qwen2.5:7b","targetLang":"zh-CN","hasSecret":true})"));
    EXPECT_EQ(read_secret(kTranslationSecret), "sk-secret-1");
    EXPECT_EQ(events, std::vector<std::string>{"settings-updated"});
    std::string files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files += read_all(e.path());
    EXPECT_NE(files.find("API.Example.com"), std::string::npos) << "the record is in settings.json";
    EXPECT_EQ(files.find("sk-secret-1"), std::string::npos) << "the key never reaches a file";

    auto blank = save(config("openai_compatible", "https://api.example.com/v1"), "   ");
    ASSERT_TRUE(blank);
    EXPECT_TRUE((*blank)["hasSecret"].get<bool>()) << "a blank secret keeps the stored key";
    auto cleared = call("save_translation_config", {{"config", config("deepl", "https://api-free.deepl.com/v2/translate")},
                                                    {"secret", "other"}, {"clearSecret", true}});
    ASSERT_TRUE(cleared);
    EXPECT_FALSE((*cleared)["hasSecret"].get<bool>());
    EXPECT_FALSE(read_secret(kTranslationSecret));

    auto bad = save(config("openai_compatible", "http://192.168.1.5:11434/v1"), std::nullopt);
    EXPECT_EQ(bad.error(), "翻译服务地址必须以 https:// 开头，或使用本地地址 http://127.0.0.1 / http://localhost");
    auto lax = save(Json{{"provider", "none"}, {"enabled", false}, {"endpoint", "ftp://x"}, {"targetLang", "  "},
                         {"hasSecret", true}},
                    std::nullopt);
    ASSERT_TRUE(lax) << lax.error();
    EXPECT_EQ((*lax)["targetLang"], "zh-CN");
    EXPECT_FALSE((*lax)["hasSecret"].get<bool>());
}

TEST_F(TranslationService, ChatServiceGetsThePromptModelAndBearerKey) {
    consent();
    ASSERT_TRUE(save(config("openai_compatible", chat.url("/v1/")), "sk-local-2"));
    auto result = call("translate_ocr_blocks", {{"blocks", blocks({" File ", "  ", "Save <b>"})}, {"targetLang", "en-GB"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["targetLang"], "en-GB");
    EXPECT_EQ((*result)["providerLabel"], "本地接口 · qwen2.5:7b");
    EXPECT_EQ((*result)["items"], Json::parse(R"([{"id":"blk_0","sourceText":"File","translatedText":"译:File"},
        {"id":"blk_2","sourceText":"Save <b>","translatedText":"译:Save <b>"}])"));
    const auto got = chat.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "POST");
    EXPECT_EQ(got[0]["path"], "/v1/chat/completions");
    EXPECT_EQ(got[0]["headers"]["authorization"], "Bearer sk-local-2");
    EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(got[0]["headers"]["user-agent"], "Corvane-Desktop/1.10.3");
    const Json body = Json::parse(got[0]["body"].get<std::string>());
    const Json user = {{"role", "user"},
                       {"content", R"({"items":[{"id":"blk_0","text":"File"},{"id":"blk_2","text":"Save <b>"}]})"}};
    const Json system = {{"role", "system"}, {"content", chat_system_prompt("en")}};
    const Json expected = {{"model", "qwen2.5:7b"}, {"temperature", 0.1}, {"messages", Json::array({system, user})}};
    EXPECT_EQ(body.dump(), expected.dump());

    // The same local service without a key: no Authorization at all.
    ASSERT_TRUE(call("save_translation_config", {{"config", config("openai_compatible", chat.url("/v1"))},
                                                 {"clearSecret", true}}));
    ASSERT_TRUE(call("translate_ocr_blocks", {{"blocks", blocks({"Edit"})}}));
    const auto again = chat.requests();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_FALSE(again[1]["headers"].contains("authorization"));
    EXPECT_NE(again[1]["body"].get<std::string>().find("Simplified Chinese"), std::string::npos);

    EXPECT_EQ(call("translate_ocr_blocks", {{"blocks", blocks({" ", "\n"})}}).error(), "当前画面没有可翻译的识别文本块");

    // One hundred blocks: one request of the first 80, and 80 results.
    Json many = Json::array();
    for (int i = 0; i < 100; ++i)
        many.push_back({{"id", "m" + std::to_string(i)}, {"text", "line " + std::to_string(i)},
                        {"bounds", {{"x", 0}, {"y", i * 20}, {"width", 50}, {"height", 16}}}, {"confidence", 0.9}});
    auto capped = call("translate_ocr_blocks", {{"blocks", many}});
    ASSERT_TRUE(capped) << capped.error();
    ASSERT_EQ((*capped)["items"].size(), 80u);
    EXPECT_EQ((*capped)["items"][79]["id"], "m79");
    const auto sent = Json::parse(Json::parse(chat.requests().back()["body"].get<std::string>())["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(sent["items"].size(), 80u);
}

TEST_F(TranslationService, DeeplGetsItsKeyHeaderAndCode) {
    consent();
    ASSERT_TRUE(save(config("deepl", deepl.url("/v2/translate")), "dl-key-3"));
    auto result = call("translate_ocr_blocks", {{"blocks", blocks({"Open", "Close"})}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["providerLabel"], "DeepL");
    // The fake leaves the last text out: it keeps its source.
    EXPECT_EQ((*result)["items"][0]["translatedText"], "译:Open");
    EXPECT_EQ((*result)["items"][1]["translatedText"], "Close");
    const auto got = deepl.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["path"], "/v2/translate");
    EXPECT_EQ(got[0]["headers"]["authorization"], "DeepL-Auth-Key dl-key-3");
    EXPECT_EQ(got[0]["body"], R"({"text":["Open","Close"],"target_lang":"ZH-HANS"})");
}

TEST_F(TranslationService, FailedRepliesNameTheStatusAndAreBounded) {
    consent();
    ASSERT_TRUE(save(config("openai_compatible", chat.url("/bad/v1")), std::nullopt));
    auto bad = call("translate_ocr_blocks", {{"blocks", blocks({"x"})}});
    ASSERT_FALSE(bad);
    const std::string body = "<html><head><title>502</title></head><body>" + std::string(600, 'x');
    EXPECT_EQ(bad.error(), "翻译接口返回 HTTP 502 Bad Gateway: " + body.substr(0, 180));

    ASSERT_TRUE(save(config("openai_compatible", chat.url("/huge/v1")), std::nullopt));
    EXPECT_EQ(call("translate_ocr_blocks", {{"blocks", blocks({"x"})}}).error(),
              "连接翻译接口失败，请确认服务已启动且网络畅通 (响应体积超过 4 MB 上限)");

    ASSERT_TRUE(save(config("deepl", deepl.url("/bad")), "dl"));
    EXPECT_EQ(call("translate_ocr_blocks", {{"blocks", blocks({"x"})}}).error(),
              "DeepL 返回 HTTP 502 Bad Gateway: " + body.substr(0, 180));
}

TEST_F(TranslationService, ConnectionTestSendsTheStoredKeyOnlyToTheSavedService) {
    consent();
    ASSERT_TRUE(save(config("openai_compatible", chat.url("/v1")), "sk-stored-4"));
    auto ok = call("test_translation_config", {{"config", config("openai_compatible", chat.url("/v1") + "  ")}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(std::regex_match(ok->get<std::string>(),
                                 std::regex("连接成功（本地接口 · qwen2\\.5:7b · [0-9]+ ms）：译:Capture screen and translate in place\\.")))
        << ok->get<std::string>();
    ASSERT_EQ(chat.requests().size(), 1u);
    EXPECT_EQ(chat.requests()[0]["headers"]["authorization"], "Bearer sk-stored-4");

    // An address typed but not saved never receives the stored key.
    auto other = call("test_translation_config", {{"config", config("openai_compatible", second.url("/v1"))}});
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_FALSE(second.requests()[0]["headers"].contains("authorization"));
    auto typed = call("test_translation_config",
                      {{"config", config("openai_compatible", second.url("/v1"))}, {"secretOverride", " typed-5 "}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(second.requests().at(1)["headers"]["authorization"], "Bearer typed-5");
    EXPECT_EQ(call("test_translation_config", {{"config", config("openai_compatible", "https://api.example.invalid/v1")}})
                  .error(),
              "远程兼容接口需要填写 API Key（本地 Ollama 无需密钥）");

    // A redirect is a failure, and the key never reaches the port it names.
    ASSERT_TRUE(save(config("openai_compatible", redirecting.url("/redirect/v1")), "sk-stored-6"));
    auto moved = call("test_translation_config", {{"config", config("openai_compatible", redirecting.url("/redirect/v1"))}});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().rfind("翻译接口返回 HTTP 307 Temporary Redirect: ", 0), 0u) << moved.error();
    EXPECT_EQ(redirecting.requests().size(), 1u);
    EXPECT_TRUE(third.requests().empty());

    // An empty translation still succeeds with the source sentence.
    auto empty = call("test_translation_config", {{"config", config("openai_compatible", chat.url("/empty/v1"))},
                                                  {"secretOverride", "x"}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->get<std::string>().ends_with("ms）：Capture screen and translate in place."));
    EXPECT_EQ(call("test_translation_config", {{"config", config("none", chat.url("/v1"))}}).error(),
              std::string(kTranslationNotConfigured));
}

TEST_F(TranslationService, HttpsTrustsTheTestCaOnlyThroughTheUpdatersOverride) {
    consent();
    const Json cfg = config("openai_compatible", secure.https_url("/v1"));
    auto untrusted = call("test_translation_config", {{"config", cfg}, {"secretOverride", "sk-tls"}});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().rfind("连接翻译接口失败，请确认服务已启动且网络畅通 (", 0), 0u) << untrusted.error();
    EXPECT_TRUE(secure.requests().empty());

    const UpdaterConfig saved = updater_config();
    UpdaterConfig with_ca = saved;
    with_ca.extra_ca_file = (dir / "ca.pem").string();
    set_updater_config(with_ca);
    auto trusted = call("test_translation_config", {{"config", cfg}, {"secretOverride", "sk-tls"}});
    set_updater_config(saved);
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_TRUE(trusted->get<std::string>().starts_with("连接成功（OpenAI 兼容 · qwen2.5:7b · ")) << trusted->dump();
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(secure.requests()[0]["headers"]["authorization"], "Bearer sk-tls");
}

}  // namespace
