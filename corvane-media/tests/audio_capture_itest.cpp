// Needs the test world's sound server: a null sink "corvane_null" whose monitor is the default
// source, and no microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane/media/audio_capture.h"
#include "media_fixture.h"

namespace corvane::media {
namespace {

using corvane::media::testing::run;

// A module loaded for one test and unloaded after it.
class PulseModule {
public:
    explicit PulseModule(const std::string& args) {
        const std::string out = run("pactl load-module " + args + " 2>/dev/null");
        m_index = out.empty() ? -1 : std::atoi(out.c_str());
    }
    ~PulseModule() {
        if (m_index >= 0) run("pactl unload-module " + std::to_string(m_index));
    }
    bool loaded() const { return m_index >= 0; }

private:
    int m_index = -1;
};

// Drains like the recorder does, once a frame, for the given time.
std::vector<std::uint8_t> capture_for(AudioCapture& capture, std::chrono::milliseconds length) {
    std::vector<std::uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        const auto chunk = drain_audio_capture(capture);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(AudioCapture, LoopbackHearsASineAtItsLevel) {
    PulseModule sine("module-sine sink=corvane_null frequency=440");
    ASSERT_TRUE(sine.loaded());
    auto capture = open_wasapi_capture(true, std::nullopt);
    ASSERT_TRUE(capture);
    EXPECT_EQ(audio_capture_source(*capture), "corvane_null.monitor");
    // An idle null sink renders its first block only after its long idle latency: wait for sound
    // to flow before measuring.
    for (int i = 0; i < 300 && audio_rms_level(drain_audio_capture(*capture)) < 0.1f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    const auto pcm = capture_for(*capture, std::chrono::milliseconds(2000));
    ASSERT_GT(pcm.size(), 48'000u * 4);
    EXPECT_EQ(pcm.size() % 4, 0u);
    // module-sine plays a sine at half of full scale.
    const std::span<const std::uint8_t> steady(pcm);
    const double expected = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(audio_rms_level(steady) / expected, 1.0, 0.02) << audio_rms_level(steady);
    release_audio_capture(std::move(capture));
}

TEST(AudioCapture, MicrophoneIsANamedSourceAndNeverAMonitor) {
    // Only the monitor exists: there is no microphone, by default or by its name.
    EXPECT_FALSE(open_wasapi_capture(false, std::nullopt));
    EXPECT_FALSE(open_wasapi_capture(false, std::string("corvane_null.monitor")));

    PulseModule mic("module-sine-source source_name=corvane_sine_mic frequency=1000");
    ASSERT_TRUE(mic.loaded());
    bool listed = false;
    for (const AudioEndpoint& e : list_audio_sources()) {
        if (audio_endpoint_id(e) == "corvane_sine_mic") listed = !e.monitor;
        if (e.name == "corvane_null.monitor") {
            EXPECT_TRUE(e.monitor);
        }
    }
    EXPECT_TRUE(listed);

    for (const std::optional<std::string>& id : {std::optional<std::string>("  corvane_sine_mic \n"), std::optional<std::string>("no-such-source"),
                                                 std::optional<std::string>("corvane_null.monitor"), std::optional<std::string>()}) {
        auto capture = open_wasapi_capture(false, id);
        ASSERT_TRUE(capture) << id.value_or("(none)");
        EXPECT_EQ(audio_capture_source(*capture), "corvane_sine_mic") << id.value_or("(none)");
        EXPECT_EQ(audio_capture_format(*capture), kStereoPcm16);
        const auto pcm = capture_for(*capture, std::chrono::milliseconds(300));
        EXPECT_GT(audio_rms_level(pcm), 0.1f) << id.value_or("(none)");
    }
}

}  // namespace
}  // namespace corvane::media
