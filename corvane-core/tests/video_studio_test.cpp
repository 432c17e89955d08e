/*
 * Fixes the behaviour of the studio's project data: reading and writing the JSON file, setting up
 * new and reopened projects, mapping between source and output time, captions, and zooms made from
 * clicks. The reader is strict about types, ranges and repeated keys but takes well-typed values
 * as they stand, so the time line has to cope with reversed clips or odd speeds itself. Written
 * text is read back in several tests, which ties reader and writer together: a change to one
 * usually needs the other. Golden files and case tables are loaded from the source tree at run
 * time. Times are in milliseconds.
 */
#include "corvane/video_studio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "json_filler.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;

// Binary mode keeps line endings as they are, which the byte-for-byte comparisons need. A file
// that cannot be opened gives an empty string, so the mistake shows up later as a failed
// comparison or a parse error.
std::string read_data(const std::string& name) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "corvane-core/tests/data" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Json read_data_json(const std::string& name) { return Json::parse(read_data(name)); }

// ---- reader ------------------------------------------------------------------------------

// A project of the longest take the recorder keeps, every number at its longest, with captions.
VideoStudioProject largest_project() {
    // Each value is chosen for the length of its text: UINT64_MAX takes 20 digits, and the floats
    // need a sign, many digits and an exponent. A new field in the project has to be filled here
    // as well, or the size check below no longer covers the worst case.
    VideoStudioProject p;
    p.telemetry = {1, 7680, 4320, UINT64_MAX, 240, {}, {}, {}};
    p.telemetry.cursorSamples.assign(54'000, {UINT64_MAX, -3.4028235e+38f, -1.17549435e-38f, false});
    p.telemetry.clicks.assign(1'024, {UINT64_MAX, -3.4028235e+38f, -1.17549435e-38f, "left"});
    std::string line;
    // Forty characters of three bytes each make 120 bytes per caption, so the 5,000 cues hold
    // 600,000 bytes of text alone.
    for (int i = 0; i < 40; ++i) line += "字";
    p.captions.cues.assign(5'000, {"cue_0123456789", UINT64_MAX, UINT64_MAX, line});
    return p;
}

TEST(StudioProjectReader, Cases) {
    // The same text serves twice: for the size limit here, and as the last row of the table, where
    // it must also be read back in full.
    const std::string largest = serialize_studio_project(largest_project());
    EXPECT_LE(largest.size(), kStudioProjectFileMaxBytes) << "the largest project the studio writes is read";
    struct Case {
        const char* name;
        std::string text;
        // Starts from a default project, so fields that a row does not mention are checked for
        // their defaults as well.
        std::function<void(VideoStudioProject&)> expect;  // edits the default into the expected project
        bool refused = false;
    };
    // Leaves the default project unchanged. Refused rows also pass it, but there it is never
    // called.
    const auto same = [](VideoStudioProject&) {};
    // The rows fall into three groups. Missing or unknown keys are tolerated: defaults fill the
    // gaps and extras are dropped. Senseless but well-typed values are kept. Anything else refuses
    // the whole file: null, a wrong type, a number out of range, a word outside its list in exact
    // lower case, a repeated key, or text around the object other than JSON white space.
    const Case cases[] = {
        {"empty object is the default project", "{}", same},
        {"white space around", " \t\r\n{}\n ", same},
        {"empty zoom and annotation objects take their defaults", R"({"zoomSegments": [{}], "annotations": [{}]})",
         [](VideoStudioProject& p) {
             p.zoomSegments.push_back(StudioZoomSegment{});
             p.annotations.push_back(StudioAnnotation{});
             // These checks pin the defaults themselves. The comparison at the end of the loop
             // would not notice a changed default, because both sides would change together.
             EXPECT_EQ(p.zoomSegments[0].id, "zoom_0");
             EXPECT_EQ(p.annotations[0].color, "#EF4444");
         }},
        {"two clips without id are both seg_0", R"({"segments": [{"endMs": 5}, {"startMs": 5, "endMs": 9}]})",
         [](VideoStudioProject& p) {
             // A missing id takes the fixed default and is not numbered by position, so ids in a
             // stored project need not be unique.
             p.segments = {StudioClipSegment{"seg_0", 0, 5, 1.0f, false, false},
                           StudioClipSegment{"seg_0", 5, 9, 1.0f, false, false}};
         }},
        {"background with only its kind", R"({"background": {"kind": "solid"}})",
         [](VideoStudioProject& p) { p.background.kind = StudioBackgroundKind::Solid; }},
        {"annotation with id and kind keeps the other defaults", R"({"annotations": [{"id": "a", "kind": "blur"}]})",
         [](VideoStudioProject& p) {
             StudioAnnotation a;
             a.id = "a";
             a.kind = StudioAnnotationKind::Blur;
             p.annotations.push_back(a);
         }},
        {"integer scale reads as a float", R"({"cursor": {"scale": 2}})",
         [](VideoStudioProject& p) { p.cursor.scale = 2.0f; }},
        {"values taken as they stand", R"({"segments": [{"startMs": 9, "endMs": 1, "speed": 0}], "audio": {"gain": -1}})",
         [](VideoStudioProject& p) {
             // The clip ends before it starts and has speed 0, yet it is read without complaint.
             // Such clips are sorted out when the time line is built.
             p.segments.push_back(StudioClipSegment{"seg_0", 9, 1, 0.0f, false, false});
             p.audio.gain = -1.0f;
         }},
        {"unknown keys dropped at every level",
         R"({"later": {"a": [null]}, "cursor": {"glow": null}, "telemetry": {"extra": 1}, "segments": [{"x": 1}]})",
         [](VideoStudioProject& p) { p.segments.push_back(StudioClipSegment{}); }},
        {"version 7 kept", R"({"version": 7})", [](VideoStudioProject& p) { p.version = 7; }},
        {"a u64 at its limit", R"({"durationMs": 18446744073709551615})",
         [](VideoStudioProject& p) { p.durationMs = 18446744073709551615ull; }},
        {"the largest float's own text reads back", R"({"audio": {"gain": -3.4028235e38}})",
         [](VideoStudioProject& p) { p.audio.gain = -std::numeric_limits<float>::max(); }},
        {"past half a step beyond the largest float", R"({"audio": {"gain": 3.4028236e38}})", same, true},
        {"fontSizePx 28.0", R"({"captions": {"fontSizePx": 28.0}})", same, true},
        {"paddingPx -1", R"({"background": {"paddingPx": -1}})", same, true},
        {"durationMs 1.5", R"({"durationMs": 1.5})", same, true},
        {"an exponent for an integer", R"({"sourceWidth": 1e1})", same, true},
        {"u32 past its range", R"({"sourceWidth": 4294967296})", same, true},
        {"u64 past its range", R"({"durationMs": 18446744073709551616})", same, true},
        {"1e39 does not fit a float", R"({"audio": {"gain": 1e39}})", same, true},
        {"null telemetry", R"({"telemetry": null})", same, true},
        {"null text", R"({"annotations": [{"text": null}]})", same, true},
        {"null cues", R"({"captions": {"cues": null}})", same, true},
        {"capitalised style", R"({"captions": {"style": "Pill"}})", same, true},
        {"ratio with a colon", R"({"background": {"aspectRatio": "16:9"}})", same, true},
        {"annotation kind outside its list", R"({"annotations": [{"kind": "star"}]})", same, true},
        {"a key twice", R"({"audio": {"gain": 1, "gain": 2}})", same, true},
        {"a key twice at the top", R"({"version": 1, "version": 1})", same, true},
        {"text after the object", "{} x", same, true},
        {"a second value", "{}{}", same, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", same, true},
        {"a string instead of a record", R"({"cursor": "on"})", same, true},
        {"an array at the top", "[]", same, true},
        {"a number for a text", R"({"videoPath": 5})", same, true},
        {"a form feed around", "\f{}", same, true},
        // Trees of 19 times the file: refused while they are read.
        {"a file of empty clips", testing::filled_json(R"({"segments":[)", "{}", "]}", 256 << 10), same, true},
        {"empty objects under an unknown key", testing::filled_json(R"({"x":[)", "{}", "]}", 256 << 10), same, true},
        {"the largest project", largest, [](VideoStudioProject& p) { p = largest_project(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view selects the overload that reads text. The other overload takes JSON that has
        // already been parsed.
        auto got = parse_studio_project(std::string_view(c.text));
        if (c.refused) {
            // If a text is accepted by mistake, the message shows at most 2,000 bytes of the
            // result.
            EXPECT_FALSE(got) << (got ? serialize_studio_project(*got).substr(0, 2000) : "");
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        VideoStudioProject want;
        c.expect(want);
        // Compares inside EXPECT_TRUE so that a mismatch in the largest project does not print its
        // 54,000 samples.
        EXPECT_TRUE(*got == want);
    }
}

TEST(StudioProjectReader, ParsedArgumentFollowsTheSameRules) {
    auto ok = parse_studio_project(Json::parse(R"({"audio": {"voiceEq": "bright"}})"));
    ASSERT_TRUE(ok) << ok.error();
    // Words must match exactly: "bright" is read, and "Bright" is refused two lines further on.
    EXPECT_EQ(ok->audio.voiceEq, StudioVoiceEq::Bright);
    EXPECT_FALSE(parse_studio_project(Json::parse(R"({"audio": {"voiceEq": "Bright"}})")));
    EXPECT_FALSE(parse_studio_project(Json::parse(R"({"segments": {}})")));

    auto cues = parse_studio_caption_cues(Json::parse(R"([{"text": "你好", "endMs": 5}, {}])"));
    ASSERT_TRUE(cues) << cues.error();
    // A cue without an id gets an empty one, unlike a clip, which gets "seg_0". The second, empty
    // object becomes a fully default cue.
    EXPECT_EQ(*cues, (std::vector<StudioCaptionCue>{{"", 0, 5, "你好"}, {}}));
    // A negative number for an unsigned field is refused instead of wrapping to a huge time.
    EXPECT_FALSE(parse_studio_caption_cues(Json::parse(R"([{"startMs": -1}])")));
}

// ---- writer ------------------------------------------------------------------------------

TEST(StudioProjectWriter, DefaultProjectMatchesGolden) {
    // The comparison is byte for byte, so key order, indentation and the end of the file count
    // too. Changing any default means changing the golden file with it.
    EXPECT_EQ(serialize_studio_project(VideoStudioProject{}), read_data("studio_default_project.json"));
    // Sends an empty object through the reader, which shows that the reader's defaults and those
    // of the record agree.
    auto from_empty = parse_studio_project(std::string_view("{}"));
    ASSERT_TRUE(from_empty);
    EXPECT_EQ(serialize_studio_project(*from_empty), read_data("studio_default_project.json"));
}

TEST(StudioProjectWriter, FullProjectRoundTripsByteForByte) {
    const std::string text = read_data("studio_full_project.json");
    auto p = parse_studio_project(std::string_view(text));
    ASSERT_TRUE(p) << p.error();
    // The unfamiliar version number is kept and written back, neither refused nor replaced.
    EXPECT_EQ(p->version, 7u);
    EXPECT_EQ(p->annotations.at(0).x, 1e30f);
    EXPECT_EQ(serialize_studio_project(*p), text);
    // The compact form carries the same record.
    const std::string compact = serialize_studio_project_compact(*p);
    // JSON escapes line breaks inside strings, so a raw one could only come from the layout.
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    auto again = parse_studio_project(std::string_view(compact));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *p);
}

TEST(StudioProjectWriter, FloatsAreShortestSinglePrecision) {
    struct Case {
        float value;
        const char* text;
    };
    // Each float is written with the fewest digits that read back to the same single-precision
    // value. Written as a double, 0.1f would come out as 0.10000000149011612. Whole numbers keep
    // their ".0".
    const Case cases[] = {{0.1f, "0.1"},  {0.45f, "0.45"}, {135.0f, "135.0"}, {1.0f, "1.0"},
                          {1.35f, "1.35"}, {0.88f, "0.88"}, {-2.5f, "-2.5"}, {1e30f, "1e+30"}};
    for (const auto& c : cases) {
        VideoStudioProject p;
        p.audio.gain = c.value;
        const std::string out = serialize_studio_project_compact(p);
        // The comma after the number matters: without it "0.1" would also match the start of a
        // longer, wrongly widened number.
        EXPECT_THAT(out, HasSubstr(std::string("\"gain\":") + c.text + ",")) << c.text;
        auto back = parse_studio_project(std::string_view(out));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->audio.gain, c.value);
    }
    // A value that is not finite is written as null, which the reader then refuses.
    VideoStudioProject p;
    p.cursor.scale = std::numeric_limits<float>::infinity();
    const std::string out = serialize_studio_project_compact(p);
    EXPECT_THAT(out, HasSubstr("\"scale\":null"));
    EXPECT_FALSE(parse_studio_project(std::string_view(out)));
}

TEST(StudioProjectWriter, UnknownKeysAreGoneAfterASave) {
    // Because the reader drops what it does not know, opening and saving a project removes keys
    // that another program added, at the top and inside records.
    auto p = parse_studio_project(std::string_view(R"({"future": 1, "audio": {"gain": 0.5, "later": true}})"));
    ASSERT_TRUE(p);
    const std::string out = serialize_studio_project(*p);
    EXPECT_EQ(out.find("future"), std::string::npos);
    EXPECT_EQ(out.find("later"), std::string::npos);
    EXPECT_THAT(out, HasSubstr("\"gain\": 0.5,"));
}

TEST(StudioProjectPath, AppendsTheSuffixToTheWholePath) {
    // The video's own extension stays in the name, so clip.mp4 and clip.webm in one folder get
    // separate project files.
    EXPECT_EQ(studio_project_path("/v/clip.mp4"), "/v/clip.mp4.corvane-studio.json");
    EXPECT_EQ(studio_project_path("/视频/a b"), "/视频/a b.corvane-studio.json");
}

// ---- load or create ----------------------------------------------------------------------

TEST(StudioNewProject, Cases) {
    RecordingTelemetrySidecar none;
    RecordingTelemetrySidecar clicks;
    clicks.durationMs = 9000;
    // The first two clicks are one second apart and form one cluster; the third comes three
    // seconds later and starts another. This is where the two zooms expected below come from.
    clicks.clicks = {{1000, 0.2f, 0.3f, "left"}, {2000, 0.4f, 0.5f, "left"}, {5000, 0.9f, 0.9f, "left"}};
    clicks.markers = {{"mk_1", 300, "重点标记 #1"}};
    RecordingTelemetrySidecar samples;
    // Has cursor samples but no clicks and no duration, so the cursor must be switched on by
    // samples alone and the length must come from the probe.
    samples.cursorSamples = {{0, 0.5f, 0.5f, false}};

    struct Case {
        const char* name;
        StudioProbeFacts probe;
        const RecordingTelemetrySidecar* sidecar;
        bool auto_zoom;
        std::uint32_t width, height;
        std::uint64_t duration;
        bool cursor;
        std::size_t zooms;
    };
    // The sidecar's 9000 wins over the probed 8500, while a sidecar without a duration leaves the
    // probe's value. A probed duration of 0 gives 500, so the first clip is never empty. Width and
    // height are raised to at least 2 each, but odd sizes such as 2 by 3 are not rounded.
    const Case cases[] = {
        {"neither sidecar nor project", {1280, 720, 4000}, &none, true, 1280, 720, 4000, false, 0},
        {"probed duration 0", {640, 480, 0}, &none, false, 640, 480, 500, false, 0},
        {"1 by 1 raised to 2 by 2", {1, 1, 1000}, &none, false, 2, 2, 1000, false, 0},
        {"0 by 0 raised to 2 by 2", {0, 0, 1000}, &none, false, 2, 2, 1000, false, 0},
        {"2 by 3 stays", {2, 3, 1000}, &none, false, 2, 3, 1000, false, 0},
        {"sidecar 9000 over probe 8500, auto zoom", {1920, 1080, 8500}, &clicks, true, 1920, 1080, 9000, true, 2},
        {"clicks without auto zoom", {1920, 1080, 8500}, &clicks, false, 1920, 1080, 9000, true, 0},
        {"samples without clicks", {1920, 1080, 8500}, &samples, true, 1920, 1080, 8500, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = build_new_studio_project("/v/a.mp4", c.probe, *c.sidecar, c.auto_zoom);
        EXPECT_EQ(p.version, 1u);
        EXPECT_EQ(p.videoPath, "/v/a.mp4");
        EXPECT_EQ(p.sourceWidth, c.width);
        EXPECT_EQ(p.sourceHeight, c.height);
        EXPECT_EQ(p.durationMs, c.duration);
        // A new project has exactly one clip over its full length. Its id is "seg_1", which
        // differs from the "seg_0" the reader fills in for a missing id.
        EXPECT_EQ(p.segments, (std::vector<StudioClipSegment>{{"seg_1", 0, c.duration, 1.0f, false, false}}));
        EXPECT_EQ(p.cursor.enabled, c.cursor);
        EXPECT_EQ(p.zoomSegments.size(), c.zooms);
        EXPECT_EQ(p.markers, c.sidecar->markers);
        // The whole sidecar is copied into the project, not only the parts used for zooms and
        // markers.
        EXPECT_EQ(p.telemetry, *c.sidecar);
        EXPECT_TRUE(p.annotations.empty());
        EXPECT_TRUE(p.captions.enabled);
        EXPECT_TRUE(p.captions.cues.empty());
    }
    const auto zoomed = build_new_studio_project("/v/a.mp4", {1920, 1080, 8500}, clicks, true);
    ASSERT_EQ(zoomed.zoomSegments.size(), 2u);
    EXPECT_EQ(zoomed.zoomSegments[0].scale, 1.85f);
    // The second cluster holds the single click at 5000, and its zoom lasts 1150 ms longer: 5000 +
    // 1150 = 6150.
    EXPECT_EQ(zoomed.zoomSegments[1].endMs, 6150u);
}

TEST(StudioStoredProject, RefreshTakesThePathAndOnlyAMissingCursorPath) {
    RecordingTelemetrySidecar sidecar;
    sidecar.cursorSamples = {{5, 0.1f, 0.2f, true}};
    sidecar.durationMs = 7000;

    // The stored values differ from the sidecar and from the path being opened, so each check
    // below shows which side won.
    auto stored = parse_studio_project(std::string_view(
        R"({"videoPath": "/other.mp4", "durationMs": 3000, "markers": [{"id": "mk_9"}], "cursor": {"enabled": false}})"));
    ASSERT_TRUE(stored);
    auto p = *stored;
    refresh_stored_project(p, "/v/a.mp4", sidecar);
    EXPECT_EQ(p.videoPath, "/v/a.mp4");
    // The stored project has no cursor samples, so the sidecar's telemetry is taken over. Its 7000
    // ms still do not replace the stored duration of 3000, and the user's marker and cursor switch
    // survive.
    EXPECT_EQ(p.telemetry, sidecar);
    EXPECT_EQ(p.durationMs, 3000u);
    EXPECT_EQ(p.markers.size(), 1u);
    EXPECT_FALSE(p.cursor.enabled);

    // A stored cursor path stays, even when the sidecar differs.
    auto kept = parse_studio_project(std::string_view(R"({"telemetry": {"cursorSamples": [{"tMs": 1}]}})"));
    ASSERT_TRUE(kept);
    auto q = *kept;
    refresh_stored_project(q, "/v/a.mp4", sidecar);
    // One stored sample is enough to keep the stored path. The two sets are not merged.
    EXPECT_EQ(q.telemetry.cursorSamples, (std::vector<CursorSample>{{1, 0, 0, false}}));

    // "{}" stays the default project apart from the path, probe values are not filled in.
    VideoStudioProject empty;
    refresh_stored_project(empty, "/v/a.mp4", RecordingTelemetrySidecar{});
    VideoStudioProject want;
    want.videoPath = "/v/a.mp4";
    EXPECT_EQ(empty, want);
}

// ---- time line ---------------------------------------------------------------------------

TEST(StudioTimeline, NextKeptSegmentWalksThePlayingClipsInListOrder) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    VideoStudioProject p;
    // A clip has to be longer than 20 ms: 100 to 120 is skipped and 100 to 121 is kept, and the
    // same holds right at the top of the 64-bit range. Subtracting the times of the reversed clip
    // would wrap to a huge length, so it must be recognised before that. Being muted does not
    // remove a clip, and list order counts, not start time.
    p.segments = {{"late", 5000, 6000, 1.0f, false, false},   {"deleted", 0, 9000, 1.0f, false, true},
                  {"20 ms", 100, 120, 1.0f, false, false},    {"21 ms", 100, 121, 1.0f, true, false},
                  {"backwards", 900, 100, 1.0f, false, false}, {"empty", 700, 700, 1.0f, false, false},
                  {"at the top", top - 20, top, 1.0f, false, false}, {"to the top", top - 21, top, 1.0f, false, false},
                  {"early", 0, 50, 2.0f, false, false}};
    std::vector<std::string> walked;
    // The caller holds the position in the list, and each call moves it past the clip it returns.
    // At the end it equals the number of clips, and further calls keep giving null.
    std::size_t cursor = 0;
    while (const StudioClipSegment* s = next_kept_segment(p, cursor)) walked.push_back(s->id);
    EXPECT_EQ(walked, (std::vector<std::string>{"late", "21 ms", "to the top", "early"}));
    EXPECT_EQ(cursor, p.segments.size());
    EXPECT_EQ(next_kept_segment(p, cursor), nullptr);
    std::size_t none = 0;
    EXPECT_EQ(next_kept_segment(VideoStudioProject{}, none), nullptr);
}

TEST(StudioTimeline, CaseTable) {
    const Json data = read_data_json("studio_time_map_cases.json");
    for (const auto& c : data.at("timelines")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        VideoStudioProject p;
        p.durationMs = c.at("durationMs").get<std::uint64_t>();
        // The clips from the table go through the project reader, so the data file uses the same
        // keys and defaults as a real project.
        auto segments = parse_studio_project(Json{{"segments", c.at("segments")}});
        ASSERT_TRUE(segments) << segments.error();
        p.segments = segments->segments;
        // A probed duration of 0 means that none is known, so the project's own duration applies.
        const StudioTimeline line = build_studio_timeline(p, 0);
        std::vector<StudioTimelineEntry> want;
        // Each entry in the data file is a plain array. Its order must match the order of the
        // fields in StudioTimelineEntry: id, four times, speed and a flag.
        for (const auto& e : c.at("entries"))
            want.push_back({e[0].get<std::string>(), e[1].get<std::uint64_t>(), e[2].get<std::uint64_t>(),
                            e[3].get<std::uint64_t>(), e[4].get<std::uint64_t>(), e[5].get<float>(), e[6].get<bool>()});
        EXPECT_EQ(line.entries, want);
        EXPECT_EQ(line.outputLengthMs, c.at("outputLengthMs").get<std::uint64_t>());
        for (const auto& m : c.at("toOutput")) {
            const auto got = map_source_to_output_time(line.entries, m[0].get<std::uint64_t>());
            // A null in the table marks a source time that has no place in the output. The
            // opposite direction, checked below, returns a plain number for every output time.
            if (m[1].is_null()) {
                EXPECT_FALSE(got) << "source " << m[0];
            } else {
                ASSERT_TRUE(got) << "source " << m[0];
                EXPECT_EQ(got->outputMs, m[1].get<std::uint64_t>()) << "source " << m[0];
            }
        }
        for (const auto& m : c.at("toSource"))
            EXPECT_EQ(map_output_to_source_time(line.entries, m[0].get<std::uint64_t>()), m[1].get<std::uint64_t>())
                << "output " << m[0];
    }
}

TEST(StudioTimeline, ProbedDurationAndHostileValues) {
    VideoStudioProject p;
    p.durationMs = 1000;
    // The clip claims to run to 5000. It is cut at the probed 4000, not at the project's shorter
    // 1000.
    p.segments = {{"a", 0, 5000, 1.0f, true, false}};
    const auto longer = build_studio_timeline(p, 4000);
    ASSERT_EQ(longer.entries.size(), 1u);
    EXPECT_EQ(longer.entries[0].sourceEndMs, 4000u);
    const auto hit = map_source_to_output_time(longer.entries, 100);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->muted);

    // Not-a-number speed plays at 1; huge times neither wrap nor overflow.
    p.durationMs = std::numeric_limits<std::uint64_t>::max();
    // Not-a-number fails every ordinary comparison, so a simple range check can let it through. At
    // speed 0.25 the second clip would need four times its length, far beyond 64 bits, so its
    // output end stays at the largest value.
    p.segments = {{"n", 0, std::numeric_limits<std::uint64_t>::max(), std::nanf(""), false, false},
                  {"m", 1, std::numeric_limits<std::uint64_t>::max(), 0.25f, false, false}};
    const auto big = build_studio_timeline(p, 0);
    ASSERT_EQ(big.entries.size(), 2u);
    EXPECT_EQ(big.entries[0].speed, 1.0f);
    EXPECT_EQ(big.entries[1].outputEndMs, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(big.outputLengthMs, std::numeric_limits<std::uint64_t>::max());
    // The very last moment of the source must still be found, although no later value exists to
    // mark an end behind it.
    EXPECT_TRUE(map_source_to_output_time(big.entries, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(map_output_to_source_time(big.entries, std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
}

// ---- captions ----------------------------------------------------------------------------

TEST(CaptionTimestamp, Cases) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    // The fraction is read by position: ",5" is 500 ms, ",05" is 50 ms, and digits after the third
    // are cut, not rounded. Hours may be left out, and minutes may exceed 59, so "00:75:00" gives
    // 4,500,000. At the upper edge, 5124095576030 hours are 18446744073708000000 ms; 25 minutes
    // more still fit in 64 bits, and 26 do not.
    const Case cases[] = {
        {"00:01:02,345", 62345},
        {"00:01:02.345", 62345},
        {"01:02.345", 62345},
        {"1:2:3", 3723000},
        {"00:00:01,5", 1500},
        {"00:00:01,05", 1050},
        {"00:00:01.2345", 1234},
        {"00:00:01", 1000},
        {"00:00:01,", 1000},
        {"  00:00:02,000 \t", 2000},
        {"+1:+2:+3", 3723000},
        {"00:75:00", 4500000},
        {"00:00:,500", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"5", std::nullopt},
        {"00:-1:00,000", std::nullopt},
        {"00:aa:00", std::nullopt},
        {"00::01", std::nullopt},
        {"00:00:01,5x", std::nullopt},
        {"++1:00", std::nullopt},
        {"", std::nullopt},
        {"5124095576031:00:00", std::nullopt},              // hours × 3,600,000 past 64 bits
        {"5124095576030:26:00", std::nullopt},              // the sum past 64 bits
        {"18446744073709551616:00", std::nullopt},          // minutes past 64 bits
        {"0:0:18446744073709552", std::nullopt},            // seconds × 1000 past 64 bits
        {"5124095576030:25:00", 18446744073709500000ull},  // just within
        {"0:0:18446744073709551,615", 18446744073709551615ull},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_caption_timestamp(c.text), c.ms) << "\"" << c.text << "\"";
}

TEST(CaptionTimestamp, Formatting) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    };
    // Hours grow past two digits instead of wrapping: 360,000,000 ms is 100 hours. Each row is
    // also read back, so writer and reader have to agree on the format.
    const Case cases[] = {{3723004, "01:02:03,004"}, {0, "00:00:00,000"}, {360000000, "100:00:00,000"},
                          {62345, "00:01:02,345"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_caption_timestamp(c.ms), c.text);
        EXPECT_EQ(parse_caption_timestamp(c.text), c.ms);
    }
}

TEST(CaptionLines, SkipsBlankAndBareHeaderLines) {
    // A line that says only WEBVTT is skipped in either case, but with a title it is returned like
    // any other line, so the caller has to deal with it. Returned lines are trimmed.
    CaptionLines lines("WEBVTT\n   \n\nwebvtt\n  WEBVTT - demo \n\t一行 \n");
    EXPECT_EQ(lines.next_caption_line(), std::optional<std::string_view>("WEBVTT - demo"));
    EXPECT_EQ(lines.next_caption_line(), std::optional<std::string_view>("一行"));
    EXPECT_EQ(lines.next_caption_line(), std::nullopt);
    // Asking again after the end is allowed and still gives nothing.
    EXPECT_EQ(lines.next_caption_line(), std::nullopt);
}

TEST(CaptionBlocks, Cases) {
    using Cues = std::vector<StudioCaptionCue>;
    struct Case {
        const char* name;
        std::string text;
        Cues cues;
    };
    // Shared by the first three text rows, which differ only in their line endings: LF, CRLF and
    // CR have to give the same cues.
    const Cues two = {{"cap_1", 1000, 2500, "你好\n世界"}, {"cap_2", 3000, 4000, "second"}};
    // Cue ids count the cues that were accepted and ignore the numbers in the file: in the
    // numbering row, blocks 4 and 7 become cap_1 and cap_2. A block is skipped if a time is bad,
    // its end is not after its start or its text is blank. Settings after the end time are
    // ignored, and only the first line with an arrow is taken as timing. Cues are not sorted.
    const Case cases[] = {
        {"plain SRT", "1\n00:00:01,000 --> 00:00:02,500\n你好\n世界\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n", two},
        {"Windows line endings and a trailing blank line",
         "1\r\n00:00:01,000 --> 00:00:02,500\r\n你好\r\n世界\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nsecond\r\n\r\n",
         two},
        {"old Mac line endings", "1\r00:00:01,000 --> 00:00:02,500\r你好\r世界\r\r2\r00:00:03,000 --> 00:00:04,000\rsecond",
         two},
        {"WebVTT sample", "WEBVTT\n\n00:01.000 --> 00:04.000 align:start\nHello\n", {{"cap_1", 1000, 4000, "Hello"}}},
        {"WebVTT header with a title has no timing line",
         "WEBVTT - Title\n\nid-1\n00:01.000 --> 00:02.000\nA\n", {{"cap_1", 1000, 2000, "A"}}},
        {"numbering continues after skipped cues",
         "1\n00:00:02,000 --> 00:00:02,000\nsame time\n\n2\n00:00:03,000 --> 00:00:04,000\n   \n\n"
         "3\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n4\n00:00:06,000 --> 00:00:07,000\nkept\n\n"
         "5\nxx --> 00:00:08,000\nbad start\n\n6\n00:00:09,000 -->\nno end\n\n"
         "7\n00:00:10,000 --> 00:00:11,000\nalso kept\n",
         {{"cap_1", 6000, 7000, "kept"}, {"cap_2", 10000, 11000, "also kept"}}},
        {"extra blank lines between blocks",
         "\n\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n\n",
         {{"cap_1", 1000, 2000, "A"}, {"cap_2", 3000, 4000, "B"}}},
        {"an arrow inside the text stays text", "00:00:01,000 --> 00:00:02,000\na --> b\n",
         {{"cap_1", 1000, 2000, "a --> b"}}},
        {"cues keep file order", "00:00:05,000 --> 00:00:06,000\nlate\n\n00:00:01,000 --> 00:00:02,000\nearly\n",
         {{"cap_1", 5000, 6000, "late"}, {"cap_2", 1000, 2000, "early"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_caption_blocks(c.text), c.cues);
    }
}

TEST(CaptionSrtWriter, SortsNumbersAndSkipsInvalidCues) {
    // Cues "a" and "b" both start at 1000 and keep their list order although "b" ends earlier, so
    // only the start time is sorted on. An empty range or blank text drops a cue before numbering,
    // which leaves no gaps in the numbers.
    const std::vector<StudioCaptionCue> cues = {
        {"c", 3723004, 3724000, " third "}, {"a", 1000, 2000, "first\nline"}, {"x", 5, 5, "empty range"},
        {"y", 10, 20, "   "},          {"b", 1000, 1500, "second"},        {"h", 360000000, 360001000, "百时"},
    };
    EXPECT_EQ(write_srt_captions(cues),
              "1\n00:00:01,000 --> 00:00:02,000\nfirst\nline\n\n"
              "2\n00:00:01,000 --> 00:00:01,500\nsecond\n\n"
              "3\n01:02:03,004 --> 01:02:04,000\nthird\n\n"
              "4\n100:00:00,000 --> 100:00:01,000\n百时\n");
    EXPECT_EQ(write_srt_captions({}), "");
    // When no cue is valid, the result is empty, without even a line break.
    EXPECT_EQ(write_srt_captions({{"x", 5, 1, "backwards"}}), "");
    // What the writer gives, the reader takes back.
    const auto back = parse_caption_blocks(write_srt_captions(cues));
    // Four of the six cues survive. The reader gives them new ids, so the checks look at times and
    // text only.
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[2].startMs, 3723004u);
    EXPECT_EQ(back[0].text, "first\nline");
}

// ---- automatic zooms ---------------------------------------------------------------------

TEST(AutoZoom, CaseTable) {
    const Json data = read_data_json("studio_auto_zoom_cases.json");
    for (const auto& c : data.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::vector<ClickEvent> clicks;
        for (const auto& k : c.at("clicks"))
            clicks.push_back({k[0].get<std::uint64_t>(), k[1].get<float>(), k[2].get<float>(), "left"});
        const auto got = generate_auto_zoom_segments(clicks, c.at("durationMs").get<std::uint64_t>(),
                                                     c.at("scale").get<float>());
        const auto& want = c.at("zooms");
        // Has to stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i][0].get<std::string>());
            EXPECT_EQ(got[i].startMs, want[i][1].get<std::uint64_t>());
            EXPECT_EQ(got[i].endMs, want[i][2].get<std::uint64_t>());
            EXPECT_EQ(got[i].scale, want[i][3].get<float>());
            // The focus is a mean calculated from the clicks, so tiny rounding differences are
            // accepted. Ids, times and scale must match exactly.
            EXPECT_NEAR(got[i].focusX, want[i][4].get<float>(), 1e-6);
            EXPECT_NEAR(got[i].focusY, want[i][5].get<float>(), 1e-6);
            EXPECT_TRUE(got[i].autoFollow);
            EXPECT_EQ(got[i].easingMs, 360u);
        }
    }
}

TEST(AutoZoom, FortyClustersGiveTheFirstThirtyTwoAndEqualTimesKeepTheirOrder) {
    std::vector<ClickEvent> clicks;
    // The clicks are created from last to first, so the function has to sort them itself. At 5 s
    // apart, each one forms its own cluster.
    for (int i = 39; i >= 0; --i) clicks.push_back({static_cast<std::uint64_t>(1000 + i * 5000), 0.5f, 0.5f, "left"});
    // The duration lies far beyond the last click, so the end of the video cannot shorten a zoom
    // here.
    const auto zooms = generate_auto_zoom_segments(clicks, 1'000'000, 1.85f);
    ASSERT_EQ(zooms.size(), 32u);
    // A zoom begins 260 ms before its first click: 1000 - 260 = 740. Getting the earliest click
    // first also shows that the limit of 32 is applied after sorting; otherwise the latest clicks
    // would be kept.
    EXPECT_EQ(zooms.front().startMs, 740u);
    EXPECT_EQ(zooms.back().id, "zoom_auto_32");
    EXPECT_EQ(zooms.back().startMs, 1000u + 31 * 5000 - 260);

    // Same time: one cluster either way, so the mean does not depend on the order; a chain of
    // clicks each within 1.8 s of the previous stays one cluster however long it lasts.
    std::vector<ClickEvent> chain;
    // The clicks are exactly 1800 ms apart, so the limit itself still joins two clicks.
    for (int i = 0; i < 20; ++i) chain.push_back({static_cast<std::uint64_t>(1000 + i * 1800), 0.5f, 0.5f, "left"});
    const auto one = generate_auto_zoom_segments(chain, 1'000'000, 1.85f);
    ASSERT_EQ(one.size(), 1u);
    // The last click is at 35,200, and the zoom ends 1150 ms after it, at 36,350.
    EXPECT_EQ(one[0].endMs, 1000u + 19 * 1800 + 1150);
}

}  // namespace
}  // namespace corvane
