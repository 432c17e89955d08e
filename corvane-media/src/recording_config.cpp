#include "corvane/media/recording_config.h"

#include <algorithm>
#include <cmath>

namespace corvane::media {
namespace {

// null is refused for every field but the two optional ones; the layer's reader would otherwise
// take null as "keep the default" for none of them, so only the optionals need the rule.
constexpr FieldRule kOptional = FieldRule::OmitWhenAbsent | FieldRule::NullAsAbsent;

}  // namespace

const RecordFields<RecordingConfig>& json_fields(RecordingConfig*) {
    using C = RecordingConfig;
    static constexpr JsonField<C> fields[] = {
        field<&C::isRegion>("isRegion"),
        field<&C::region>("region"),
        field<&C::videoWidth>("videoWidth"),
        field<&C::videoHeight>("videoHeight"),
        field<&C::frameRate>("frameRate"),
        field<&C::videoBitrate>("videoBitrate"),
        field<&C::recordSystemAudio>("recordSystemAudio"),
        field<&C::recordMicrophone>("recordMicrophone"),
        field<&C::microphoneDeviceId>("microphoneDeviceId", kOptional),
        field<&C::showRecordingBorder>("showRecordingBorder"),
        field<&C::excludeSelfFromRecording>("excludeSelfFromRecording"),
        field<&C::displayId>("displayId"),
        field<&C::codecPreset>("codecPreset"),
        field<&C::qualityPreset>("qualityPreset"),
        field<&C::countdownSeconds>("countdownSeconds"),
        field<&C::workflowMode>("workflowMode"),
        field<&C::targetKind>("targetKind"),
        field<&C::targetWindowId>("targetWindowId", kOptional),
        field<&C::targetWindowTitle>("targetWindowTitle"),
        field<&C::autoZoomEnabled>("autoZoomEnabled"),
        field<&C::hideOsCursorForStudio>("hideOsCursorForStudio"),
    };
    static constexpr RecordFields<C> record{"RecordingConfig", fields, ArrayForm::Accepted};
    return record;
}

void normalize_recording_target(RecordingConfig& config) {
    if (config.targetKind == RecordingTargetKind::Window) {
        if (config.targetWindowId) config.isRegion = false;
        else if (config.isRegion) config.targetKind = RecordingTargetKind::Region;
        return;
    }
    if (config.isRegion) config.targetKind = RecordingTargetKind::Region;
    else if (config.targetKind == RecordingTargetKind::Region) config.isRegion = true;
}

namespace {

std::uint32_t round_u32(double v) {
    double r = std::round(v);  // half away from zero
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t even_side(double v) {
    std::uint32_t side = round_u32(v);
    if (side < 17) side = 16;
    return side & ~1u;
}

}  // namespace

RecordingParams derive_recording_params(std::uint32_t source_width, std::uint32_t source_height, const RecordingConfig& config) {
    const std::uint32_t w = std::max<std::uint32_t>(source_width, 16), h = std::max<std::uint32_t>(source_height, 16);
    const unsigned q = static_cast<unsigned>(config.qualityPreset);
    static constexpr std::uint32_t kRates[] = {4'000'000, 8'000'000, 14'000'000};
    RecordingParams out;
    out.hevc = config.codecPreset == RecordingCodecPreset::H265Mp4;
    out.bit_rate = out.hevc ? round_u32(kRates[q] * 0.65) : kRates[q];
    out.fps = config.frameRate < 16 ? 15 : std::min<std::uint32_t>(config.frameRate, 60);
    const double long_side = 1280.0 + 640.0 * q;
    const double m = std::max(w, h);
    const double scale = m > long_side ? long_side / m : 1.0;
    out.width = even_side(w * scale);
    out.height = even_side(h * scale);
    return out;
}

}  // namespace corvane::media
