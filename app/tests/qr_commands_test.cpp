// The QR commands on codes drawn by qrencode: every way of naming pixels, the region clipping and
// its refusals, and the active result that each scan replaces.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/qr.h"
#include "corvane/platform/image_codec.h"
#include "history/save_to_history.h"
#include "lib/events.h"
#include "qr_fixture.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

// Sorted by bytes, kWifi comes before kLink, since 'W' (0x57) is below 'h' (0x68). Expected lists
// that hold both codes must keep that order.
const std::string kLink = "https://corvane.example/qr";
// A raw string, so the backslashes before ';' and ':' are part of the drawn text. rawValue is
// compared with the whole string, so the escapes must come back unresolved.
const std::string kWifi = R"(WIFI:S:my\;net;T:WPA;P:pa\:ss;;)";

// gtest builds a new fixture for each test, so the frames, the active result and the update count
// start afresh. Members are destroyed in reverse order: state goes before home, whose folder it
// was opened on.
struct QrCommands : ::testing::Test {
    testing::TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);
    // Guards updates, which the listener raises and update_count reads, so the event need not
    // arrive on the test's own thread.
    std::mutex events_mutex;
    int updates = 0;
    // The link in the left 320 × 320 cell, the Wi-Fi code in the right one.
    corvane::testing::QrPicture picture = corvane::testing::qr_row({kLink, kWifi});
    std::string frame_id;

    void SetUp() override {
        set_event_listener([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            // Other events, and this one with a payload other than true, leave the count alone.
            if (name == "qr-result-updated" && payload == Json(true)) ++updates;
        });
        frame_id = (*state->frames->lock())->insert_frame("cap", frame()).id;
    }
    // The listener holds a pointer to this fixture; left in place, a later event would reach a
    // destroyed object.
    void TearDown() override { set_event_listener({}); }

    RgbaFrame frame() const { return RgbaFrame{picture.width, picture.height, picture.rgba}; }
    // Wraps JSON arguments for run. Raw pixels go to run directly, because their arguments are
    // built from bytes.
    CommandResult call(std::string_view name, Json args = Json::object()) {
        return run(name, CommandArgs(std::string(name), std::move(args)));
    }
    // Finds the handler by name in the command table and calls it on this fixture's state. A name
    // the table lacks comes back as a failed result.
    CommandResult run(std::string_view name, CommandArgs args) {
        for (auto& row : qr_commands())
            if (row.name == name) return row.handler(*state, args);
        return fail("no such command");
    }
    int update_count() {
        std::lock_guard lock(events_mutex);
        return updates;
    }
    // Sorted, so a comparison does not depend on the order in which the scanner finds the codes.
    static std::vector<std::string> raw_values(const Json& result) {
        std::vector<std::string> out;
        for (const auto& item : result["items"]) out.push_back(item["rawValue"]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(QrCommands, EverySourceIsScannedPublishedAndReturned) {
    EXPECT_EQ(*call("get_active_qr_result"), Json(nullptr));
    const auto png = platform::encode_png_fast(frame()).value();
    // The same picture also goes into the history, because scan_qr_on_frame must accept a history
    // id where a frame id is expected.
    auto history = save_capture_to_history_if_enabled(*state, frame(), "区域截图", CaptureHistoryKind::Screenshot, "");
    ASSERT_TRUE(history);

    // The binary body is a four-byte length, the JSON header of that length, then the RGBA pixels.
    // For 640 × 320 the header is 47 bytes, so the first byte is 47 and the other three stay zero.
    // Setting one byte is enough only while the header is shorter than 256 bytes.
    std::string body(4, '\0');
    const std::string meta = R"({"pixelFormat":"rgba","width":)" + std::to_string(picture.width) +
                             R"(,"height":)" + std::to_string(picture.height) + "}";
    body[0] = char(meta.size());
    body += meta;
    body.append(reinterpret_cast<const char*>(picture.rgba.data()), picture.rgba.size());

    const std::vector<std::string> both = {kWifi, kLink};
    const struct {
        const char* name;
        std::string command;
        CommandArgs args;
    } cases[] = {
        {"stored frame", "scan_qr_on_frame", CommandArgs("scan_qr_on_frame", {{"frameId", frame_id}})},
        {"history item by id", "scan_qr_on_frame", CommandArgs("scan_qr_on_frame", {{"frameId", history->id}})},
        {"encoded bytes", "scan_qr_on_png", CommandArgs("scan_qr_on_png", {{"pngBytes", png}})},
        {"whole frame as region", "scan_qr_on_region",
         CommandArgs("scan_qr_on_region", {{"frameId", frame_id}, {"cropRect", {0, 0, 640, 320}}})},
        {"raw pixels", "scan_qr_on_binary", CommandArgs::from_bytes("scan_qr_on_binary", body)},
    };
    // Each scan must add exactly one event: the count is 1 after the stored frame, 5 after the raw
    // pixels and 6 after the blank picture.
    int expected_updates = 0;
    for (const auto& c : cases) {
        auto result = run(c.command, c.args);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(raw_values(*result), both) << c.name;
        EXPECT_EQ((*result)["errorMessage"], "") << c.name;
        EXPECT_EQ(update_count(), ++expected_updates) << c.name;
        // The stored result must equal the returned one in full, not just in its items.
        EXPECT_EQ(*call("get_active_qr_result"), *result) << c.name;
    }
    // Nothing found is still a result, stored and announced.
    const auto blank = platform::encode_png_fast(RgbaFrame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)}).value();
    auto none = call("scan_qr_on_png", {{"pngBytes", blank}});
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)["items"].empty());
    EXPECT_EQ((*none)["errorMessage"], "选区内未检测到有效二维码");
    EXPECT_EQ(*call("get_active_qr_result"), *none);
    EXPECT_EQ(update_count(), expected_updates + 1);
}

// The frame is 640 × 320. The first region runs from -50 to -50 + 370 = 320 on both axes, so
// clipping leaves exactly the left cell and the link alone. A region that starts at x = 640, or
// ends at -20 + 20 = 0, only touches the frame and has nothing left to scan.
TEST_F(QrCommands, RegionsAreClippedToTheFrame) {
    const struct {
        const char* name;
        Json crop;
        std::vector<std::string> found;  // empty: the command fails with `error`
        // Searched for inside the message, so a fragment such as "cropRect" is enough.
        std::string error;
    } cases[] = {
        {"reaching left of and above the frame", {{"x", -50}, {"y", -50}, {"width", 370}, {"height", 370}}, {kLink}, ""},
        {"reaching past the right edge", {{"x", 320}, {"y", 0}, {"width", 9000}, {"height", 9000}}, {kWifi}, ""},
        {"four numbers", Json::array({320, 0, 320, 320}), {kWifi}, ""},
        {"wholly right of the frame", {{"x", 640}, {"y", 0}, {"width", 10}, {"height", 10}}, {}, "选区超出画面边界，请重新框选"},
        {"wholly below the frame", {{"x", 0}, {"y", 320}, {"width", 10}, {"height", 10}}, {}, "选区超出画面边界，请重新框选"},
        {"wholly left of the frame", {{"x", -20}, {"y", 0}, {"width", 20}, {"height", 10}}, {}, "选区超出画面边界，请重新框选"},
        {"no width", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}, {}, "选区超出画面边界，请重新框选"},
        {"three numbers", Json::array({1, 2, 3}), {}, "invalid args `cropRect` for command `scan_qr_on_region`"},
        {"negative width", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 10}}, {}, "cropRect"},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, since earlier successful scans have already raised the count
        // and replaced the active result. A refusal must leave both as they were just before it.
        const int before = update_count();
        const Json active_before = *call("get_active_qr_result");
        auto result = call("scan_qr_on_region", {{"frameId", frame_id}, {"cropRect", c.crop}});
        if (c.found.empty()) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
            EXPECT_EQ(update_count(), before) << c.name << ": a failed scan publishes nothing";
            EXPECT_EQ(*call("get_active_qr_result"), active_before) << c.name;
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(raw_values(*result), c.found) << c.name;
        EXPECT_EQ(update_count(), before + 1) << c.name;
    }
}

// The region case uses a valid rectangle, so the unknown frame id is what makes it fail.
TEST_F(QrCommands, UnknownSourcesFailWithTheirMessages) {
    const struct {
        const char* name;
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"frame", "scan_qr_on_frame", {{"frameId", "cap_gone"}}, "源图像帧不存在或已释放"},
        {"region", "scan_qr_on_region", {{"frameId", "cap_gone"}, {"cropRect", {0, 0, 5, 5}}}, "源图像帧不存在或已释放"},
        {"bytes", "scan_qr_on_png", {{"pngBytes", {1, 2, 3, 4}}}, ""},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.name;
        // An empty error means that only the failure is required; the wording for undecodable
        // bytes is left open.
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
    EXPECT_EQ(update_count(), 0);
    EXPECT_EQ(*call("get_active_qr_result"), Json(nullptr));
}

}  // namespace
}  // namespace corvane::app
