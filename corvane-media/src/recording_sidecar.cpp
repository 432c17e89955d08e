#include "corvane/media/recording_sidecar.h"

#include <charconv>
#include <cmath>

#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"

namespace corvane::media {

std::filesystem::path sidecar_path_for(const std::filesystem::path& video) {
    return std::filesystem::path(video.native() + std::string(kSidecarSuffix));
}

namespace {

// The shortest text that reads back as the same float, with ".0" on whole numbers.
void put_float(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void put_text(std::string& out, const std::string& v) { out += Json(v).dump(-1, ' ', false, Json::error_handler_t::replace); }

void put_marker(std::string& out, const RecordingMarker& m) {
    out += "{\"id\":";
    put_text(out, m.id);
    out += ",\"tMs\":" + std::to_string(m.tMs) + ",\"label\":";
    put_text(out, m.label);
    out += '}';
}

void put_markers(std::string& out, const std::vector<RecordingMarker>& markers) {
    out += '[';
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (i) out += ',';
        put_marker(out, markers[i]);
    }
    out += ']';
}

}  // namespace

std::string serialize_recording_marker(const RecordingMarker& marker) {
    std::string out;
    put_marker(out, marker);
    return out;
}

std::string serialize_recording_markers(const std::vector<RecordingMarker>& markers) {
    std::string out;
    put_markers(out, markers);
    return out;
}

std::string serialize_recording_sidecar(const RecordingTelemetrySidecar& s) {
    std::string out;
    out.reserve(64 + s.cursorSamples.size() * 48 + s.clicks.size() * 56);
    out += "{\"version\":" + std::to_string(s.version) + ",\"videoWidth\":" + std::to_string(s.videoWidth) +
           ",\"videoHeight\":" + std::to_string(s.videoHeight) + ",\"durationMs\":" + std::to_string(s.durationMs) +
           ",\"fps\":" + std::to_string(s.fps) + ",\"cursorSamples\":[";
    for (std::size_t i = 0; i < s.cursorSamples.size(); ++i) {
        const CursorSample& c = s.cursorSamples[i];
        if (i) out += ',';
        out += "{\"tMs\":" + std::to_string(c.tMs) + ",\"x\":";
        put_float(out, c.x);
        out += ",\"y\":";
        put_float(out, c.y);
        out += c.pressed ? ",\"pressed\":true" : ",\"pressed\":false";
        // Written only when set, so a take that stays on its area keeps the older, smaller form.
        out += c.outside ? ",\"outside\":true}" : "}";
    }
    out += "],\"clicks\":[";
    for (std::size_t i = 0; i < s.clicks.size(); ++i) {
        const ClickEvent& c = s.clicks[i];
        if (i) out += ',';
        out += "{\"tMs\":" + std::to_string(c.tMs) + ",\"x\":";
        put_float(out, c.x);
        out += ",\"y\":";
        put_float(out, c.y);
        out += ",\"button\":";
        put_text(out, c.button);
        out += '}';
    }
    out += "],\"markers\":";
    put_markers(out, s.markers);
    out += '}';
    return out;
}

Result<RecordingTelemetrySidecar> parse_recording_sidecar(std::string_view bytes) {
    return parse_store_record<RecordingTelemetrySidecar>(bytes);
}

Status write_recording_sidecar(std::vector<CursorSample> samples, std::vector<ClickEvent> clicks,
                               const std::filesystem::path& video, std::uint32_t width, std::uint32_t height,
                               std::uint64_t duration_ms, std::uint32_t fps, SharedMarkers& markers) {
    RecordingTelemetrySidecar sidecar;
    sidecar.videoWidth = width;
    sidecar.videoHeight = height;
    sidecar.durationMs = duration_ms;
    sidecar.fps = fps;
    sidecar.cursorSamples = std::move(samples);
    sidecar.clicks = std::move(clicks);
    if (auto list = markers.lock()) sidecar.markers = **list;
    return platform::write_file_atomically(sidecar_path_for(video), serialize_recording_sidecar(sidecar));
}

}  // namespace corvane::media
