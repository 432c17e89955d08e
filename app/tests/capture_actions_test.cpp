// The capture session record, the command arguments and the executor's rules that need no
// desktop: a session is installed without an overlay (there is no shell here).
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/capture_executor.h"
#include "capture/capture_flow.h"
#include "capture/capture_session.h"
#include "capture/post_capture_task.h"
#include "commands/capture.h"
#include "corvane/beautifier.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/image_codec.h"
#include "qr_fixture.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Fills the four channels of each pixel with the same value, alpha included. Because the picture
// is uniform, a crop of it equals a smaller solid() whatever the crop's position, which the save
// tests use for their expected pixels. The width is widened to size_t first so that the product is
// not computed in 32 bits.
RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return RgbaFrame{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, v)};
}

class CaptureActions : public ::testing::Test {
protected:
    void SetUp() override {
        state = init_app_state(home.config, home.data, false);
        // The cleared region makes last_region() start out empty, so a value found there later was
        // written by the test's own command. The guard lives until SetUp returns; nothing after it
        // here needs the settings lock.
        auto settings = state->settings.lock();
        (*settings)->autoCopyAfterCapture = false;
        (*settings)->lastCaptureRegion.reset();
    }
    void TearDown() override {
        // The order matters: the session is ended while the state is still whole, then the
        // background tasks are waited for, because the state is destroyed with the fixture right
        // after TearDown.
        end_capture_session(*state);
        wait_for_post_capture_tasks();  // they hold the state
    }

    // A session of mode `mode` over a 100 x 100 frame on display 7 at (1920, 0).
    std::string install_session(CaptureMode mode = CaptureMode::Standard) {
        SessionFields fields;
        fields.display.display_id = 7;
        fields.display.x = 1920;
        fields.screenWidthPx = 100;
        fields.screenHeightPx = 100;
        fields.mode = mode;
        auto published = publish_capture_session(*state, solid(100, 100, 9), "cap", fields);
        EXPECT_FALSE(published);  // no shell: the overlay is missing, the session is stored anyway
        // Two checks in one: the first asks whether the copy could be made, the second whether a
        // session is stored at all. If either fails the caller gets an empty frame id.
        auto session = copy_capture_session(*state);
        return session && *session ? (*session)->frameId : "";
    }

    CommandResult call(std::string_view name, Json args) {
        // Looks the command up by name and runs its handler directly on the calling thread. An
        // unknown name yields a failed result, so a test that expects a refusal should also look
        // at the error text, or a misspelt name would satisfy it.
        for (auto& row : capture_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }

    // Returns a copy made under a lock that ends with this statement, so a test can run the next
    // command without still holding the settings.
    std::optional<LastCaptureRegion> last_region() { return (*state->settings.lock())->lastCaptureRegion; }

    testing::TempHome home;
    // Declared after home, so it is destroyed first, before the object that supplied its config
    // and data folders.
    std::unique_ptr<AppState> state;
};

TEST_F(CaptureActions, SessionJsonKeepsKeyOrderAndLeavesOutAMissingSourcePin) {
    CaptureSession s;
    s.sessionId = "cap_1";
    s.frameId = "cap_2";
    // A negative origin belongs to a display left of the desktop's zero point. It has to come out
    // as -1920 and not wrapped into a large unsigned number.
    s.displayOriginX = -1920;
    Json j = json_write(s);
    // The keys are read in iteration order and compared as one whole list, so a field that is
    // added, dropped or moved fails here. sourcePinId is missing from the list because it was not
    // set; once set, it appears with its value.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "frameId", "displayId", "displayOriginX", "displayOriginY",
                                              "screenWidthPx", "screenHeightPx", "scaleFactor", "mode", "windowRects",
                                              "smartSnapRects", "createdAt", "availableDisplays"}));
    EXPECT_EQ(j["displayOriginX"], -1920);
    s.sourcePinId = "pin_x";
    EXPECT_EQ(json_write(s)["sourcePinId"], "pin_x");
}

TEST_F(CaptureActions, OverlayIsNeverSmallerThan320By240) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // Both sides of the limit: 300 x 200 is raised in both dimensions, 320 x 240 sits on the limit
    // and stays, and 321 x 241, one pixel above it, must pass unchanged instead of being rounded.
    for (auto c : {Case{300, 200, 320, 240}, Case{320, 240, 320, 240}, Case{321, 241, 321, 241}, Case{1920, 1080, 1920, 1080}}) {
        DisplayInfo d;
        d.width_px = c.w;
        d.height_px = c.h;
        EXPECT_EQ(overlay_size_for_display(d), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
    }
}

TEST_F(CaptureActions, DelayIsClampedToOneToThirtySeconds) {
    (*state->settings.lock())->defaultDelaySeconds = 5;
    // A given number is clamped, so 0 becomes 1 and 45 becomes 30. With no number the setting is
    // used, here 5.
    EXPECT_EQ(delayed_capture_seconds(*state, 0), 1u);
    EXPECT_EQ(delayed_capture_seconds(*state, 45), 30u);
    EXPECT_EQ(delayed_capture_seconds(*state, std::nullopt), 5u);
}

TEST_F(CaptureActions, ArgumentsAndBodiesAreRefusedWithTheirTexts) {
    auto colour = call("start_capture", {{"mode", "colour"}});
    ASSERT_FALSE(colour);
    EXPECT_NE(colour.error().find("mode"), std::string::npos);

    const std::string frame = install_session();
    struct Case {
        Json crop;
        std::string want;
    };
    // On the 100 pixel wide frame, x = 100 starts just past the last column, 99. A crop at x = -60
    // with width 50 ends at -10, left of the frame. The third has no width. None of them leaves a
    // pixel after cutting to the frame, and they share one error text.
    for (const auto& c : {Case{{100, 0, 5, 5}, std::string(kSelectionOutsideFrame)},
                          Case{{-60, 0, 50, 10}, std::string(kSelectionOutsideFrame)},
                          Case{{0, 0, 0, 10}, std::string(kSelectionOutsideFrame)}}) {
        auto r = call("complete_capture_region_action", {{"frameId", frame}, {"cropRect", c.crop}, {"action", "copy"}});
        ASSERT_FALSE(r) << c.crop;
        EXPECT_EQ(r.error(), c.want) << c.crop;
    }
    auto missing = call("complete_capture_region_action",
                        {{"frameId", "cap_gone"}, {"cropRect", {0, 0, 5, 5}}, {"action", "copy"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kSourceFrameMissing);

    // This command takes raw bytes, so JSON arguments are refused before their content matters.
    // call() can only build JSON arguments, which is why the too short body below, three bytes, is
    // handed to the handler in a loop of its own.
    auto json_body = call("complete_capture_action_binary", Json::object());
    ASSERT_FALSE(json_body);
    EXPECT_EQ(json_body.error(), kBinaryPayloadRequired);
    for (auto& row : capture_commands())
        if (row.name == "complete_capture_action_binary") {
            auto short_body = row.handler(*state, CommandArgs::from_bytes(std::string(row.name), "abc"));
            ASSERT_FALSE(short_body);
            EXPECT_EQ(short_body.error(), kBinaryHeaderTooShort);
        }
    // Every failure leaves the session where it was.
    EXPECT_TRUE(*copy_capture_session(*state));
}

TEST_F(CaptureActions, RegionIsRememberedFromEightByEightWhateverTheActionDoes) {
    const std::string frame = install_session();
    // One side below eight is enough to keep the region from being remembered: 7 x 100 is not
    // stored. The unsupported action makes the command fail, so what is or is not stored was
    // decided apart from the action's success.
    auto small = call("complete_capture_region_action", {{"frameId", frame},
                                                         {"cropRect", {0, 0, 7, 100}},
                                                         {"action", "share"},
                                                         {"rect", {0, 0, 7, 100}}});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "不支持的截图操作类型: share");
    EXPECT_FALSE(last_region());

    auto qualifying = call("complete_capture_region_action", {{"frameId", frame},
                                                              {"cropRect", {10, 20, 8, 8}},
                                                              {"action", " Share "},
                                                              {"rect", {10, 20, 8, 8}}});
    ASSERT_FALSE(qualifying);
    ASSERT_TRUE(last_region());
    // The record pairs the selection with display 7, the id install_session gave its display,
    // although the action itself was refused.
    EXPECT_EQ(*last_region(), (LastCaptureRegion{7, {10, 20, 8, 8}}));
    EXPECT_TRUE(*copy_capture_session(*state)) << "a failed action ends no session";

    // A dock that cannot take the card (no shell to lay it out here) fails the action and keeps
    // the selection on screen, and its frame is not left behind.
    const std::size_t frames_before = (*state->frames->lock())->size();
    // The count taken before includes the session's own frame. An equal count afterwards, with the
    // session still stored, means the frame made for the dock was taken out again and the
    // session's frame was not.
    auto docked = call("complete_capture_region_action", {{"frameId", frame}, {"cropRect", {0, 0, 8, 8}}, {"action", "dock"}});
    ASSERT_FALSE(docked);
    EXPECT_TRUE(*copy_capture_session(*state)) << docked.error();
    EXPECT_EQ((*state->frames->lock())->size(), frames_before);
}

TEST_F(CaptureActions, QrScansTheSelectionAndKeepsTheOverlayOpen) {
    const std::string link = "https://corvane.example/scan";
    const std::string wifi = R"(WIFI:S:my\;net;T:WPA;P:pa\:ss;;)";
    const auto picture = corvane::testing::qr_row({link, wifi});
    // Built by hand instead of through install_session because the frame must have the size of the
    // QR picture. The picture holds two codes in a row, the second with escaped characters inside
    // its WIFI text.
    SessionFields fields;
    fields.display.display_id = 3;
    fields.screenWidthPx = picture.width;
    fields.screenHeightPx = picture.height;
    fields.mode = CaptureMode::QrScan;
    (void)publish_capture_session(*state, RgbaFrame{picture.width, picture.height, picture.rgba}, "cap", fields);
    const std::string frame = (*copy_capture_session(*state))->frameId;
    // A selection without a code is an answer, not an error: the call succeeds and its success
    // field is false. The cases run in order on one session, so the last crop is the one expected
    // in the remembered region at the end.
    const struct {
        Json crop;
        bool success;
        std::string message;
        std::size_t items;
    } cases[] = {
        {{0, 0, picture.width, picture.height}, true, "已识别 2 个二维码", 2},
        {{330, 0, 300, 300}, true, "已识别 1 个二维码", 1},
        {{0, 300, 100, 20}, false, "未在选区内检测到二维码", 0},
    };
    for (const auto& c : cases) {
        auto r = call("complete_capture_region_action",
                      {{"frameId", frame}, {"cropRect", c.crop}, {"action", "qr"}, {"rect", c.crop}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["action"], "qr");
        EXPECT_EQ((*r)["success"], c.success);
        EXPECT_EQ((*r)["message"], c.message);
        EXPECT_EQ((*r)["frameId"], "");
        ASSERT_TRUE(*copy_capture_session(*state)) << "the overlay stays on its selection";
        EXPECT_EQ((*copy_capture_session(*state))->frameId, frame);
        // The guard is dropped at the end of each pass, before the next scan has to store its own
        // result. A scan that finds nothing still leaves a result in place, with zero items.
        auto active = state->active_qr.lock();
        ASSERT_TRUE(**active);
        EXPECT_EQ((**active)->items.size(), c.items);
    }
    wait_for_post_capture_tasks();
    EXPECT_TRUE((*state->history->lock())->empty()) << "a scan is no capture";
    EXPECT_TRUE((*state->frames->lock())->get_frame(frame)) << "the session's frame stays";
    ASSERT_TRUE(last_region());
    EXPECT_EQ(last_region()->region, (RectArea{0, 300, 100, 20}));
}

TEST_F(CaptureActions, OcrRecognisesTheSelectionKeepsItActiveAndRecordsItInHistory) {
    auto fixture = platform::load_own_image_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ocr/screen_1280x720.png");
    ASSERT_TRUE(fixture);
    (*state->settings.lock())->ocrPreferredLanguage = "zh-Hans";
    std::string previous_frame;
    // Two rounds with the same picture: the first sets a result, the second must replace it. The
    // frame id of the first round is kept so that the second can check that its frame has left the
    // store.
    for (int round = 0; round < 2; ++round) {
        SessionFields fields;
        fields.screenWidthPx = 1280;
        fields.screenHeightPx = 720;
        fields.mode = CaptureMode::Ocr;
        (void)publish_capture_session(*state, *fixture, "cap", fields);
        const std::string frame = (*copy_capture_session(*state))->frameId;
        auto r = call("complete_capture_region_action",
                      {{"frameId", frame}, {"cropRect", {0, 130, 1280, 170}}, {"action", "ocr"}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["action"], "ocr");
        EXPECT_EQ((*r)["message"], "离线 OCR 识别完成");
        const std::string ocr_frame = (*r)["frameId"];
        EXPECT_TRUE(ocr_frame.starts_with("ocr_")) << ocr_frame;
        EXPECT_FALSE(*copy_capture_session(*state)) << "the session ends";
        {
            auto active = state->active_ocr.lock();
            ASSERT_TRUE(**active);
            EXPECT_EQ((**active)->sourceFrameId, ocr_frame);
            EXPECT_EQ((**active)->fullText, "Offline text recognition for screenshots\n版本 2.0 已发布 Release Notes");
        }
        auto frames = state->frames->lock();
        EXPECT_TRUE((*frames)->get_frame(ocr_frame));
        // The second result replaces the first, whose frame nothing else shows.
        if (!previous_frame.empty()) {
            EXPECT_FALSE((*frames)->get_frame(previous_frame));
        }
        previous_frame = ocr_frame;
    }
    wait_for_post_capture_tasks();
    auto history = state->history->lock();
    // Both rounds are recorded although only the latest result is active, so replacing the active
    // one does not remove the earlier history entry.
    ASSERT_EQ((*history)->size(), 2u);
    const auto& item = (*history)->front();
    EXPECT_EQ(item.title, "离线 OCR 识别");
    EXPECT_EQ(item.kind, CaptureHistoryKind::Ocr);
    EXPECT_EQ(item.ocrFullText, "Offline text recognition for screenshots\n版本 2.0 已发布 Release Notes");
    EXPECT_TRUE(item.ocrIndexed);
}

TEST_F(CaptureActions, ReannotationSessionsDoNotChangeTheRememberedRegion) {
    // The 50 x 50 selection is well above the eight pixel limit and a failed action does not
    // prevent remembering, as the test above shows. What keeps the region empty here is the
    // session's mode.
    const std::string frame = install_session(CaptureMode::ReAnnotate);
    (void)call("complete_capture_region_action",
               {{"frameId", frame}, {"cropRect", {0, 0, 50, 50}}, {"action", "share"}, {"rect", {0, 0, 50, 50}}});
    EXPECT_FALSE(last_region());
}

TEST_F(CaptureActions, SaveReplacesTheTargetWholeInTheFormatOfItsExtension) {
    const std::string frame = install_session();
    const fs::path target = home.root / "out" / "shot.webp";
    // The old content is 100000 bytes long, so a new picture written over it in place could leave
    // old bytes behind its end.
    ASSERT_TRUE(platform::write_file_atomically(target, std::string(100000, 'x')));
    auto r = call("complete_capture_region_action",
                  {{"frameId", frame}, {"cropRect", {0, 0, 40, 30}}, {"action", "save"}, {"targetPath", target.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["savedPath"], target.string());
    auto bytes = platform::read_file(target);
    ASSERT_TRUE(bytes);
    // The format is read from the file's bytes, not its name. The exact pixel comparison that
    // follows also requires that the WebP encoding lost nothing.
    EXPECT_EQ(platform::image_format_label(byte_span(*bytes)), "WebP");
    auto decoded = platform::load_own_image_file(target);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 40u);
    EXPECT_EQ(decoded->pixels, solid(40, 30, 9).pixels);
    EXPECT_FALSE(*copy_capture_session(*state)) << "a save ends the session";
}

// An enabled beautify record renders the selection before the action; a disabled one is ignored.
TEST_F(CaptureActions, BeautifyIsAppliedOnlyWhenEnabled) {
    // The enabled case expects 136 x 146 from a 40 x 30 crop, the disabled case the crop itself.
    // Each pass installs a new session, because a successful save ends the one before.
    const struct {
        bool enabled;
        std::uint32_t width, height;
    } cases[] = {{true, 40 + 96, 30 + 20 + 96}, {false, 40, 30}};
    for (const auto& c : cases) {
        const std::string frame = install_session();
        const fs::path target = home.root / "out" / (c.enabled ? "nice.png" : "plain.png");
        fs::create_directories(target.parent_path());
        Json beautify = json_write(BeautifyConfig{});
        beautify["enabled"] = c.enabled;
        auto r = call("complete_capture_region_action", {{"frameId", frame},
                                                         {"cropRect", {0, 0, 40, 30}},
                                                         {"action", "save"},
                                                         {"beautify", beautify},
                                                         {"targetPath", target.string()}});
        ASSERT_TRUE(r) << r.error();
        auto decoded = platform::load_own_image_file(target);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        if (c.enabled) {
            EXPECT_EQ(decoded->pixels, render_beautified_frame(solid(40, 30, 9), BeautifyConfig{})->pixels);
        }
    }
}

TEST_F(CaptureActions, AFailedSaveLeavesNoPartOfTheNewFileBehind) {
    const fs::path folder = home.root / "taken";
    const fs::path target = folder / "shot.png";
    ASSERT_TRUE(platform::write_file_atomically(target, "the user's older picture"));
    // A folder where the file should be: the new picture cannot take the name.
    const fs::path blocked = folder / "blocked.png";
    // The inner folder makes blocked.png a directory that is not empty, which a rename of a file
    // cannot replace. The write therefore fails at its last step, when a temporary file may
    // already exist.
    fs::create_directories(blocked / "inner");
    const RgbaFrame image = solid(4, 4, 200);
    EXPECT_FALSE(write_image_file_atomically(image, blocked, default_app_settings()));
    EXPECT_TRUE(fs::is_directory(blocked / "inner"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    // The two entries are shot.png and blocked.png. A leftover temporary file beside them would
    // make it three.
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
    EXPECT_EQ(*platform::read_file(target), "the user's older picture");
}

}  // namespace
}  // namespace corvane::app
