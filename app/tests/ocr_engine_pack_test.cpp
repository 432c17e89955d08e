// Engine packs built from the test models: each layout gives its outcome or message, a refused
// pack leaves the engine folder as it was (and no stage behind), a pack that does not load is
// swapped back out, an install waits for a running recognition, a killed install leaves the old
// pack, and uninstall turns the model mode back to automatic.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "commands/ocr_engine.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "lib/events.h"
#include "ocr/ocr_engine_pack.h"
#include "ocr_fixtures.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// One archive member. The name goes into the zip exactly as given, so a case can use "../",
// backslashes or two folders with the same file name; a name ending in a slash with no bytes is a
// folder entry.
struct Entry {
    std::string name;
    std::string bytes;
    bool encrypted = false;
};

std::string model(const char* file) { return *platform::read_file(test::kPpocrTestModels / file); }

// Here and in the three functions below, the file is read on the first call and kept for the rest
// of the process. Callers get a reference, and the bytes are copied when an Entry is built from
// them.
const std::string& det() { static const std::string b = model("ch_PP-OCRv4_det_infer.onnx"); return b; }
const std::string& rec() { static const std::string b = model("ch_PP-OCRv4_rec_infer.onnx"); return b; }
const std::string& cls() { static const std::string b = model("ch_ppocr_mobile_v2.0_cls_infer.onnx"); return b; }
const std::string& dict() { static const std::string b = model("ppocr_keys_v1.txt"); return b; }

// "a", line feed, … of exactly `size` bytes.
std::string ascii_dict(std::size_t size) {
    // Even positions get the letter and odd ones the line feed, so size 4 gives two full lines and
    // 1025 ends in a letter without a line feed. The exact size matters, as the cases sit on
    // either side of the 1024-byte limit.
    std::string text;
    while (text.size() < size) text += text.size() % 2 ? '\n' : 'a';
    return text;
}

// Builds the archive at scratch/pack.zip, reads it back and returns the bytes. The scratch folder
// must exist, and the next call with the same folder replaces the file, so callers keep the
// returned string and not the path.
std::string make_zip(const fs::path& scratch, const std::vector<Entry>& entries) {
    const fs::path path = scratch / "pack.zip";
    fs::remove(path);
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const Entry& e : entries) {
        // The buffers stay alive until zip_close below (entries outlives this call).
        zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        // With ZIP_FL_OVERWRITE a second entry of the same full name would replace the first.
        // Cases that need two det.onnx files therefore put them in different folders.
        const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        EXPECT_GE(i, 0) << e.name;
        if (e.encrypted) {
            // The installer is given no password, so it can list this entry but not read it.
            EXPECT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, "secret"), 0);
        }
    }
    EXPECT_EQ(zip_close(z), 0);
    return *platform::read_file(path);
}

// The smallest pack that installs: detection, recognition and dictionary. The classifier is left
// out because a pack may come without one; the prefix puts the three files in a folder.
std::vector<Entry> good(const std::string& prefix = "") {
    return {{prefix + "det.onnx", det()}, {prefix + "rec.onnx", rec()}, {prefix + "dict.txt", dict()}};
}

// Name and size of every file under the ocr_models folder, stages included.
std::map<std::string, std::uintmax_t> listing(const fs::path& config) {
    std::map<std::string, std::uintmax_t> out;
    // With an error code a missing ocr_models folder gives an empty map and not an exception,
    // which tests that start without a pack depend on.
    std::error_code ec;
    // Folders are listed too, with size 0, so even an empty folder left behind changes the result.
    for (const auto& e : fs::recursive_directory_iterator(config / "ocr_models", ec))
        out[fs::relative(e.path(), config).string()] = e.is_regular_file() ? e.file_size() : 0;
    return out;
}

struct OcrEnginePack : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    std::mutex events_mutex;
    std::vector<std::string> events;
    fs::path live() const { return platform::ppocr_engine_dir(state->config_dir); }

    void SetUp() override {
        // A recognition engine loaded by an earlier test stays in the process, so it is dropped
        // before this test puts its own pack in place.
        platform::drop_ppocr_engine();
        set_event_listener([this](std::string_view name, const Json&) {
            std::lock_guard lock(events_mutex);
            events.emplace_back(name);
        });
    }
    void TearDown() override { set_event_listener({}); }
    CommandResult call(std::string_view name, Json args = Json::object()) {
        for (auto& row : ocr_engine_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
};

TEST_F(OcrEnginePack, LayoutsAndTheirOutcomes) {
    // The text stops before the number of unpacked files, which each case adds for itself.
    const std::string kMissingDict = "ocr error: 引擎包缺少当前平台必需文件 `dict.txt`（共解压 ";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string error_prefix;  // empty: installs
    };
    // Files are found by the last part of their path, whatever the folder. Two dots anywhere in a
    // file's path are refused, even inside a name like "a..b", while folder entries are skipped
    // before that check. The count in the missing-file message covers unpacked entries of every
    // kind: the short dictionary still counts, giving 3, and two runtime libraries plus two models
    // give 4.
    std::vector<Case> cases{
        {"nested folders", {{"pack/", ""}, {"pack/models/det.onnx", det()}, {"pack/rec.onnx", rec()},
                            {"x/y/z/dict.txt", dict()}, {"README.md", "hello"}}, ""},
        {"backslashes", {{"pack\\det.onnx", det()}, {"pack\\rec.onnx", rec()}, {"pack\\dict.txt", dict()}}, ""},
        {"parent step", {{"../det.onnx", det()}, {"rec.onnx", rec()}, {"dict.txt", dict()}},
         "ocr error: 检测到非法压缩包路径，已拒绝解压"},
        {"dots in a folder name", {{"a..b/det.onnx", det()}, {"rec.onnx", rec()}, {"dict.txt", dict()}},
         "ocr error: 检测到非法压缩包路径，已拒绝解压"},
        {"dots in a folder entry, which is skipped", {{"det.onnx", det()}, {"a..b/", ""}, {"rec.onnx", rec()},
                                                      {"dict.txt", dict()}}, ""},
        {"dict of 1024 bytes", {{"det.onnx", det()}, {"rec.onnx", rec()}, {"dict.txt", ascii_dict(1024)}},
         kMissingDict + "3 个文件）"},
        {"dict of 1025 bytes", {{"det.onnx", det()}, {"rec.onnx", rec()}, {"dict.txt", ascii_dict(1025)}}, ""},
        {"the later of two det.onnx wins", {{"a/det.onnx", std::string(4096, 'j')}, {"b/det.onnx", det()},
                                            {"rec.onnx", rec()}, {"dict.txt", dict()}}, ""},
        {"a later det.onnx that does not load", {{"a/det.onnx", det()}, {"b/det.onnx", std::string(4096, 'j')},
                                                 {"rec.onnx", rec()}, {"dict.txt", dict()}},
         "ocr error: 加载 PP-OCRv5 文本检测模型失败: "},
        {"a runtime entry is counted only", {{"onnxruntime.dll", std::string(5000, 'r')},
                                             {"lib/libonnxruntime.so", std::string(5000, 'r')},
                                             {"det.onnx", det()}, {"rec.onnx", rec()}},
         kMissingDict + "4 个文件）"},
        {"an encrypted entry", {{"det.onnx", det(), true}, {"rec.onnx", rec()}, {"dict.txt", dict()}},
         "ocr error: 读取 ZIP 条目失败: "},
        {"too many entries", {}, "ocr error: 读取 ZIP 条目失败: 条目数量超过安全上限"},
    };
    // Fills the last case, so "too many entries" has to stay at the end of the list.
    for (int i = 0; i < 1001; ++i) cases.back().entries.push_back({"junk/" + std::to_string(i), "x"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a live pack with a classifier, which a refused pack must leave alone.
        fs::remove_all(home.config / "ocr_models");
        // The classifier comes along here; none of the packs in the list contains one, so finding
        // it after an install proves that it was carried over.
        test::copy_ppocr_test_pack(live());
        const auto before = listing(state->config_dir);
        const std::string zip = make_zip(home.config.parent_path(), c.entries);
        // Without an expected digest the check is skipped, and without a version the installer
        // records its default one.
        auto installed = install_ppocr_pack(state->config_dir, zip, std::nullopt, std::nullopt);
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_TRUE(installed->installed);
            EXPECT_EQ(installed->version, "ppocrv5-mobile-ort1.20.1");
            auto meta = parse_json_strict(*platform::read_file(live() / "installed.json"));
            ASSERT_TRUE(meta);
            // The digest of the whole archive is recorded even though the caller gave none to
            // compare with.
            EXPECT_EQ((**meta)["packSha256"], sha256_hex_of_parts({zip}));
            // The size tells the real model from the 4096-byte filler, so this also shows which of
            // two det.onnx entries won.
            EXPECT_EQ(fs::file_size(live() / "det.onnx"), det().size());
            // The earlier pack's classifier stays; nothing of a runtime is unpacked.
            EXPECT_EQ(fs::file_size(live() / "cls.onnx"), cls().size());
            EXPECT_FALSE(fs::exists(live() / "onnxruntime.dll"));
        } else {
            ASSERT_FALSE(installed);
            EXPECT_TRUE(installed.error().starts_with(c.error_prefix)) << installed.error();
            // Names and sizes must match the state before the attempt. For the model that does not
            // load this covers the way back as well, since that pack was already swapped in when
            // loading failed.
            EXPECT_EQ(listing(state->config_dir), before);
        }
        // Checked after success and refusal alike: the stage folder is used up or removed either
        // way.
        for (const auto& [name, size] : listing(state->config_dir))
            EXPECT_EQ(name.find(".stage_"), std::string::npos) << name;
    }
}

TEST_F(OcrEnginePack, ExpansionCapsDigestAndNotAZip) {
    struct Case {
        const char* what;
        // A function and not a string, so a pack is built when its case runs and the large buffers
        // are not all held in memory at once.
        std::function<std::string()> pack;
        std::optional<std::string> digest;
        std::string error_prefix;
    };
    const fs::path scratch = home.config.parent_path();
    // The first pack shrinks to a small archive but expands to 300 × 1048576 bytes, so the limit
    // has to act on the unpacked size while reading, not on the size of the zip. A digest of
    // blanks still counts as a digest and fails the comparison.
    const std::vector<Case> cases{
        {"300 MiB of deflated zeros", [&] { return make_zip(scratch, {{"det.onnx", std::string(300u << 20, '\0')}}); },
         std::nullopt, "ocr error: 读取 det.onnx 失败: 解压后体积超过安全上限"},
        {"three entries of 50 MiB",
         [&] {
             // No single entry is too large here. det.onnx and rec.onnx bring the total to 100 MiB
             // and pass, then cls.onnx would take it to 150 MiB, which is why the expected error
             // names the third file: the limit applies to the running sum.
             const std::string fifty(50u << 20, '\0');
             return make_zip(scratch, {{"det.onnx", fifty}, {"rec.onnx", fifty}, {"cls.onnx", fifty}});
         },
         std::nullopt, "ocr error: 读取 cls.onnx 失败: 解压后体积超过安全上限"},
        {"not a zip", [] { return std::string(4096, 'z'); }, std::nullopt,
         "ocr error: 无法解压 OCR 引擎包（非有效 ZIP 文件）: "},
        {"blank digest", [&] { return make_zip(scratch, good()); }, std::string("  "),
         "ocr error: 高精度离线 OCR 引擎包 SHA-256 校验失败（期望 ，实际 "},
        {"other digest", [&] { return make_zip(scratch, good()); }, std::string(64, 'a'),
         "ocr error: 高精度离线 OCR 引擎包 SHA-256 校验失败（期望 " + std::string(64, 'a') + "，实际 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto installed = install_ppocr_pack(state->config_dir, c.pack(), c.digest, std::nullopt);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.error_prefix)) << installed.error();
        // These cases start without a pack, so a refusal may leave nothing inside ocr_models,
        // neither a file nor a stage folder.
        EXPECT_TRUE(listing(state->config_dir).empty());
    }
    // The right digest in capitals with blanks around it passes, and the version is kept trimmed.
    const std::string zip = make_zip(scratch, good("p/"));
    std::string upper = sha256_hex_of_parts({zip});
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto installed = install_ppocr_pack(state->config_dir, zip, " " + upper + " ", std::string(" v5-test "));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->version, "v5-test");
}

// The installed pack, its folders and the classifier kept from an earlier pack are the user's
// alone, like every file of the configuration folder.
TEST_F(OcrEnginePack, TheInstalledPackIsTheUsersAlone) {
    // Under this mask a plainly created file would be 0644 and a folder 0755, so the modes checked
    // below can only come from the installer. The mask belongs to the whole process and is put
    // back before the later checks can end the test.
    const mode_t old_mask = ::umask(022);
    const fs::path scratch = home.root / "scratch";
    fs::create_directories(scratch);
    auto with_cls = good();
    // The first pack brings a classifier and the second does not, so the one found at the end is
    // the file kept from the first.
    with_cls.push_back({"cls.onnx", cls()});
    ASSERT_TRUE(install_ppocr_pack(state->config_dir, make_zip(scratch, with_cls), std::nullopt, std::nullopt));
    fs::permissions(live() / "cls.onnx", fs::perms(0644));  // as an older version left it
    auto again = install_ppocr_pack(state->config_dir, make_zip(scratch, good()), std::nullopt, std::nullopt);
    ::umask(old_mask);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(fs::exists(live() / "cls.onnx"));
    // The directory iterator yields what is below ocr_models but not the folder itself, so that
    // one is added by hand.
    std::vector<fs::path> seen{state->config_dir / "ocr_models"};
    for (const auto& e : fs::recursive_directory_iterator(state->config_dir / "ocr_models")) seen.push_back(e.path());
    for (const fs::path& p : seen) {
        // Folders need the execute bit to be entered, hence 0700 for them and 0600 for files.
        const auto want = fs::is_directory(p) ? fs::perms(0700) : fs::perms(0600);
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, want) << p;
    }
}

TEST_F(OcrEnginePack, CommandsInstallReportAndUninstall) {
    auto status = call("get_ocr_engine_status");
    ASSERT_TRUE(status) << status.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : status->items()) keys.push_back(key);
    // Comparing vectors checks the order of the keys as well as their names, so a new or moved
    // field in the status needs a change here.
    EXPECT_EQ(keys, (std::vector<std::string>{"activeMode", "nativeAvailable", "nativeEngineLabel", "nativeLanguages",
                                              "preferredLanguage", "enhancePreprocessing", "ppocrInstalled",
                                              "ppocrVersion", "ppocrModelDir", "ppocrDiskBytes", "ppocrPackSizeLabel",
                                              "ppocrManifestUrl", "platformPackKey"}));
    EXPECT_EQ((*status)["platformPackKey"], "linux-x64");
    EXPECT_EQ((*status)["nativeEngineLabel"], "系统原生离线 OCR（0-MB 增强版）");
    EXPECT_EQ((*status)["nativeLanguages"][0], (Json{{"code", "auto"}, {"label", "自动（简体中文 + 英文）"}}));
    // The automatic choice is expected first in the list, but the place of English is left open,
    // so it is searched for.
    bool english = false;
    for (const auto& l : (*status)["nativeLanguages"])
        if (l["code"] == "en-US") english = l["label"].get<std::string>().ends_with("(en-US) · 纯代码推荐");
    EXPECT_TRUE(english) << (*status)["nativeLanguages"].dump();
    EXPECT_EQ((*status)["ppocrInstalled"], false);
    EXPECT_EQ((*status)["ppocrVersion"], "");

    struct Refusal {
        std::string path;
        std::string error;
    };
    const fs::path big = home.config.parent_path() / "big.zip";
    // Seeking past the end and writing one byte gives a file of the wanted size without writing 64
    // MiB. The temporary stream closes at the end of the statement, so the size is final before
    // the command looks at it.
    std::ofstream(big, std::ios::binary).seekp((64 << 20)).put('\0');  // 64 MiB + 1 byte
    for (const Refusal& r : std::vector<Refusal>{{"  ", "请选择本地高精度 OCR 引擎 ZIP 压缩包"},
                                                {home.config.string(), "选中的路径不是有效文件"},
                                                {"/nonexistent/pack.zip", "无法读取选中的引擎包: "},
                                                {big.string(), "选中的压缩包体积超过 64 MB 限制"}}) {
        // The cases follow different ways a path can fail: blank after trimming, a folder, a file
        // that cannot be read, and a file over the size limit.
        auto refused = call("install_ppocr_engine_from_zip", {{"zipPath", r.path}});
        ASSERT_FALSE(refused) << r.path;
        EXPECT_TRUE(refused.error().starts_with(r.error)) << refused.error();
    }
    // None of the refusals may tell the listeners that the engine changed.
    EXPECT_TRUE(events.empty());

    const fs::path zip = home.config.parent_path() / "local.zip";
    // The stream is a temporary, so the file is flushed and closed before the next line hands its
    // path to the command.
    std::ofstream(zip, std::ios::binary) << make_zip(home.config.parent_path(), good("PP-OCR/"));
    auto installed = call("install_ppocr_engine_from_zip", {{"zipPath", " " + zip.string() + " "}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ((*installed)["ppocrInstalled"], true);
    EXPECT_EQ((*installed)["ppocrVersion"], "ppocrv5-mobile-ort1.20.1");
    // The sum covers the three pack files; installed.json is in the same folder but is not part of
    // this number.
    EXPECT_EQ((*installed)["ppocrDiskBytes"], det().size() + rec().size() + dict().size());
    EXPECT_EQ(events, (std::vector<std::string>{"ocr-engine-updated"}));

    // Uninstalling leaves the native mode alone but must move the model mode to automatic, because
    // that mode fails without a pack. The first pass removes the pack, so the second has to
    // install it again.
    for (OcrEngineMode mode : {OcrEngineMode::Native, OcrEngineMode::PpocrV5}) {
        if (mode == OcrEngineMode::PpocrV5) {
            std::ofstream(zip, std::ios::binary) << make_zip(home.config.parent_path(), good());
            ASSERT_TRUE(call("install_ppocr_engine_from_zip", {{"zipPath", zip.string()}}));
        }
        (*state->settings.lock())->ocrEngineMode = mode;
        // The reinstall in the second pass sent an event of its own, which would otherwise be
        // mixed with those of the uninstall.
        events.clear();
        auto removed = call("uninstall_ppocr_engine");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ((*removed)["ppocrInstalled"], false);
        EXPECT_FALSE(fs::exists(live()));
        if (mode == OcrEngineMode::PpocrV5) {
            EXPECT_EQ(events, (std::vector<std::string>{"settings-updated", "ocr-engine-updated"}));
            EXPECT_EQ((*removed)["activeMode"], "auto");
            // The changed mode must also reach the settings file; if it changed in memory alone,
            // the next start would ask for a model that is no longer there.
            auto saved = parse_json_strict(*platform::read_file(home.config / "settings.json"));
            ASSERT_TRUE(saved);
            EXPECT_EQ((**saved)["ocrEngineMode"], "auto");
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"ocr-engine-updated"}));
        }
    }
}

TEST_F(OcrEnginePack, AnInstallDuringARecognitionWaitsForItAndTheNextRunUsesTheNewPack) {
    test::copy_ppocr_test_pack(live(), false);
    const RgbaFrame frame = test::load_ocr_fixture("screen_1280x720.png");
    const auto expected = test::drawn_texts("screen_1280x720.json");
    // The new pack's dictionary is shifted by one entry, so the same models read other characters.
    const std::string zip = make_zip(home.config.parent_path(),
                                     {{"det.onnx", det()}, {"rec.onnx", rec()}, {"dict.txt", "#\n" + dict()}});

    Result<OcrResult> during = fail(std::string("not run"));
    std::atomic<bool> done{false};
    std::thread recognition([&] {
        auto r = platform::run_ppocr(state->config_dir, frame, "during");
        during = r ? Result<OcrResult>(std::move(*r)) : fail(r.error().text());
        // Set last, after the result is stored, so whoever sees done as true can count on the
        // recognition having finished and released the slot.
        done = true;
    });
    // The install starts once the recognition holds the slot.
    while (!done && platform::ppocr_engine_slot().try_lock_ignoring_poison()) std::this_thread::yield();
    // The loop above ends either because the slot was taken or because the recognition is already
    // over. In the second case nothing is left to wait for and the test would prove nothing, so it
    // fails. The join comes first because destroying a joinable std::thread ends the process.
    if (done) {
        recognition.join();
        FAIL() << "the recognition ended before the install could start";
    }
    // This call blocks until the recognition gives up the slot, so the files are not swapped under
    // a running engine.
    auto installed = install_ppocr_pack(state->config_dir, zip, std::nullopt, std::string("shifted"));
    recognition.join();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(during) << during.error();
    // The recognition that was under way must finish with the old dictionary: the number of blocks
    // and the first text are those drawn on the fixture.
    ASSERT_EQ(during->blocks.size(), expected.size()) << during->fullText;
    EXPECT_EQ(test::without_spaces(during->blocks[0].text), test::without_spaces(expected[0]));

    auto after = platform::run_ppocr(state->config_dir, frame, "after");
    ASSERT_TRUE(after) << after.error().text();
    ASSERT_FALSE(after->blocks.empty());
    // The extra first line moves the old entries down by one, so an index that used to give entry
    // 5 now gives what was entry 4. A different text therefore shows that the engine was loaded
    // anew and not reused from before the install.
    EXPECT_NE(test::without_spaces(after->blocks[0].text), test::without_spaces(expected[0]));
    EXPECT_EQ(platform::inspect_ppocr_install(state->config_dir).version, "shifted");
}

TEST_F(OcrEnginePack, AnInstallKilledBeforeTheSwapLeavesTheOldPackAndTheNextStartNoStage) {
    test::copy_ppocr_test_pack(live());
    const auto before = listing(state->config_dir);
    const std::string zip = make_zip(home.config.parent_path(), good());
    // A separate process is needed because SIGKILL gives the install no chance to clean up, which
    // is the situation under test.
    const pid_t child = ::fork();
    if (child == 0) {
        // A recognition holds the slot, so the install waits at the swap with its stage complete.
        std::thread holder([] {
            auto slot = platform::ppocr_engine_slot().lock_ignoring_poison();
            // Never returns, so the slot stays taken for the rest of the child's life and the
            // install cannot get past it.
            for (;;) ::pause();
        });
        // Gives the holder thread time to take the slot; if the install got there first, it would
        // complete the swap.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)install_ppocr_pack(state->config_dir, zip, std::nullopt, std::nullopt);
        ::_exit(3);
    }
    ASSERT_GT(child, 0);
    // installed.json is the last file the stage gets before the swap.
    const auto staged = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.config / "ocr_models", ec)) {
            // A stage is recognised by its folder prefix and counts as complete once its
            // installed.json is there.
            if (e.path().filename().string().starts_with(".stage_") && fs::exists(e.path() / "installed.json")) {
                return true;
            }
        }
        return false;
    };
    // Polls for 20000 rounds of at least 1 ms, so a child that never gets this far ends the wait
    // after some 20 seconds and not never.
    for (int i = 0; i < 20000 && !staged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(staged());
    // The file may have just appeared, so the child gets a little longer to finish writing it and
    // reach the wait for the slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing can still be writing when the folder is
    // compared.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the install returned, the child would have left through _exit(3) and not by a signal, so
    // this confirms that it was stopped in the middle.
    ASSERT_TRUE(WIFSIGNALED(status));

    remove_stale_ppocr_stages(state->config_dir);  // what the next start does
    // One comparison covers both promises: the old pack has its files and sizes, and the stage
    // folder that the killed child left is gone.
    EXPECT_EQ(listing(state->config_dir), before);
    EXPECT_TRUE(platform::inspect_ppocr_install(state->config_dir).installed);
}

}  // namespace
}  // namespace corvane::app
