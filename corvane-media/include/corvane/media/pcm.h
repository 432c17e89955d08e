// PCM descriptions and the conversion of any captured or decoded layout to the engine's one
// sound format: 48 kHz stereo signed 16-bit little-endian, interleaved left then right.
//
// Pure functions, any thread; a PcmResampler belongs to one capture and one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::media {

enum class PcmSampleFormat { F32, I16, I24, I32 };

struct PcmFormat {
    std::uint32_t sample_rate = 48'000;
    std::uint16_t channels = 2;
    std::uint16_t block_align = 4;
    PcmSampleFormat sample_format = PcmSampleFormat::I16;

    bool operator==(const PcmFormat&) const = default;
};

inline constexpr PcmFormat kStereoPcm16{48'000, 2, 4, PcmSampleFormat::I16};

// Sample `channel` of one frame as −1..1; a frame too short for it gives 0, NaN and infinities 0.
float read_pcm_sample(std::span<const std::uint8_t> frame, std::size_t channel, PcmSampleFormat format);

// Stereo downmix of one frame (the centre at −3 dB, the LFE dropped), each side in −1..1 from
// three channels on.
struct StereoSample {
    float left = 0;
    float right = 0;
};
StereoSample downmix_frame(std::span<const std::uint8_t> frame, const PcmFormat& format);

// One chunk on its own: at a rate other than 48 kHz the chunk is resampled linearly with no state
// carried over, so it suits one-shot callers only.
std::vector<std::uint8_t> convert_to_stereo_pcm16(std::span<const std::uint8_t> bytes, const PcmFormat& format);

// A stream of chunks: carries the fractional read position and the last input frame from one
// chunk to the next, so a long stream at 44.1 kHz keeps exactly 48,000 frames per second of
// input and has no step at the chunk edges.
class PcmResampler {
public:
    explicit PcmResampler(PcmFormat format) : m_format(format) {}
    std::vector<std::uint8_t> convert(std::span<const std::uint8_t> bytes);
    const PcmFormat& format() const { return m_format; }

private:
    PcmFormat m_format;
    bool m_have_last = false;
    StereoSample m_last;       // the last input frame of the chunk before
    std::uint64_t m_consumed = 0;  // input frames seen before the current chunk, the carried one excluded
    std::uint64_t m_produced = 0;  // output frames written so far
};

// Root mean square of s16le samples, 0..1.
float audio_rms_level(std::span<const std::uint8_t> bytes);

}  // namespace corvane::media
