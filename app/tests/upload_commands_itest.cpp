// The history and capture upload commands as the page calls them, against the real peers on
// 127.0.0.1 (lighttpd's WebDAV, the botocore-checked S3 fake, the multipart receiver), with the
// secret in the test world's Secret Service, the real clipboard, and the program's own overlay
// and toast windows on a running shell.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "../../corvane-platform/tests/x_test_client.h"
#include "capture/capture_session.h"
#include "capture/post_capture_task.h"
#include "commands/sop_guide.h"
#include "commands/upload.h"
#include "corvane/content_hash.h"
#include "history/save_to_history.h"
#include "state/app_secrets.h"
#include "state/frame_ops.h"
#include "state/storage_paths.h"
#include "shell_test_loop.h"
#include "state_test_support.h"
#include "upload/capture_upload.h"
#include "upload/history_upload.h"
#include "upload/photo_upload.h"
#include "upload/upload_config.h"
#include "upload_peers.h"
#include "windows/window_helpers.h"

namespace {

using corvane::test::eventually;
using corvane::test::run_output;

// Every pixel its own colour, so a crop shows where it was taken.
RgbaFrame pattern_frame(std::uint32_t width, std::uint32_t height) {
    // The channels are the coordinates cut to 8 bits: pixel (3, 2) is red 15, green 6, blue 3 ^ 2
    // = 1, and at x = 60 red wraps from 300 to 44. Multiplying by an odd number keeps neighbouring
    // columns and rows apart, so a crop that is off by one pixel no longer compares equal. Alpha
    // stays at 0xFF.
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {std::uint8_t(x * 5), std::uint8_t(y * 3), std::uint8_t(x ^ y), 0xFF});
    // The loop pushed exactly width * height * 4 bytes, so the result is dereferenced without a
    // check.
    return *platform::make_rgba_frame(width, height, std::move(pixels));
}

// The crop is dereferenced at once, so pass only an area that lies inside the frame.
RgbaFrame crop_of(const RgbaFrame& frame, RectArea area) { return *platform::crop_frame(frame, area); }

// An image that cannot be decoded comes back as nullopt rather than as a failed assertion here, so
// the calling test can assert on it and stop at its own line.
std::optional<RgbaFrame> decode(const std::string& bytes) {
    auto frame = platform::decode_own_image_frame(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

// Builds the body the binary commands take: the metadata length as four bytes, lowest first, then
// the metadata text, then the pixel bytes up to the end. For {"width":-1}, which is 12 characters,
// the head is 0C 00 00 00. Empty metadata still needs its four zero bytes, or the first pixel
// bytes would be read as the length.
std::string binary_body(const std::string& meta, const std::string& pixels) {
    const auto n = static_cast<std::uint32_t>(meta.size());
    std::string body{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
    return body + meta + pixels;
}

// PNG is lossless, so a test can send this and expect the stored image to decode to the very same
// pixels.
std::string png_of(const RgbaFrame& frame) {
    const auto png = platform::encode_rgba_image(frame, platform::ExportFormat::Png, 90);
    return std::string(png->begin(), png->end());
}

// One event as the listener saw it. The comparison with the history has to be made while the event
// is being delivered: by the time a test looks, the item may have been filed, and a too early
// event would go unnoticed.
struct SeenEvent {
    std::string name;
    Json payload;
    bool historyHeadMatched = false;  // for "history-updated": the newest item had the awaited title
};

// One shell, one temporary home and one AppState serve the whole suite, so history items, settings
// and toasts live on from test to test. SetUp puts back the settings that tests change and empties
// the event list, but it leaves the upload target alone, so a test picks its own with use_target
// before it uploads.
class UploadRoads : public UploadPeers {
protected:
    // This hides the base class's static function of the same name, so the base version, which
    // brings up the peers, has to be called by hand; the same goes for TearDownTestSuite.
    static void SetUpTestSuite() {
        // Without the test world nothing is built and state stays null, which is what both
        // teardown functions look at before they touch anything.
        if (!std::getenv("CORVANE_TEST_WORLD")) return;
        UploadPeers::SetUpTestSuite();
        // The home comes first because the state is built on its config and data folders.
        home = new corvane::app::testing::TempHome;
        shell_loop = new corvane::app::testing::ShellLoop;
        // release() hands the state over to the raw static pointer, and TearDownTestSuite deletes
        // it.
        state = init_app_state(home->config, home->data, false).release();
        // A shell that did not start is passed over here and reported by the assertion in SetUp,
        // where it fails a test by name.
        if (shell_loop->app) (void)prewarm_overlay_window(*shell_loop->app);
        // The listener reads the history through state, so it may be set only once state exists
        // and must be gone before state is deleted. Its hold on the history list ends with the
        // inner if, before events_mutex is taken, so the two locks are not held together here. A
        // list that is empty or cannot be locked leaves historyHeadMatched false.
        set_event_listener([](std::string_view name, const Json& payload) {
            SeenEvent seen{std::string(name), payload};
            if (name == "history-updated")
                if (auto list = state->history->lock(); list && !(*list)->empty())
                    seen.historyHeadMatched = (*list)->front().title == awaited_title();
            std::lock_guard lk(events_mutex);
            if (name == "toast-show") all_toasts.push_back(payload);
            events.push_back(std::move(seen));
        });
    }
    // Takes things down in the reverse order of need. Background tasks work on the state, so they
    // finish first; then the listener, which reads the state too, is removed; only then is the
    // state deleted, followed by the shell and by the home whose folders the state was using.
    static void TearDownTestSuite() {
        if (!state) return;
        wait_for_post_capture_tasks();
        set_event_listener({});
        delete_secret(kImageUploadSecretEntry);
        delete state;
        delete shell_loop;
        delete home;
        UploadPeers::TearDownTestSuite();
    }
    void SetUp() override {
        CORVANE_REQUIRE_TEST_WORLD();
        UploadPeers::SetUp();
        ASSERT_NE(shell_loop->app, nullptr) << "the shell did not start";
        // Consent and the three settings below are set before each test because the state is
        // shared: tests in this suite turn off autoSaveToHistory and showCornerToast and change
        // exportFormat, and the next test must not inherit that.
        state->privacy_consent.lock_ignoring_poison()->accepted = true;
        auto settings = state->settings.lock();
        ASSERT_TRUE(settings);
        (*settings)->autoSaveToHistory = true;
        (*settings)->showCornerToast = true;
        (*settings)->exportFormat = ExportFormat::Png;
        // Events of earlier tests are dropped, so a test can count its own toasts. all_toasts is
        // kept on purpose for the check in TearDown.
        std::lock_guard lk(events_mutex);
        events.clear();
    }
    // Waits for the background tasks before it closes the session, so that a task of this test
    // cannot send a toast or file an item while the next one runs.
    void TearDown() override {
        if (!state) return;
        wait_for_post_capture_tasks();
        end_capture_session(*state);
        // No toast ever shows a secret, a credential or a signature.
        std::lock_guard lk(events_mutex);
        // all_toasts is never emptied, so this goes over the toasts of the whole suite up to now,
        // including those that came in after an earlier test had looked.
        for (const auto& t : all_toasts) expect_clean(t.dump());
        // A settings file that has not been written counts as empty text.
        expect_clean(platform::read_file(home->config / "settings.json").value_or(""));
    }

    // The title the listener compares with the newest history item. Set it before the command
    // runs, since the comparison is made when the event arrives and not when the test reads the
    // result.
    static std::string& awaited_title() {
        static std::string title;
        return title;
    }
    // Returns copies in order of arrival, taken under the lock, so a test can go through them
    // while background tasks are still sending events.
    static std::vector<SeenEvent> events_named(std::string_view name) {
        std::lock_guard lk(events_mutex);
        std::vector<SeenEvent> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }

    // Stores the secret before the config is switched. If the secret cannot be stored, the
    // assertion returns from this helper and the former target stays in the settings.
    static void use_target(const ImageUploadConfig& config, const std::string& secret) {
        ASSERT_TRUE(store_secret(kImageUploadSecretEntry, secret));
        state->settings.lock_ignoring_poison()->imageUpload = config;
    }
    // Gives a target folder of its own, such as p-1a2b3c4d, to each call. Tests rely on that
    // folder being absent until the first upload, and on every file later found in it being
    // theirs.
    static ImageUploadConfig fresh_webdav() {
        auto c = webdav_config();
        c.pathPrefix = "p-" + platform::new_uuid_hex().substr(0, 8);
        return c;
    }
    // Finds the handler by name in the same table the program registers and runs it on the calling
    // thread. An unknown name comes back as a failed result, so a renamed command shows up as a
    // test failure with that message.
    static CommandResult call(std::string_view name, Json args) {
        for (auto& row : upload_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // The same lookup for commands that take a raw body in place of JSON arguments. The default
    // name is the capture upload; the photo editor's test passes its own.
    static CommandResult call_binary(std::string body, std::string_view name = "upload_capture_binary") {
        for (auto& row : upload_commands())
            if (row.name == name) return row.handler(*state, CommandArgs::from_bytes(std::string(name), std::move(body)));
        return fail("no such command");
    }
    // What the target holds under the folder, read back through the transport.
    std::string stored(const ImageUploadConfig& config, const std::string& secret, std::string_view folder,
                       const std::string& name) {
        // The result has two layers, the fetch itself and the object in it, and both must be
        // there. If either is missing, the test is marked as failed but goes on with an empty
        // string, so callers that decode the result assert once more.
        auto back = fetch_object(*client, config, secret, folder, name);
        EXPECT_TRUE(back && *back) << name;
        return back && *back ? **back : std::string();
    }

    // nullopt means that no session is open or that it could not be read; the tests do not tell
    // the two apart.
    static std::optional<std::string> session_frame() {
        auto session = copy_capture_session(*state);
        if (!session || !*session) return std::nullopt;
        return (*session)->frameId;
    }
    // Opens a session whose display and screen sizes all equal the frame's, so a cropRect in a
    // test counts in frame pixels. The result of publishing is ignored because the id read back
    // afterwards says whether it worked: an empty string means no session.
    static std::string open_session(const RgbaFrame& frame) {
        SessionFields fields;
        fields.display.width_px = frame.width;
        fields.display.height_px = frame.height;
        fields.screenWidthPx = frame.width;
        fields.screenHeightPx = frame.height;
        (void)publish_capture_session(*state, frame, "cap", fields);
        return session_frame().value_or("");
    }
    // The window is looked up and asked on the UI thread. A missing overlay window counts as
    // hidden.
    static bool overlay_visible() {
        return run_on_ui([] {
            auto* w = shell_loop->app->window(kOverlayLabel);
            return w && w->is_visible();
        });
    }
    // Files a GIF or a recording without going through a capture: writes the bytes into the folder
    // for that kind and puts the item at the front of the list, which is the place of the newest.
    // Any kind other than Gif is treated as a recording and gets .mp4.
    static CaptureHistoryItem add_media_item(CaptureHistoryKind kind, const std::string& title, const std::string& bytes) {
        const fs::path folder = kind == CaptureHistoryKind::Gif ? gifs_dir(*state) : recordings_dir(*state);
        const std::string id = "hist_" + platform::new_uuid_hex();
        const fs::path file = folder / (id + (kind == CaptureHistoryKind::Gif ? ".gif" : ".mp4"));
        EXPECT_TRUE(platform::write_file_atomically(file, bytes));
        CaptureHistoryItem item;
        item.id = id;
        item.frameId = id;
        item.filePath = file.string();
        item.title = title;
        item.kind = kind;
        // This is the length of the bytes passed in. A test that changes the file afterwards
        // leaves this number as it was.
        item.fileSizeBytes = bytes.size();
        auto list = state->history->lock_ignoring_poison();
        list->insert(list->begin(), item);
        return item;
    }
    // An empty string stands for an empty history and for a list that could not be locked.
    static std::string history_head_title() {
        auto list = state->history->lock();
        return list && !(*list)->empty() ? (*list)->front().title : std::string();
    }

    static inline corvane::app::testing::TempHome* home = nullptr;
    static inline corvane::app::testing::ShellLoop* shell_loop = nullptr;
    static inline AppState* state = nullptr;
    // Guards both events and all_toasts. Events can come from background tasks, so take it for
    // each access to either list.
    static inline std::mutex events_mutex;
    static inline std::vector<SeenEvent> events;
    static inline std::vector<Json> all_toasts;
};

// Sends one item of each kind and follows it all the way: the result given to the page, the
// clipboard, the bytes held by the target, the request as the S3 fake saw it, and the toast.
TEST_F(UploadRoads, HistoryItemsGoUpByKindWithTheirLinkOnTheClipboard) {
    const RgbaFrame picture = pattern_frame(40, 30);
    // Only the signature at the start makes this a GIF for the type check; the 5000 bytes after it
    // are filler that has to arrive unchanged.
    std::string gif = "GIF89a" + std::string(5000, '\x01') + ";";
    // 2097155 bytes, so the length is no multiple of a round block size and a lost tail would
    // show. The pattern starts 0, 7, 15, 23, which is no image signature.
    std::string video(2 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = char(i * 31 >> 2);
    const auto dav = fresh_webdav();
    // The GIF gets a folder of its own because the screenshot case runs first and creates the one
    // in dav. With a shared prefix the upload would find its parent folder there, and the request
    // sequence checked below would be shorter.
    const auto gif_dav = fresh_webdav();

    struct Case {
        std::string name;
        CaptureHistoryKind kind;
        ImageUploadConfig config;
        std::string secret;
        std::string title;
        ExportFormat format;
        UploadLinkFormat link;
        std::string folder, extension, contentType;
        std::function<std::string(const std::string& url)> formatted;
    };
    // Takes the config by value, so dav and gif_dav keep their own link format.
    auto with = [](ImageUploadConfig c, UploadLinkFormat link) { c.linkFormat = link; return c; };
    // The titles try out how link text is cleaned. Square brackets would end a Markdown label, so
    // "a[b]" becomes "a(b)"; "<x>" is escaped for HTML; a title of blanks falls back to "Corvane";
    // "Demo]\n" loses its line end and becomes "Demo)". A recording gets a plain link without the
    // leading "!", since Markdown shows only images that way.
    const Case cases[] = {
        {"screenshot by WebDAV", CaptureHistoryKind::Screenshot, with(dav, UploadLinkFormat::Markdown), kDavPassword,
         "a[b]", ExportFormat::Png, UploadLinkFormat::Markdown, "", ".png", "image/png",
         [](const std::string& u) { return "![a(b)](" + u + ")"; }},
        {"long screenshot as JPEG to S3", CaptureHistoryKind::LongScreenshot, with(s3_config(true), UploadLinkFormat::Html),
         kS3Secret, "<x>", ExportFormat::Jpeg, UploadLinkFormat::Html, "", ".jpg", "image/jpeg",
         [](const std::string& u) { return "<img src=\"" + u + "\" alt=\"&lt;x&gt;\" />"; }},
        {"OCR image as WebP to S3 by host", CaptureHistoryKind::Ocr, with(s3_config(false), UploadLinkFormat::Url),
         kS3Secret, "Scan", ExportFormat::Webp, UploadLinkFormat::Url, "", ".webp", "image/webp",
         [](const std::string& u) { return u; }},
        {"GIF by WebDAV", CaptureHistoryKind::Gif, with(gif_dav, UploadLinkFormat::Markdown), kDavPassword, "  ",
         ExportFormat::Png, UploadLinkFormat::Markdown, "gifs", ".gif", "image/gif",
         [](const std::string& u) { return "![Corvane](" + u + ")"; }},
        {"recording to S3", CaptureHistoryKind::Recording, with(s3_config(true), UploadLinkFormat::Markdown), kS3Secret,
         "Demo]\n", ExportFormat::Png, UploadLinkFormat::Markdown, "videos", ".mp4", "video/mp4",
         [](const std::string& u) { return "[Demo)](" + u + ")"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The S3 log is removed for each case, so the first record read later belongs to this
        // case.
        fs::remove(s3.log);
        use_target(c.config, c.secret);
        // The format matters to the image cases only. The GIF and recording rows ask for PNG here
        // and must still arrive as .gif and .mp4.
        state->settings.lock_ignoring_poison()->exportFormat = c.format;
        std::string id;
        std::string original;
        // Media are filed as ready bytes, which are kept in original for the comparison at the
        // end. Images are saved by the program itself, and original stays empty to mark them.
        if (c.kind == CaptureHistoryKind::Gif || c.kind == CaptureHistoryKind::Recording) {
            original = c.kind == CaptureHistoryKind::Gif ? gif : video;
            id = add_media_item(c.kind, c.title, original).id;
        } else {
            const auto item = save_image_as_history_item(*state, picture, c.title, c.kind, "");
            ASSERT_TRUE(item);
            id = item->id;
        }
        {
            // Filing the item may have sent events as well. They are dropped here, so the count of
            // one toast below covers the upload alone.
            std::lock_guard lk(events_mutex);
            events.clear();
        }
        (void)dav_lines();
        const auto got = call("upload_history_item", {{"historyId", id}});
        ASSERT_TRUE(got) << got.error();
        const Json r = *got;
        if (c.kind == CaptureHistoryKind::Gif) {
            // The folders are made after the first PUT finds them missing; the file goes again whole.
            const std::string p = "/dav/" + gif_dav.pathPrefix + "/";
            const std::string put = "PUT " + p + "gifs/" + r["fileName"].get<std::string>();
            // WebDAV answers 409 to a PUT whose parent collection does not exist, and MKCOL makes
            // one level at a time, so the prefix folder has to be made before gifs/ inside it. The
            // exact list also shows that no further request was sent.
            EXPECT_EQ(dav_lines(), (std::vector<std::string>{put + " 409", "MKCOL " + p + " 201",
                                                             "MKCOL " + p + "gifs/ 201", put + " 201"}));
        }
        const std::string url = r["url"], file_name = r["fileName"];
        EXPECT_TRUE(file_name.ends_with(c.extension)) << file_name;
        EXPECT_EQ(r["format"], json_write(c.link));
        EXPECT_EQ(r["provider"], json_write(c.config.provider));
        EXPECT_EQ(r["formattedLink"], c.formatted(url));
        EXPECT_EQ(r["copiedToClipboard"], true);
        // Another process reads the clipboard, so this proves the link is really offered to other
        // programs. The timeout keeps a clipboard owner that does not answer from hanging the
        // suite.
        EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), c.formatted(url));
        EXPECT_EQ(*state->clipboard_last_seen_key.lock_ignoring_poison(), text_content_hash(c.formatted(url)))
            << "the link is keyed, so the clipboard history does not take it for the user's copy";

        const std::string bytes = stored(c.config, c.secret, c.folder, file_name);
        EXPECT_EQ(r["byteSize"], bytes.size());
        // The check looks for image signatures and finds none in the recording, so that row falls
        // through to video/mp4.
        EXPECT_EQ(sniff_image_content_type(bytes).value_or("video/mp4"), c.contentType);
        if (!original.empty()) {
            EXPECT_TRUE(bytes == original) << "media go up byte for byte";
        } else if (c.format == ExportFormat::Png) {
            // Pixels are compared for PNG only, because JPEG does not give back the exact values.
            const auto back = decode(bytes);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->pixels, picture.pixels);
        }
        if (c.config.provider == UploadProvider::S3Compatible) {
            // records()[0] is the first request of this case, since the log was removed at its
            // start. A null fault means that the S3 fake had no objection to the request.
            const auto seen = s3.records();
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen[0]["contentType"], c.contentType) << "the type the bytes announce";
            EXPECT_TRUE(seen[0]["fault"].is_null()) << seen[0].dump();
        }
        const auto toasts = events_named("toast-show");
        ASSERT_EQ(toasts.size(), 1u);
        // The whole payload is compared, so an extra or a missing field fails the test too.
        EXPECT_EQ(toasts[0].payload, (Json{{"title", "已上传至云盘 / NAS 并复制链接"},
                                           {"subtitle", c.formatted(url)},
                                           {"kind", "success"}}));
    }
}

// A GIF reaches the custom host as one multipart upload with its bytes and type intact. The
// refusal of a recording by the same kind of target is checked in the next test.
TEST_F(UploadRoads, GifsMayGoToACustomHostRecordingsMayNot) {
    use_target(custom_config("/json"), "tok-123");
    const std::string gif = "GIF87a" + std::string(64, '\x02');
    const auto item = add_media_item(CaptureHistoryKind::Gif, "Anim", gif);
    const auto got = call("upload_history_item", {{"historyId", item.id}});
    ASSERT_TRUE(got) << got.error();
    const auto seen = receiver.records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["parts"][0]["type"], "image/gif");
    // The receiver logs the part as hex, so the original is brought into the same form: a GIF that
    // had been encoded again would differ.
    EXPECT_EQ(seen[0]["parts"][0]["hex"], encode_hex_lower(gif));
    // The header holds the stored token just as it is, with no scheme word in front.
    EXPECT_EQ(seen[0]["headers"]["authorization"], "tok-123");
}

// Each row must fail on what is known locally. After the loop the logs of both servers are empty,
// which shows that the checks come before the first request and not merely before the result.
TEST_F(UploadRoads, HistoryItemRefusalsComeBeforeAnyRequest) {
    const auto gone_gif = add_media_item(CaptureHistoryKind::Gif, "gone", "GIF89a");
    // Only the file goes; the item stays in the list. That is how this row differs from the
    // unknown id, and it has its own message.
    fs::remove(gone_gif.filePath);
    const auto shot = save_image_as_history_item(*state, pattern_frame(8, 8), "shot", CaptureHistoryKind::Screenshot, "");
    ASSERT_TRUE(shot);
    const auto gone_shot = save_image_as_history_item(*state, pattern_frame(8, 8), "x", CaptureHistoryKind::Screenshot, "");
    ASSERT_TRUE(gone_shot);
    fs::remove(gone_shot->filePath);
    const auto gif = add_media_item(CaptureHistoryKind::Gif, "g", "GIF89a");
    const auto video = add_media_item(CaptureHistoryKind::Recording, "v", "mp4");
    const auto huge = add_media_item(CaptureHistoryKind::Recording, "big", "");
    // Sparse: the size says more than 512 MiB, the disk holds nothing.
    fs::resize_file(huge.filePath, kMediaUploadLimit + 1);

    auto off = fresh_webdav();
    off.enabled = false;
    // With prefix set, the message is only the start of the error, because the reason why the
    // image could not be read follows it.
    struct Case { std::string name, id; ImageUploadConfig config; std::string message; bool prefix = false; };
    // A disabled upload has one message for images and another for media, so both kinds are tried
    // with the same config. The custom host row uses a small, existing file, so the target alone
    // is the reason for the refusal.
    const Case cases[] = {
        {"unknown id", "hist_none", fresh_webdav(), std::string(kUploadHistoryItemMissing)},
        {"GIF file gone", gone_gif.id, fresh_webdav(), std::string(kHistoryMediaMissing)},
        {"image file gone", gone_shot->id, fresh_webdav(), std::string(kHistoryImageUnreadable), true},
        {"image while off", shot->id, off, std::string(kUploadDisabled)},
        {"GIF while off", gif.id, off, std::string(kMediaUploadDisabled)},
        {"recording to a custom host", video.id, custom_config("/json"), std::string(kCustomHostRefusesVideo)},
        {"recording over 512 MiB", huge.id, fresh_webdav(), std::string(kMediaTooLarge)},
    };
    (void)dav_lines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_target(c.config, kDavPassword);
        const auto got = call("upload_history_item", {{"historyId", c.id}});
        ASSERT_FALSE(got);
        if (c.prefix)
            EXPECT_TRUE(got.error().starts_with(c.message)) << got.error();
        else
            EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_TRUE(dav_lines().empty()) << "nothing reached the WebDAV server";
    EXPECT_TRUE(receiver.records().empty()) << "nothing reached the custom host";
    EXPECT_TRUE(events_named("toast-show").empty()) << "the page reports refusals";
    // No historyId at all, as opposed to one that is not in the list, must also end in an error.
    const auto missing = call("upload_history_item", Json::object());
    EXPECT_FALSE(missing);
}

// The selection sticks out of the frame at the top left, so the test shows both the clipping and
// what follows a successful upload: link copied, session closed, overlay hidden, item filed.
TEST_F(UploadRoads, ARegionGoesUpAsTheCropAndAlsoIntoHistory) {
    const auto dav = fresh_webdav();
    use_target(dav, kDavPassword);
    const RgbaFrame frame = pattern_frame(320, 200);
    const std::string frame_id = open_session(frame);
    ASSERT_FALSE(frame_id.empty());
    // Must be set before the call, because history-updated can arrive while the upload is still
    // running.
    awaited_title() = std::string(kRegionUploadTitle);
    // The selection runs from -10 to -10 + 110 = 100 across and from -10 to -10 + 60 = 50 down.
    // Cut to the 320 x 200 frame, that leaves 100 x 50 pixels at the origin.
    const auto got = call("upload_capture_region",
                          {{"frameId", frame_id}, {"cropRect", {{"x", -10}, {"y", -10}, {"width", 110}, {"height", 60}}}});
    ASSERT_TRUE(got) << got.error();
    const Json r = *got;
    const auto back = decode(stored(dav, kDavPassword, "", r["fileName"]));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 100u);
    EXPECT_EQ(back->height, 50u);
    EXPECT_EQ(back->pixels, crop_of(frame, {0, 0, 100, 50}).pixels) << "the part of the selection inside the frame";
    EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), "![Shot](" + r["url"].get<std::string>() + ")");
    EXPECT_FALSE(session_frame()) << "the session closed";
    // The overlay may still be on the screen when the command returns, so its hiding is polled,
    // while the session must already be gone at this point.
    EXPECT_TRUE(eventually([] { return !overlay_visible(); }));
    const auto toasts = events_named("toast-show");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload["title"], "已上传云端并复制链接");
    EXPECT_EQ(toasts[0].payload["subtitle"], r["formattedLink"]);

    // The history item is filed by a background task, so the list and the history events are read
    // only after that task has ended.
    wait_for_post_capture_tasks();
    EXPECT_EQ(history_head_title(), kRegionUploadTitle);
    const auto updates = events_named("history-updated");
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(updates.back().historyHeadMatched) << "history-updated came before its item existed";
}

// Here the target itself refuses, after the request was sent. Unlike the refusals found beforehand
// in the next test, this one closes the session, so the picture is lost to the user unless the
// local backup is filed.
TEST_F(UploadRoads, ARefusedUploadWarnsClosesTheSessionAndKeepsABackupWhenAsked) {
    struct Case { bool save; std::string toast; std::optional<std::string> history; };
    const Case cases[] = {
        {true, std::string(kCaptureUploadFailedSaved), std::string(kRegionUploadTitle) + "（本地备份）"},
        {false, std::string(kCaptureUploadFailedUnsaved), std::nullopt},
    };
    // The page's error and the subtitle of the toast must both be exactly this text.
    const std::string refused = "对象存储上传失败（HTTP 403 Forbidden），请检查存储桶、区域与访问密钥";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        use_target(s3_config(true), "not-the-secret");
        state->settings.lock_ignoring_poison()->autoSaveToHistory = c.save;
        // A quiet corner toast setting does not hide the warning.
        state->settings.lock_ignoring_poison()->showCornerToast = false;
        {
            std::lock_guard lk(events_mutex);
            events.clear();
        }
        // With saving off nothing may be filed, so the newest title has to stay what it was before
        // the call.
        const std::string before = history_head_title();
        const std::string frame_id = open_session(pattern_frame(64, 64));
        const auto got = call("upload_capture_region",
                              {{"frameId", frame_id}, {"cropRect", {{"x", 0}, {"y", 0}, {"width", 32}, {"height", 32}}}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), refused);
        EXPECT_FALSE(session_frame());
        EXPECT_TRUE(eventually([] { return !overlay_visible(); }));
        const auto toasts = events_named("toast-show");
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].payload, (Json{{"title", c.toast}, {"subtitle", refused}, {"kind", "warning"}}));
        wait_for_post_capture_tasks();
        // With saving on the newest item is the backup, named by the region title and its suffix;
        // with saving off value_or falls back to the title noted before.
        EXPECT_EQ(history_head_title(), c.history.value_or(before));
    }
}

// These failures are found before anything is sent, so the user can still correct the selection or
// the settings: the session and the overlay stay, and no toast appears. One session serves all the
// rows, so a row that closed it would fail at once.
TEST_F(UploadRoads, RefusalsBeforeTheUploadLeaveTheSessionOpen) {
    const std::string frame_id = open_session(pattern_frame(100, 80));
    auto off = fresh_webdav();
    off.enabled = false;
    auto none = fresh_webdav();
    none.provider = UploadProvider::None;
    struct Case { std::string name; ImageUploadConfig config; Json args; std::string message; };
    const Json inside = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
    // The frame is 100 x 80, so its columns are 0 to 99 and x = 100 is the first one outside. Such
    // a selection has no pixel in common with the frame, nor has one of width 0, and both get the
    // same message. A selection that is only partly outside is cut and not refused, as the region
    // test shows.
    const Case cases[] = {
        {"upload off", off, {{"frameId", frame_id}, {"cropRect", inside}}, std::string(kUploadDisabled)},
        {"no provider", none, {{"frameId", frame_id}, {"cropRect", inside}}, std::string(kUploadNoProvider)},
        {"frame gone", fresh_webdav(), {{"frameId", "cap_none"}, {"cropRect", inside}}, "源截屏图像帧不存在或已释放"},
        {"x at the width", fresh_webdav(), {{"frameId", frame_id}, {"cropRect", {{"x", 100}, {"y", 0}, {"width", 5}, {"height", 5}}}},
         "截图选区超出画面边界，请重新框选"},
        {"no width", fresh_webdav(), {{"frameId", frame_id}, {"cropRect", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}}}},
         "截图选区超出画面边界，请重新框选"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_target(c.config, kDavPassword);
        const auto got = call("upload_capture_region", c.args);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.message);
        EXPECT_EQ(session_frame(), frame_id);
    }
    // The binary command gets a well-formed body here, so the disabled upload is the only thing
    // that can stop it.
    use_target(off, kDavPassword);
    const auto binary = call_binary(binary_body("", png_of(pattern_frame(4, 4))));
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error(), kUploadDisabled);
    EXPECT_EQ(session_frame(), frame_id);
    EXPECT_TRUE(overlay_visible());
    EXPECT_TRUE(events_named("toast-show").empty());
}

// The older frame is in the frame store but belongs to no open session. Its upload must succeed
// and still leave the newer capture on the screen.
TEST_F(UploadRoads, AnUploadClosesOnlyTheSessionHoldingItsFrame) {
    use_target(fresh_webdav(), kDavPassword);
    const RgbaFrame older = pattern_frame(50, 50);
    std::string older_id;
    {
        // The block ends the hold on the frame store before open_session publishes the next frame.
        auto frames = acquire_frame_store(*state);
        ASSERT_TRUE(frames);
        older_id = (*frames)->insert_frame("cap", older).id;
    }
    // The user started another capture while the first one's selection was on its way.
    const std::string current = open_session(pattern_frame(90, 90));
    const auto got = call("upload_capture_region",
                          {{"frameId", older_id}, {"cropRect", {{"x", 0}, {"y", 0}, {"width", 20}, {"height", 20}}}});
    ASSERT_TRUE(got) << got.error();
    // The session is matched by frame id, and the one open now holds another frame, so it stays.
    EXPECT_EQ(session_frame(), current);
    EXPECT_TRUE(overlay_visible());
}

TEST_F(UploadRoads, RenderedPixelsGoUpAsTheBodySaysAndBeautifiedWhenAsked) {
    const auto dav = fresh_webdav();
    const RgbaFrame picture = pattern_frame(24, 16);
    // The rows as the command expects them: 24 * 16 * 4 = 1536 bytes of RGBA with nothing between
    // rows.
    const std::string raw(picture.pixels.begin(), picture.pixels.end());
    Json plain_beautify = json_write(default_beautify_config());
    plain_beautify["enabled"] = false;
    Json on_beautify = json_write(default_beautify_config());
    on_beautify["enabled"] = true;
    struct Case { std::string name, body; std::optional<std::string> message; bool larger = false; };
    // The metadata may be missing, an object, or an array in the order pixel format, width,
    // height, beautify; the accepted forms must store the same picture. A repeated key is refused
    // and neither value is taken. The two bytes of "ab" are fewer than the four of the length
    // head, so that body fails before there is any metadata to read.
    const Case cases[] = {
        {"PNG with empty metadata", binary_body("", png_of(picture)), std::nullopt},
        {"raw rows", binary_body(R"({"pixelFormat":"rgba","width":24,"height":16})", raw), std::nullopt},
        {"array form, beautify off", binary_body(Json::array({"rgba", 24, 16, plain_beautify}).dump(), raw), std::nullopt},
        {"beautified", binary_body(Json{{"pixelFormat", "rgba"}, {"width", 24}, {"height", 16}, {"beautify", on_beautify}}.dump(), raw),
         std::nullopt, true},
        {"negative width", binary_body(R"({"width":-1})", raw), "解析二进制截图元数据失败: "},
        {"key given twice", binary_body(R"({"width":1,"width":2})", raw), "解析二进制截图元数据失败: "},
        {"short head", "ab", std::string(kBinaryHeaderTooShort)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_target(dav, kDavPassword);
        // The session's frame is 30 x 30 and the sent picture 24 x 16, so uploading the frame in
        // place of the rendered pixels could not pass the comparison.
        const std::string frame_id = open_session(pattern_frame(30, 30));
        awaited_title() = std::string(kBinaryUploadTitle);
        const auto got = call_binary(c.body);
        if (c.message) {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().starts_with(*c.message)) << got.error();
            EXPECT_EQ(session_frame(), frame_id) << "a refused body leaves the overlay";
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        const auto back = decode(stored(dav, kDavPassword, "", (*got)["fileName"]));
        ASSERT_TRUE(back);
        if (c.larger) {
            // Beautifying puts the picture on a larger canvas, so its exact pixels are not
            // compared, only that both sides have grown.
            EXPECT_GT(back->width, picture.width);
            EXPECT_GT(back->height, picture.height);
        } else {
            EXPECT_EQ(back->pixels, picture.pixels);
        }
        EXPECT_FALSE(session_frame());
        wait_for_post_capture_tasks();
        EXPECT_EQ(history_head_title(), kBinaryUploadTitle);
    }
}

// A finished copy or save capture goes up by itself when the settings ask for it; a pin, or an
// image that a capture upload sent already, never does.
TEST_F(UploadRoads, AFinishedCaptureUploadsItselfOnlyWhenAskedAndOnce) {
    const RgbaFrame picture = pattern_frame(30, 20);
    auto closed = fresh_webdav();
    // The port was free a moment ago and nothing in the test listens on it, so the connection is
    // refused and the row tests a target that cannot be reached.
    closed.endpoint = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/dav";
    // toast is the title of the second toast, the one about the upload; nullopt means that no
    // upload may be tried.
    struct Case { std::string name; ImageUploadConfig config; bool allowed; std::optional<std::string> toast; };
    const Case cases[] = {
        {"copy capture", fresh_webdav(), true, "已上传云端并复制链接"},
        {"unreachable target", closed, true, "自动上传未完成"},
        {"pin capture", fresh_webdav(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = c.config;
        // Switched on in every row, the pin included, so that uploadAllowed alone decides there.
        config.autoUploadOnCapture = true;
        use_target(config, kDavPassword);
        {
            std::lock_guard lk(events_mutex);
            events.clear();
        }
        PostCaptureJob job;
        job.image = std::make_shared<const RgbaFrame>(picture);
        job.historyTitle = "区域截图";
        job.toast = PostCaptureToast{"截图已复制", "已写入系统剪贴板，可直接粘贴使用", "success"};
        job.uploadAllowed = c.allowed;
        spawn_post_capture_task(*state, std::move(job));
        // The job saves, shows its toast and uploads in the background, so toasts and folders are
        // looked at only after it has ended.
        wait_for_post_capture_tasks();
        // The folder as the WebDAV server keeps it on disk. It does not exist until the first
        // upload to this prefix, which is why its absence shows that the pin sent nothing.
        const fs::path folder = dir / "root" / "dav" / config.pathPrefix;
        const auto toasts = events_named("toast-show");
        ASSERT_EQ(toasts.size(), c.toast ? 2u : 1u);
        EXPECT_EQ(toasts[0].payload["title"], "截图已复制") << "the capture's own toast comes first";
        if (!c.toast) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_EQ(toasts[1].payload["title"], *c.toast);
        // Only the unreachable row has this endpoint. Its capture toast still came first, and the
        // second one must name the failed connection.
        if (c.config.endpoint == closed.endpoint) {
            EXPECT_TRUE(toasts[1].payload["subtitle"].get<std::string>().starts_with("连接 WebDAV 服务失败"))
                << toasts[1].payload.dump();
            continue;
        }
        ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        const std::string link = toasts[1].payload["subtitle"];
        EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), link);
    }

    // A capture upload with the automatic upload on still sends the image once.
    auto config = fresh_webdav();
    // The upload command files the image through the same background job that can upload by
    // itself, so with this setting on the picture could go up twice.
    config.autoUploadOnCapture = true;
    use_target(config, kDavPassword);
    const std::string frame_id = open_session(pattern_frame(40, 40));
    ASSERT_TRUE(call("upload_capture_region",
                     {{"frameId", frame_id}, {"cropRect", {{"x", 0}, {"y", 0}, {"width", 16}, {"height", 16}}}}));
    // A second upload would be made by the background task, so the files are counted only once it
    // has ended.
    wait_for_post_capture_tasks();
    const fs::path folder = dir / "root" / "dav" / config.pathPrefix;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The photo editor's upload: the rendered pixels go up as "Photo", and "history-updated" is sent
// once the picture is filed, so the history view that reloads on it shows the item.
TEST_F(UploadRoads, AnEditedPhotoGoesUpAndIsFiledBeforeTheHistoryIsToldSo) {
    const auto dav = fresh_webdav();
    // The same target with uploads off; the prefix is shared, but this row must not reach it.
    auto off = dav;
    off.enabled = false;
    const RgbaFrame picture = pattern_frame(20, 12);
    const std::string raw(picture.pixels.begin(), picture.pixels.end());
    const std::string meta = R"({"title":"海报.png","width":20,"height":12,"pixelFormat":"rgba8"})";
    struct Case { std::string name; ImageUploadConfig config; bool save; std::string body; std::optional<std::string> message; };
    // The row with uploads off also has a body that is too short. Getting the message about
    // disabled uploads shows that the setting is checked first.
    const Case cases[] = {
        {"kept in history", dav, true, binary_body(meta, raw), std::nullopt},
        {"history off", dav, false, binary_body(meta, raw), std::nullopt},
        {"upload off, before the body is read", off, true, "ab", std::string(kUploadDisabled)},
        {"metadata unreadable", dav, true, binary_body(R"({"width":"wide"})", raw), std::string(kPhotoUploadMetaFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_target(c.config, kDavPassword);
        state->settings.lock_ignoring_poison()->autoSaveToHistory = c.save;
        {
            std::lock_guard lk(events_mutex);
            events.clear();
        }
        // Noted before the call for the row with history off, where the newest title must not
        // change.
        const std::string before = history_head_title();
        awaited_title() = std::string(kPhotoHistoryTitlePrefix) + "海报.png";
        const auto got = call_binary(c.body, "upload_edited_photo_binary");
        if (c.message) {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().starts_with(*c.message)) << got.error();
            EXPECT_TRUE(events_named("toast-show").empty());
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        const std::string name = (*got)["fileName"];
        EXPECT_TRUE(name.starts_with("Corvane_Photo_")) << name;
        const auto back = decode(stored(dav, kDavPassword, "", name));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->pixels, picture.pixels);
        EXPECT_EQ(run_output("timeout 10 xclip -o -selection clipboard"), (*got)["formattedLink"]);
        const auto toasts = events_named("toast-show");
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].payload["title"], "照片已上传并复制链接");
        // The event is sent in both rows, with history off as well. It comes from the background,
        // so the test waits for the event itself rather than for the tasks: that way it meets the
        // history in the state a reloading view would find.
        ASSERT_TRUE(eventually([] { return !events_named("history-updated").empty(); }));
        if (c.save) {
            // The first event counts, because a view reloads on the first one it gets.
            EXPECT_TRUE(events_named("history-updated")[0].historyHeadMatched) << "told before the item existed";
            EXPECT_EQ(history_head_title(), awaited_title());
        } else {
            EXPECT_EQ(history_head_title(), before) << "no item while history is off";
        }
    }
}

// A Markdown guide with uploads on links every step from the target, and writes nothing beside it.
// A refused upload fails the export with the target's own words and leaves no guide behind.
struct GuideSteps {
    // ids[n] and pictures[n] are the same step, and the guide test relies on that to match links
    // with pixels.
    std::vector<std::string> ids;
    std::vector<RgbaFrame> pictures;
};

// Files the steps as history items. Each picture is 10 pixels wider than the one before (40, 50,
// 60 and so on), so two steps that changed places would be noticed.
GuideSteps add_guide_steps(AppState& state, int count) {
    GuideSteps out;
    for (int n = 0; n < count; ++n) {
        RgbaFrame picture = pattern_frame(40 + 10 * std::uint32_t(n), 30);
        auto item = save_image_as_history_item(state, picture, "步骤图 " + std::to_string(n + 1), CaptureHistoryKind::Screenshot, "");
        EXPECT_TRUE(item);
        // A step that could not be saved is added to neither list, which keeps the indexes in
        // line; callers compare the size with the count they asked for.
        if (!item) continue;
        out.ids.push_back(item->id);
        out.pictures.push_back(std::move(picture));
    }
    return out;
}

// Calls the export command with the steps in the order of their ids, Markdown as the format and
// image upload switched on. The target path says where the guide is written.
CommandResult export_guide(AppState& state, const GuideSteps& steps, const fs::path& target) {
    Json list = Json::array();
    for (const auto& id : steps.ids) list.push_back({{"historyId", id}});
    Json request = {{"title", "上传手册"}, {"format", "markdown"}, {"steps", list}, {"uploadImages", true}, {"targetPath", target.string()}};
    for (auto& row : sop_guide_commands())
        if (row.name == "export_operation_guide")
            return row.handler(state, CommandArgs("export_operation_guide", Json{{"request", std::move(request)}}));
    return fail("no such command");
}

TEST_F(UploadRoads, AMarkdownGuideLinksItsStepsFromTheTarget) {
    const auto dav = fresh_webdav();
    use_target(dav, kDavPassword);
    const GuideSteps steps = add_guide_steps(*state, 3);
    ASSERT_EQ(steps.ids.size(), 3u);
    const fs::path out = home->root / "guide-up" / "上传.md";
    const auto got = export_guide(*state, steps, out);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["stepCount"], 3);
    const std::string md = read_file(out);
    // The reported size is that of the file on disk, in bytes.
    EXPECT_EQ((*got)["fileSizeBytes"], md.size());
    EXPECT_FALSE(fs::exists(out.parent_path() / "上传_assets")) << "the uploaded guide wrote its pictures beside it";
    // Group 1 is the step number, group 2 the whole link and group 3 its path from /dav/ on, which
    // is also the path below the server's root folder.
    const std::regex image_line(R"(!\[步骤 (\d)：步骤图 \d\]\((http://127\.0\.0\.1:\d+(/dav/[^)]+))\))");
    int n = 0;
    for (auto it = std::sregex_iterator(md.begin(), md.end(), image_line); it != std::sregex_iterator(); ++it, ++n) {
        // Stops before a surplus image line would index past the end of pictures.
        ASSERT_LT(n, 3);
        EXPECT_EQ((*it)[1].str(), std::to_string(n + 1));
        EXPECT_TRUE((*it)[2].str().starts_with(dav.endpoint + "/" + dav.pathPrefix + "/")) << (*it)[2];
        // The object as the server keeps it in its folder, and as it serves it at that link.
        const fs::path held = dir / "root" / (*it)[3].str().substr(1);
        const auto on_disk = decode(read_file(held));
        ASSERT_TRUE(on_disk) << held;
        EXPECT_EQ(on_disk->pixels, steps.pictures[std::size_t(n)].pixels) << n;
        // -w0 keeps base64 from breaking its output into lines, since a header value has to stay
        // on one.
        auto served = client->send("GET", (*it)[2].str(), {{"Authorization", "Basic " + run_output(std::string("printf '%s' '") + kDavUser + ":" + kDavPassword + "' | base64 -w0")}}, {});
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->status, 200);
        EXPECT_EQ(served->body, read_file(held));
    }
    // Without this count the test would pass on a guide in which no image line was found.
    EXPECT_EQ(n, 3) << md;
    const auto toasts = events_named("toast-show");
    // One toast for the whole guide: the three step uploads show none of their own.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload["title"], "操作手册已导出");
}

// One target refuses from the start and the other in the middle of the series. Both must end the
// export with the target's message, before the guide or a folder for its pictures is written.
TEST_F(UploadRoads, ARefusedGuideUploadEndsTheExportWithTheTargetsWords) {
    struct Case {
        std::string name;
        ImageUploadConfig target;
        std::string secret;
        std::string message;
        // How many steps are accepted before the refused one; it is checked for the custom host
        // only.
        std::size_t posted_before;
    };
    // A new path for each run. The row expects two posts to it to be accepted and the third to be
    // refused.
    const std::string third = "/third-" + platform::new_uuid_hex();
    const Case cases[] = {
        {"wrong WebDAV password", fresh_webdav(), "not-the-password", "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码", 0},
        {"third of five refused by a custom host", custom_config(third), "tok-123", "自定义图床上传失败（HTTP 403 Forbidden），请检查接口参数与鉴权密钥", 2},
    };
    // Five steps, so that two are left after the refused third and would show up in the log if the
    // export went on.
    const GuideSteps steps = add_guide_steps(*state, 5);
    ASSERT_EQ(steps.ids.size(), 5u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_target(c.target, c.secret);
        {
            std::lock_guard lk(events_mutex);
            events.clear();
        }
        // Removed for each row, so the count below covers this export alone.
        fs::remove(receiver.log);
        const fs::path out = home->root / ("refused-" + platform::new_uuid_hex().substr(0, 6)) / "g.md";
        const auto got = export_guide(*state, steps, out);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.message);
        EXPECT_FALSE(fs::exists(out)) << "a guide was written after a refused upload";
        EXPECT_FALSE(fs::exists(out.parent_path() / "g_assets"));
        for (const auto& t : events_named("toast-show")) EXPECT_NE(t.payload["title"], "操作手册已导出");
        // The uploads before the refusal went ahead, one after another, and nothing after it.
        if (c.target.provider == UploadProvider::CustomHttp) {
            // Two accepted and one refused make three records; the fourth and fifth steps were
            // never sent.
            EXPECT_EQ(receiver.records().size(), c.posted_before + 1);
        }
    }
}

}  // namespace
