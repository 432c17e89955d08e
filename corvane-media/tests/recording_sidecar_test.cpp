/*
 * Covers the telemetry written next to a recording: its exact text, what the reader takes or
 * refuses, and how the file gets to disk. serialize_recording_sidecar and parse_recording_sidecar
 * are checked against each other, including on a take built to be very long, whose text must still
 * fit the reader's size limit. The last test goes through write_recording_sidecar and real files,
 * and needs its steps in order, since the second write runs on a marker list poisoned after the
 * first.
 */
#include "corvane/media/recording_sidecar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "corvane/platform/atomic_file.h"
#include "json_filler.h"

namespace corvane::media {
namespace {

TEST(RecordingSidecar, CompactFormWithShortestFloats) {
    RecordingTelemetrySidecar s;
    s.videoWidth = 1920;
    s.videoHeight = 1080;
    s.durationMs = 5000;
    // 0.1f comes out as 0.1, not as the longer decimal value of the float, and 1.0f keeps its
    // ".0". NaN has no JSON number and becomes null. The outside key is written when true and left
    // out otherwise.
    s.cursorSamples = {{0, 0.5f, 1.0f, false}, {33, 0.1f, std::nanf(""), true}, {66, 1.0f, 0.5f, false, true}};
    s.clicks = {{33, 0.25f, 0.75f, "left"}};
    s.markers = {{"mk_1", 1200, "intro \"a\""}};
    EXPECT_EQ(serialize_recording_sidecar(s),
              R"({"version":1,"videoWidth":1920,"videoHeight":1080,"durationMs":5000,"fps":30,)"
              R"("cursorSamples":[{"tMs":0,"x":0.5,"y":1.0,"pressed":false},{"tMs":33,"x":0.1,"y":null,"pressed":true},)"
              R"({"tMs":66,"x":1.0,"y":0.5,"pressed":false,"outside":true}],)"
              R"("clicks":[{"tMs":33,"x":0.25,"y":0.75,"button":"left"}],)"
              R"("markers":[{"id":"mk_1","tMs":1200,"label":"intro \"a\""}]})");
}

TEST(RecordingSidecar, ReadsBackWhatItWrites) {
    RecordingTelemetrySidecar s;
    s.videoWidth = 640;
    s.fps = 60;
    // No NaN here: it compares unequal to itself, so the final comparison could not hold.
    s.cursorSamples = {{16, 0.123456789f, 0.3f, true}, {33, 0.0f, 0.25f, false, true}};
    s.clicks = {{16, 0.2f, 0.4f, "left"}};
    s.markers = {{"mk_2", 9, "重点标记 #2"}};
    auto back = parse_recording_sidecar(serialize_recording_sidecar(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// The most the recorder keeps of a take, every number at its longest.
RecordingTelemetrySidecar longest_take() {
    RecordingTelemetrySidecar s{1, 7680, 4320, UINT64_MAX, 240, {}, {}, {}};
    // The floats are the most negative finite value and the smallest normal one negated, for the
    // sign, digits and exponent they take up in text.
    s.cursorSamples.assign(54'000, {UINT64_MAX, -3.4028235e+38f, -1.17549435e-38f, false});
    s.clicks.assign(1'024, {UINT64_MAX, -3.4028235e+38f, -1.17549435e-38f, "left"});
    s.markers.assign(100, {"marker_0123456789abcdef0123456789abcdef", UINT64_MAX, std::string(40, 'm')});
    return s;
}

TEST(RecordingSidecar, ReaderCases) {
    const std::string longest = serialize_recording_sidecar(longest_take());
    EXPECT_LE(longest.size(), kSidecarFileMaxBytes) << "the longest sidecar the recorder writes is read";
    // Cases that fill no fields expect the defaults, version 1 and 30 fps among them. Values
    // missing from the end of the array form also keep their defaults, while a ninth value is
    // refused.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        RecordingTelemetrySidecar expected;
    } cases[] = {
        {"only the version", R"({"version":1})", true, {}},
        {"an unknown key is skipped", R"({"version":1,"extra":[1,2]})", true, {}},
        {"a repeated key is refused", R"({"fps":30,"fps":60})", false, {}},
        {"text after the value", R"({"version":1} x)", false, {}},
        {"a click without button", R"({"clicks":[{"tMs":5,"x":0.5,"y":0.5}]})", true,
         RecordingTelemetrySidecar{1, 0, 0, 0, 30, {}, {{5, 0.5f, 0.5f, ""}}, {}}},
        {"an older sample without the outside key is inside", R"({"cursorSamples":[{"tMs":5,"x":1.0,"y":0.5,"pressed":false}]})", true,
         RecordingTelemetrySidecar{1, 0, 0, 0, 30, {{5, 1.0f, 0.5f, false, false}}, {}, {}}},
        {"samples in the array form, with and without outside", R"({"cursorSamples":[[5,1.0,0.5,false],[6,1.0,0.5,false,true]]})", true,
         RecordingTelemetrySidecar{1, 0, 0, 0, 30, {{5, 1.0f, 0.5f, false, false}, {6, 1.0f, 0.5f, false, true}}, {}, {}}},
        {"the array form", R"([1,800,600,1000,25])", true, RecordingTelemetrySidecar{1, 800, 600, 1000, 25, {}, {}, {}}},
        {"an array of nine values", R"([1,800,600,1000,25,[],[],[],0])", false, {}},
        // A tree of 19 times the file: refused while it is read.
        {"empty objects as the cursor track",
         corvane::testing::filled_json(R"({"durationMs":5000,"cursorSamples":[)", "{}", "]}", 256 << 10), false, {}},
        {"empty objects under an unknown key",
         corvane::testing::filled_json(R"({"durationMs":5000,"x":[)", "{}", "]}", 256 << 10), false, {}},
        {"the longest take", longest, true, longest_take()},
    };
    for (const Case& c : cases) {
        auto got = parse_recording_sidecar(c.text);
        EXPECT_EQ(bool(got), c.ok) << c.name;
        if (got && c.ok) {
            // EXPECT_TRUE on the comparison keeps a mismatch from printing both sidecars, 54,000
            // samples in the longest case.
            EXPECT_TRUE(*got == c.expected) << c.name;
        }
    }
}

TEST(RecordingSidecar, WrittenBesideTheVideoAtomically) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("sidecar_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto video = dir / "rec_x.mp4";
    EXPECT_EQ(sidecar_path_for(video), dir / "rec_x.mp4.corvane-rec.json");
    // An earlier longer file must be replaced whole, not overwritten from the front.
    std::ofstream(sidecar_path_for(video)) << std::string(4096, 'z');
    SharedMarkers markers{"markers"};
    // The temporary from lock_ignoring_poison() ends with this statement, so it is gone before the
    // writer gets the markers.
    markers.lock_ignoring_poison()->push_back({"mk_1", 10, "a"});
    ASSERT_TRUE(write_recording_sidecar({{0, 0.5f, 0.5f, false}}, {}, video, 64, 48, 10, 30, markers));
    auto bytes = platform::read_file(sidecar_path_for(video));
    ASSERT_TRUE(bytes);
    auto back = parse_recording_sidecar(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->markers.size(), 1u);
    EXPECT_EQ(back->videoWidth, 64u);
    EXPECT_FALSE(std::filesystem::exists(platform::temporary_path_for(sidecar_path_for(video))));

    markers.poison();
    // mk_1 is still in the list, yet once poisoned the list counts as empty: the write succeeds
    // and drops the markers instead of failing the sidecar.
    ASSERT_TRUE(write_recording_sidecar({}, {}, video, 64, 48, 10, 30, markers));
    EXPECT_TRUE(parse_recording_sidecar(*platform::read_file(sidecar_path_for(video)))->markers.empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::media
