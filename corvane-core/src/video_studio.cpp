#include "corvane/video_studio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "corvane/json_list.h"
#include "corvane/text_utils.h"

namespace corvane {

// ---- field lists -------------------------------------------------------------------------

const RecordFields<StudioBackgroundConfig>& json_fields(StudioBackgroundConfig*) {
    using R = StudioBackgroundConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::kind>("kind"),
        field<&R::presetId>("presetId"),
        field<&R::colorStart>("colorStart"),
        field<&R::colorEnd>("colorEnd"),
        field<&R::angleDeg>("angleDeg"),
        field<&R::paddingPx>("paddingPx"),
        field<&R::cornerRadiusPx>("cornerRadiusPx"),
        field<&R::shadowStrength>("shadowStrength"),
        field<&R::aspectRatio>("aspectRatio"),
        field<&R::showWindowChrome>("showWindowChrome"),
    };
    static constexpr RecordFields<R> record{"StudioBackgroundConfig", fields};
    return record;
}

const RecordFields<StudioCursorConfig>& json_fields(StudioCursorConfig*) {
    using R = StudioCursorConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),         field<&R::scale>("scale"),
        field<&R::style>("style"),             field<&R::smoothing>("smoothing"),
        field<&R::clickRipple>("clickRipple"), field<&R::rippleColor>("rippleColor"),
        field<&R::hideWhenIdle>("hideWhenIdle"),
    };
    static constexpr RecordFields<R> record{"StudioCursorConfig", fields};
    return record;
}

const RecordFields<StudioClipSegment>& json_fields(StudioClipSegment*) {
    using R = StudioClipSegment;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),       field<&R::startMs>("startMs"), field<&R::endMs>("endMs"),
        field<&R::speed>("speed"), field<&R::muted>("muted"),     field<&R::deleted>("deleted"),
    };
    static constexpr RecordFields<R> record{"StudioClipSegment", fields};
    return record;
}

const RecordFields<StudioZoomSegment>& json_fields(StudioZoomSegment*) {
    using R = StudioZoomSegment;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),         field<&R::startMs>("startMs"), field<&R::endMs>("endMs"),
        field<&R::scale>("scale"),   field<&R::focusX>("focusX"),   field<&R::focusY>("focusY"),
        field<&R::autoFollow>("autoFollow"), field<&R::easingMs>("easingMs"),
    };
    static constexpr RecordFields<R> record{"StudioZoomSegment", fields};
    return record;
}

const RecordFields<StudioAnnotation>& json_fields(StudioAnnotation*) {
    using R = StudioAnnotation;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),       field<&R::kind>("kind"),   field<&R::startMs>("startMs"),
        field<&R::endMs>("endMs"), field<&R::x>("x"),         field<&R::y>("y"),
        field<&R::x2>("x2"),       field<&R::y2>("y2"),       field<&R::color>("color"),
        field<&R::strokeWidth>("strokeWidth"), field<&R::text>("text"), field<&R::stepNumber>("stepNumber"),
    };
    static constexpr RecordFields<R> record{"StudioAnnotation", fields};
    return record;
}

const RecordFields<StudioCaptionCue>& json_fields(StudioCaptionCue*) {
    using R = StudioCaptionCue;
    static constexpr JsonField<R> fields[] = {
        field<&R::id>("id"),
        field<&R::startMs>("startMs"),
        field<&R::endMs>("endMs"),
        field<&R::text>("text"),
    };
    static constexpr RecordFields<R> record{"StudioCaptionCue", fields};
    return record;
}

const RecordFields<StudioCaptionConfig>& json_fields(StudioCaptionConfig*) {
    using R = StudioCaptionConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::enabled>("enabled"),     field<&R::style>("style"),       field<&R::fontSizePx>("fontSizePx"),
        field<&R::textColor>("textColor"), field<&R::bgColor>("bgColor"),   field<&R::positionY>("positionY"),
        field<&R::cues>("cues"),
    };
    static constexpr RecordFields<R> record{"StudioCaptionConfig", fields};
    return record;
}

const RecordFields<StudioAudioConfig>& json_fields(StudioAudioConfig*) {
    using R = StudioAudioConfig;
    static constexpr JsonField<R> fields[] = {
        field<&R::muted>("muted"),
        field<&R::gain>("gain"),
        field<&R::voiceEq>("voiceEq"),
        field<&R::normalize>("normalize"),
    };
    static constexpr RecordFields<R> record{"StudioAudioConfig", fields};
    return record;
}

const RecordFields<VideoStudioProject>& json_fields(VideoStudioProject*) {
    using R = VideoStudioProject;
    static constexpr JsonField<R> fields[] = {
        field<&R::version>("version"),
        field<&R::videoPath>("videoPath"),
        field<&R::sourceWidth>("sourceWidth"),
        field<&R::sourceHeight>("sourceHeight"),
        field<&R::durationMs>("durationMs"),
        field<&R::background>("background"),
        field<&R::cursor>("cursor"),
        field<&R::segments>("segments"),
        field<&R::zoomSegments>("zoomSegments"),
        field<&R::annotations>("annotations"),
        field<&R::captions>("captions"),
        field<&R::audio>("audio"),
        field<&R::markers>("markers"),
        field<&R::telemetry>("telemetry"),
    };
    static constexpr RecordFields<R> record{"VideoStudioProject", fields};
    return record;
}

// ---- the project file --------------------------------------------------------------------

std::string studio_project_path(std::string_view video_path) {
    return std::string(video_path) + std::string(kStudioProjectSuffix);
}

Result<VideoStudioProject> parse_studio_project(const Json& value) {
    VideoStudioProject project;
    CORVANE_TRY(json_read(value, project));
    return project;
}

Result<VideoStudioProject> parse_studio_project(std::string_view text) {
    const JsonTree value = CORVANE_TRY(parse_store_json_strict(text));
    return parse_studio_project(*value);
}

Result<std::vector<StudioCaptionCue>> parse_studio_caption_cues(const Json& value) {
    std::vector<StudioCaptionCue> cues;
    CORVANE_TRY(json_read(value, cues));
    return cues;
}

std::string serialize_studio_project(const VideoStudioProject& project) {
    return dump_json_pretty(json_write(project));
}

std::string serialize_studio_project_compact(const VideoStudioProject& project) {
    return dump_json_compact(json_write(project));
}

// ---- load or create ----------------------------------------------------------------------

VideoStudioProject build_new_studio_project(std::string_view video_path, const StudioProbeFacts& probe,
                                            const RecordingTelemetrySidecar& sidecar, bool auto_zoom) {
    VideoStudioProject p;
    p.videoPath = std::string(video_path);
    // A 1-pixel side would make the canvas arithmetic degenerate; 2 is the smallest real frame.
    p.sourceWidth = std::max<std::uint32_t>(probe.width, 2);
    p.sourceHeight = std::max<std::uint32_t>(probe.height, 2);
    const std::uint64_t duration = std::max<std::uint64_t>(std::max(probe.durationMs, sidecar.durationMs), 500);
    p.durationMs = duration;
    p.cursor.enabled = !sidecar.cursorSamples.empty() || !sidecar.clicks.empty();
    p.segments.push_back(StudioClipSegment{"seg_1", 0, duration, 1.0f, false, false});
    if (auto_zoom && !sidecar.clicks.empty())
        p.zoomSegments = generate_auto_zoom_segments(sidecar.clicks, duration, kDefaultAutoZoomScale);
    p.markers = sidecar.markers;
    p.telemetry = sidecar;
    return p;
}

void refresh_stored_project(VideoStudioProject& project, std::string_view video_path,
                            const RecordingTelemetrySidecar& sidecar) {
    project.videoPath = std::string(video_path);
    if (project.telemetry.cursorSamples.empty() && !sidecar.cursorSamples.empty()) project.telemetry = sidecar;
}

// ---- the output time line ----------------------------------------------------------------

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Rounds a non-negative double to u64, saturating (the float-to-integer conversion of an
// out-of-range value is undefined).
std::uint64_t round_to_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v + 0.5);
}

}  // namespace

const StudioClipSegment* next_kept_segment(const VideoStudioProject& project, std::size_t& cursor) {
    while (cursor < project.segments.size()) {
        const StudioClipSegment& s = project.segments[cursor++];
        if (!s.deleted && s.endMs > s.startMs && s.endMs - s.startMs > 20) return &s;
    }
    return nullptr;
}

StudioTimeline build_studio_timeline(const VideoStudioProject& project, std::uint64_t probed_duration_ms) {
    StudioTimeline line;
    std::uint64_t duration = std::max(project.durationMs, probed_duration_ms);
    if (duration <= 500) duration = 500;
    line.durationMs = duration;

    std::vector<StudioClipSegment> clips;
    std::size_t cursor = 0;
    while (const StudioClipSegment* s = next_kept_segment(project, cursor)) clips.push_back(*s);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const StudioClipSegment& a, const StudioClipSegment& b) { return a.startMs < b.startMs; });
    if (clips.empty()) clips.push_back(StudioClipSegment{"seg_full", 0, duration, 1.0f, false, false});

    std::uint64_t o = 0;
    for (const auto& c : clips) {
        const std::uint64_t end = std::min(c.endMs, duration);
        if (c.startMs >= end) continue;
        const float speed = std::isfinite(c.speed) ? std::clamp(c.speed, 0.25f, 8.0f) : 1.0f;
        const std::uint64_t length =
            std::max<std::uint64_t>(round_to_u64(static_cast<double>(end - c.startMs) / speed), 1);
        const std::uint64_t next = saturating_add(o, length);
        line.entries.push_back(StudioTimelineEntry{c.id, c.startMs, end, o, next, speed, c.muted});
        o = next;
    }
    line.outputLengthMs = std::max<std::uint64_t>(o, 200);
    return line;
}

std::optional<StudioOutputTime> map_source_to_output_time(const std::vector<StudioTimelineEntry>& entries,
                                                          std::uint64_t source_ms) {
    for (const auto& e : entries) {
        if (source_ms < e.sourceStartMs || source_ms > e.sourceEndMs) continue;
        const std::uint64_t offset = round_to_u64(static_cast<double>(source_ms - e.sourceStartMs) / e.speed);
        return StudioOutputTime{std::min(saturating_add(e.outputStartMs, offset), e.outputEndMs), e.speed, e.muted};
    }
    return std::nullopt;
}

std::uint64_t map_output_to_source_time(const std::vector<StudioTimelineEntry>& entries, std::uint64_t output_ms) {
    for (const auto& e : entries) {
        if (output_ms < e.outputStartMs || output_ms > e.outputEndMs) continue;
        const std::uint64_t offset = round_to_u64(static_cast<double>(output_ms - e.outputStartMs) * e.speed);
        return std::min(saturating_add(e.sourceStartMs, offset), e.sourceEndMs);
    }
    return 0;
}

// ---- captions ----------------------------------------------------------------------------

namespace {

bool is_bare_webvtt(std::string_view line) {
    constexpr std::string_view word = "webvtt";
    if (line.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Digits after at most one plus sign, within 64 bits.
std::optional<std::uint64_t> read_caption_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

std::optional<std::uint64_t> checked_mul_add(std::uint64_t sum, std::uint64_t value, std::uint64_t factor) {
    if (value != 0 && factor > std::numeric_limits<std::uint64_t>::max() / value) return std::nullopt;
    const std::uint64_t product = value * factor;
    if (product > std::numeric_limits<std::uint64_t>::max() - sum) return std::nullopt;
    return sum + product;
}

}  // namespace

std::optional<std::string_view> CaptionLines::next_caption_line() {
    while (!m_done) {
        std::string_view line;
        const auto nl = m_rest.find('\n');
        if (nl == std::string_view::npos) {
            line = m_rest;
            m_done = true;
        } else {
            line = m_rest.substr(0, nl);
            m_rest.remove_prefix(nl + 1);
        }
        line = trim_white_space(line);
        if (!line.empty() && !is_bare_webvtt(line)) return line;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_caption_timestamp(std::string_view raw) {
    std::string text(trim_white_space(raw));
    std::replace(text.begin(), text.end(), ',', '.');
    std::vector<std::string_view> parts;
    std::string_view rest(text);
    for (;;) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    std::uint64_t hours = 0;
    if (parts.size() == 3) {
        auto h = read_caption_integer(parts[0]);
        if (!h) return std::nullopt;
        hours = *h;
    }
    const auto minutes = read_caption_integer(parts[parts.size() - 2]);
    if (!minutes) return std::nullopt;
    const std::string_view sec_part = parts.back();
    std::optional<std::uint64_t> seconds;
    std::uint64_t millis = 0;
    if (const auto dot = sec_part.find('.'); dot != std::string_view::npos) {
        seconds = read_caption_integer(sec_part.substr(0, dot));
        std::string fraction(sec_part.substr(dot + 1, 3));
        fraction.resize(3, '0');
        const auto ms = read_caption_integer(fraction);
        if (!ms || fraction.front() == '+') return std::nullopt;
        millis = *ms;
    } else {
        seconds = read_caption_integer(sec_part);
    }
    if (!seconds) return std::nullopt;
    auto total = checked_mul_add(millis, hours, 3'600'000);
    if (total) total = checked_mul_add(*total, *minutes, 60'000);
    if (total) total = checked_mul_add(*total, *seconds, 1'000);
    return total;
}

std::string format_caption_timestamp(std::uint64_t ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu,%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                  static_cast<unsigned long long>(ms % 3'600'000 / 60'000),
                  static_cast<unsigned long long>(ms % 60'000 / 1'000), static_cast<unsigned long long>(ms % 1'000));
    return buf;
}

std::vector<StudioCaptionCue> parse_caption_blocks(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            text += '\n';
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            text += input[i];
        }
    }
    std::vector<StudioCaptionCue> cues;
    std::string_view rest(text);
    for (bool last = false; !last;) {
        const auto gap = rest.find("\n\n");
        std::string_view block = rest.substr(0, gap);
        if (gap == std::string_view::npos) last = true;
        else rest.remove_prefix(gap + 2);

        CaptionLines lines(block);
        std::optional<std::string_view> timing;
        while (auto line = lines.next_caption_line())
            if (line->find("-->") != std::string_view::npos) {
                timing = line;
                break;
            }
        if (!timing) continue;
        const auto arrow = timing->find("-->");
        const auto start = parse_caption_timestamp(timing->substr(0, arrow));
        std::string_view after = trim_white_space(timing->substr(arrow + 3));
        std::size_t word_end = 0;
        while (word_end < after.size() && !is_unicode_white_space(static_cast<unsigned char>(after[word_end])) &&
               after[word_end] != ' ' && after[word_end] != '\t')
            ++word_end;
        const auto end = after.empty() ? std::nullopt : parse_caption_timestamp(after.substr(0, word_end));
        if (!start || !end || *end <= *start) continue;
        std::string body;
        while (auto line = lines.next_caption_line()) {
            if (!body.empty()) body += '\n';
            body += *line;
        }
        if (body.empty()) continue;
        cues.push_back(StudioCaptionCue{"cap_" + std::to_string(cues.size() + 1), *start, *end, std::move(body)});
    }
    return cues;
}

std::string write_srt_captions(const std::vector<StudioCaptionCue>& cues) {
    std::vector<const StudioCaptionCue*> kept;
    for (const auto& c : cues)
        if (c.startMs < c.endMs && !trim_white_space(c.text).empty()) kept.push_back(&c);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const StudioCaptionCue* a, const StudioCaptionCue* b) { return a->startMs < b->startMs; });
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += std::to_string(i + 1) + "\n" + format_caption_timestamp(kept[i]->startMs) + " --> " +
               format_caption_timestamp(kept[i]->endMs) + "\n" + std::string(trim_white_space(kept[i]->text)) + "\n";
    }
    return out;
}

// ---- automatic zooms ---------------------------------------------------------------------

std::vector<StudioZoomSegment> generate_auto_zoom_segments(const std::vector<ClickEvent>& clicks,
                                                           std::uint64_t duration_ms, float default_scale) {
    std::vector<StudioZoomSegment> zooms;
    if (clicks.empty()) return zooms;
    std::vector<ClickEvent> sorted = clicks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ClickEvent& a, const ClickEvent& b) { return a.tMs < b.tMs; });
    // A scale that is not a number would slip through clamp; it takes the callers' default.
    const float scale = std::clamp(std::isnan(default_scale) ? kDefaultAutoZoomScale : default_scale, 1.2f, 3.0f);
    const auto clamp_focus = [](float v) { return std::isnan(v) ? 0.5 : static_cast<double>(std::clamp(v, 0.05f, 0.95f)); };

    for (std::size_t i = 0; i < sorted.size() && zooms.size() < 32;) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j].tMs - sorted[j - 1].tMs <= 1800) ++j;
        double sx = 0, sy = 0;
        for (std::size_t k = i; k < j; ++k) {
            sx += clamp_focus(sorted[k].x);
            sy += clamp_focus(sorted[k].y);
        }
        const std::uint64_t first = sorted[i].tMs;
        const std::uint64_t last = sorted[j - 1].tMs;
        const std::uint64_t start = first < 260 ? 0 : first - 260;
        const std::uint64_t end = std::min(saturating_add(last, 1150), duration_ms);
        if (saturating_add(start, 450) < end) {
            const double n = static_cast<double>(j - i);
            zooms.push_back(StudioZoomSegment{"zoom_auto_" + std::to_string(zooms.size() + 1), start, end, scale,
                                              static_cast<float>(sx / n), static_cast<float>(sy / n), true, 360});
        }
        i = j;
    }
    return zooms;
}

}  // namespace corvane
