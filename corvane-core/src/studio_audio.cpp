/*
 * Filters, amplifies and limits interleaved stereo 16-bit little-endian PCM in place, and changes
 * the length of such sound by linear interpolation. Settings become a processor holding a gain and
 * a chain of biquad sections; each sample then runs through the chain, the gain and the limiter.
 * The filter memory lives inside the processor's sections, so successive chunks of one track must
 * pass through the same processor in order, and another track needs its own. Resampling keeps no
 * state between calls.
 */
#include "corvane/studio_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

// The filter coefficients are worked out for this rate; sound at another rate would have its
// corner frequencies shifted in proportion.
constexpr double kRate = 48000.0;

// Every coefficient is divided by a0 here, so the sample loop needs no division. b0 + b1 + b2
// comes to zero, which removes a constant offset.
BiquadSection high_pass(double f0, double q) {
    const double w0 = 2 * std::numbers::pi * f0 / kRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * q);
    const double a0 = 1 + alpha;
    BiquadSection s;
    s.b0 = (1 + c) / 2 / a0;
    s.b1 = -(1 + c) / a0;
    s.b2 = (1 + c) / 2 / a0;
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha) / a0;
    return s;
}

BiquadSection peaking(double f0, double q, double gain_db) {
    const double w0 = 2 * std::numbers::pi * f0 / kRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2 * q);
    // The exponent is over 40, not 20, because a acts in both numerator and denominator: 4 dB
    // gives a = 1.259, and the gain at the centre is a * a = 1.585.
    const double a = std::pow(10.0, gain_db / 40);
    const double a0 = 1 + alpha / a;
    BiquadSection s;
    s.b0 = (1 + alpha * a) / a0;
    s.b1 = -2 * c / a0;
    s.b2 = (1 - alpha * a) / a0;
    s.a1 = -2 * c / a0;
    s.a2 = (1 - alpha / a) / a0;
    return s;
}

std::int16_t load(const std::uint8_t* p) {
    // The bytes are joined unsigned first and then read as signed: FF FF becomes 65535, then -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void store(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    p[0] = static_cast<std::uint8_t>(u & 0xFF);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

std::vector<BiquadSection> studio_voice_eq_sections(StudioVoiceEq preset) {
    // Computed once: the same constants for every export.
    static const std::vector<BiquadSection> clear = {high_pass(90, 0.707), peaking(3200, 1.1, 4),
                                                     peaking(260, 1.2, -2)};
    static const std::vector<BiquadSection> warm = {high_pass(75, 0.707), peaking(160, 0.9, 3.2),
                                                    peaking(3500, 1.0, 2.5)};
    static const std::vector<BiquadSection> bright = {high_pass(100, 0.707), peaking(5200, 0.9, 4.5)};
    switch (preset) {
        case StudioVoiceEq::ClearVoice: return clear;
        case StudioVoiceEq::WarmBroadcast: return warm;
        case StudioVoiceEq::Bright: return bright;
        case StudioVoiceEq::Natural: break;
    }
    return {};
}

StudioAudioProcessor make_studio_audio_processor(const StudioAudioConfig& audio) {
    StudioAudioProcessor p;
    p.sections = studio_voice_eq_sections(audio.voiceEq);
    // A gain that is not a number would pass through clamp and turn every sample into noise.
    p.gain = std::isnan(audio.gain) ? 1.0 : std::clamp(static_cast<double>(audio.gain), 0.0, 2.5);
    p.normalize = audio.normalize;
    return p;
}

void process_studio_audio_chunk(StudioAudioProcessor& processor, std::span<std::uint8_t> pcm, bool muted) {
    if (muted) {
        std::fill(pcm.begin(), pcm.end(), std::uint8_t{0});
        return;
    }
    // Normalising is a fixed extra 25 percent, not a loudness measurement: a gain of 2.5 would
    // give 3.125 and is held at 2.8.
    const double g = processor.normalize ? std::min(processor.gain * 1.25, 2.8) : processor.gain;
    // Without an equaliser and without a boost no value can grow, so the limiter would only bend
    // the untouched peaks of a plain pass-through; it guards boosted or filtered sound only.
    const bool limit = !processor.sections.empty() || g > 1.0;
    const std::size_t frames = pcm.size() / 4;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            std::uint8_t* p = pcm.data() + f * 4 + static_cast<std::size_t>(ch) * 2;
            double x = load(p) / 32768.0;
            for (auto& s : processor.sections) {
                // The order matters: y uses the old z1, and z1 takes the old z2 before that is
                // replaced.
                const double y = s.b0 * x + s.z1[ch];
                s.z1[ch] = s.b1 * x - s.a1 * y + s.z2[ch];
                s.z2[ch] = s.b2 * x - s.a2 * y;
                x = y;
            }
            double y = x * g;
            // The curve meets the straight part at 0.92 without a jump and approaches 1.0: an
            // input of 1.0 gives 0.92 + 0.08 * tanh(1) = 0.981.
            if (limit && std::fabs(y) > 0.92) y = std::copysign(0.92 + 0.08 * std::tanh((std::fabs(y) - 0.92) / 0.08), y);
            y = std::clamp(y, -1.0, 1.0);
            store(p, static_cast<std::int32_t>(std::clamp(std::round(y * 32767.0), -32768.0, 32767.0)));
        }
    }
}

std::vector<std::uint8_t> resample_pcm_by_speed(std::span<const std::uint8_t> pcm, double speed) {
    const std::size_t n = pcm.size() / 4;
    if (n == 0) return {};
    const double a = std::isfinite(speed) ? std::clamp(speed, 0.25, 16.0) : 1.0;
    if (std::fabs(a - 1.0) < 0.001) return {pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n * 4)};
    // Twice the speed turns 48000 frames into 24000; even a very short input keeps one frame.
    const auto m = std::max<std::size_t>(static_cast<std::size_t>(std::llround(static_cast<double>(n) / a)), 1);
    std::vector<std::uint8_t> out(m * 4);
    for (std::size_t k = 0; k < m; ++k) {
        const double pos = static_cast<double>(k) * a;
        // Rounding the length can put the last positions past the final frame, so both indices
        // stop there and the frame is repeated.
        const std::size_t i = std::min(static_cast<std::size_t>(pos), n - 1);
        const std::size_t j = std::min(i + 1, n - 1);
        const double frac = std::clamp(pos - static_cast<double>(i), 0.0, 1.0);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double lo = load(pcm.data() + i * 4 + ch * 2);
            const double hi = load(pcm.data() + j * 4 + ch * 2);
            store(out.data() + k * 4 + ch * 2,
                  static_cast<std::int32_t>(std::clamp(std::round(lo + (hi - lo) * frac), -32768.0, 32767.0)));
        }
    }
    return out;
}

}  // namespace corvane
