/*
 * Checks the studio audio chain and the speed resampler on 16-bit stereo PCM, with inputs whose
 * results can be worked out by hand. Samples are turned into little-endian bytes, passed through
 * the code under test and turned back into numbers. The chain tests cover gain, limiting, voice
 * filters and the filter state that carries over between chunks; the resampler tests cover frame
 * counts, interpolation and the limits on the speed.
 */
#include "corvane/studio_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvane {
namespace {

std::vector<std::uint8_t> pcm_of(const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        // The value goes through an unsigned type first, so that the mask and the shift work on
        // plain bits: -2 becomes 0xFFFE and is written as FE, FF.
        const auto u = static_cast<std::uint16_t>(v);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

std::vector<std::int16_t> values_of(const std::vector<std::uint8_t>& pcm) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8))));
    return out;
}

// A stereo sine (the same on both channels) at 48 kHz.
std::vector<std::int16_t> sine(double hz, double amplitude, std::size_t frames) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

double rms_tail(const std::vector<std::int16_t>& v, std::size_t skip_frames) {
    double sum = 0;
    std::size_t n = 0;
    // Samples are interleaved, so frame n starts at index 2n and a step of 2 reads the left
    // channel alone. At least one frame must remain after the skipped ones, or the division below
    // is zero by zero.
    for (std::size_t i = skip_frames * 2; i < v.size(); i += 2, ++n) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(n));
}

std::vector<std::int16_t> run(const StudioAudioConfig& config, const std::vector<std::int16_t>& in) {
    // A new processor for each run means that no filter state carries over from an earlier case.
    // The chunk is rewritten in place, so `pcm` holds the result afterwards.
    auto p = make_studio_audio_processor(config);
    auto pcm = pcm_of(in);
    process_studio_audio_chunk(p, pcm, false);
    return values_of(pcm);
}

TEST(StudioAudioChain, GainAndLimit) {
    struct Case {
        const char* name;
        float gain;
        bool normalize;
        std::int16_t in;
        std::int16_t out;
    };
    // 1000 / 32768 × g × 32767, rounded.
    const Case cases[] = {
        {"natural: most negative", 1.0f, false, -32768, -32767},
        {"natural: most positive", 1.0f, false, 32767, 32766},
        {"natural: zero", 1.0f, false, 0, 0},
        {"natural: small", 1.0f, false, 1000, 1000},
        {"2.4 with normalize boosts to 2.8", 2.4f, true, 1000, 2800},
        {"2.4 without normalize", 2.4f, false, 1000, 2400},
        {"3.0 is used as 2.5", 3.0f, false, 1000, 2500},
        {"3.0 with normalize is 2.8", 3.0f, true, 1000, 2800},
        {"negative gain is silence", -1.0f, false, 1000, 0},
        {"not a number keeps the sound", std::nanf(""), false, 1000, 1000},
        {"over 0.92 is limited softly", 2.0f, false, 16384, 32142},
        {"no boost, no limit", 0.99f, false, 32767, 32438},
        {"never past full scale", 2.5f, false, -32768, -32767},
    };
    for (const auto& c : cases) {
        StudioAudioConfig config;
        config.gain = c.gain;
        config.normalize = c.normalize;
        // One frame with equal channels per case. For 0.5 at gain 2 the product reaches 1.0 and
        // the limiter brings it to 32142, about 0.981 of full scale, while 32767 at 0.99 stays a
        // plain product, 32438, though it too lies above 0.92.
        const auto out = run(config, {c.in, c.in});
        EXPECT_EQ(out[0], c.out) << c.name;
        EXPECT_EQ(out[1], c.out) << c.name;
    }
}

TEST(StudioAudioChain, DoubledFullScaleSineStaysBelowFullScale) {
    StudioAudioConfig config;
    config.gain = 2.0f;
    const auto out = run(config, sine(440, 32767, 4800));
    int peak = 0;
    for (auto v : out) peak = std::max(peak, std::abs(int(v)));
    EXPECT_LE(peak, 32767);
    EXPECT_GT(peak, 32000);  // limited towards full scale, not clipped to a lower ceiling
}

TEST(StudioAudioChain, ClearVoiceShapesTheSpectrum) {
    const auto sections = studio_voice_eq_sections(StudioVoiceEq::ClearVoice);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_NEAR(sections[0].b0, 0.991703, 1e-6);
    EXPECT_TRUE(studio_voice_eq_sections(StudioVoiceEq::Natural).empty());
    EXPECT_EQ(studio_voice_eq_sections(StudioVoiceEq::Bright).size(), 2u);

    StudioAudioConfig config;
    config.voiceEq = StudioVoiceEq::ClearVoice;
    const std::size_t frames = 48000;
    const auto db = [&](double hz) {
        const auto in = sine(hz, 4000, frames);
        // The first half second is left out of both levels so that the settling of the filters
        // does not count. An amplitude of 4000 leaves room for the boost: +4 dB is a factor of
        // about 1.58, or roughly 6340 at the peak.
        return 20 * std::log10(rms_tail(run(config, in), frames / 2) / rms_tail(in, frames / 2));
    };
    EXPECT_LE(db(50), -9.0);
    EXPECT_NEAR(db(3200), 4.0, 0.5);
}

TEST(StudioAudioChain, UnevenChunksFilterLikeOneAndMutedChunksKeepTheState) {
    StudioAudioConfig config;
    config.voiceEq = StudioVoiceEq::WarmBroadcast;
    config.gain = 1.7f;
    const auto whole_in = pcm_of(sine(1234, 20000, 9000));

    auto whole = whole_in;
    auto p1 = make_studio_audio_processor(config);
    process_studio_audio_chunk(p1, whole, false);

    auto chunked = whole_in;
    auto p2 = make_studio_audio_processor(config);
    std::size_t at = 0;
    // The first 36 chunks take 8322 of the 9000 frames, which leaves 678 for the last. Changed
    // counts must keep that sum below the total, or the unsigned subtraction for the last length
    // wraps.
    for (int i = 0; i < 37; ++i) {
        // Frame-aligned chunks of uneven lengths; the last takes the rest.
        const std::size_t len = i == 36 ? chunked.size() - at : std::size_t(4 * (37 + (i * 53) % 400));
        process_studio_audio_chunk(p2, std::span(chunked).subspan(at, len), false);
        // A muted chunk between them does not advance the filters.
        std::vector<std::uint8_t> muted(3840, 0x55);
        process_studio_audio_chunk(p2, muted, true);
        EXPECT_EQ(muted, std::vector<std::uint8_t>(3840, 0));
        at += len;
    }
    EXPECT_EQ(chunked, whole);
}

TEST(ResamplePcmBySpeed, Cases) {
    EXPECT_TRUE(resample_pcm_by_speed(std::vector<std::uint8_t>(3, 1), 2.0).empty());
    EXPECT_TRUE(resample_pcm_by_speed({}, 2.0).empty());

    std::vector<std::int16_t> ramp;
    for (int i = 0; i < 1000; ++i) {
        ramp.push_back(static_cast<std::int16_t>(i * 3));
        ramp.push_back(static_cast<std::int16_t>(-i * 3));
    }
    const auto in = pcm_of(ramp);

    const auto twice = values_of(resample_pcm_by_speed(in, 2.0));
    ASSERT_EQ(twice.size(), 500u * 2);
    for (std::size_t k = 0; k < 500; ++k) {
        // At double speed output frame k is input frame 2k, whose left sample sits at index 4k.
        // The channels have opposite signs, so a swap would show.
        EXPECT_EQ(twice[k * 2], ramp[k * 4]);
        EXPECT_EQ(twice[k * 2 + 1], ramp[k * 4 + 1]);
    }
    EXPECT_EQ(resample_pcm_by_speed(in, 1.5).size(), 667u * 4);
    EXPECT_EQ(resample_pcm_by_speed(in, 1.0005), in);  // within 0.001 of 1: unchanged
    EXPECT_EQ(resample_pcm_by_speed(in, std::nan("")), in);
    EXPECT_EQ(resample_pcm_by_speed(in, 100.0).size(), 63u * 4);  // limited to 16
    // The slowest studio clips play at 0.25: four times the frames, not twice.
    EXPECT_EQ(resample_pcm_by_speed(in, 0.25).size(), 4000u * 4);
    EXPECT_EQ(resample_pcm_by_speed(in, 0.1).size(), 4000u * 4);

    // 3 frames at 0.5: in0, mean(in0, in1), in1, mean(in1, in2), in2, in2 (means rounded half away).
    const auto three = pcm_of({0, 0, 3, -3, 10, 10});
    EXPECT_EQ(values_of(resample_pcm_by_speed(three, 0.5)),
              (std::vector<std::int16_t>{0, 0, 2, -2, 3, -3, 7, 4, 10, 10, 10, 10}));
    // A trailing partial frame is dropped.
    auto odd = three;
    odd.push_back(9);
    // At speed 1 the 13 bytes still come back as 12, so the unchanged path cuts to whole frames
    // too.
    EXPECT_EQ(resample_pcm_by_speed(odd, 1.0), three);
}

}  // namespace
}  // namespace corvane
