// Small helpers shared by the libav-based sources of the media engine.
#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <string>

namespace corvane::media {

// Encoders and demuxers report through our errors; their statistics would only fill the log.
inline void quiet_libav() { av_log_set_level(AV_LOG_ERROR); }

inline std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A libav step's failure: the step's name and the library's own text.
inline std::string av_step_error(const char* step, int code) { return std::string(step) + " failed: " + av_error_text(code); }

}  // namespace corvane::media
