// The engine pack download against a real HTTPS peer on 127.0.0.1 with a test CA: the progress
// events of a successful run, the installed pack and the model engine taking over "auto"; and each
// refusal, which leaves no file and sends no "ocr-engine-updated".
#include <gtest/gtest.h>
#include <zip.h>

#include <mutex>
#include <thread>

#include "commands/ocr_engine.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "https_test_peer.h"
#include "lib/events.h"
#include "ocr/ocr_engine_choice.h"
#include "ocr/ocr_engine_download.h"
#include "settings/https_fetch.h"
#include "ocr_fixtures.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;


// Packs the test models under the file names the installer looks for, inside a ppocrv5/ folder,
// and returns the bytes of the finished archive so that the caller can hash and measure exactly
// what the peer will serve.
std::string make_pack_zip(const fs::path& path) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char*, const char*> files[] = {{"ch_PP-OCRv4_det_infer.onnx", "ppocrv5/det.onnx"},
                                                         {"ch_PP-OCRv4_rec_infer.onnx", "ppocrv5/rec.onnx"},
                                                         {"ppocr_keys_v1.txt", "ppocrv5/dict.txt"}};
    for (const auto& [from, to] : files)
        zip_file_add(z, to, zip_source_file(z, (test::kPpocrTestModels / from).c_str(), 0, -1), 0);
    // libzip reads the source files and writes the archive at this call, so reading the file back
    // any earlier would not give the pack.
    EXPECT_EQ(zip_close(z), 0);
    return *platform::read_file(path);
}

// The HTTPS peer and the pack are made once for the suite, while home, state and the recorded
// events belong to one test. A test publishes a manifest with serve_manifest, runs the command
// through download, then looks at progress, updates and the files under home.
class OcrEngineDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("corvane-ocr-download-" + platform::new_uuid_hex());
        peer = new test::HttpsTestPeer;
        peer->start(dir, test::kPackServerScript);
        pack = make_pack_zip(peer->www() / "pack.zip");
        digest = sha256_hex_of_parts({pack});
        tampered = pack;
        // Flipping one bit in the middle keeps the length the same, so the size in the manifest
        // still matches and the digest has to catch the change.
        tampered[tampered.size() / 2] ^= 1;
        ASSERT_TRUE(platform::write_file_atomically(peer->www() / "tampered.zip", tampered));
    }
    static void TearDownTestSuite() {
        // The peer goes first because it serves files from the folder that is removed next.
        delete peer;
        fs::remove_all(dir);
    }
    void SetUp() override {
        // The loaded engine is not part of the state object, so one left by an earlier test could
        // answer for a pack that this test never installed.
        platform::drop_ppocr_engine();
        set_event_listener([this](std::string_view name, const Json& payload) {
            // One test runs a download on a second thread, so events can arrive from there while
            // the test thread is busy.
            std::lock_guard lock(mutex);
            // The progress name also begins with "ocr-engine", so it has to be tested before the
            // prefix check; otherwise progress would be counted as updates.
            if (name == "ocr-engine-progress") progress.push_back(payload);
            else if (name.starts_with("ocr-engine")) updates.emplace_back(name);
        });
    }
    void TearDown() override {
        set_event_listener({});
        // The download configuration outlives the fixture, so it is reset here to keep a later
        // test from using this manifest address.
        set_ocr_download_config({});
    }

    // Publishes a manifest and points the download at it.
    void serve_manifest(const Json& manifest) {
        // A fresh name per manifest gives each case its own address, so an earlier manifest cannot
        // be mistaken for the current one.
        const std::string name = "manifest-" + platform::new_uuid_hex() + ".json";
        ASSERT_TRUE(platform::write_file_atomically(peer->www() / name, manifest.dump()));
        set_ocr_download_config({peer->url("/" + name), true, peer->ca_file().string()});
    }
    // The platform table is accepted under "platforms" and also under "packs"; the install test
    // passes the second name and the refusals use the first.
    static Json manifest(const std::string& url, const Json& sha, std::uint64_t bytes, const char* key = "platforms") {
        Json m = {{"version", "ppocrv5-test-1"}};
        m[key]["linux-x64"] = {{"url", url}, {"sha256", sha}, {"bytes", bytes}};
        return m;
    }
    CommandResult download() {
        for (auto& row : ocr_engine_commands())
            if (row.name == "download_ppocr_engine") return row.handler(*state, CommandArgs("download_ppocr_engine", {}));
        return fail("no such command");
    }
    // Asks the peer for its counter of pack requests. Callers compare two readings, and neither
    // the manifest request nor the request for the counter itself adds to the difference.
    int hits() {
        HttpsStreamHandlers h{nullptr, [this](std::string_view b) -> std::optional<std::string> {
                                  // The body may arrive in several pieces, so they are joined
                                  // before the number is parsed.
                                  hit_text.append(b);
                                  return std::nullopt;
                              }};
        hit_text.clear();
        UpdaterConfig c;
        c.allow_loopback = true;
        c.extra_ca_file = peer->ca_file().string();
        EXPECT_TRUE(https_get_streaming({peer->url("/hits")}, c, h));
        return std::stoi(hit_text);
    }

    static inline fs::path dir;
    static inline test::HttpsTestPeer* peer = nullptr;
    static inline std::string pack, digest, tampered;
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::mutex mutex;
    std::vector<Json> progress;
    std::vector<std::string> updates;
    std::string hit_text;
};

TEST_F(OcrEngineDownload, InstallsWithProgressAndTheModelTakesOverAuto) {
    serve_manifest(manifest(peer->url("/pack/pack.zip"), digest, pack.size(), "packs"));
    auto status = download();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["ppocrInstalled"], true);
    EXPECT_EQ((*status)["ppocrVersion"], "ppocrv5-test-1");
    EXPECT_EQ(updates, (std::vector<std::string>{"ocr-engine-updated"}));
    auto meta = parse_json_strict(*platform::read_file(platform::ppocr_engine_dir(state->config_dir) / "installed.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ((**meta)["version"], "ppocrv5-test-1");
    EXPECT_EQ((**meta)["packSha256"], digest);
    // The flag has to be down again after a success, or the next download would be refused as
    // already running.
    EXPECT_FALSE(state->ppocr_download_running.load());

    // Four reports are fixed: manifest, connecting, verifying and done. At least one more must
    // come from the transfer, and the indexes used below rely on this minimum.
    ASSERT_GE(progress.size(), 5u);
    const auto stage = [&](std::size_t i) { return progress[i]["stage"].get<std::string>(); };
    const auto percent = [&](std::size_t i) { return progress[i]["percent"].get<int>(); };
    EXPECT_EQ(progress.front(), ocr_engine_progress("manifest", 0, 0, 2, "正在获取高精度离线 OCR 引擎清单..."));
    EXPECT_EQ(progress[1], ocr_engine_progress("downloading", 0, pack.size(), 5, "正在连接下载 PaddleOCR PP-OCRv5 离线引擎..."));
    int last = 5;
    // Skips the two fixed reports at each end; with 8 reports this visits 2 to 5. The percentage
    // starts from 5, may stand still but not fall, and stays at 88 or less so that verifying can
    // follow with 92.
    for (std::size_t i = 2; i + 2 < progress.size(); ++i) {
        EXPECT_EQ(stage(i), "downloading");
        EXPECT_GE(percent(i), last);
        EXPECT_LE(percent(i), 88);
        last = percent(i);
        EXPECT_TRUE(progress[i]["message"].get<std::string>().starts_with("正在下载高精度离线引擎 ")) << progress[i].dump();
        EXPECT_EQ(progress[i]["totalBytes"], pack.size());
    }
    EXPECT_GT(progress.size(), 5u) << "a pack of many pieces reports while it arrives";
    EXPECT_EQ(progress[progress.size() - 2],
              ocr_engine_progress("verifying", pack.size(), pack.size(), 92, "正在校验 SHA-256 指纹并解压模型..."));
    EXPECT_EQ(progress.back(),
              ocr_engine_progress("done", pack.size(), pack.size(), 100, "PaddleOCR PP-OCRv5 高精度离线引擎已安装完成"));

    const RgbaFrame frame = test::load_ocr_fixture("screen_1280x720.png");
    // Auto is used because it could also pick the system engine; getting the model engine's name
    // shows that the new pack is found and loads without a restart.
    auto automatic = run_ocr_with_engine_mode(*state, frame, "t", OcrOptions{OcrEngineMode::Auto, "auto", true});
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_EQ(automatic->engineName, platform::kPpocrEngineName);
}

TEST_F(OcrEngineDownload, RefusalsLeaveNoFileAndSendNoUpdate) {
    // Messages are compared by prefix because some go on with text that varies, such as the digest
    // that was found. reaches_pack says whether the refusal comes after the pack was requested or
    // already from reading the manifest.
    struct Case {
        const char* what;
        Json manifest;
        std::string error_prefix;
        bool reaches_pack;
    };
    Json no_key = manifest(peer->url("/pack/pack.zip"), digest, pack.size());
    no_key["platforms"].erase("linux-x64");
    no_key["platforms"]["windows-x64"] = {{"url", peer->url("/pack/pack.zip")}};
    // The caps are tried at three points. 67108865 is 64 × 1024 × 1024 + 1, one byte too many, and
    // is refused from the manifest. The next two cases declare 0 bytes, which passes that check,
    // so the content length and then the count of received bytes must stop the transfer. A blank
    // sha256 does not switch the check off: it is trimmed to nothing and fails to match.
    const std::vector<Case> cases{
        {"no linux-x64 key", no_key, "远端清单未包含当前平台 (linux-x64) 的高精度 OCR 引擎包", false},
        {"http pack address", manifest(peer->url("/pack/pack.zip", "http"), digest, pack.size()),
         "引擎包下载地址不安全，已拒绝下载", false},
        {"https in capitals", manifest(peer->url("/pack/pack.zip", "HTTPS"), digest, pack.size()),
         "引擎包下载地址不安全，已拒绝下载", false},
        {"bytes over the cap", manifest(peer->url("/pack/pack.zip"), digest, 67108865),
         "远端引擎包体积超出安全上限，已拒绝下载", false},
        {"a larger content length", manifest(peer->url("/pack/length/67108865"), digest, 0),
         "下载文件体积超出 64 MB 安全限制，已中止", true},
        {"a chunked body past the cap", manifest(peer->url("/pack/chunked/70000000"), digest, 0),
         "下载体积超过 64 MB 上限，已安全中止", true},
        {"one tampered byte", manifest(peer->url("/pack/tampered.zip"), digest, pack.size()),
         "ocr error: 高精度离线 OCR 引擎包 SHA-256 校验失败（期望 " + digest + "，实际 ", true},
        {"a blank sha256", manifest(peer->url("/pack/pack.zip"), "  ", pack.size()),
         "ocr error: 高精度离线 OCR 引擎包 SHA-256 校验失败（期望 ，实际 " + digest, true},
        {"a pack that is missing", manifest(peer->url("/pack/nothing.zip"), digest, pack.size()),
         "下载高精度 OCR 引擎包失败 (HTTP 404 Not Found)", true},
        {"two size keys", Json{{"platforms", {{"linux-x64", {{"url", peer->url("/pack/pack.zip")}, {"bytes", 1},
                                                             {"sizeBytes", 1}}}}}},
         "解析引擎清单失败: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve_manifest(c.manifest);
        // updates is deliberately a running record here: it is not cleared between cases, so an
        // update sent by one refusal fails that case and those after it.
        progress.clear();
        const int before = hits();
        auto refused = download();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.error_prefix)) << refused.error();
        EXPECT_EQ(hits() - before, c.reaches_pack ? 1 : 0);
        EXPECT_TRUE(updates.empty());
        EXPECT_FALSE(fs::exists(home.config / "ocr_models" / "ppocrv5"));
        // A refusal that left this flag set would make the next case fail with the "already
        // downloading" message instead of its own.
        EXPECT_FALSE(state->ppocr_download_running.load());
        for (const auto& p : progress) EXPECT_NE(p["stage"], "done");
    }
    set_ocr_download_config({peer->url("/missing-manifest.json"), true, peer->ca_file().string()});
    auto missing = download();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "获取引擎清单失败 (HTTP 404 Not Found)，请稍后重试");
    // Here no HTTP answer arrives at all, which gives a message about the network connection,
    // unlike the 404 above that names the status.
    set_ocr_download_config({"https://127.0.0.1:1/manifest.json", true, peer->ca_file().string()});
    auto unreachable = download();
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("获取引擎清单失败，请检查网络连接 (")) << unreachable.error();
}

TEST_F(OcrEngineDownload, ASecondDownloadMeanwhileIsRefused) {
    // The peer holds this pack back until /go is requested, so the first download is certain to be
    // unfinished while the second one is tried.
    serve_manifest(manifest(peer->url("/pack/slow/1000"), digest, pack.size()));
    // A Result needs a value from the start; "not run" would show up in the failure text if the
    // thread never stored its own.
    Result<Json> first = fail(std::string("not run"));
    std::thread running([&] { first = download(); });
    while (!state->ppocr_download_running.load()) std::this_thread::yield();
    auto second = download();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "高精度离线 OCR 引擎正在下载中，请稍候...");
    HttpsStreamHandlers none{nullptr, nullptr};
    UpdaterConfig c;
    c.allow_loopback = true;
    c.extra_ca_file = peer->ca_file().string();
    ASSERT_TRUE(https_get_streaming({peer->url("/go")}, c, none));
    running.join();
    ASSERT_TRUE(first) << first.error();
    // The refused attempt sends no update, so there is a single one from the first download. The
    // thread has been joined, so the vector can be read without the lock.
    EXPECT_EQ(updates, (std::vector<std::string>{"ocr-engine-updated"}));
}

}  // namespace
}  // namespace corvane::app
