// Small helpers shared by the libav-based sources of the media engine.
#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <string>

#include "corvane/platform/error_causes.h"

namespace corvane::media {

// Encoders and demuxers report through our errors; their statistics would only fill the log.
inline void quiet_libav() { av_log_set_level(AV_LOG_ERROR); }

inline std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A libav step's failure: a short cause for the common system errors (a full disk, no permission),
// else the step's name and the library's own text; the library's text is logged either way.
inline std::string av_step_error(const char* step, int code) {
    const std::string raw = std::string(step) + " failed: " + av_error_text(code);
    return platform::user_failure_text(platform::averror_cause(code), "libav", raw, raw);
}

}  // namespace corvane::media
