#include "corvane/media/sink_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "corvane/media/yuv_convert.h"
#include "libav_util.h"

namespace corvane::media {
namespace {

constexpr AVRational kTimeBase{1, 10'000'000};
constexpr int kSampleRate = 48'000;
constexpr int kAacFrame = 1'024;
// The same for libx264 and libx265: fast enough for a live 1080p30 take on a few cores, except
// that x265 at it costs a live take nearly three cores; one class faster keeps a 1080p30 take at
// about ffmpeg's cost with no frame lost.
constexpr const char* kSoftwarePreset = "veryfast";
constexpr const char* kLiveHevcPreset = "superfast";

MediaError recording_error(std::string message) { return {MediaErrorKind::Recording, std::move(message)}; }

MediaResult<void> create_owner_only(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(recording_error("create " + path.string() + ": " + std::strerror(errno)));
    struct stat st {};
    // A file that was already there keeps its mode through O_CREAT.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && (st.st_mode & 077)) (void)::fchmod(fd, 0600);
    ::close(fd);
    if (!regular) return std::unexpected(recording_error(path.string() + ": not a regular file"));
    return {};
}

}  // namespace

class SinkWriter {
public:
    ~SinkWriter() { release(); }

    MediaResult<void> open(const SinkWriterOptions& options, const SinkWriterAttempt& attempt);
    MediaResult<void> write_video(const RgbaFrame& frame, std::int64_t time, std::int64_t duration);
    MediaResult<void> write_video_bgrx(std::span<const std::uint8_t> bgrx, std::int64_t time, std::int64_t duration);
    MediaResult<void> write_video_i420(const I420Frame& frame, std::int64_t time, std::int64_t duration);
    MediaResult<std::int64_t> write_audio(std::span<const std::uint8_t> pcm, std::int64_t time);
    MediaResult<void> finalize();
    const char* codec_name() const { return m_hevc ? "hevc" : "h264"; }
    const char* encoder_name() const { return m_encoder; }
    bool has_audio() const { return m_audio_ctx != nullptr; }
    void release();

private:
    MediaResult<void> open_video(const SinkWriterOptions& options, const SinkWriterAttempt& attempt);
    MediaResult<void> open_vaapi_frames();
    MediaResult<void> convert_picture(SwsContext* sws, AVPixelFormat format, const std::uint8_t* pixels);
    MediaResult<void> encode_picture(std::int64_t time, std::int64_t duration);
    MediaResult<void> open_audio();
    MediaResult<void> send(AVCodecContext* ctx, AVStream* stream, const AVFrame* frame, const char* step);
    MediaResult<void> encode_audio_frames(bool flush);
    MediaResult<void> flushed();
    MediaResult<void> check_written() const;

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_hevc = false;
    const char* m_encoder = "";
    AVPixelFormat m_picture_format = AV_PIX_FMT_YUV420P;  // what the scaler writes: the encoder's, or the upload's
    AVBufferRef* m_hw_device = nullptr;
    AVBufferRef* m_hw_frames = nullptr;
    AVFrame* m_hw_frame = nullptr;
    bool m_fragmented = false;
    bool m_header_written = false;
    bool m_finished = false;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video_ctx = nullptr;
    AVStream* m_video_stream = nullptr;
    SwsContext* m_sws = nullptr;
    SwsContext* m_sws_bgrx = nullptr;  // made at the first BGRX frame
    SwsContext* m_sws_i420 = nullptr;  // made at the first 4:2:0 frame for an encoder that takes another layout
    AVFrame* m_video_frame = nullptr;
    AVFrame* m_packed_frame = nullptr;  // lends a frame's packed pixels to the threaded scaler
    int m_scaler_threads = 1;
    AVCodecContext* m_audio_ctx = nullptr;
    AVStream* m_audio_stream = nullptr;
    SwrContext* m_swr = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_audio_frame = nullptr;
    std::int64_t m_audio_next = -1;  // sample position of the FIFO's first sample, in 1/48,000 s
    // Fragmented: the file's length after the last fragment that reached it whole. A failed write
    // cuts the file back to it, so the take ends where its last whole fragment does.
    std::int64_t m_whole_bytes = 0;
    std::string m_path;
    std::int64_t m_priming_left = -1;  // fragmented: the priming that leaving sound out did not cover; -1 until the first frame
    AVPacket* m_packet = nullptr;
};

void SinkWriter::release() {
    if (m_format && m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE)) avio_closep(&m_format->pb);
    avformat_free_context(m_format);
    m_format = nullptr;
    avcodec_free_context(&m_video_ctx);
    avcodec_free_context(&m_audio_ctx);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    sws_freeContext(m_sws_bgrx);
    m_sws_bgrx = nullptr;
    sws_freeContext(m_sws_i420);
    m_sws_i420 = nullptr;
    swr_free(&m_swr);
    if (m_fifo) av_audio_fifo_free(m_fifo);
    m_fifo = nullptr;
    av_frame_free(&m_video_frame);
    av_frame_free(&m_packed_frame);
    av_frame_free(&m_hw_frame);
    av_buffer_unref(&m_hw_frames);
    av_buffer_unref(&m_hw_device);
    av_frame_free(&m_audio_frame);
    av_packet_free(&m_packet);
}

MediaResult<void> SinkWriter::open(const SinkWriterOptions& options, const SinkWriterAttempt& attempt) {
    m_width = options.width;
    m_height = options.height;
    m_hevc = attempt.hevc;
    m_fragmented = options.layout == Mp4Layout::Fragmented;
    if (m_width == 0 || m_height == 0 || m_width % 2 || m_height % 2)
        return std::unexpected(recording_error("视频尺寸必须为非零偶数: " + std::to_string(m_width) + "x" + std::to_string(m_height)));
    const std::string path = options.path.string();
    int rc = avformat_alloc_output_context2(&m_format, nullptr, "mp4", path.c_str());
    if (rc < 0) return std::unexpected(recording_error(av_step_error("avformat_alloc_output_context2", rc)));
    if (auto video = open_video(options, attempt); !video) return video;
    if (attempt.with_audio) {
        if (auto audio = open_audio(); !audio) return audio;
    }
    m_packet = av_packet_alloc();
    // avio_open creates the file for anyone to read (0666 less the umask): make it the user's
    // alone first, so that what it then truncates and writes is never readable by others.
    if (auto owned = create_owner_only(options.path); !owned) return owned;
    rc = avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("avio_open", rc)));
    AVDictionary* muxer = nullptr;
    av_dict_set(&muxer, "movflags", m_fragmented ? "frag_keyframe+empty_moov+default_base_moof" : "faststart", 0);
    av_dict_set(&muxer, "video_track_timescale", "10000000", 0);
    // A fragment at least every second: a killed recorder loses at most the last one.
    if (m_fragmented) av_dict_set(&muxer, "frag_duration", "1000000", 0);
    rc = avformat_write_header(m_format, &muxer);
    av_dict_free(&muxer);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("avformat_write_header", rc)));
    m_header_written = true;
    m_path = path;
    return flushed();
}

MediaResult<void> SinkWriter::flushed() {
    if (!m_fragmented) return check_written();
    avio_flush(m_format->pb);
    if (auto written = check_written(); !written) {
        // What reached the file past the last whole fragment is a fragment cut short. A file that
        // cannot be cut keeps it; readers stop where it breaks off.
        const int cut = ::truncate(m_path.c_str(), m_whole_bytes);
        (void)cut;
        return written;
    }
    m_whole_bytes = avio_tell(m_format->pb);
    return {};
}

// The muxer does not report a refused write: the I/O context keeps the first error and drops
// every later write, so a full disk would go on "recording" into nothing.
MediaResult<void> SinkWriter::check_written() const {
    if (const int error = m_format->pb ? m_format->pb->error : 0; error < 0)
        return std::unexpected(recording_error(av_step_error("write", error)));
    return {};
}

MediaResult<void> SinkWriter::open_vaapi_frames() {
    const auto nodes = vaapi_render_nodes();
    if (nodes.empty()) return std::unexpected(recording_error(std::string(kNoRenderNodeText)));
    std::string reasons;
    for (const auto& node : nodes) {
        const int rc = av_hwdevice_ctx_create(&m_hw_device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
        if (rc >= 0) break;
        if (!reasons.empty()) reasons += "; ";
        reasons += av_step_error(("av_hwdevice_ctx_create(" + node.string() + ")").c_str(), rc);
    }
    if (!m_hw_device) return std::unexpected(recording_error(reasons));
    // Frames are converted to NV12 in memory and uploaded; the encoder reads them on the device.
    m_hw_frames = av_hwframe_ctx_alloc(m_hw_device);
    if (!m_hw_frames) return std::unexpected(recording_error("av_hwframe_ctx_alloc failed"));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(m_hw_frames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = static_cast<int>(m_width);
    frames->height = static_cast<int>(m_height);
    frames->initial_pool_size = 16;
    const int rc = av_hwframe_ctx_init(m_hw_frames);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_hwframe_ctx_init", rc)));
    m_picture_format = AV_PIX_FMT_NV12;
    m_hw_frame = av_frame_alloc();
    return {};
}

MediaResult<void> SinkWriter::open_video(const SinkWriterOptions& options, const SinkWriterAttempt& attempt) {
    m_encoder = sink_writer_encoder_name(attempt);
    // A VA-API encoder needs a render node and a device on it; without them the attempt ends here
    // and the next one is tried.
    if (attempt.hardware) {
        if (auto device = open_vaapi_frames(); !device) return device;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(m_encoder);
    if (!codec)
        return std::unexpected(recording_error("avcodec_find_encoder_by_name(" + std::string(m_encoder) + ") failed: encoder not found"));
    m_video_stream = avformat_new_stream(m_format, nullptr);
    if (!m_video_stream) return std::unexpected(recording_error("avformat_new_stream failed"));
    m_video_ctx = avcodec_alloc_context3(codec);
    const int fps = static_cast<int>(std::max<std::uint32_t>(options.fps, 1));
    m_video_ctx->width = static_cast<int>(m_width);
    m_video_ctx->height = static_cast<int>(m_height);
    m_video_ctx->time_base = kTimeBase;
    m_video_ctx->framerate = {fps, 1};
    m_video_ctx->sample_aspect_ratio = {1, 1};
    // libx264 and libx265 take 8-bit 4:2:0 planes; the VA-API encoders take device frames.
    m_video_ctx->pix_fmt = m_hw_frames ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_YUV420P;
    if (m_hw_frames) m_video_ctx->hw_frames_ctx = av_buffer_ref(m_hw_frames);
    m_video_ctx->bit_rate = options.bit_rate;
    m_video_ctx->gop_size = fps * 2;
    // A live recording has no frames to reorder: without B-frames every frame is shown at the time
    // it was grabbed (the file starts at 0, not shifted by the reorder delay) and reaches the disk
    // with the fragment it belongs to.
    if (options.layout == Mp4Layout::Fragmented) {
        m_video_ctx->max_b_frames = 0;
        // Every frame thread holds frames in flight, and filling them is slow: the first frames
        // of a take cost tens of milliseconds each, longer the more threads, and the grab loop
        // behind them falls off its pace. Four threads per 1080p of pixels keep up in real time.
        const std::uint32_t per_1080p = (m_width * m_height + 1920 * 1080 - 1) / (1920 * 1080);
        const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
        m_video_ctx->thread_count = static_cast<int>(std::clamp(4 * per_1080p, 1u, cores));
    } else {
        // A file written from frames already made (an export, a conversion) has no pace to keep:
        // the encoder takes as many threads as it finds useful, as ffmpeg lets it.
        m_video_ctx->thread_count = 0;
    }
    m_video_ctx->color_primaries = AVCOL_PRI_BT709;
    m_video_ctx->color_trc = AVCOL_TRC_BT709;
    m_video_ctx->colorspace = AVCOL_SPC_BT709;
    m_video_ctx->color_range = AVCOL_RANGE_MPEG;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_video_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (!attempt.hardware)
        av_dict_set(&opts, "preset", attempt.hevc && m_fragmented ? kLiveHevcPreset : kSoftwarePreset, 0);
    // x265 writes its banner and statistics to stderr itself, past libav's log level.
    if (!attempt.hardware && attempt.hevc) av_dict_set(&opts, "x265-params", "log-level=error", 0);
    int rc = avcodec_open2(m_video_ctx, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) return std::unexpected(recording_error(av_step_error(("avcodec_open2(" + std::string(m_encoder) + ")").c_str(), rc)));
    rc = avcodec_parameters_from_context(m_video_stream->codecpar, m_video_ctx);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("avcodec_parameters_from_context", rc)));
    // "hvc1" (parameter sets in the header only) is what QuickTime and Apple players accept;
    // the muxer's default "hev1" they refuse.
    if (attempt.hevc) m_video_stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    m_video_stream->time_base = kTimeBase;
    m_video_stream->avg_frame_rate = {fps, 1};

    // The live recorder converts on its own thread, beside its encoder's; a file made from frames
    // at hand converts each frame in slices on several.
    m_scaler_threads = m_fragmented ? 1 : scaler_threads(m_video_ctx->width, m_video_ctx->height);
    m_sws = make_scaler(m_video_ctx->width, m_video_ctx->height, AV_PIX_FMT_RGB0, m_picture_format, m_scaler_threads);
    if (!m_sws) return std::unexpected(recording_error("sws_getContext failed"));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(m_sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    m_packed_frame = av_frame_alloc();
    m_video_frame = av_frame_alloc();
    m_video_frame->format = m_picture_format;
    m_video_frame->width = m_video_ctx->width;
    m_video_frame->height = m_video_ctx->height;
    rc = av_frame_get_buffer(m_video_frame, 0);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_frame_get_buffer", rc)));
    return {};
}

MediaResult<void> SinkWriter::open_audio() {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return std::unexpected(recording_error("avcodec_find_encoder_by_name(aac) failed: encoder not found"));
    m_audio_stream = avformat_new_stream(m_format, nullptr);
    if (!m_audio_stream) return std::unexpected(recording_error("audio avformat_new_stream failed"));
    m_audio_ctx = avcodec_alloc_context3(codec);
    m_audio_ctx->sample_rate = kSampleRate;
    m_audio_ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&m_audio_ctx->ch_layout, 2);
    m_audio_ctx->bit_rate = 128'000;
    m_audio_ctx->time_base = {1, kSampleRate};
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_audio_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(m_audio_ctx, codec, nullptr);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("audio avcodec_open2", rc)));
    rc = avcodec_parameters_from_context(m_audio_stream->codecpar, m_audio_ctx);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("audio avcodec_parameters_from_context", rc)));
    m_audio_stream->time_base = {1, kSampleRate};

    rc = swr_alloc_set_opts2(&m_swr, &m_audio_ctx->ch_layout, AV_SAMPLE_FMT_FLTP, kSampleRate, &m_audio_ctx->ch_layout,
                             AV_SAMPLE_FMT_S16, kSampleRate, 0, nullptr);
    if (rc < 0 || (rc = swr_init(m_swr)) < 0) return std::unexpected(recording_error(av_step_error("swr_init", rc)));
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, kAacFrame * 4);
    m_audio_frame = av_frame_alloc();
    m_audio_frame->format = AV_SAMPLE_FMT_FLTP;
    m_audio_frame->sample_rate = kSampleRate;
    av_channel_layout_copy(&m_audio_frame->ch_layout, &m_audio_ctx->ch_layout);
    m_audio_frame->nb_samples = kAacFrame;
    rc = av_frame_get_buffer(m_audio_frame, 0);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("audio av_frame_get_buffer", rc)));
    return {};
}

MediaResult<void> SinkWriter::send(AVCodecContext* ctx, AVStream* stream, const AVFrame* frame, const char* step) {
    int rc = avcodec_send_frame(ctx, frame);
    if (rc < 0 && !(frame == nullptr && rc == AVERROR_EOF)) return std::unexpected(recording_error(av_step_error(step, rc)));
    for (;;) {
        rc = avcodec_receive_packet(ctx, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return std::unexpected(recording_error(av_step_error("avcodec_receive_packet", rc)));
        av_packet_rescale_ts(m_packet, ctx->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(m_format, m_packet);
        if (rc < 0) return std::unexpected(recording_error(av_step_error("av_interleaved_write_frame", rc)));
    }
    // A fragment closed by this packet reaches the file at once, not when the buffer fills.
    return flushed();
}

MediaResult<void> SinkWriter::write_video(const RgbaFrame& frame, std::int64_t time, std::int64_t duration) {
    if (m_finished) return std::unexpected(recording_error("写入器已结束，不能再写入视频帧"));
    // Encoding a smaller buffer would read memory that was never written.
    if (frame.width != m_width || frame.height != m_height || frame.pixels.size() < std::size_t(m_width) * m_height * 4) {
        return std::unexpected(recording_error("视频帧尺寸 " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                               " 与输出尺寸 " + std::to_string(m_width) + "x" + std::to_string(m_height) + " 不一致"));
    }
    int rc = av_frame_make_writable(m_video_frame);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_frame_make_writable", rc)));
    if (m_fragmented || m_picture_format != AV_PIX_FMT_YUV420P) {
        if (auto converted = convert_picture(m_sws, AV_PIX_FMT_RGB0, frame.pixels.data()); !converted) return converted;
    } else {
        // A file made from frames at hand goes to the software encoder's planes through the
        // vectorised converter, at a fraction of the scaler's cost; the live recorder keeps its
        // tuned scaler.
        const YuvPlanes planes{m_video_frame->data[0], m_video_frame->data[1], m_video_frame->data[2],
                               m_video_frame->linesize[0], m_video_frame->linesize[1], m_video_frame->linesize[2]};
        rgba_to_i420_bt709(frame.pixels.data(), int(m_width * 4), int(m_width), int(m_height), planes);
    }
    return encode_picture(time, duration);
}

MediaResult<void> SinkWriter::write_video_bgrx(std::span<const std::uint8_t> bgrx, std::int64_t time, std::int64_t duration) {
    if (m_finished) return std::unexpected(recording_error("写入器已结束，不能再写入视频帧"));
    if (bgrx.size() < std::size_t(m_width) * m_height * 4)
        return std::unexpected(recording_error("视频帧缓冲区小于输出尺寸 " + std::to_string(m_width) + "x" + std::to_string(m_height)));
    if (!m_sws_bgrx) {
        m_sws_bgrx = make_scaler(m_video_ctx->width, m_video_ctx->height, AV_PIX_FMT_BGR0, m_picture_format, m_scaler_threads);
        if (!m_sws_bgrx) return std::unexpected(recording_error("sws_getContext failed"));
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(m_sws_bgrx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    int rc = av_frame_make_writable(m_video_frame);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_frame_make_writable", rc)));
    if (auto converted = convert_picture(m_sws_bgrx, AV_PIX_FMT_BGR0, bgrx.data()); !converted) return converted;
    return encode_picture(time, duration);
}

MediaResult<void> SinkWriter::write_video_i420(const I420Frame& frame, std::int64_t time, std::int64_t duration) {
    if (m_finished) return std::unexpected(recording_error("写入器已结束，不能再写入视频帧"));
    if (frame.width != m_width || frame.height != m_height || !frame.whole()) {
        return std::unexpected(recording_error("视频帧尺寸 " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                               " 与输出尺寸 " + std::to_string(m_width) + "x" + std::to_string(m_height) + " 不一致"));
    }
    int rc = av_frame_make_writable(m_video_frame);
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_frame_make_writable", rc)));
    const std::uint8_t* planes[4] = {frame.y(), frame.u(), frame.v(), nullptr};
    const int strides[4] = {int(frame.width), int(frame.chroma_width()), int(frame.chroma_width()), 0};
    if (m_picture_format == AV_PIX_FMT_YUV420P) {
        av_image_copy(m_video_frame->data, m_video_frame->linesize, planes, strides, AV_PIX_FMT_YUV420P, int(m_width), int(m_height));
    } else {
        if (!m_sws_i420) {
            m_sws_i420 = make_scaler(int(m_width), int(m_height), AV_PIX_FMT_YUV420P, m_picture_format, m_scaler_threads);
            if (!m_sws_i420) return std::unexpected(recording_error("sws_getContext failed"));
        }
        sws_scale(m_sws_i420, planes, strides, 0, int(m_height), m_video_frame->data, m_video_frame->linesize);
    }
    return encode_picture(time, duration);
}

MediaResult<void> SinkWriter::convert_picture(SwsContext* sws, AVPixelFormat format, const std::uint8_t* pixels) {
    if (m_scaler_threads <= 1) {
        const std::uint8_t* src[1] = {pixels};
        const int stride[1] = {static_cast<int>(m_width * 4)};
        sws_scale(sws, src, stride, 0, static_cast<int>(m_height), m_video_frame->data, m_video_frame->linesize);
        return {};
    }
    AVFrame* src = m_packed_frame;
    src->format = format;
    src->width = static_cast<int>(m_width);
    src->height = static_cast<int>(m_height);
    src->data[0] = const_cast<std::uint8_t*>(pixels);
    src->linesize[0] = static_cast<int>(m_width * 4);
    const int rc = scale_frame(sws, m_video_frame, src);
    src->data[0] = nullptr;
    if (rc < 0) return std::unexpected(recording_error(av_step_error("sws_scale_frame", rc)));
    return {};
}

MediaResult<void> SinkWriter::encode_picture(std::int64_t time, std::int64_t duration) {
    AVFrame* picture = m_video_frame;
    if (m_hw_frames) {
        av_frame_unref(m_hw_frame);
        int rc = av_hwframe_get_buffer(m_hw_frames, m_hw_frame, 0);
        if (rc < 0) return std::unexpected(recording_error(av_step_error("av_hwframe_get_buffer", rc)));
        rc = av_hwframe_transfer_data(m_hw_frame, m_video_frame, 0);
        if (rc < 0) return std::unexpected(recording_error(av_step_error("av_hwframe_transfer_data", rc)));
        picture = m_hw_frame;
    }
    picture->pts = time;
    picture->pkt_duration = duration;
    return send(m_video_ctx, m_video_stream, picture, "avcodec_send_frame");
}

MediaResult<void> SinkWriter::encode_audio_frames(bool flush) {
    // A fragmented file has no edit list to hide the encoder's priming: its first packet would
    // start before 0 and the muxer would move every later frame by that much. There the first
    // priming's worth of sound is left out instead, so the packets start at 0 and the sound stays
    // at its time; a sound shorter than that starts late by the rest.
    if (m_fragmented && m_priming_left < 0) {
        const int queued = av_audio_fifo_size(m_fifo), priming = m_audio_ctx->initial_padding;
        if (queued == 0 || (!flush && queued < priming + kAacFrame)) return {};
        const int skip = std::min(priming, queued - 1);
        av_audio_fifo_drain(m_fifo, skip);
        m_audio_next += skip;
        m_priming_left = priming - skip;
    }
    while (av_audio_fifo_size(m_fifo) >= kAacFrame || (flush && av_audio_fifo_size(m_fifo) > 0)) {
        const int n = std::min(av_audio_fifo_size(m_fifo), kAacFrame);
        std::int16_t pcm[kAacFrame * 2] = {};
        void* planes[1] = {pcm};
        av_audio_fifo_read(m_fifo, planes, n);
        int rc = av_frame_make_writable(m_audio_frame);
        if (rc < 0) return std::unexpected(recording_error(av_step_error("audio av_frame_make_writable", rc)));
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(pcm)};
        // The last frame is padded with silence to the encoder's frame size.
        rc = swr_convert(m_swr, m_audio_frame->data, kAacFrame, in, kAacFrame);
        if (rc < 0) return std::unexpected(recording_error(av_step_error("swr_convert", rc)));
        m_audio_frame->pts = m_audio_next + std::max<std::int64_t>(m_priming_left, 0);
        m_audio_next += kAacFrame;
        if (auto sent = send(m_audio_ctx, m_audio_stream, m_audio_frame, "audio avcodec_send_frame"); !sent) return sent;
    }
    return {};
}

MediaResult<std::int64_t> SinkWriter::write_audio(std::span<const std::uint8_t> pcm, std::int64_t time) {
    if (!m_audio_ctx) return std::unexpected(recording_error("写入器没有音频流"));
    if (m_finished) return std::unexpected(recording_error("写入器已结束，不能再写入音频"));
    const std::size_t n = pcm.size() / 4 * 4;
    if (n == 0) return 0;
    const std::int64_t frames = static_cast<std::int64_t>(n / 4);
    const std::int64_t at = av_rescale(time, kSampleRate, 10'000'000);
    // The sound track starts with the video at 0, and sound arriving after a gap (the first sound
    // too) is placed at its time: the gap is filled with silence.
    if (m_audio_next < 0) m_audio_next = 0;
    const std::int64_t queued_end = m_audio_next + av_audio_fifo_size(m_fifo);
    if (at > queued_end + kAacFrame) {
        std::vector<std::int16_t> silence(static_cast<std::size_t>(at - queued_end) * 2, 0);
        void* planes[1] = {silence.data()};
        av_audio_fifo_write(m_fifo, planes, static_cast<int>(at - queued_end));
    }
    void* planes[1] = {const_cast<std::uint8_t*>(pcm.data())};
    if (av_audio_fifo_write(m_fifo, planes, static_cast<int>(frames)) < frames)
        return std::unexpected(recording_error("av_audio_fifo_write failed"));
    if (auto encoded = encode_audio_frames(false); !encoded) return std::unexpected(encoded.error());
    return std::max<std::int64_t>(static_cast<std::int64_t>(pcm.size() / 4) * 10'000'000 / kSampleRate, 1);
}

MediaResult<void> SinkWriter::finalize() {
    if (m_finished) return std::unexpected(recording_error("写入器已结束"));
    m_finished = true;
    if (m_audio_ctx) {
        if (auto rest = encode_audio_frames(true); !rest) return rest;
        if (auto drained = send(m_audio_ctx, m_audio_stream, nullptr, "audio avcodec_send_frame"); !drained) return drained;
    }
    if (auto drained = send(m_video_ctx, m_video_stream, nullptr, "avcodec_send_frame"); !drained) return drained;
    const int rc = av_write_trailer(m_format);
    if (auto written = flushed(); !written) return written;
    if (rc < 0) return std::unexpected(recording_error(av_step_error("av_write_trailer", rc)));
    avio_closep(&m_format->pb);
    return {};
}

MediaResult<MediaFoundationGuard> start_media_foundation() { return MediaFoundationGuard{}; }

void shutdown_media_foundation(MediaFoundationGuard) {}

std::vector<SinkWriterAttempt> sink_writer_attempts(bool hevc, bool with_audio) {
    std::vector<SinkWriterAttempt> out;
    // An HEVC request falls back to H.264 only when no HEVC encoder opens, hardware or software.
    auto with_sound = [&](bool audio) {
        if (hevc) {
            out.push_back({true, audio, true});
            out.push_back({true, audio, false});
        }
        out.push_back({false, audio, true});
        out.push_back({false, audio, false});
    };
    if (with_audio) with_sound(true);
    with_sound(false);
    return out;
}

const char* sink_writer_encoder_name(const SinkWriterAttempt& attempt) {
    if (attempt.hardware) return attempt.hevc ? "hevc_vaapi" : "h264_vaapi";
    return attempt.hevc ? "libx265" : "libx264";
}

std::vector<std::filesystem::path> vaapi_render_nodes(const std::filesystem::path& dri) {
    std::vector<std::filesystem::path> out;
    for (int n = 128; n < 136; ++n) {
        const auto node = dri / ("renderD" + std::to_string(n));
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        ::close(fd);
        out.push_back(node);
    }
    return out;
}

MediaResult<SinkWriterSession> open_sink_writer_attempt(const SinkWriterOptions& options, const SinkWriterAttempt& attempt) {
    quiet_libav();
    auto writer = std::unique_ptr<SinkWriter, void (*)(SinkWriter*)>(new SinkWriter, [](SinkWriter* w) { delete w; });
    if (auto opened = writer->open(options, attempt); !opened) return std::unexpected(opened.error());
    SinkWriterSession session;
    session.video_stream_index = 0;
    session.has_audio = writer->has_audio();
    session.audio_stream_index = session.has_audio ? 1 : 0;
    session.writer = std::move(writer);
    return session;
}

MediaResult<SinkWriterSession> create_sink_writer(const SinkWriterOptions& options) {
    MediaError last = recording_error("no writer attempt");
    bool first = true;
    for (const SinkWriterAttempt& attempt : sink_writer_attempts(options.hevc, options.with_audio)) {
        std::error_code ignored;
        if (!first) std::filesystem::remove(options.path, ignored);
        first = false;
        auto session = open_sink_writer_attempt(options, attempt);
        if (session) return session;
        last = session.error();
    }
    std::error_code ignored;
    std::filesystem::remove(options.path, ignored);
    return std::unexpected(last);
}

MediaResult<void> write_video_sample(SinkWriter& writer, std::uint32_t, const RgbaFrame& frame, std::int64_t time,
                                     std::int64_t duration) {
    return writer.write_video(frame, time, duration);
}

MediaResult<void> write_video_sample_i420(SinkWriter& writer, std::uint32_t, const I420Frame& frame, std::int64_t time,
                                          std::int64_t duration) {
    return writer.write_video_i420(frame, time, duration);
}

MediaResult<void> write_video_sample_bgrx(SinkWriter& writer, std::uint32_t, std::span<const std::uint8_t> bgrx,
                                          std::int64_t time, std::int64_t duration) {
    return writer.write_video_bgrx(bgrx, time, duration);
}

MediaResult<std::int64_t> write_audio_sample(SinkWriter& writer, std::uint32_t, std::span<const std::uint8_t> pcm,
                                             std::int64_t time) {
    return writer.write_audio(pcm, time);
}

MediaResult<void> finalize_sink_writer(SinkWriter& writer) { return writer.finalize(); }

const char* sink_writer_video_codec(const SinkWriter& writer) { return writer.codec_name(); }

const char* sink_writer_video_encoder(const SinkWriter& writer) { return writer.encoder_name(); }

}  // namespace corvane::media
