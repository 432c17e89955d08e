#include "corvane/media/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::media {
namespace {

void put_sample(std::vector<std::uint8_t>& out, float v) {
    const double clamped = std::clamp(static_cast<double>(v), -1.0, 1.0);
    const long q = std::clamp<long>(std::lround(clamped * 32767.0), -32768, 32767);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(q));
    out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    out.push_back(static_cast<std::uint8_t>(s >> 8));
}

void put_frame(std::vector<std::uint8_t>& out, StereoSample s) {
    put_sample(out, s.left);
    put_sample(out, s.right);
}

bool usable(const PcmFormat& f) { return f.channels != 0 && f.block_align != 0 && f.sample_rate != 0; }

StereoSample lerp(StereoSample a, StereoSample b, double f) {
    return {static_cast<float>(a.left + (b.left - a.left) * f), static_cast<float>(a.right + (b.right - a.right) * f)};
}

}  // namespace

float read_pcm_sample(std::span<const std::uint8_t> frame, std::size_t channel, PcmSampleFormat format) {
    double v = 0;
    switch (format) {
    case PcmSampleFormat::I16: {
        if (frame.size() < 2 * channel + 2) return 0;
        const auto s = static_cast<std::int16_t>(frame[2 * channel] | frame[2 * channel + 1] << 8);
        v = s / 32768.0;
        break;
    }
    case PcmSampleFormat::I24: {
        if (frame.size() < 3 * channel + 3) return 0;
        std::int32_t s = frame[3 * channel] | frame[3 * channel + 1] << 8 | frame[3 * channel + 2] << 16;
        if (s & 0x800000) s -= 0x1000000;
        v = s / 8388608.0;
        break;
    }
    case PcmSampleFormat::I32: {
        if (frame.size() < 4 * channel + 4) return 0;
        std::uint32_t u;
        std::memcpy(&u, frame.data() + 4 * channel, 4);
        v = static_cast<std::int32_t>(u) / 2147483648.0;
        break;
    }
    case PcmSampleFormat::F32: {
        if (frame.size() < 4 * channel + 4) return 0;
        float f;
        std::memcpy(&f, frame.data() + 4 * channel, 4);
        if (!std::isfinite(f)) return 0;
        v = f;
        break;
    }
    }
    return static_cast<float>(std::clamp(v, -1.0, 1.0));
}

StereoSample downmix_frame(std::span<const std::uint8_t> frame, const PcmFormat& format) {
    const std::size_t n = format.channels;
    auto s = [&](std::size_t c) { return read_pcm_sample(frame, c, format.sample_format); };
    if (n == 1) return {s(0), s(0)};
    if (n == 2) return {s(0), s(1)};
    float l = s(0), r = s(1);
    if (n <= 5) {
        for (std::size_t c = 2; c < n; c += 2) l += 0.5f * s(c);
        for (std::size_t c = 3; c < n; c += 2) r += 0.5f * s(c);
    } else {
        const float centre = 0.70710677f * s(2);
        l += centre + 0.5f * s(4);
        r += centre + 0.5f * s(5);
        if (n >= 8) {
            l += 0.5f * s(6);
            r += 0.5f * s(7);
        }
    }
    return {std::clamp(l, -1.0f, 1.0f), std::clamp(r, -1.0f, 1.0f)};
}

std::vector<std::uint8_t> convert_to_stereo_pcm16(std::span<const std::uint8_t> bytes, const PcmFormat& format) {
    if (bytes.empty() || !usable(format)) return {};
    if (format == kStereoPcm16) return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 4 * 4)};
    if (bytes.size() < format.block_align) return {};
    const std::size_t frames = bytes.size() / format.block_align;
    std::vector<StereoSample> in(frames);
    for (std::size_t i = 0; i < frames; ++i) in[i] = downmix_frame(bytes.subspan(i * format.block_align, format.block_align), format);
    std::vector<std::uint8_t> out;
    if (format.sample_rate == 48'000) {
        out.reserve(frames * 4);
        for (const StereoSample& s : in) put_frame(out, s);
        return out;
    }
    const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(std::llround(double(frames) * 48'000.0 / format.sample_rate)), 1);
    out.reserve(n * 4);
    const double step = double(format.sample_rate) / 48'000.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double p = step * double(j);
        const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(p)), frames - 1);
        const std::size_t i1 = std::min(i0 + 1, frames - 1);
        put_frame(out, lerp(in[i0], in[i1], p - double(i0)));
    }
    return out;
}

std::vector<std::uint8_t> PcmResampler::convert(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !usable(m_format)) return {};
    if (m_format == kStereoPcm16) return convert_to_stereo_pcm16(bytes, m_format);
    const std::size_t frames = bytes.size() / m_format.block_align;
    if (frames == 0) return {};
    // The input of this chunk, preceded by the last frame of the one before so that output frames
    // falling between the two chunks interpolate across the edge.
    std::vector<StereoSample> in;
    in.reserve(frames + 1);
    const std::uint64_t base = m_have_last ? m_consumed - 1 : m_consumed;  // input index of in[0]
    if (m_have_last) in.push_back(m_last);
    for (std::size_t i = 0; i < frames; ++i) in.push_back(downmix_frame(bytes.subspan(i * m_format.block_align, m_format.block_align), m_format));
    std::vector<std::uint8_t> out;
    if (m_format.sample_rate == 48'000) {
        for (std::size_t i = m_have_last ? 1 : 0; i < in.size(); ++i) put_frame(out, in[i]);
    } else {
        const std::uint64_t last_index = base + in.size() - 1;  // newest input frame held
        // Output frame j reads input position j × rate / 48,000, computed exactly from integers so
        // that the position never drifts; it is produced once both neighbours have arrived.
        for (;;) {
            const std::uint64_t num = m_produced * m_format.sample_rate;
            const std::uint64_t i0 = num / 48'000;
            const std::uint64_t rem = num % 48'000;
            if (i0 > last_index || (rem != 0 && i0 + 1 > last_index)) break;
            const StereoSample a = in[static_cast<std::size_t>(i0 - base)];
            const StereoSample b = rem != 0 ? in[static_cast<std::size_t>(i0 + 1 - base)] : a;
            put_frame(out, lerp(a, b, double(rem) / 48'000.0));
            ++m_produced;
        }
    }
    m_consumed += frames;
    m_last = in.back();
    m_have_last = true;
    return out;
}

float audio_rms_level(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return 0;
    const std::size_t n = bytes.size() / 2;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        const double v = s / 32767.0;
        sum += v * v;
    }
    return static_cast<float>(std::min(std::sqrt(sum / double(n)), 1.0));
}

}  // namespace corvane::media
