#include "state/gif_recording_records.h"

#include <algorithm>

namespace corvane::app {

const RecordFields<GifRecordingConfig>& json_fields(GifRecordingConfig*) {
    using C = GifRecordingConfig;
    static constexpr JsonField<C> fields[] = {
        field<&C::fps>("fps"),
        field<&C::maxDurationSec>("maxDurationSec"),
        field<&C::maxWidthPx>("maxWidthPx"),
        field<&C::colorCount>("colorCount"),
    };
    static constexpr RecordFields<C> record{"GifRecordingConfig", fields, ArrayForm::Accepted};
    return record;
}

const RecordFields<GifRecordingState>& json_fields(GifRecordingState*) {
    using S = GifRecordingState;
    static constexpr JsonField<S> fields[] = {
        field<&S::status>("status"),
        field<&S::region>("region"),
        field<&S::frameCount>("frameCount"),
        field<&S::elapsedMs>("elapsedMs"),
        field<&S::estimatedBytes>("estimatedBytes"),
        field<&S::outputPath>("outputPath"),
        field<&S::statusMessage>("statusMessage"),
    };
    static constexpr RecordFields<S> record{"GifRecordingState", fields};
    return record;
}

GifRecorderHandle::~GifRecorderHandle() {
    if (!worker.joinable()) return;
    if (signals) {
        signals->paused.store(false);
        signals->stop.store(true);
    }
    worker.join();
}

std::uint64_t gif_estimated_bytes(std::uint32_t frames, const RectArea& region) {
    const std::uint64_t w = std::clamp<std::uint32_t>(region.width, 64, 720);
    const std::uint64_t h = std::clamp<std::uint32_t>(region.height, 64, 720);
    return std::uint64_t(frames) * std::max<std::uint64_t>(w * h / 8, 4096);
}

}  // namespace corvane::app
