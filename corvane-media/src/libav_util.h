// Small helpers shared by the libav-based sources of the media engine.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <string>
#include <thread>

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

// Threads for converting one picture of that size: one per 1080p-sized half-million pixels or so,
// up to eight, and one for small pictures, whose slices would cost more than they save.
inline int scaler_threads(int width, int height) {
    const long pixels = long(width) * height;
    if (pixels < 1280L * 720) return 1;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(int(pixels / 260'000), 1, std::min(cores, 8));
}

// A bilinear converter that works in slices on that many threads; the same size out unless one is
// given.
inline SwsContext* make_scaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int threads, int out_width = 0,
                               int out_height = 0) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    av_opt_set_int(c, "srcw", width, 0);
    av_opt_set_int(c, "srch", height, 0);
    av_opt_set_int(c, "src_format", from, 0);
    av_opt_set_int(c, "dstw", out_width > 0 ? out_width : width, 0);
    av_opt_set_int(c, "dsth", out_height > 0 ? out_height : height, 0);
    av_opt_set_int(c, "dst_format", to, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "threads", threads, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

// Converts the whole of src into dst. The scaler reads and writes frames that own their memory,
// so planes that belong to someone else are lent to it as buffers it never frees.
inline int scale_frame(SwsContext* c, AVFrame* dst, const AVFrame* src) {
    const auto lend = [](AVFrame* f, int plane) -> bool {
        if (f->buf[0] || !f->data[plane]) return true;
        f->buf[plane] = av_buffer_create(f->data[plane], std::size_t(f->linesize[plane]) * std::size_t(f->height), [](void*, std::uint8_t*) {},
                                         nullptr, AV_BUFFER_FLAG_READONLY);
        return f->buf[plane] != nullptr;
    };
    // A frame of borrowed planes would be cloned by copying them: lend them instead.
    AVFrame* in = src->buf[0] ? av_frame_clone(src) : nullptr;
    if (src->buf[0] && !in) return AVERROR(ENOMEM);
    if (!in) {
        in = av_frame_alloc();
        if (!in) return AVERROR(ENOMEM);
        av_frame_copy_props(in, src);
        in->format = src->format;
        in->width = src->width;
        in->height = src->height;
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) in->data[i] = src->data[i], in->linesize[i] = src->linesize[i];
        if (!lend(in, 0)) {
            av_frame_free(&in);
            return AVERROR(ENOMEM);
        }
    }
    if (!lend(dst, 0)) return AVERROR(ENOMEM);
    const int rc = sws_scale_frame(c, dst, in);
    av_frame_free(&in);
    return rc;
}

}  // namespace corvane::media
