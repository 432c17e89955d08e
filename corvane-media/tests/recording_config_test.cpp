/*
 * Pins down how a RecordingConfig is read, written and used. Text goes in through parse_record and
 * comes out through json_write, and the writer test closes that loop by reading its own output
 * again. The other two tests start from a config in memory: normalize_recording_target makes the
 * region flag and the target kind agree, and derive_recording_params turns a source size and the
 * presets into the size, rate, bitrate and codec of the recording.
 */
#include "corvane/media/recording_config.h"

#include <gtest/gtest.h>

namespace corvane::media {
namespace {

Result<RecordingConfig> read(const std::string& text) { return parse_record<RecordingConfig>(text); }

TEST(RecordingConfigReader, AcceptedForms) {
    RecordingConfig window_only;
    window_only.targetKind = RecordingTargetKind::Window;
    RecordingConfig nulls;
    // In the array form the values go by position and the ones left out keep their defaults: three
    // values set isRegion, region and videoWidth.
    RecordingConfig array_form;
    array_form.isRegion = true;
    array_form.region = {1, 2, 300, 200};
    array_form.videoWidth = 1280;
    struct Case {
        const char* text;
        RecordingConfig expected;
    } cases[] = {
        {"{}", RecordingConfig{}},
        {R"({"targetKind":"window"})", window_only},
        {R"({"microphoneDeviceId":null,"targetWindowId":null})", nulls},
        {R"({"somethingElse":5})", RecordingConfig{}},
        {R"([true,{"x":1,"y":2,"width":300,"height":200},1280])", array_form},
    };
    for (const Case& c : cases) {
        auto got = read(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(RecordingConfigReader, RefusedForms) {
    // Null is refused where a key is not optional, unlike microphoneDeviceId above. 4294967296 is
    // one past the largest 32-bit unsigned value. The last array holds 22 values, one more than
    // the 21 keys a full record is written with.
    const char* cases[] = {
        R"({"targetWindowTitle":null})",
        R"({"qualityPreset":"4k"})",
        R"({"codecPreset":"vp9"})",
        R"({"frameRate":-1})",
        R"({"frameRate":4294967296})",
        R"({"frameRate":30.5})",
        R"({"region":null})",
        R"({"isRegion":"yes"})",
        R"([false,{"x":0,"y":0,"width":0,"height":0},1,1,1,1,true,true,null,true,true,0,"h264_mp4","1080p",0,"studio","display",null,"",true,false,1])",
    };
    for (const char* text : cases) EXPECT_FALSE(read(text)) << text;
}

TEST(RecordingConfigWriter, OptionalKeysOnlyWhenPresent) {
    RecordingConfig plain;
    const Json without = json_write(plain);
    EXPECT_FALSE(without.contains("microphoneDeviceId"));
    EXPECT_FALSE(without.contains("targetWindowId"));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(without["region"], (Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}));
    EXPECT_EQ(without["qualityPreset"], "1080p");

    RecordingConfig with = plain;
    with.microphoneDeviceId = "alsa_input.usb";
    with.targetWindowId = 77;
    const Json both = json_write(with);
    // Alphabetical order would put microphoneDeviceId ahead of recordMicrophone, so these checks
    // tell the record's own order from a sorted one.
    std::vector<std::string> keys;
    for (auto it = both.begin(); it != both.end(); ++it) keys.push_back(it.key());
    const auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_LT(at("recordMicrophone"), at("microphoneDeviceId"));
    EXPECT_LT(at("microphoneDeviceId"), at("showRecordingBorder"));
    EXPECT_LT(at("targetKind"), at("targetWindowId"));
    EXPECT_LT(at("targetWindowId"), at("targetWindowTitle"));
    EXPECT_EQ(*read(both.dump()), with);
}

TEST(NormalizeRecordingTarget, KindAndRegionAgree) {
    using K = RecordingTargetKind;
    // A window id outweighs the flag; without one, either the flag or the region kind is enough to
    // make the target a region.
    struct Case {
        const char* name;
        bool is_region;
        K kind;
        std::optional<std::uint32_t> window;
        bool want_region;
        K want_kind;
    } cases[] = {
        {"region flag makes a region", true, K::Display, {}, true, K::Region},
        {"region kind sets the flag", false, K::Region, {}, true, K::Region},
        {"window with id drops the flag", true, K::Window, 5, false, K::Window},
        {"window without id but flag is a region", true, K::Window, {}, true, K::Region},
        {"window without id keeps its kind", false, K::Window, {}, false, K::Window},
        {"plain display", false, K::Display, {}, false, K::Display},
    };
    for (const Case& c : cases) {
        RecordingConfig config;
        config.isRegion = c.is_region;
        config.targetKind = c.kind;
        config.targetWindowId = c.window;
        normalize_recording_target(config);
        EXPECT_EQ(config.isRegion, c.want_region) << c.name;
        EXPECT_EQ(config.targetKind, c.want_kind) << c.name;
    }
}

TEST(DeriveRecordingParams, WorkedSizesRatesAndCodecs) {
    using Q = RecordingQualityPreset;
    using C = RecordingCodecPreset;
    // Sizes are fitted into the preset without enlarging, then made even: 3440 x 1440 scales by
    // 1920 / 3440 to a height of 803.7, which becomes 804, and 1001 x 601 just loses its odd
    // pixels. The 10 x 10 source is raised to 16 x 16. H.265 gets 65 % of the H.264 bitrate
    // (14,000,000 gives 9,100,000), and the rate is held between 15 and 60.
    struct Case {
        std::uint32_t w, h;
        Q quality;
        C codec;
        std::uint32_t fps_in;
        RecordingParams expected;
    } cases[] = {
        {2560, 1440, Q::P1080, C::H264Mp4, 30, {1920, 1080, 30, 8'000'000, false}},
        {3440, 1440, Q::P1080, C::H264Mp4, 30, {1920, 804, 30, 8'000'000, false}},
        {3840, 2160, Q::P720, C::H264Mp4, 30, {1280, 720, 30, 4'000'000, false}},
        {1366, 768, Q::P720, C::H264Mp4, 30, {1280, 720, 30, 4'000'000, false}},
        {1920, 1080, Q::K2, C::H264Mp4, 30, {1920, 1080, 30, 14'000'000, false}},
        {1001, 601, Q::P720, C::H264Mp4, 30, {1000, 600, 30, 4'000'000, false}},
        {10, 10, Q::P1080, C::H264Mp4, 30, {16, 16, 30, 8'000'000, false}},
        {1920, 1080, Q::K2, C::H265Mp4, 30, {1920, 1080, 30, 9'100'000, true}},
        {1920, 1080, Q::P720, C::H265Mp4, 30, {1280, 720, 30, 2'600'000, true}},
        {1920, 1080, Q::P1080, C::H265Mp4, 0, {1920, 1080, 15, 5'200'000, true}},
        {1920, 1080, Q::P1080, C::H264Mp4, 15, {1920, 1080, 15, 8'000'000, false}},
        {1920, 1080, Q::P1080, C::H264Mp4, 16, {1920, 1080, 16, 8'000'000, false}},
        {1920, 1080, Q::P1080, C::H264Mp4, 60, {1920, 1080, 60, 8'000'000, false}},
        {1920, 1080, Q::P1080, C::H264Mp4, 61, {1920, 1080, 60, 8'000'000, false}},
    };
    for (const Case& c : cases) {
        RecordingConfig config;
        config.qualityPreset = c.quality;
        config.codecPreset = c.codec;
        config.frameRate = c.fps_in;
        config.videoBitrate = 123;  // plays no part
        config.videoWidth = 7;
        EXPECT_EQ(derive_recording_params(c.w, c.h, config), c.expected) << c.w << "x" << c.h << " fps " << c.fps_in;
    }
}

}  // namespace
}  // namespace corvane::media
