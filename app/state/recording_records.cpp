/*
 * Ties the members of the recorder's two shared records to their JSON keys. The JSON code picks a
 * list by the type of json_fields' pointer parameter; the pointer is unnamed and not read, so a
 * null one of the right type serves.
 */
#include "state/recording_records.h"

namespace corvane::app {

const RecordFields<RecordingStateSnapshot>& json_fields(RecordingStateSnapshot*) {
    using S = RecordingStateSnapshot;
    // Key and member are paired by hand: renaming a member leaves its key alone, and a member
    // added to the struct stays out of the JSON until it gets a row here.
    static constexpr JsonField<S> fields[] = {
        field<&S::status>("status"),
        field<&S::elapsedSec>("elapsedSec"),
        field<&S::countdownSec>("countdownSec"),
        field<&S::config>("config"),
        field<&S::outputFilePath>("outputFilePath"),
        field<&S::errorMessage>("errorMessage"),
        field<&S::startedAt>("startedAt"),
        field<&S::markerCount>("markerCount"),
    };
    static constexpr RecordFields<S> record{"RecordingStateSnapshot", fields};
    return record;
}

const RecordFields<VideoPreviewInfo>& json_fields(VideoPreviewInfo*) {
    using V = VideoPreviewInfo;
    static constexpr JsonField<V> fields[] = {
        field<&V::videoPath>("videoPath"),
        field<&V::coverPath>("coverPath"),
        field<&V::coverFrameId>("coverFrameId"),
        field<&V::mediaId>("mediaId"),
        field<&V::hasAudio>("hasAudio"),
        field<&V::codecPreset>("codecPreset"),
        field<&V::width>("width"),
        field<&V::height>("height"),
        field<&V::durationMs>("durationMs"),
        field<&V::fileSizeBytes>("fileSizeBytes"),
        field<&V::createdAt>("createdAt"),
        field<&V::transcoding>("transcoding"),
        field<&V::transcodeProgress>("transcodeProgress"),
        field<&V::transcodeLabel>("transcodeLabel"),
        field<&V::hasTelemetry>("hasTelemetry"),
        field<&V::markerCount>("markerCount"),
        field<&V::studioProjectPath>("studioProjectPath"),
    };
    // Static, because the function returns a reference to it that must outlive the call.
    static constexpr RecordFields<V> record{"VideoPreviewInfo", fields};
    return record;
}

}  // namespace corvane::app
