// The studio's synchronous helpers as the page calls them: automatic zooms from a project's
// clicks, and captions in and out as SRT or WebVTT text.
#include <gtest/gtest.h>

#include "commands/studio.h"
#include "state/app_state.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {

using testing::TempHome;

// Each test gets its own home and AppState. The state is built from home.config, so home must stay
// declared first: members are constructed in this order and destroyed in reverse.
struct StudioHelpers : ::testing::Test {
    TempHome home;
    std::unique_ptr<AppState> state = init_app_state(home.config, home.config, false);

    CommandResult call(std::string_view name, Json args) {
        // A name missing from the command table comes back as an ordinary failure, so a renamed
        // command shows up in the caller's ASSERT_TRUE with its text and does not crash the test.
        for (auto& row : studio_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    // The two durations are separate arguments because a project carries one of its own and one
    // inside its telemetry.
    static Json project(std::uint64_t duration, std::uint64_t telemetry_duration, Json clicks) {
        return Json{{"videoPath", "/v.mp4"}, {"durationMs", duration},
                    {"telemetry", Json{{"durationMs", telemetry_duration}, {"clicks", std::move(clicks)}}}};
    }
    static Json click(std::uint64_t t, double x, double y) { return Json{{"tMs", t}, {"x", x}, {"y", y}, {"button", "left"}}; }
};

TEST_F(StudioHelpers, AutomaticZoomsFollowTheClicks) {
    struct Case {
        const char* name;
        Json project;
        Json scale;
        // Expected start and end in milliseconds. A zoom begins 260 ms before its first click and
        // ends 1150 ms after its last: clicks at 1000 and 2000 share 740 to 3150, while clicks
        // 2000 ms apart get a zoom each. The click at 100 would start below zero, so it is held at
        // 0, and its end comes out as 500.
        std::vector<std::array<std::uint64_t, 2>> ranges;
        // A scale left out gives 1.85; the requested 5.0 and 1.0 come back as 3.0 and 1.2, the two
        // ends of the accepted range.
        float expected_scale;
    } cases[] = {
        {"two clusters", project(10'000, 0, Json::array({click(1000, 0.2, 0.3), click(2000, 0.4, 0.5), click(5000, 0.9, 0.9)})), nullptr,
         {{740, 3150}, {4740, 6150}}, 1.85f},
        {"clicks 2 s apart part", project(10'000, 0, Json::array({click(1000, 0.5, 0.5), click(3000, 0.5, 0.5)})), 5.0,
         {{740, 2150}, {2740, 4150}}, 3.0f},
        {"telemetry's duration counts, and short ones become 500", project(300, 0, Json::array({click(100, 0.5, 0.5)})), 1.0, {{0, 500}}, 1.2f},
        {"no clicks", project(10'000, 0, Json::array()), nullptr, {}, 0},
    };
    for (const Case& c : cases) {
        Json args{{"project", c.project}};
        // A null scale means the argument is left out altogether, which is how the default gets
        // tested.
        if (!c.scale.is_null()) args["defaultScale"] = c.scale;
        auto zooms = call("generate_studio_auto_zooms", args);
        ASSERT_TRUE(zooms) << c.name << ": " << zooms.error();
        ASSERT_EQ(zooms->size(), c.ranges.size()) << c.name;
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            const Json& z = (*zooms)[i];
            EXPECT_EQ(z["id"], "zoom_auto_" + std::to_string(i + 1)) << c.name;
            EXPECT_EQ(z["startMs"], c.ranges[i][0]) << c.name;
            EXPECT_EQ(z["endMs"], c.ranges[i][1]) << c.name;
            EXPECT_FLOAT_EQ(z["scale"].get<float>(), c.expected_scale) << c.name;
            EXPECT_EQ(z["easingMs"], 360) << c.name;
            EXPECT_EQ(z["autoFollow"], true) << c.name;
        }
    }
    auto refused = call("generate_studio_auto_zooms", Json{{"project", project(10'000, 0, Json::array())}, {"defaultScale", "big"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("defaultScale"), std::string::npos) << refused.error();
}

TEST_F(StudioHelpers, CaptionsReadSrtAndWebVttAndWriteSrt) {
    // The second cue starts and ends at 3000 ms, so it is dropped. Ids count the cues that are
    // kept: the file's number 3 becomes cap_2.
    const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,500\r\n你好\r\n\r\n2\r\n00:00:03,000 --> 00:00:03,000\r\n空\r\n\r\n"
                            "3\r\n00:00:04,000 --> 00:00:05,000\r\n第二行\r\n继续\r\n\r\n";
    auto cues = call("import_srt_captions", Json{{"srtText", srt}});
    ASSERT_TRUE(cues) << cues.error();
    EXPECT_EQ(*cues, Json::array({Json{{"id", "cap_1"}, {"startMs", 1000}, {"endMs", 2500}, {"text", "你好"}},
                                  Json{{"id", "cap_2"}, {"startMs", 4000}, {"endMs", 5000}, {"text", "第二行\n继续"}}}));

    // WebVTT stamps may omit the hours, use a dot before the milliseconds and carry settings after
    // the end time, none of which may spoil the end value.
    auto vtt = call("import_srt_captions", Json{{"srtText", "WEBVTT\n\n00:01.000 --> 00:04.000 align:start\n字幕\n"}});
    ASSERT_TRUE(vtt) << vtt.error();
    ASSERT_EQ(vtt->size(), 1u);
    EXPECT_EQ((*vtt)[0]["startMs"], 1000);
    EXPECT_EQ((*vtt)[0]["endMs"], 4000);

    // Text without a timing line is an empty list, not an error.
    auto none = call("import_srt_captions", Json{{"srtText", "WEBVTT - Title\n\nnot a cue"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // 3'723'004 ms is 1 h, 2 min, 3 s and 4 ms. Export sorts by start, trims the text, drops the
    // zero-length cue and numbers the rest from 1, ignoring the ids.
    const Json out_of_order = Json::array({Json{{"id", "b"}, {"startMs", 3'723'004}, {"endMs", 3'724'000}, {"text", " 后 "}},
                                           Json{{"id", "a"}, {"startMs", 0}, {"endMs", 900}, {"text", "先"}},
                                           Json{{"id", "x"}, {"startMs", 10}, {"endMs", 10}, {"text", "无效"}}});
    auto written = call("export_srt_captions", Json{{"cues", out_of_order}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, "1\n00:00:00,000 --> 00:00:00,900\n先\n\n2\n01:02:03,004 --> 01:02:04,000\n后\n");
    auto empty = call("export_srt_captions", Json{{"cues", Json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    // An empty cue list is valid and writes an empty text, but leaving out the cues key is a
    // failure.
    EXPECT_FALSE(call("export_srt_captions", Json::object()));
}

}  // namespace
}  // namespace corvane::app
