/*
 * Checks the conversion of captured sound to 48 kHz stereo 16-bit samples, the level measurement
 * and the resampler that carries its position between chunks. Inputs are built as raw bytes and
 * results are read back as 16-bit samples through two small helpers. The one-shot function treats
 * each buffer as complete in itself, while a PcmResampler must be fed the chunks of one stream in
 * order, since its output depends on what came before.
 */
#include "corvane/media/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs the floats in the machine's own byte order, as the converter's F32 input.
Bytes f32(std::initializer_list<float> values) {
    Bytes out(values.size() * 4);
    std::size_t i = 0;
    for (float v : values) std::memcpy(out.data() + 4 * i++, &v, 4);
    return out;
}

// An odd last byte is dropped. The empty check keeps memcpy from being given a null pointer.
std::vector<std::int16_t> s16(const Bytes& b) {
    std::vector<std::int16_t> out(b.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
}

TEST(Pcm, ConversionCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A format reads rate, channels, bytes per whole frame, sample type. Full scale is 32767 on
    // both sides, so the 24-bit minimum gives -32767. The centre goes to each side at about
    // 0.7071: 0.5 × 0.7071 × 32767 rounds to 11585. For quad, the left side is 0.2 + 0.4 / 2 =
    // 0.4, which gives 13107.
    struct Case {
        const char* name;
        Bytes in;
        PcmFormat format;
        std::vector<std::int16_t> out;
    } cases[] = {
        {"5.1 centre only at 0.5", f32({0, 0, 0.5f, 0, 0, 0}), {48'000, 6, 24, PcmSampleFormat::F32}, {11585, 11585}},
        {"5.1 LFE adds nothing", f32({0, 0, 0, 1.0f, 0, 0}), {48'000, 6, 24, PcmSampleFormat::F32}, {0, 0}},
        {"float +1.5 and NaN", f32({1.5f, nan}), {48'000, 2, 8, PcmSampleFormat::F32}, {32767, 0}},
        {"24-bit 0x800000 and 0x7FFFFF", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {48'000, 2, 6, PcmSampleFormat::I24}, {-32767, 32767}},
        {"32-bit minimum", {0, 0, 0, 0x80, 0, 0, 0, 0x40}, {48'000, 2, 8, PcmSampleFormat::I32}, {-32767, 16384}},
        {"mono copies to both sides", {0x34, 0x12}, {48'000, 1, 2, PcmSampleFormat::I16}, {0x1234, 0x1234}},
        {"quad adds the rear at half", f32({0.2f, 0.1f, 0.4f, 0.2f}), {48'000, 4, 16, PcmSampleFormat::F32}, {13107, 6553}},
        {"target format passes through, cut to whole frames", {1, 0, 2, 0, 9, 9}, kStereoPcm16, {1, 2}},
        {"under one frame of the target", {1, 0, 2}, kStereoPcm16, {}},
        {"under one frame of another format", {1, 0, 2}, {44'100, 2, 4, PcmSampleFormat::I16}, {}},
        {"zero channels", {1, 0, 2, 0}, {48'000, 0, 4, PcmSampleFormat::I16}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(s16(convert_to_stereo_pcm16(c.in, c.format)), c.out) << c.name;
}

TEST(Pcm, OneShotResamplesEachChunkOnItsOwn) {
    const PcmFormat cd{44'100, 2, 8, PcmSampleFormat::F32};
    // 441 frames at 44.1 kHz last 10 ms, which is 480 frames of 4 bytes at 48 kHz.
    EXPECT_EQ(convert_to_stereo_pcm16(Bytes(441 * 8, 0), cd).size(), 480u * 4);
    EXPECT_EQ(convert_to_stereo_pcm16(Bytes(1 * 8, 0), cd).size(), 4u) << "at least one frame";
}

TEST(Pcm, RmsLevel) {
    EXPECT_EQ(audio_rms_level(Bytes{}), 0.0f);
    // One byte is less than a sample and counts as silence.
    EXPECT_EQ(audio_rms_level(Bytes{7}), 0.0f);
    EXPECT_EQ(audio_rms_level(Bytes(400, 0)), 0.0f);
    Bytes square;
    for (int i = 0; i < 100; ++i) {
        // Each sample has magnitude 32767, so the RMS equals full scale and the level is exactly
        // 1.
        const std::int16_t s = i % 2 ? 32767 : -32767;
        square.push_back(static_cast<std::uint8_t>(s & 0xFF));
        square.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    EXPECT_FLOAT_EQ(audio_rms_level(square), 1.0f);
}

// 60 s of a 44.1 kHz sine in 33 ms chunks must come out as 60 s at 48 kHz, every output sample
// on the ideal curve: a chunk that restarted its position would jump by a whole input step.
TEST(PcmResampler, LongStreamKeepsTimeAndHasNoStepAtChunkEdges) {
    const PcmFormat cd{44'100, 2, 8, PcmSampleFormat::F32};
    PcmResampler resampler(cd);
    const double hz = 1000, amp = 0.5;
    const std::int64_t total = 44'100 * 60;
    std::vector<std::int16_t> out;
    std::int64_t at = 0;
    for (int chunk = 0; at < total; ++chunk) {
        // 33 ms at 44.1 kHz is 1,455.3 frames: chunks of 1,455 and 1,456 keep the mean.
        const std::int64_t n = std::min<std::int64_t>(total - at, chunk % 10 == 9 ? 1456 : 1455);
        Bytes in(static_cast<std::size_t>(n) * 8);
        for (std::int64_t i = 0; i < n; ++i) {
            // The phase comes from the absolute frame number at + i, so the input is continuous
            // across chunks and any step in the output comes from the resampler.
            const float v = static_cast<float>(amp * std::sin(2 * M_PI * hz * double(at + i) / 44'100));
            std::memcpy(in.data() + i * 8, &v, 4);
            std::memcpy(in.data() + i * 8 + 4, &v, 4);
        }
        at += n;
        const auto got = s16(resampler.convert(in));
        out.insert(out.end(), got.begin(), got.end());
    }
    const std::size_t frames = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 2'880'000.0, 1.0);
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t j = 0; j < frames; ++j) {
        // Output frame j is held against the sine at j / 48000 s, so a delay shows up too: near a
        // zero crossing one frame of shift is an error of about 2,100.
        const double ideal = 32767.0 * amp * std::sin(2 * M_PI * hz * double(j) / 48'000);
        const int error = static_cast<int>(std::abs(out[2 * j] - ideal));
        if (error > worst) {
            worst = error;
            worst_at = j;
        }
        // Both channels were given the same values. ASSERT stops at the first mismatch instead of
        // reporting millions.
        ASSERT_EQ(out[2 * j], out[2 * j + 1]);
    }
    // Linear interpolation of this sine is off by at most ~42 steps; a jump would be thousands.
    EXPECT_LE(worst, 60) << "at output frame " << worst_at;
}

TEST(PcmResampler, PassesTheTargetFormatAndFortyEightKilohertzStraight) {
    PcmResampler same(kStereoPcm16);
    // Seven bytes hold one whole 4-byte frame; the 3 left over add nothing to this result.
    EXPECT_EQ(same.convert(Bytes{1, 0, 2, 0, 3, 0, 4}).size(), 4u);
    PcmResampler mono(PcmFormat{48'000, 1, 2, PcmSampleFormat::I16});
    EXPECT_EQ(s16(mono.convert(Bytes{5, 0})), (std::vector<std::int16_t>{5, 5}));
    // The second call on the same resampler must neither repeat nor hold back a frame: two frames
    // in, two out.
    EXPECT_EQ(s16(mono.convert(Bytes{6, 0, 7, 0})), (std::vector<std::int16_t>{6, 6, 7, 7}));
}

}  // namespace
}  // namespace corvane::media
