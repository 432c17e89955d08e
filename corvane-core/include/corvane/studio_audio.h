// The studio export's sound chain and re-timing. Sound is 48 kHz stereo signed 16-bit
// little-endian PCM, left then right, 4 bytes per frame. Pure; one processor per export thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "corvane/video_studio.h"

namespace corvane {

struct BiquadSection {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // divided by a0
    double z1[2] = {0, 0};                         // per channel
    double z2[2] = {0, 0};
};

// The voice equaliser's sections for a preset, in order, with cleared state. The coefficients are
// the program's constants for 48 kHz.
std::vector<BiquadSection> studio_voice_eq_sections(StudioVoiceEq preset);

struct StudioAudioProcessor {
    std::vector<BiquadSection> sections;
    double gain = 1.0;  // 0..2.5
    bool normalize = false;
};

StudioAudioProcessor make_studio_audio_processor(const StudioAudioConfig& audio);

// In place: equaliser, gain (a fixed boost with `normalize`), a soft limit near full scale, back to
// 16 bits. A muted clip's chunk becomes silence and leaves the filter memory as it was, so the
// chunks around it still filter as one signal. A trailing partial frame is left untouched.
void process_studio_audio_chunk(StudioAudioProcessor& processor, std::span<std::uint8_t> pcm, bool muted);

// Re-times sound by linear interpolation (the pitch moves with it): speed 2 halves the frames.
// The speed is limited to 0.25..16 (the studio's slowest clips play at 0.25), and to 1 when not a
// number; a trailing partial frame is dropped.
std::vector<std::uint8_t> resample_pcm_by_speed(std::span<const std::uint8_t> pcm, double speed);

}  // namespace corvane
