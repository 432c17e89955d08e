// Every stored or page-bound record of the application, read from a committed fixture and written
// back: the bytes must come out exactly as they went in. Write-only page records are built in code
// and compared with their fixture the same way.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capture/capture_executor.h"
#include "capture/capture_session_record.h"
#include "record_fixture.h"
#include "settings/app_settings.h"
#include "settings/platform_permissions.h"
#include "settings/privacy_consent.h"
#include "settings/update_check.h"
#include "state/capture_history_item.h"
#include "state/clipboard_entry.h"
#include "state/small_stores.h"
#include "state/storage_locations.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using corvane::testing::keep_mismatch;
using corvane::testing::read_fixture;

// Built from the source folder, so the tests find their fixtures whatever the working directory
// is.
fs::path fixture(const char* name) { return fs::path(CORVANE_SOURCE_DIR) / "app/tests/fixtures/records" / name; }

// Reads the fixture through `round_trip` and expects the same bytes back.
void expect_round_trip(const char* name, const std::function<Result<std::string>(std::string_view)>& round_trip) {
    const std::string text = read_fixture(fixture(name));
    // Without this check, an empty fixture would match a round trip that writes nothing. A failed
    // ASSERT leaves only this helper, so the calling test goes on to its next fixture.
    ASSERT_FALSE(text.empty()) << name;
    auto written = round_trip(text);
    ASSERT_TRUE(written) << name << ": " << written.error();
    // The comparison is on text, not on parsed JSON: key order, spacing, number format and a final
    // newline all count.
    if (*written != text) keep_mismatch(fixture(name), *written);
    EXPECT_EQ(*written, text) << name;
}

// For records that are only written: the text is built by the caller and nothing is parsed, so a
// match says nothing about reading.
void expect_golden(const char* name, const std::string& written) {
    const std::string text = read_fixture(fixture(name));
    if (written != text) keep_mismatch(fixture(name), written);
    EXPECT_EQ(written, text) << name;
}

// Builds the round trip for a record type that parse_record and json_write handle. The dump
// function must fit the fixture's layout, pretty or compact, or the bytes differ even when the
// values agree. It is captured by value, so the returned function stays valid after this call.
template <class T>
std::function<Result<std::string>(std::string_view)> via(std::string (*dump)(const Json&)) {
    return [dump](std::string_view text) -> Result<std::string> {
        auto value = CORVANE_TRY(parse_record<T>(text));
        using corvane::json_write;
        // The using-declaration above makes corvane's overloads visible here, and
        // argument-dependent lookup adds those from the namespaces of T. Plain lookup would stop
        // at the nearest namespace that declares a json_write.
        return dump(json_write(value));
    };
}

// Equal bytes also mean that a default filled in while reading must not appear in the output if
// the fixture left that key out.
TEST(RecordFixtures, SettingsFilesComeBackByteForByte) {
    for (const char* name : {"settings.json", "settings_minimal.json"})
        expect_round_trip(name, [](std::string_view text) -> Result<std::string> {
            return serialize_app_settings_file(CORVANE_TRY(deserialize_app_settings(text)));
        });
}

TEST(RecordFixtures, ConsentComesBackByteForByte) {
    expect_round_trip("privacy.json", via<PrivacyConsentState>(dump_json_pretty));
}

TEST(RecordFixtures, HistoryAndClipboardListsComeBackByteForByte) {
    // These lists have their own parse and write functions, so the test calls that pair instead of
    // going through via.
    expect_round_trip("history.json", [](std::string_view text) -> Result<std::string> {
        return history_items_to_json(CORVANE_TRY(parse_history_items(text)));
    });
    expect_round_trip("clipboard.json", [](std::string_view text) -> Result<std::string> {
        return serialize_clipboard_entries(CORVANE_TRY(parse_clipboard_entries(text)));
    });
}

TEST(RecordFixtures, SmallStoresAndToastComeBackByteForByte) {
    // The stored value is the whole array, so T is the vector and not its element.
    expect_round_trip("pin_groups.json", via<std::vector<PinGroupInfo>>(dump_json_compact));
    expect_round_trip("swatches.json", via<std::vector<ColorSwatchItem>>(dump_json_compact));
    expect_round_trip("toast.json", via<CornerToastPayload>(dump_json_compact));
}

TEST(RecordFixtures, PageRecordsAreWrittenAsTheirFixtures) {
    CaptureSession session;
    session.sessionId = "cap_1";
    session.frameId = "frame_1";
    session.displayId = 2;
    session.displayOriginX = -1920;
    session.displayOriginY = 0;
    session.screenWidthPx = 1920;
    session.screenHeightPx = 1080;
    // 1.25, like 0.75f below, has an exact binary form, so the written digits do not hang on
    // rounding.
    session.scaleFactor = 1.25;
    session.mode = CaptureMode::WindowPick;
    session.windowRects = {{77, "终端", "xterm", {10, 20, 300, 200}, 1}};
    session.smartSnapRects = {{{0, 0, 64, 44}, 0.75f}};
    session.createdAt = 1798315801000;
    session.sourcePinId = "pin_3";
    session.availableDisplays = {{2, "主屏幕 · DP-1 (1920×1080)", -1920, 0, 1920, 1080, 1.25, true}};
    // The same session without its source pin and with an empty window list, which fixes how an
    // absent optional and an empty array are written.
    CaptureSession bare = session;
    bare.sourcePinId.reset();
    bare.windowRects.clear();
    // The two sessions are joined by one newline and none follows the second, unlike
    // page_records.json, where every line ends with one.
    expect_golden("capture_session.json",
                  dump_json_compact(json_write(session)) + "\n" + dump_json_compact(json_write(bare)));

    // Filled by position, as are the other braced records here: reordering fields of the struct
    // would move these values to other keys, and the compiler accepts that when the types still
    // fit.
    UpdateCheckResult update{"1.10.3", "1.11.0", true, "https://corvane.com/r", "修复若干问题", 1798315801000,
                             "https://d.example/c_amd64.deb", "c_amd64.deb", 1048576};
    PlatformPermissions permissions{true, true, false, "linux"};
    StorageOverview overview;
    overview.exeSiblingRoot = "/opt/corvane/data";
    overview.appDataDir = "/home/u/.local/share/corvane";
    overview.effectiveImagesDir = "/home/u/图片/Corvane";
    overview.imagesUsingCustom = true;
    // Larger than 32 bits can hold (4294967295 at most), so a narrowed byte count would change the
    // text.
    overview.imagesBytes = 123456789012;
    overview.imagesCount = 17;
    overview.detectedTargets = {{"exe_sibling", "当前 exe 同级目录（默认）", "exe_sibling", "/opt/corvane", "/opt/corvane/data", true}};
    CaptureActionResult action{"pin", true, "", "frame_1", "已贴图", Json{{"pinId", "pin_1"}, {"x", 3}}};
    // The counterpart of the record above, with no data object; the hotkey pair below does the
    // same for its optional error text.
    CaptureActionResult saved{"save", true, "/tmp/a.png", "frame_2", "已保存至 /tmp/a.png", std::nullopt};
    HotkeyStatus status{HotkeyAction::OcrCapture, "Ctrl+Shift+O", false, std::string("已被占用")};
    HotkeyStatus registered{HotkeyAction::Capture, "F1", true, std::nullopt};
    // The order here is the order of the seven lines in the fixture, so a new record must be added
    // at the same place in both.
    const std::string lines[] = {
        dump_json_compact(json_write(update)),     dump_json_compact(json_write(permissions)),
        dump_json_compact(json_write(overview)),   dump_json_compact(json_write(action)),
        dump_json_compact(json_write(saved)),      dump_json_compact(json_write(status)),
        dump_json_compact(json_write(registered)),
    };
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    expect_golden("page_records.json", all);
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

TEST(ToastPayload, NullOrMissingKeysTakeDefaultsAndRefusalsKeepTheirWords) {
    CornerToastPayload p;
    // One input covers three rules: a null subtitle becomes empty, a missing kind becomes "info",
    // and the unknown key "other" is ignored.
    ASSERT_TRUE(json_read(Json::parse(R"({"title":"t","subtitle":null,"other":1})"), p));
    EXPECT_EQ(p.title, "t");
    EXPECT_EQ(p.subtitle, "");
    EXPECT_EQ(p.kind, "info");
    auto not_object = json_read(Json::parse("[]"), p);
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error(), "invalid type: expected struct CornerToastPayload");
    // A wrong type is refused, unlike null: the number 3 does not turn into text or into the
    // default, and the message names the key.
    auto bad = json_read(Json::parse(R"({"title":"t","kind":3})"), p);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: expected a string for kind");
}

}  // namespace
}  // namespace corvane::app
