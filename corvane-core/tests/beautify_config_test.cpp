#include "corvane/beautify_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace corvane {
namespace {

using testing::HasSubstr;

TEST(BeautifyConfigReader, Cases) {
    struct Case {
        const char* name;
        const char* json;
        std::function<void(BeautifyConfig&)> expect;  // edits the defaults into the expected record
        const char* error = nullptr;                  // a part of the refusal
    };
    const auto same = [](BeautifyConfig&) {};
    const Case cases[] = {
        {"empty object", "{}", same},
        {"only padding", R"({"paddingPx": 20})", [](BeautifyConfig& c) { c.paddingPx = 20; }},
        {"partial watermark", R"({"watermark": {"text": "x"}})", [](BeautifyConfig& c) { c.watermark.text = "x"; }},
        {"unknown keys skipped", R"({"later": [1], "other": {"a": 1}, "gone": null})", same},
        {"integer angle", R"({"angleDeg": 90})", [](BeautifyConfig& c) { c.angleDeg = 90.0f; }},
        {"ratio text", R"({"aspectRatio": "3:4"})", [](BeautifyConfig& c) { c.aspectRatio = BeautifyAspectRatio::Ratio3x4; }},
        {"ratio map", R"({"aspectRatio": {"4:3": null}})",
         [](BeautifyConfig& c) { c.aspectRatio = BeautifyAspectRatio::Ratio4x3; }},
        {"colour word kept", R"({"gradientStart": "red"})", [](BeautifyConfig& c) { c.gradientStart = "red"; }},
        {"array form", R"([true, "mint_teal", 16])",
         [](BeautifyConfig& c) {
             c.enabled = true;
             c.presetId = "mint_teal";
             c.paddingPx = 16;
         }},
        {"watermark array form", R"({"watermark": [true, "t"]})",
         [](BeautifyConfig& c) {
             c.watermark.enabled = true;
             c.watermark.text = "t";
         }},
        {"padding as float", R"({"paddingPx": 48.0})", nullptr, "paddingPx"},
        {"padding negative", R"({"paddingPx": -1})", nullptr, "paddingPx"},
        {"padding too large", R"({"paddingPx": 4294967296})", nullptr, "paddingPx"},
        {"padding null", R"({"paddingPx": null})", nullptr, "paddingPx"},
        {"watermark null", R"({"watermark": null})", nullptr, "watermark"},
        {"boolean as number", R"({"enabled": 1})", nullptr, "enabled"},
        {"ratio 2:1", R"({"aspectRatio": "2:1"})", nullptr, "`auto`, `16:9`, `4:3`, `3:4`, `1:1`"},
        {"ratio number", R"({"aspectRatio": 1.5})", nullptr, "aspectRatio"},
        {"ratio map with value", R"({"aspectRatio": {"4:3": 1}})", nullptr, "aspectRatio"},
        {"ratio map with two keys", R"({"aspectRatio": {"4:3": null, "1:1": null}})", nullptr, "aspectRatio"},
        {"duplicate key", R"({"paddingPx": 1, "paddingPx": 2})", nullptr, "paddingPx"},
        {"array too long", "[false,\"a\",1,1,1,true,\"a\",\"b\",1,\"auto\",false,{},7]", nullptr, "invalid length"},
        {"null record", "null", nullptr, "BeautifyConfig"},
        {"text record", "\"auto\"", nullptr, "BeautifyConfig"},
    };
    for (const auto& c : cases) {
        auto got = deserialize_beautify_config_json(c.json);
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_THAT(got.error(), HasSubstr(c.error)) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        BeautifyConfig expected = default_beautify_config();
        c.expect(expected);
        EXPECT_EQ(*got, expected) << c.name;
    }
}

TEST(BeautifyConfigReader, RatioErrorNamesTheFiveTexts) {
    auto got = deserialize_aspect_ratio_json(R"("2:1")");
    ASSERT_FALSE(got);
    for (const char* text : {"auto", "16:9", "4:3", "3:4", "1:1"}) EXPECT_THAT(got.error(), HasSubstr(text));
    EXPECT_EQ(deserialize_aspect_ratio_json(R"({"1:1": null})"), BeautifyAspectRatio::Ratio1x1);
    EXPECT_EQ(deserialize_aspect_ratio_value(Json("16:9")), BeautifyAspectRatio::Ratio16x9);
}

TEST(BeautifyConfigReader, WatermarkReadsOnItsOwn) {
    auto wm = deserialize_watermark_config_json(R"({"position": "somewhere", "opacity": 1})");
    ASSERT_TRUE(wm) << wm.error();
    EXPECT_EQ(wm->position, "somewhere");
    EXPECT_EQ(wm->opacity, 1.0f);
    EXPECT_EQ(wm->text, "珂梵 Corvane · 内部参考");
    EXPECT_EQ(wm->fontSizePx, 18u);
    EXPECT_FALSE(wm->enabled);
    EXPECT_FALSE(deserialize_watermark_config_value(Json::parse(R"({"fontSizePx": null})")));
}

TEST(BeautifyConfigReader, SettingsFormTakesObjectsAndPlainTextsOnly) {
    const struct {
        const char* json;
        bool accepted;
    } cases[] = {
        {R"({"aspectRatio": "16:9", "watermark": {"text": "a"}})", true},
        {R"({"aspectRatio": {"4:3": null}})", false},
        {R"([true])", false},
        {R"({"watermark": [true]})", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        BeautifyConfig out;
        EXPECT_EQ(bool(read_settings_beautify_config(Json::parse(c.json), out)), c.accepted) << c.json;
    }
}

TEST(BeautifyConfigWriter, KeepsTheDeclarationOrderAndRoundTrips) {
    const Json written = json_write(*deserialize_beautify_config_json("{}"));
    EXPECT_EQ(dump_json_compact(written),
              R"({"enabled":false,"presetId":"glacier_blue","paddingPx":48,"cornerRadiusPx":14,"shadowBlurPx":28,)"
              R"("showWindowChrome":true,"gradientStart":"#38BDF8","gradientEnd":"#2563EB","angleDeg":135.0,)"
              R"("aspectRatio":"auto","autoEdgeGradient":false,"watermark":{"enabled":false,)"
              R"("text":"珂梵 Corvane · 内部参考","opacity":0.28,"position":"bottom_right","fontSizePx":18}})");
    BeautifyConfig changed;
    changed.aspectRatio = BeautifyAspectRatio::Ratio1x1;
    changed.watermark.position = "tile";
    EXPECT_EQ(deserialize_beautify_config_value(json_write(changed)), changed);
}

}  // namespace
}  // namespace corvane
