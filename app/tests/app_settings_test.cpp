// The settings record's reader and writer: the strict rules of settings.json and the page form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/app_settings.h"

using namespace corvane;
using namespace corvane::app;

namespace {

// A row pairs an input text with whether the reader should take it. Only acceptance is compared,
// so what an accepted text turns into is left to the tests below.
struct ReadCase {
    const char* name;
    std::string text;
    bool accepted;
};

// The argument is pasted between braces as it stands, so it may hold several members or
// deliberately bad ones. That is how the duplicate key row gets gifFps in twice.
std::string with_key(const std::string& member) { return "{" + member + "}"; }

}  // namespace

TEST(AppSettingsReader, AcceptsOrRefusesWholeFile) {
    // Integer fields are judged by how the number is written as well as by its value: 10.0 and 1e1
    // both mean ten and are still refused for gifFps. Width counts too: jpegQuality takes 255 but
    // not 256, 1e39 is beyond a 32-bit float's maximum of about 3.4e38, and 1e400 is beyond a
    // double's 1.8e308. Null passes for optional fields such as preferredMicDeviceId but not for
    // imagesDir. A repeated key is an error among the settings' own keys, yet fine among tool
    // names, which are map entries.
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", true},
        {"whitespace around", " \t\r\n{}\n ", true},
        {"empty text", "", false},
        {"only whitespace", "  \n", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"second value", "{} {}", false},
        {"trailing text", "{}x", false},
        {"not an object", "[]", false},
        {"duplicate key", with_key("\"gifFps\": 10, \"gifFps\": 10"), false},
        {"u32 written as float", with_key("\"gifFps\": 10.0"), false},
        {"u32 with exponent", with_key("\"gifFps\": 1e1"), false},
        {"u32 negative", with_key("\"gifFps\": -1"), false},
        {"u8 too large", with_key("\"jpegQuality\": 256"), false},
        {"u8 at limits", with_key("\"jpegQuality\": 255"), true},
        {"enum case differs", with_key("\"themeMode\": \"Dark\""), false},
        {"bool null", with_key("\"autoCheckUpdates\": null"), false},
        {"bool as number", with_key("\"autoCheckUpdates\": 1"), false},
        {"optional text null", with_key("\"preferredMicDeviceId\": null"), true},
        {"optional record null", with_key("\"lastCaptureRegion\": null"), true},
        {"unknown key any value", with_key("\"future\": {\"a\": [1, null, {\"b\": 2}]}"), true},
        {"unknown nested key", with_key("\"beautifyConfig\": {\"later\": true}"), true},
        {"i64 negative", with_key("\"selectedDisplayId\": -9223372036854775808"), true},
        {"f64 any number", with_key("\"defaultPinOpacity\": 7.5"), true},
        {"f64 overflowing", with_key("\"defaultPinOpacity\": 1e400"), false},
        {"f32 overflowing its width", with_key("\"beautifyConfig\": {\"angleDeg\": 1e39}"), false},
        {"binding without label",
         with_key("\"hotkeys\": [{\"action\": \"capture\", \"shortcut\": \"F1\", \"enabled\": true}]"), false},
        {"binding without enabled",
         with_key("\"hotkeys\": [{\"action\": \"capture\", \"label\": \"a\", \"shortcut\": \"F1\"}]"), false},
        {"binding with unknown action",
         with_key("\"hotkeys\": [{\"action\": \"launch\", \"label\": \"a\", \"shortcut\": \"F1\", \"enabled\": true}]"),
         false},
        {"region with only x", with_key("\"lastCaptureRegion\": {\"region\": {\"x\": 1}}"), false},
        {"region negative width",
         with_key("\"lastCaptureRegion\": {\"region\": {\"x\": 0, \"y\": 0, \"width\": -1, \"height\": 1}}"), false},
        {"region negative x",
         with_key("\"lastCaptureRegion\": {\"region\": {\"x\": -1, \"y\": 0, \"width\": 1, \"height\": 1}}"), true},
        {"dock edge top", with_key("\"splitDockConfig\": {\"edge\": \"top\"}"), false},
        {"camera size capitalised", with_key("\"cameraBubble\": {\"size\": \"Medium\"}"), false},
        {"camera device null", with_key("\"cameraBubble\": {\"deviceId\": null}"), true},
        {"upload provider unknown", with_key("\"imageUpload\": {\"provider\": \"s3\"}"), false},
        {"aspect ratio as number", with_key("\"beautifyConfig\": {\"aspectRatio\": 1.77}"), false},
        {"storage dir null", with_key("\"storageLocations\": {\"imagesDir\": null}"), false},
        {"tool style repeated", with_key("\"toolStyles\": {\"rect\": {}, \"rect\": {\"strokeWidth\": 5}}"), true},
        {"nested record null", with_key("\"beautifyConfig\": null"), false},
    };
    for (const auto& c : cases) {
        auto r = deserialize_app_settings(c.text);
        // The error is read only when the result holds no value, so a wrongly accepted text is
        // reported by name alone and a wrongly refused one with the reader's reason.
        EXPECT_EQ(r.has_value(), c.accepted) << c.name << (r ? "" : ": " + r.error());
    }
}

TEST(AppSettingsReader, DepthLimitIsOneHundredTwentyEight) {
    // The outer object is one level, so depth - 1 arrays go inside it: nested(128) is an object
    // around 127 bracket pairs and passes, nested(129) has 128 pairs and fails. The key is one the
    // reader does not know, which shows that the limit also covers values it skips.
    auto nested = [](int depth) {
        std::string inner;
        for (int i = 0; i < depth - 1; ++i) inner += "[";
        for (int i = 0; i < depth - 1; ++i) inner += "]";
        return "{\"unknown\": " + inner + "}";
    };
    EXPECT_TRUE(deserialize_app_settings(nested(128)));
    EXPECT_FALSE(deserialize_app_settings(nested(129)));
}

TEST(AppSettingsReader, MissingKeysTakeDefaultsButTrayFlagReadsFalse) {
    auto s = deserialize_app_settings("{}");
    ASSERT_TRUE(s) << s.error();
    // trayLeftClickExplicit is set by hand because its missing key reads as false whatever
    // default_app_settings says. The other fields are compared with the defaults as one record.
    AppSettings expected = default_app_settings();
    expected.trayLeftClickExplicit = false;
    EXPECT_EQ(*s, expected);
    // The comparison above would still pass if the defaults themselves changed, so these two lines
    // pin actual values.
    EXPECT_EQ(s->hotkeys.size(), 18u);
    EXPECT_FALSE(s->recordCountdownExplicit);
}

TEST(AppSettingsReader, NestedRecordsFillTheirOwnDefaultsAndKeepValuesUnclamped) {
    // Odd but well-typed values are not corrected on reading: a width of 5000, a quality of 0 and
    // an unknown watermark position come back as written. Code that needs a sensible range has to
    // enforce it after reading.
    auto s = deserialize_app_settings(R"({
      "imageUpload": {}, "beautifyConfig": {"watermark": {"position": "somewhere odd"}},
      "lastCaptureRegion": {}, "splitDockConfig": {"widthLogical": 5000},
      "toolStyles": {"rect": {}, "text": {"color": "#000000"}, "text": {"backgroundColor": "#FFFFFF"}},
      "hotkeys": [{"action": "qr_scan", "label": "x", "shortcut": " F2 ", "enabled": false}],
      "jpegQuality": 0, "trayLeftClickExplicit": true
    })");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->imageUpload, default_image_upload_config());
    EXPECT_EQ(s->imageUpload.region, "auto");
    EXPECT_EQ(s->beautifyConfig.watermark.position, "somewhere odd");
    EXPECT_EQ(s->beautifyConfig.watermark.text, "珂梵 Corvane · 内部参考");
    // An empty object gives a region that is present with default contents, whereas a missing key
    // leaves the optional empty. A region that names only some of its coordinates is refused, as
    // the table above shows.
    ASSERT_TRUE(s->lastCaptureRegion);
    EXPECT_EQ(*s->lastCaptureRegion, LastCaptureRegion{});
    EXPECT_EQ(s->splitDockConfig.widthLogical, 5000u);
    EXPECT_EQ(s->toolStyles.at("rect"), ToolStylePreset{});
    // The later entry of a repeated tool name replaces the earlier one whole.
    EXPECT_EQ(s->toolStyles.at("text").color, "#EF4444");
    EXPECT_EQ(s->toolStyles.at("text").backgroundColor, "#FFFFFF");
    // A list in the file replaces the 18 default bindings; it is not merged into them.
    ASSERT_EQ(s->hotkeys.size(), 1u);
    EXPECT_EQ(s->hotkeys[0].shortcut, " F2 ");
    // conflictMessage may be left out and reads as empty, unlike label and enabled, which a
    // binding must have.
    EXPECT_EQ(s->hotkeys[0].conflictMessage, "");
    EXPECT_EQ(s->jpegQuality, 0);
    EXPECT_TRUE(s->trayLeftClickExplicit);
}

TEST(AppSettingsWriter, FileFormHasEverySixtyFiveKeysInOrderWithTwoSpaceIndent) {
    static const char* const keys[] = {
        "exportFormat", "jpegQuality", "autoCopyAfterCapture", "autoSaveToHistory", "historyRetentionDays",
        "autoSaveToDownloadDir", "minimizeToTrayOnClose", "launchAtStartup", "trayLeftClickAction",
        "trayLeftClickExplicit", "showMagnifier", "playShutterSound", "showCornerToast", "rightClickExitsCapture",
        "recordingMode", "eyedropperDefaultFormat", "maxScrollHeightPx", "recordingFps", "recordingWidth",
        "recordingHeight", "recordingSystemAudio", "recordingMicrophone", "preferredMicDeviceId",
        "showRecordingBorder", "excludeSelfFromRecording", "lastCaptureRegion", "toolStyles", "videoCodecPreset",
        "videoQualityPreset", "recordCountdownSeconds", "recordCountdownExplicit", "filenameTemplate",
        "defaultPinOpacity", "defaultDelaySeconds", "gifFps", "gifMaxDurationSec", "enableSmartSnap", "themeMode",
        "selectedDisplayId", "onboardingCompleted", "completedCaptureCount", "ratingPromptDismissed", "hotkeys",
        "beautifyConfig", "autoIndexHistoryOcr", "imageUpload", "clipboardHistoryEnabled", "clipboardMaxItems",
        "clipboardCaptureImages", "clipboardAutoOcrImages", "clipboardSensitiveAutoBurnSecs",
        "clipboardIgnoredApps", "hdrToneMappingEnabled", "showCrosshairGuides", "ocrEngineMode",
        "ocrPreferredLanguage", "ocrEnhancePreprocessing", "translationConfig", "splitDockConfig",
        "storageLocations", "autoCheckUpdates", "skippedUpdateVersion", "recordingWorkflowMode",
        "recordingAutoZoom", "cameraBubble"};
    // The loop below indexes this list up to 65, so a shorter list has to fail here instead of
    // being read past its end.
    static_assert(std::size(keys) == 65);

    // Both top-level optionals need a value, or their keys would be left out and only 63 found.
    // The values 4.5 and 0.5 are exact in binary, so their written form is predictable.
    AppSettings s = default_app_settings();
    s.preferredMicDeviceId = "mic-1";
    s.lastCaptureRegion = LastCaptureRegion{2, {-5, 6, 700, 80}};
    s.toolStyles["arrow"] = ToolStylePreset{"#112233", 4.5f, "#FFFFFF"};
    s.cameraBubble.deviceId = "cam";
    s.defaultPinOpacity = 0.5;
    const std::string text = serialize_app_settings_file(s);

    // Top-level keys are the lines indented by exactly two spaces.
    std::vector<std::string> found;
    std::size_t pos = 0;
    // The pattern is a newline, two spaces and a quote. A nested key has more spaces where the
    // quote is expected, so it cannot match. Skipping four characters lands on the first letter of
    // the key, and the next quote ends it.
    while ((pos = text.find("\n  \"", pos)) != std::string::npos) {
        pos += 4;
        found.emplace_back(text.substr(pos, text.find('"', pos) - pos));
    }
    ASSERT_EQ(found.size(), 65u);
    for (std::size_t i = 0; i < 65; ++i) EXPECT_EQ(found[i], keys[i]) << i;

    EXPECT_EQ(text.substr(0, 47), "{\n  \"exportFormat\": \"png\",\n  \"jpegQuality\": 92,");
    EXPECT_NE(text.find("\n  \"defaultPinOpacity\": 0.5,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"toolStyles\": {\n    \"arrow\": {\n      \"color\": \"#112233\",\n      "
                        "\"strokeWidth\": 4.5,\n      \"backgroundColor\": \"#FFFFFF\"\n    }\n  },\n"),
              std::string::npos);
    // An empty message is still written. It comes last in its binding, hence no comma, and sits
    // six spaces deep: root, array, binding.
    EXPECT_NE(text.find("\n      \"conflictMessage\": \"\"\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    auto back = deserialize_app_settings(text);
    ASSERT_TRUE(back) << back.error();
    // The tray flag survives the round trip because the file carries its key, so the false given
    // for a missing key does not come into play.
    EXPECT_EQ(*back, s);
}

TEST(AppSettingsWriter, AbsentOptionalsAreLeftOutAndFloatsKeepTheirPoint) {
    const Json j = json_write(default_app_settings());
    EXPECT_EQ(j.size(), 63u);  // 65 keys less the two absent top-level optionals
    for (const char* key : {"preferredMicDeviceId", "lastCaptureRegion"}) EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_FALSE(j["cameraBubble"].contains("deviceId"));
    // A whole number in a float field must keep its ".0", or it would look like an integer field
    // in the file.
    EXPECT_EQ(j["beautifyConfig"]["angleDeg"].dump(), "135.0");
    EXPECT_EQ(j["defaultPinOpacity"].dump(), "1.0");
    EXPECT_EQ(j["toolStyles"].dump(), "{}");
    EXPECT_EQ(j["translationConfig"]["endpoint"], "http://127.0.0.1:11434/v1");
}

TEST(AppSettingsDefaults, HotkeyTableAndIgnoreListAreFixed) {
    auto a = default_hotkey_bindings();
    auto b = default_hotkey_bindings();
    ASSERT_EQ(a.size(), 18u);
    EXPECT_EQ(a, b);
    // The returned table belongs to the caller. If this edit reached a later call, one caller's
    // change would alter the defaults for the rest.
    a[0].label = "changed";
    EXPECT_NE(a, default_hotkey_bindings());
    for (std::size_t i = 0; i < b.size(); ++i) {
        // A binding's place in the table equals the numeric value of its action, so b[4] below is
        // the action with value 4. Adding an action anywhere but at the end shifts both together.
        EXPECT_EQ(static_cast<std::size_t>(b[i].action), i);
        EXPECT_TRUE(b[i].enabled);
        EXPECT_EQ(b[i].conflictMessage, "");
    }
    EXPECT_EQ(json_write(b[4]).dump(),
              R"({"action":"toggle_all_pins","label":"隐藏 / 显示全部贴图","shortcut":"Shift+F3","enabled":true,"conflictMessage":""})");
    EXPECT_EQ(b[17].shortcut, "CommandOrControl+Shift+Q");
    EXPECT_EQ(default_clipboard_ignored_apps().back(), "Keychain Access");
    EXPECT_EQ(default_clipboard_ignored_apps().size(), 9u);
}
