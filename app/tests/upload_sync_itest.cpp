// The cloud/NAS sync, its manifest, the automatic clipboard sync, the clipboard pull and the video
// uploads, against the real peers on 127.0.0.1 (lighttpd's WebDAV, the botocore-checked S3 fake,
// the multipart receiver), with the secret in the test world's Secret Service and the real
// clipboard served by a GTK loop.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "../../corvane-platform/tests/x_test_client.h"
#include "clipboard/clipboard_history.h"
#include "corvane/clipboard_store.h"
#include "corvane/content_hash.h"
#include "corvane/platform/clock.h"
#include "gtk_test_loop.h"
#include "json_filler.h"
#include "state/storage_paths.h"
#include "state_test_support.h"
#include "upload/cloud_sync.h"
#include "upload/history_upload.h"
#include "upload/upload_config.h"
#include "upload/video_upload.h"
#include "upload_peers.h"

namespace {

using corvane::test::eventually;
using corvane::test::run_output;

// Makes a solid square PNG. An RGBA frame takes four bytes a pixel, so side 5 needs 5 * 5 * 4 =
// 100 bytes, each set to the shade, alpha included. Tests vary the shade to get pictures whose
// pixels, and so whose content hashes, differ.
std::string png_bytes(std::uint32_t side, std::uint8_t shade) {
    std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4, shade);
    const auto frame = platform::make_rgba_frame(side, side, std::move(pixels));
    const auto png = platform::encode_rgba_image(*frame, platform::ExportFormat::Png, 90);
    return std::string(png->begin(), png->end());
}

// Used under a ".png" file name, so that a test can tell a type read from the bytes from one read
// off the extension.
std::string jpeg_bytes() {
    const auto frame = platform::make_rgba_frame(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0x80));
    const auto jpg = platform::encode_rgba_image(*frame, platform::ExportFormat::Jpeg, 90);
    return std::string(jpg->begin(), jpg->end());
}

// One AppState, temp home and GTK loop serve the whole suite. SetUp empties the history, the
// clipboard list and the manifest between tests, but not the upload settings, the stored secret or
// files already on disk. A test that syncs therefore picks its target with use_target first, and
// one that looks at a folder allows for what earlier tests left there.
class CloudSync : public UploadPeers {
protected:
    static void SetUpTestSuite() {
        // Without the test world nothing is built and state stays null. Both teardown hooks check
        // for that before they touch anything.
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        UploadPeers::SetUpTestSuite();
        home = new corvane::app::testing::TempHome;
        loop = new corvane::app::testing::GtkTestLoop;
        // release() hands the state to the suite, which deletes it itself in TearDownTestSuite.
        state = init_app_state(home->config, home->data, false).release();
    }
    // Undoes the setup in reverse: the state goes before the loop and the home it was built on,
    // and the peers stop last. The secret is removed here because use_target puts it in the Secret
    // Service, outside the temp home that is deleted.
    static void TearDownTestSuite() {
        if (!state) return;
        delete_secret(kImageUploadSecretEntry);
        delete state;
        delete loop;
        delete home;
        UploadPeers::TearDownTestSuite();
    }
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        UploadPeers::SetUp();
        state->privacy_consent.lock_ignoring_poison()->accepted = true;
        state->history->lock_ignoring_poison()->clear();
        state->clipboard_entries->lock_ignoring_poison()->clear();
        // A manifest left by the test before would show up in manifest_keys(). When there is none,
        // fs::remove returns false and does not throw.
        fs::remove(state->data_root / kCloudSyncManifestFile);
    }
    // GoogleTest calls this even when SetUp stopped early, hence the null check. A home whose
    // settings were never written is checked as empty text.
    void TearDown() override {
        if (!state) return;
        // Nothing the program keeps or says ever holds a secret.
        expect_clean(platform::read_file(home->config / "settings.json").value_or(""));
    }

    // ASSERT_TRUE returns from this helper and not from the test that called it: if the secret
    // cannot be stored, the settings stay as they were and the test goes on. The config changes in
    // memory here, and the secret is kept apart from it.
    static void use_target(const ImageUploadConfig& config, const std::string& secret) {
        ASSERT_TRUE(store_secret(kImageUploadSecretEntry, secret));
        state->settings.lock_ignoring_poison()->imageUpload = config;
    }
    // Each call gives a new prefix, "p-" and eight hex digits, so the remote folder starts empty
    // and the manifest takes it for a target it has not seen. Call it once and keep the result: a
    // second call names another target.
    static ImageUploadConfig fresh_webdav() {
        auto c = webdav_config();
        c.pathPrefix = "p-" + platform::new_uuid_hex().substr(0, 8);
        c.syncImages = c.syncVideos = c.syncClipboard = true;
        return c;
    }
    // Where the WebDAV peer keeps a file on the local disk. Tests read uploads and plant files to
    // be pulled through this path, without going over HTTP.
    static fs::path remote(const ImageUploadConfig& c, const std::string& rest) {
        return dir / "root" / "dav" / c.pathPrefix / rest;
    }

    // Writes the file into the folder for its kind, then puts the record at the front of the
    // history. The id is also the file's stem, which is why the tests can look for
    // "images/<id>.png" on the server. The write is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    static CaptureHistoryItem add_item(CaptureHistoryKind kind, const std::string& bytes, const std::string& ext) {
        const fs::path folder = kind == CaptureHistoryKind::Gif         ? gifs_dir(*state)
                                : kind == CaptureHistoryKind::Recording ? recordings_dir(*state)
                                                                        : captures_dir(*state);
        CaptureHistoryItem item;
        item.id = "hist_" + platform::new_uuid_hex();
        const fs::path file = folder / (item.id + ext);
        EXPECT_TRUE(platform::write_file_atomically(file, bytes));
        item.frameId = item.id;
        item.filePath = file.string();
        item.title = "t";
        item.kind = kind;
        item.fileSizeBytes = bytes.size();
        auto list = state->history->lock_ignoring_poison();
        list->insert(list->begin(), item);
        return item;
    }
    // Puts the entry straight into the list, so nothing judges the text: it is sensitive only if
    // the caller says so. The hash is the text's own, as a pull checks it.
    static ClipboardEntry add_text(const std::string& text, bool sensitive, bool pinned) {
        ClipboardEntry e;
        e.id = "cb_" + platform::new_uuid_hex();
        e.textContent = text;
        e.contentHash = text_content_hash(text);
        e.isSensitive = sensitive;
        e.pinned = pinned;
        e.updatedAt = std::uint64_t(platform::now_ms());
        e.copyCount = 1;
        auto list = state->clipboard_entries->lock_ignoring_poison();
        list->insert(list->begin(), e);
        return e;
    }
    // Gives the raw keys, with the "target:" one among them, where load_cloud_sync_manifest leaves
    // that one out. No file yet counts as no keys.
    static std::vector<std::string> manifest_keys() {
        auto text = platform::read_file(state->data_root / kCloudSyncManifestFile);
        if (!text) return {};
        return *parse_record<std::vector<std::string>>(*text);
    }
    // With a whole id in the prefix, as in "vid:" + rec.id, the count tells whether that one item
    // was recorded.
    static std::size_t count_with_prefix(const std::vector<std::string>& keys, std::string_view prefix) {
        return std::count_if(keys.begin(), keys.end(), [&](const auto& k) { return k.starts_with(prefix); });
    }

    static inline corvane::app::testing::TempHome* home = nullptr;
    static inline corvane::app::testing::GtkTestLoop* loop = nullptr;
    static inline AppState* state = nullptr;
};

TEST_F(CloudSync, RunsUploadInBatchesByTheManifestAndKeepSensitiveEntriesHome) {
    const auto target = fresh_webdav();
    use_target(target, kDavPassword);
    std::vector<CaptureHistoryItem> images;
    // The 45 screenshots and the GIF below share one limit of 30 a run: 46 files make 30 in the
    // first run and 46 - 30 = 16 in the second.
    for (int i = 0; i < 45; ++i) images.push_back(add_item(CaptureHistoryKind::Screenshot, png_bytes(4, std::uint8_t(i)), ".png"));
    // A GIF signature and trailer around filler bytes. The remote copy is compared with this
    // string, so the file has to go up byte for byte.
    const std::string gif = "GIF89a" + std::string(300, '\x02') + ";";
    const auto gif_item = add_item(CaptureHistoryKind::Gif, gif, ".gif");
    const std::string video(70'000, '\x07');
    const auto rec = add_item(CaptureHistoryKind::Recording, video, ".mp4");
    add_text("plain words", false, false);
    // Pinned as well as sensitive: a pin must not carry an entry past the sensitivity rule. Of the
    // three texts this leaves one to sync.
    add_text("sk-live-secret-pinned-0123456789", true, true);
    add_text("sk-live-secret-loose-0123456789", true, false);

    const auto first = run_cloud_sync_job(*state, "all");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->imagesUploaded, 30u);
    EXPECT_EQ(first->videosUploaded, 1u);
    EXPECT_EQ(first->clipboardEntriesSynced, 1u);
    // A run that left files behind says so.
    EXPECT_EQ(first->message, "同步完成：图片/GIF 30 个，视频 1 个，剪贴板 1 条（含图片 0 张）"
                              "；另有 16 个图片/GIF 超出单次 30 个上限，下次同步继续");
    const auto keys = manifest_keys();
    // Sorted keys make the file depend on what was synced and not on the order of the uploads.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(count_with_prefix(keys, "img:"), 30u);
    EXPECT_EQ(count_with_prefix(keys, "vid:" + rec.id), 1u);
    EXPECT_EQ(count_with_prefix(keys, "target:"), 1u);
    EXPECT_EQ(platform::read_file(state->data_root / kCloudSyncManifestFile)->find_first_of(" \n"), std::string::npos)
        << "written compact";

    // With no scope given, the run still covers pictures and the clipboard. The video is 0 because
    // its key is in the manifest, while the clipboard counts 1 again: its list is sent whole and
    // is not held back by a key.
    const auto second = run_cloud_sync_job(*state, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->imagesUploaded, 16u);
    EXPECT_EQ(second->videosUploaded, 0u);
    EXPECT_EQ(second->message, "同步完成：图片/GIF 16 个，视频 0 个，剪贴板 1 条（含图片 0 张）");
    EXPECT_EQ(read_file(remote(target, "gifs/" + gif_item.id + ".gif")), gif);
    EXPECT_EQ(read_file(remote(target, "videos/" + rec.id + ".mp4")), video);
    for (const auto& item : images)
        EXPECT_TRUE(fs::exists(remote(target, "images/" + item.id + ".png"))) << item.id;

    // Searches the raw file, so a sensitive text would be found in whatever field it had leaked
    // into.
    const std::string clipboard = read_file(remote(target, "clipboard/clipboard.json"));
    EXPECT_NE(clipboard.find("plain words"), std::string::npos);
    EXPECT_EQ(clipboard.find("sk-live"), std::string::npos) << "no sensitive entry leaves, pinned or not";

    // Another server starts from nothing: it gets every file.
    auto other = fresh_webdav();
    other.syncVideos = other.syncClipboard = false;
    use_target(other, kDavPassword);
    const auto moved = run_cloud_sync_job(*state, "images");
    ASSERT_TRUE(moved) << moved.error();
    // All 46 files were recorded for the first target, so keys wrongly carried over would make
    // this 0. It is 30 and not 46 because the limit for one run holds here too.
    EXPECT_EQ(moved->imagesUploaded, 30u);
}

// The host takes two of the four pictures and answers the third with 403. The 2 files in the
// message, the 2 keys in the manifest and the 2 uploads of the next run have to agree: a key
// missing would send a file twice, a key too many would lose one.
TEST_F(CloudSync, ARefusalMidwayNamesWhatWentUpAndKeepsItsKeys) {
    auto target = custom_config("/third-" + platform::new_uuid_hex());
    target.customResponsePath = "data.url";
    target.syncVideos = true;  // a custom host passes over videos and the clipboard
    use_target(target, "tok-123");
    for (int i = 0; i < 4; ++i) add_item(CaptureHistoryKind::Screenshot, png_bytes(4, std::uint8_t(i)), ".png");
    const auto refused = run_cloud_sync_job(*state, "all");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "自定义图床上传失败（HTTP 403 Forbidden），请检查接口参数与鉴权密钥"
                               "（本次已传完的 2 个文件已记录，下次同步会从中断处继续）");
    expect_clean(refused.error());
    // Keys have to be on disk although the run as a whole failed; otherwise the next run would
    // start over.
    EXPECT_EQ(count_with_prefix(manifest_keys(), "img:"), 2u);

    const auto rest = run_cloud_sync_job(*state, "all");
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(rest->imagesUploaded, 2u);
    EXPECT_EQ(rest->message, "同步完成：图片/GIF 2 个，视频 0 个，剪贴板 0 条（含图片 0 张）"
                             "；自定义 HTTP 图床不支持同步视频与剪贴板，已跳过");
}

TEST_F(CloudSync, ImagesGoUpAsWhatTheirBytesAreAndVideosStreamSigned) {
    auto target = s3_config(true);
    target.syncImages = target.syncVideos = true;
    target.pathPrefix = "s-" + platform::new_uuid_hex().substr(0, 8);
    use_target(target, kS3Secret);
    // Clears the fake's log so that the records read below come from this run alone.
    fs::remove(s3.log);
    // JPEG bytes under a ".png" name: "image/jpeg" in the expected set can come only from looking
    // at the content.
    add_item(CaptureHistoryKind::Screenshot, jpeg_bytes(), ".png");
    add_item(CaptureHistoryKind::Screenshot, png_bytes(4, 9), ".png");
    add_item(CaptureHistoryKind::Screenshot, "", ".png");  // empty: skipped, said so
    add_item(CaptureHistoryKind::Recording, std::string(300'000, '\x05'), ".mp4");
    const auto done = run_cloud_sync_job(*state, "all");
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(done->message.find("1 个文件无法读取、为空或超过 512MB，已跳过"), std::string::npos) << done->message;
    // A multiset, so a file sent twice would break the comparison, which a plain set would hide.
    std::multiset<std::string> types;
    for (const auto& r : s3.records()) {
        EXPECT_TRUE(r["fault"].is_null()) << r.dump();
        types.insert(r["contentType"].get<std::string>());
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"image/jpeg", "image/png", "video/mp4"}));
}

// First what loading accepts, then what concurrent marking keeps. Both use a folder of their own,
// away from the manifest of the shared state.
TEST_F(CloudSync, TheManifestBelongsToOneTargetAndKeepsEveryWritersKeys) {
    const fs::path folder = fs::path(home->root) / "manifest";
    // Taken once, since fresh_webdav() gives a new prefix, and so a new key, at each call.
    const std::string mine = cloud_sync_target_key(fresh_webdav());
    struct Case { std::string file; std::set<std::string> loaded; };
    // Keys load only from a plain array of strings that holds this target's own key, and that key
    // is not handed back. Another target's key, no target key, an object, a number among the
    // strings or text after the array each load as nothing, which means the files go up again and
    // are not wrongly passed over.
    const Case cases[] = {
        {"[\"img:a\",\"" + mine + "\"]", {"img:a"}},
        {"[\"img:a\",\"target:other\"]", {}},
        {"[\"img:a\"]", {}},
        {"{\"img:a\":1}", {}},
        {"[\"img:a\", 3]", {}},
        {"[\"img:a\",\"" + mine + "\"] x", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::write_file_atomically(folder / kCloudSyncManifestFile, c.file));
        EXPECT_EQ(load_cloud_sync_manifest(folder, mine), c.loaded) << c.file;
    }
    // Writers at once: each adds its key; none drops another's.
    fs::remove(folder / kCloudSyncManifestFile);
    // Marking a key means reading the file, adding to it and writing it back. Two threads that
    // read the same old file would lose one of their keys, and the count would fall below 16.
    std::vector<std::thread> writers;
    for (int i = 0; i < 16; ++i)
        writers.emplace_back([&, i] { mark_cloud_synced(folder, mine, "vid:" + std::to_string(i)); });
    // Joined before loading, so the count is taken when the last write is done.
    for (auto& t : writers) t.join();
    EXPECT_EQ(load_cloud_sync_manifest(folder, mine).size(), 16u);
    // "target:" sorts before "vid:", so in a sorted file the target key comes first.
    EXPECT_TRUE(platform::read_file(folder / kCloudSyncManifestFile)->starts_with("[\"target:"));
}

TEST_F(CloudSync, CopiesInQuickSuccessionGoUpInOneClipboardFile) {
    auto target = fresh_webdav();
    target.autoSyncClipboard = true;
    use_target(target, kDavPassword);
    (void)dav_lines();
    // Each entry is in the list before its change is announced, as it would be after a real copy.
    // The three changes come without a pause, which is what should fold them into one upload.
    for (const char* text : {"first copy", "second copy", "third copy"}) {
        const auto e = add_text(text, false, false);
        auto_sync_clipboard_after_change(*state, e);
    }
    // auto_sync_clipboard_after_change returns before the upload is done, so the server's log and
    // file mean nothing until the sync is idle.
    ASSERT_TRUE(eventually([] { return !clipboard_auto_sync_busy(); }, std::chrono::seconds(30)));
    const auto lines = dav_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.find("PUT") != std::string::npos && l.find("clipboard.json") != std::string::npos && l.find(" 201") != std::string::npos; }),
              1);
    const std::string clipboard = read_file(remote(target, "clipboard/clipboard.json"));
    for (const char* text : {"first copy", "second copy", "third copy"})
        EXPECT_NE(clipboard.find(text), std::string::npos) << text;

    // Which changes start it at all.
    ClipboardEntry text, sensitive, image;
    sensitive.isSensitive = true;
    image.kind = ClipboardEntryKind::Image;
    image.isSensitive = true;
    // Copies the target and changes just the provider and the switch, so each expectation turns on
    // those two and the entry.
    auto with = [&](UploadProvider p, bool on) { auto c = target; c.provider = p; c.autoSyncClipboard = on; return c; };
    EXPECT_TRUE(clipboard_change_starts_auto_sync(with(UploadProvider::Webdav, true), text));
    EXPECT_TRUE(clipboard_change_starts_auto_sync(with(UploadProvider::S3Compatible, true), image));
    EXPECT_FALSE(clipboard_change_starts_auto_sync(with(UploadProvider::Webdav, true), sensitive));
    EXPECT_FALSE(clipboard_change_starts_auto_sync(with(UploadProvider::CustomHttp, true), text));
    EXPECT_FALSE(clipboard_change_starts_auto_sync(with(UploadProvider::Webdav, false), text));
}

TEST_F(CloudSync, APullMergesEntriesAndPicturesIntoAnotherHome) {
    auto target = fresh_webdav();
    // With pictures and videos off, the clipboard's own picture still goes up: it belongs to the
    // clipboard part of the sync.
    target.syncImages = target.syncVideos = false;
    use_target(target, kDavPassword);
    add_text("shared note", false, false);
    // 6 * 6 * 4 = 144 bytes. This goes through the program's own recording, so a picture file
    // exists for the sync to send and for the pulled copy to be compared with.
    const auto image = record_clipboard_image(*state, *platform::make_rgba_frame(6, 6, std::vector<std::uint8_t>(144, 0x33)), "", "");
    ASSERT_TRUE(image);
    const auto synced = run_cloud_sync_job(*state, "clipboard");
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(synced->clipboardImagesUploaded, 1u);

    // The pull lands in a second installation.
    auto* other_home = new corvane::app::testing::TempHome;
    auto other = init_app_state(other_home->config, other_home->data, false);
    other->privacy_consent.lock_ignoring_poison()->accepted = true;
    // The target is copied but no secret is stored again: both installations read the same Secret
    // Service.
    other->settings.lock_ignoring_poison()->imageUpload = target;
    const auto pulled = pull_clipboard_from_cloud(*other);
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->message, "已从云盘 / NAS 合并 2 条剪贴板记录（下载图片 1 张）");
    {
        // The guard lives in this block so that the lock is free before the next pull, which needs
        // the same list.
        auto list = other->clipboard_entries->lock_ignoring_poison();
        ASSERT_EQ(list->size(), 2u);
        const auto pic = std::find_if(list->begin(), list->end(), [](auto& e) { return e.kind == ClipboardEntryKind::Image; });
        ASSERT_NE(pic, list->end());
        ASSERT_TRUE(pic->imagePath);
        EXPECT_EQ(fs::path(*pic->imagePath).parent_path(), clipboard_images_dir(*other));
        EXPECT_EQ(read_file(*pic->imagePath), read_file(*image->imagePath));
        // 5 stands out from the count of a new entry, so a second merge that raised or replaced it
        // would show.
        for (auto& e : *list) e.copyCount = 5;
    }
    // Pulled again: nothing downloaded, and no count raised by merely pulling.
    const auto again = pull_clipboard_from_cloud(*other);
    ASSERT_TRUE(again) << again.error();
    // In a pull this field counts pictures downloaded.
    EXPECT_EQ(again->clipboardImagesUploaded, 0u);
    for (const auto& e : *other->clipboard_entries->lock_ignoring_poison()) EXPECT_EQ(e.copyCount, 5u);

    // A poisoned clipboard fails the pull rather than claiming a merge.
    try {
        // The exception leaves the scope while the guard is held, and that is what marks the lock
        // as poisoned. Taking it with lock_ignoring_poison does not prevent the mark.
        auto held = other->clipboard_entries->lock_ignoring_poison();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const auto poisoned = pull_clipboard_from_cloud(*other);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "clipboard lock poisoned");
    // The state has to go before the home it works in.
    other.reset();
    delete other_home;
}

TEST_F(CloudSync, ACraftedClipboardFileWritesNothingOutsideItsFolder) {
    auto target = fresh_webdav();
    use_target(target, kDavPassword);
    // Lies in the home's root, outside the pictures folder, where a path taken from the pulled
    // file could reach it.
    const fs::path decoy = fs::path(home->root) / "decoy.png";
    ASSERT_TRUE(platform::write_file_atomically(decoy, "keep me"));
    // Both names have the form the program gives its pictures, "cb_", a uuid and ".png". The big
    // one is thus turned away for its size and not for its name.
    const std::string good_name = "cb_" + platform::new_uuid_hex() + ".png";
    const std::string big_name = "cb_" + platform::new_uuid_hex() + ".png";
    // Each picture its own, so no two entries merge by their hash.
    auto hash_of = [](const std::string& png) {
        // A picture's content hash is taken over its size and decoded pixels, not over the PNG
        // bytes.
        auto frame = platform::decode_own_image_frame(platform::ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        return rgba_content_hash(frame->width, frame->height, frame->pixels);
    };
    const std::string png = png_bytes(5, 0x44), decoy_png = png_bytes(5, 0x45), big_png = png_bytes(5, 0x46);
    fs::create_directories(remote(target, "clipboard/images"));
    ASSERT_TRUE(platform::write_file_atomically(remote(target, "clipboard/images/" + good_name), png));
    // The server does have a decoy.png, and the entry below carries its true hash. Cutting the
    // listed path down to its file name would find a matching picture, so it is the check on the
    // name that must stop it.
    ASSERT_TRUE(platform::write_file_atomically(remote(target, "clipboard/images/decoy.png"), decoy_png));
    {
        std::ofstream big(remote(target, "clipboard/images/" + big_name), std::ios::binary);
        big << big_png;
        // Seeking past the end and writing one byte gives a file of 65 MiB and a byte without
        // writing the gap, over the 64 MiB a fetch may hold. Its start is still the real PNG whose
        // hash the entry gives.
        big.seekp(65ll << 20);
        big << 'x';
    }
    // The extra fields are laid over the common ones, so an extra with the same key would win.
    auto entry = [](std::string id, std::string kind, std::string hash, Json extra) {
        Json e{{"id", id}, {"kind", kind}, {"contentHash", hash}, {"updatedAt", 1}};
        for (auto& [k, v] : extra.items()) e[k] = v;
        return e;
    };
    // Six entries: "../x" falls to its id and "cb_badhash" to its hash, which leaves four merged.
    // Of those, the decoy and the big one come in without their picture, "cb_text" has none to
    // fetch, and "cb_good" is the single download.
    const Json crafted = Json::array({
        entry("../x", "text", text_content_hash("escape"), {{"textContent", "escape"}}),
        entry("cb_decoy", "image", hash_of(decoy_png), {{"imagePath", "../../" + decoy.string()}}),
        entry("cb_badhash", "text", text_content_hash("other"), {{"textContent", "lie"}}),
        entry("cb_big", "image", hash_of(big_png), {{"imagePath", big_name}}),
        entry("cb_text", "text", text_content_hash("ok text"), {{"textContent", "ok text"}, {"imagePath", "/etc/passwd"}}),
        entry("cb_good", "image", hash_of(png), {{"imagePath", good_name}}),
    });
    fs::create_directories(remote(target, "clipboard"));
    ASSERT_TRUE(platform::write_file_atomically(remote(target, "clipboard/clipboard.json"), crafted.dump()));

    const fs::path images = clipboard_images_dir(*state);
    auto files_in = [](const fs::path& folder) {
        std::set<std::string> out;
        std::error_code ec;
        // With the error_code overload a folder that does not exist yet gives an empty set and no
        // exception.
        for (const auto& f : fs::directory_iterator(folder, ec)) out.insert(f.path().filename().string());
        return out;
    };
    // Earlier tests may have left pictures here, since SetUp clears the list but not this folder.
    // Only names that are new after the pull count.
    const auto before = files_in(images);
    const auto pulled = pull_clipboard_from_cloud(*state);
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->message, "已从云盘 / NAS 合并 4 条剪贴板记录（下载图片 1 张），1 条内容校验不符已跳过，1 条记录编号不安全已跳过");
    EXPECT_EQ(read_file(decoy), "keep me");
    std::set<std::string> written;
    for (const auto& name : files_in(images))
        if (!before.contains(name)) written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{good_name})) << "only the checked picture is written";
    std::map<std::string, ClipboardEntry> by_id;
    for (const auto& e : *state->clipboard_entries->lock_ignoring_poison()) by_id[e.id] = e;
    EXPECT_FALSE(by_id.contains("../x"));
    EXPECT_FALSE(by_id.contains("cb_badhash"));
    // Asserted before by_id[...] is used: operator[] would create an empty entry, and the check
    // for a missing imagePath would then pass on it.
    ASSERT_TRUE(by_id.contains("cb_decoy"));
    EXPECT_FALSE(by_id["cb_decoy"].imagePath) << "a name the program never gives is not taken";
    ASSERT_TRUE(by_id.contains("cb_text"));
    EXPECT_FALSE(by_id["cb_text"].imagePath);
    ASSERT_TRUE(by_id.contains("cb_good"));
    // The file listed a bare name; the merged entry has the full path in this home's pictures
    // folder.
    EXPECT_EQ(*by_id["cb_good"].imagePath, (images / good_name).string());
}

// A pull counts what it merged, not what the file listed, and says what it left out and why:
// here every text and picture fails its content hash, so nothing is added.
TEST_F(CloudSync, APullOfEntriesThatFailTheirHashSaysNoneWasMerged) {
    auto target = fresh_webdav();
    use_target(target, kDavPassword);
    const std::string picture = png_bytes(5, 0x47), picture_name = "cb_" + platform::new_uuid_hex() + ".png";
    fs::create_directories(remote(target, "clipboard/images"));
    ASSERT_TRUE(platform::write_file_atomically(remote(target, "clipboard/images/" + picture_name), picture));
    Json list = Json::array();
    // Each hash is that of another text, "other 7" for "text 7", so all 299 fail. With the picture
    // below they make the 300 in the message.
    for (int i = 0; i < 299; ++i)
        list.push_back(Json{{"id", "cb_" + std::to_string(i)}, {"kind", "text"}, {"textContent", "text " + std::to_string(i)},
                            {"contentHash", text_content_hash("other " + std::to_string(i))}, {"updatedAt", i}});
    // The picture is on the server under an acceptable name, so its hash, which is that of a text,
    // is what fails. It must not count as downloaded either.
    list.push_back(Json{{"id", "cb_pic"}, {"kind", "image"}, {"imagePath", picture_name}, {"contentHash", text_content_hash("x")}});
    ASSERT_TRUE(platform::write_file_atomically(remote(target, "clipboard/clipboard.json"), list.dump()));

    const auto pulled = pull_clipboard_from_cloud(*state);
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->message, "已从云盘 / NAS 合并 0 条剪贴板记录（下载图片 0 张），300 条内容校验不符已跳过");
    EXPECT_EQ(pulled->clipboardEntriesSynced, 0u);
    EXPECT_TRUE(state->clipboard_entries->lock_ignoring_poison()->empty());
}

TEST_F(CloudSync, APulledFileIsReadAsAClipboardListAndNoMore) {
    // Each file in a folder of its own: the peer may answer from what it read before.
    fs::path file;
    // Points the settings at a new prefix and moves `file` to the list the next pull will read.
    // The folder is made by hand because nothing has been uploaded there.
    auto next_target = [&file] {
        const auto target = fresh_webdav();
        use_target(target, kDavPassword);
        fs::create_directories(remote(target, "clipboard"));
        file = remote(target, "clipboard/clipboard.json");
    };
    next_target();

    // More entries than any clipboard keeps: refused before their records are built.
    std::string empties = "[{}";
    for (int i = 1; i < 5001; ++i) empties += ",{}";
    ASSERT_TRUE(platform::write_file_atomically(file, empties + "]"));
    const auto many = pull_clipboard_from_cloud(*state);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), std::string(kPullParseFailed) + "more than 5000 elements");

    // One entry whose tree would take 19 times the file: refused while it is read.
    next_target();
    // The file is about 256 KiB, far under the 32 MiB a list may have, so what is refused is the
    // size of the parsed tree and not of the download.
    ASSERT_TRUE(platform::write_file_atomically(
        file, corvane::testing::filled_json(R"([{"id":"a","contentHash":"b","x":[)", "{}", "]}]", 256 << 10)));
    const auto nested = pull_clipboard_from_cloud(*state);
    ASSERT_FALSE(nested);
    EXPECT_TRUE(nested.error().starts_with(std::string(kPullParseFailed) + "document too large: ")) << nested.error();

    // Entries without an id or a hash are left out; a text past 64,000 characters is cut as every
    // kept text is, and its hash is the cut text's.
    std::string long_text;
    // One-byte and three-byte characters take turns, so characters and bytes differ: 64,000
    // characters are 32,000 * 1 + 32,000 * 3 = 128,000 bytes. A cut counted in bytes would give
    // another text and another hash.
    for (int i = 0; i < 70000; ++i) long_text += i % 2 ? "文" : "a";
    const std::string cut(corvane::utf8_prefix(long_text, corvane::kClipboardTextMaxChars));
    // Only the last of the four has both an id and a hash. It carries the long text with the hash
    // of the cut one, so it merges only if the text is cut before the hash is checked. The other
    // three are dropped without being counted in the message.
    const Json list = Json::array({
        Json::object(),
        Json{{"id", "cb_nohash"}, {"kind", "text"}, {"textContent", "t"}},
        Json{{"kind", "text"}, {"contentHash", text_content_hash("t")}, {"textContent", "t"}},
        Json{{"id", "cb_long"}, {"kind", "text"}, {"contentHash", text_content_hash(cut)}, {"textContent", long_text},
             {"updatedAt", 1}},
    });
    next_target();
    ASSERT_TRUE(platform::write_file_atomically(file, list.dump()));
    const auto pulled = pull_clipboard_from_cloud(*state);
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->message, "已从云盘 / NAS 合并 1 条剪贴板记录（下载图片 0 张）");
    {
        const auto entries = state->clipboard_entries->lock_ignoring_poison();
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ(entries->front().id, "cb_long");
        EXPECT_EQ(entries->front().textContent, cut);
    }

    // A file past what a clipboard list holds is not fetched whole.
    next_target();
    {
        std::ofstream big(file, std::ios::binary | std::ios::trunc);
        big << "[";
        // Leaves a gap up to 33 MiB, just past the 32 MiB limit, without writing it.
        big.seekp(33ll << 20);
        big << "]";
    }
    const auto huge = pull_clipboard_from_cloud(*state);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("远端返回内容超过 32 MiB 上限"), std::string::npos) << huge.error();
}

TEST_F(CloudSync, AnswersPastTheirLimitAreRefusedNotHeld) {
    // A custom host's answer is a link: 1 MiB at most.
    const auto huge = upload_object(*client, custom_config("/huge"), "", "", "a.png", "image/png", png_bytes(2, 1));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "连接自定义图床服务失败，请检查网络与接口地址 (远端返回内容超过 1 MiB 上限)");
    // The limit is the request's own: the client's next fetch may be 64 MiB again.
    EXPECT_EQ(client->reply_limit(), kFetchReplyLimit);
}

TEST_F(CloudSync, AVideoGoesUpOnRequestWithItsBareLink) {
    auto target = s3_config(true);
    // The returned link is compared with the clipboard below; a video gets the plain link even
    // when the config asks for Markdown.
    target.linkFormat = UploadLinkFormat::Markdown;
    target.pathPrefix = "v-" + platform::new_uuid_hex().substr(0, 8);
    const fs::path video = fs::path(home->root) / "rec_x.mp4";
    ASSERT_TRUE(platform::write_file_atomically(video, std::string(200'000, '\x0b')));
    const fs::path empty = fs::path(home->root) / "empty.mp4";
    ASSERT_TRUE(platform::write_file_atomically(empty, ""));
    const fs::path big = fs::path(home->root) / "big.mp4";
    {
        std::ofstream out(big, std::ios::binary);
        // One byte written at the limit makes the file exactly one byte too large, at next to no
        // disk cost.
        out.seekp(std::streamoff(kMediaUploadLimit));
        out << 'x';
    }

    auto off = target;
    off.enabled = false;
    use_target(off, kS3Secret);
    // The file is missing and the target is off; the error has to name the target, which shows
    // which check comes first.
    auto refused = upload_video_file(*state, fs::path(home->root) / "missing.mp4", "video/mp4");
    EXPECT_EQ(refused.error(), kVideoTargetMissing) << "checked before the file";

    use_target(target, kS3Secret);
    struct Case { fs::path path; std::string message; };
    const Case cases[] = {
        {empty, std::string(kVideoEmpty)},
        {big, std::string(kVideoTooLarge)},
    };
    for (const auto& c : cases) EXPECT_EQ(upload_video_file(*state, c.path, "video/mp4").error(), c.message);

    // Starts the log afresh so that the single record expected below is the good upload.
    fs::remove(s3.log);
    const auto link = upload_video_file(*state, video, "video/mp4");
    ASSERT_TRUE(link) << link.error();
    EXPECT_NE(link->find("/" + target.pathPrefix + "/videos/rec_x.mp4"), std::string::npos) << *link;
    // xclip asks for the clipboard from a process of its own, and the link may arrive there a
    // little later, so this polls. The timeout keeps a paste that gets no answer from hanging the
    // test.
    EXPECT_TRUE(eventually([&] { return run_output("timeout 10 xclip -selection clipboard -o") == *link; }));
    const auto seen = s3.records();
    // One request carries the whole video, with its length stated as the full 200,000 bytes.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]["fault"].is_null()) << seen[0].dump();
    EXPECT_EQ(seen[0]["length"], 200'000);
}

TEST_F(CloudSync, AFinishedRecordingSyncsItselfAndIsRecordedByItsId) {
    auto target = fresh_webdav();
    target.autoSyncVideos = true;
    use_target(target, kDavPassword);
    const std::string video(90'000, '\x0c');
    const auto rec = add_item(CaptureHistoryKind::Recording, video, ".mp4");

    auto off = target;
    off.autoSyncVideos = false;
    // Sets the config directly and not through use_target, because the secret is already stored
    // and stays the same.
    state->settings.lock_ignoring_poison()->imageUpload = off;
    EXPECT_FALSE(prepare_recording_auto_sync(*state, rec.id));
    state->settings.lock_ignoring_poison()->imageUpload = target;
    // The switch is on again, so this refusal can come only from the id not being in the history.
    EXPECT_FALSE(prepare_recording_auto_sync(*state, "hist_missing"));
    ASSERT_TRUE(prepare_recording_auto_sync(*state, rec.id));

    // Uploads before it returns: the remote file and the manifest are read right after it, with no
    // wait.
    auto_sync_recording(*state, rec.id);
    EXPECT_EQ(read_file(remote(target, "videos/" + rec.id + ".mp4")), video);
    const auto keys = manifest_keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "vid:" + rec.id), keys.end());
    // fresh_webdav() has video sync on, so the 0 comes from the key this recording left in the
    // manifest and not from a switch.
    const auto later = run_cloud_sync_job(*state, "videos");
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->videosUploaded, 0u) << "a synced recording is not sent again";
}

// Last: the watcher it starts runs until the program ends.
TEST_F(CloudSync, ThreeCopiesByAnotherProgramGoUpInOnePut) {
    auto target = fresh_webdav();
    target.autoSyncClipboard = true;
    use_target(target, kDavPassword);
    (void)dav_lines();
    start_clipboard_watcher(*state);
    const std::vector<std::string> texts = {"copy one " + platform::new_uuid_hex(), "copy two", "copy three"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // xclip stays in the background to serve the selection; with its output redirected it does
        // not hold on to the test's own. The texts go into single quotes, so they must not contain
        // one.
        ASSERT_EQ(std::system(("printf '%s' '" + texts[i] + "' | xclip -selection clipboard >/dev/null 2>&1").c_str()), 0);
        // The clipboard holds one selection at a time: the next copy would replace this one before
        // the watcher had seen it.
        ASSERT_TRUE(eventually([&] { return state->clipboard_entries->lock_ignoring_poison()->size() == i + 1; }));
    }
    const fs::path uploaded = remote(target, "clipboard/clipboard.json");
    // Waits for the content first. Right after the last copy the sync might not have started yet,
    // and an idle answer would then prove nothing.
    ASSERT_TRUE(eventually([&] {
        const std::string text = read_file(uploaded);
        return std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return text.find(t) != std::string::npos; });
    }, std::chrono::seconds(30)));
    // Then waits for idle, so that an extra upload still under way would be finished and in the
    // log before the count.
    ASSERT_TRUE(eventually([] { return !clipboard_auto_sync_busy(); }, std::chrono::seconds(30)));
    const auto lines = dav_lines();
    // A WebDAV server answers 201 when a PUT creates the file and 204 when it overwrites one. Both
    // count, so a second upload of the same file would make this 2.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
                  return l.starts_with("PUT") && l.find("clipboard.json") != std::string::npos &&
                         (l.ends_with(" 201") || l.ends_with(" 204"));
              }),
              1)
        << "one upload of clipboard.json holding all three";
}

}  // namespace
