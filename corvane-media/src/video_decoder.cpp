/*
 * Opens media files through libav and turns them into video frames, a short probe or PCM audio.
 * Opening a video tries up to three decoding tiers in order and keeps the first whose setup
 * succeeds. The reader then pulls packets into the decoder on demand and hands each frame out as
 * RGBA, as scaled 4:2:0, or as a bare timestamp. Software frames go through either the scaler or
 * the integer converters depending on the tier, and device frames are first copied to system
 * memory. Times in and out of the reader are in units of 100 ns, and failures travel as returned
 * errors that name the failed step.
 */
#include "corvane/media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>

#include "corvane/media/sink_writer.h"
#include "libav_util.h"

namespace corvane::media {
namespace {

// One second is 10,000,000 of these ticks.
constexpr AVRational kTimeBase{1, 10'000'000};

MediaError probe_error(std::string message) { return {MediaErrorKind::Probe, std::move(message)}; }

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

// A hostile file may declare any size; refuse it before a frame of that size exists.
MediaResult<void> check_side(int width, int height) {
    // Zero passes this test, so code that needs a real picture size has to refuse it later, as
    // to_rgba() does.
    if (width > int(kMaxVideoSide) || height > int(kMaxVideoSide) || width < 0 || height < 0) {
        return std::unexpected(probe_error("视频尺寸 " + std::to_string(width) + "x" + std::to_string(height) +
                                           " 超出上限（每边最多 16384 像素）"));
    }
    return {};
}

MediaResult<FormatPtr> open_input(const std::filesystem::path& path) {
    quiet_libav();
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    // On failure libav has already freed the context, so the owning pointer is made only after
    // this test.
    if (rc < 0) return std::unexpected(probe_error(av_step_error("avformat_open_input", rc)));
    FormatPtr format(raw);
    // Reading stream info may decode a frame: a declared size is checked before that happens.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (auto side = check_side(par->width, par->height); !side) return std::unexpected(side.error());
    }
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) return std::unexpected(probe_error(av_step_error("avformat_find_stream_info", rc)));
    return format;
}

int first_stream(AVFormatContext* f, AVMediaType type) {
    // Only the first 16 streams are looked at; a stream further on counts as absent.
    for (unsigned i = 0; i < f->nb_streams && i < 16; ++i) {
        if (f->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
    }
    return -1;
}

std::uint32_t rate_of(AVRational r) {
    if (r.num <= 0 || r.den <= 0) return 0;
    // 30000/1001 rounds to 30. Anything outside 1 to 120, such as 240, becomes 0, which tells the
    // caller to try its next source.
    const long v = std::lround(double(r.num) / r.den);
    return v >= 1 && v <= 120 ? static_cast<std::uint32_t>(v) : 0;
}

// Bgra decodes in software and converts with the scaler, Hardware decodes through VA-API, and
// DecoderYuv decodes in software and feeds the decoder's own planes to the integer converters.
enum class Tier { Bgra, Hardware, DecoderYuv };

const char* tier_name(Tier t) {
    switch (t) {
    case Tier::Bgra: return "tier1";
    case Tier::Hardware: return "tier2(hw)";
    case Tier::DecoderYuv: return "tier2(sw)";
    }
    return "";
}

std::vector<Tier> tier_order(bool render_node_opens) {
    // Where a render node opens, the device decodes first; elsewhere the hardware tier only
    // records why it was passed over.
    if (render_node_opens) return {Tier::Hardware, Tier::Bgra, Tier::DecoderYuv};
    return {Tier::Bgra, Tier::Hardware, Tier::DecoderYuv};
}

bool decodes_with_vaapi(const AVCodec* codec) {
    for (int i = 0;; ++i) {
        // libav returns null past the codec's last configuration, which ends the loop.
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config) return false;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) return true;
    }
}

// Device frames when the decoder offers them, else its first memory format: a stream the device
// cannot decode is then decoded in software rather than failing.
AVPixelFormat pick_vaapi_format(AVCodecContext*, const AVPixelFormat* offered) {
    // The offered list ends with AV_PIX_FMT_NONE. It is searched in full for device frames first,
    // so their place in the list does not matter.
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VAAPI) return *f;
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
    }
    return AV_PIX_FMT_NONE;
}

// init() must succeed before any other method is used, since those use the format and decoder
// without testing them. The read methods all end in read_frame_as(), which keeps the current frame
// in m_frame until it is skipped or converted. Only the spare pixel buffers are guarded by a lock;
// decoding, seeking and scaling share the other members without one.
class LibavVideoReader final : public VideoReader {
public:
    // The libav free functions accept null, so this also fits a reader whose init() stopped half
    // way. The decoder and then the format context follow through their own pointers, in reverse
    // order of declaration.
    ~LibavVideoReader() override {
        sws_freeContext(m_sws);
        sws_freeContext(m_i420_sws);
        av_frame_free(&m_rgba_frame);
        av_frame_free(&m_frame);
        av_frame_free(&m_sw_frame);
        av_packet_free(&m_packet);
    }

    static MediaResult<std::unique_ptr<VideoReader>> open(const std::filesystem::path& path, Tier tier) {
        auto reader = std::make_unique<LibavVideoReader>();
        if (auto opened = reader->init(path, tier); !opened) return std::unexpected(opened.error());
        return std::unique_ptr<VideoReader>(std::move(reader));
    }

    const char* tier() const override { return tier_name(m_tier); }

    std::uint32_t frame_rate() const override {
        const AVStream* s = m_format->streams[m_stream];
        // The average rate is preferred, then libav's guess at the base rate, and 30 when neither
        // is usable.
        if (auto r = rate_of(s->avg_frame_rate)) return r;
        if (auto r = rate_of(s->r_frame_rate)) return r;
        return 30;
    }

    bool has_audio() const override { return first_stream(m_format.get(), AVMEDIA_TYPE_AUDIO) >= 0; }

    void seek(std::int64_t time) override {
        const AVStream* s = m_format->streams[m_stream];
        // The backward flag aims at a key frame at or before the wanted time, so the next frames
        // read may be earlier than asked for. A time of 15,000,000 in a stream with a 1/90000 time
        // base becomes 135000.
        if (av_seek_frame(m_format.get(), m_stream, av_rescale_q(time, kTimeBase, s->time_base), AVSEEK_FLAG_BACKWARD) >= 0) {
            // The flush drops frames from the old position and lets a drained decoder take packets
            // again, so m_drained is cleared with it. If the seek fails, both stay as they were.
            avcodec_flush_buffers(m_decoder.get());
            m_drained = false;
        }
    }

    MediaResult<std::optional<DecodedVideoFrame>> read_frame() override { return read_frame_if({}); }

    MediaResult<std::optional<DecodedVideoFrame>> read_frame_if(const std::function<bool(std::int64_t)>& wanted) override {
        // An empty predicate means every frame is wanted as RGBA; read_frame() relies on this.
        if (!wanted) return read_frame_as({}, 0, 0);
        return read_frame_as([&](std::int64_t time) { return wanted(time) ? FrameForm::Rgba : FrameForm::Skip; }, 0, 0);
    }

    // Returns one frame per call, an empty optional at the end of the stream, or an error. Each
    // round first asks the decoder for a finished frame and feeds it another packet only when it
    // has none, since one packet may yield no frame or several.
    MediaResult<std::optional<DecodedVideoFrame>> read_frame_as(const std::function<FrameForm(std::int64_t)>& form,
                                                                std::uint32_t i420_width, std::uint32_t i420_height) override {
        for (;;) {
            int rc = avcodec_receive_frame(m_decoder.get(), m_frame);
            if (rc == 0) {
                const std::int64_t time = frame_time(m_frame);
                // The caller chooses the form from the timestamp alone, before any pixels are
                // copied or converted, so a skipped frame costs only its decoding.
                const FrameForm wanted = form ? form(time) : FrameForm::Rgba;
                if (wanted == FrameForm::Skip) {
                    av_frame_unref(m_frame);
                    // A skipped frame is still returned, with its time and no pixels, which keeps
                    // it distinct from the empty optional that means the end.
                    return std::optional<DecodedVideoFrame>(DecodedVideoFrame{RgbaFrame{}, time});
                }
                // 4:2:0 shares one chroma sample between two columns and two rows, so only even,
                // non-zero sizes qualify. A request for 641x360 comes back as RGBA at the frame's
                // own size.
                if (wanted == FrameForm::I420 && i420_width > 0 && i420_height > 0 && i420_width % 2 == 0 && i420_height % 2 == 0) {
                    auto scaled = m_frame->format == AV_PIX_FMT_VAAPI ? scale_device_frame(i420_width, i420_height)
                                                                      : to_i420(m_frame, i420_width, i420_height);
                    if (!scaled) {
                        av_frame_unref(m_frame);
                        return std::unexpected(scaled.error());
                    }
                    // An empty result is a refusal, not an error: m_frame is still held and goes
                    // on to the RGBA conversion below.
                    if (*scaled) {
                        av_frame_unref(m_frame);
                        return std::optional<DecodedVideoFrame>(DecodedVideoFrame{RgbaFrame{}, time, std::move(**scaled)});
                    }
                }
                auto converted = m_frame->format == AV_PIX_FMT_VAAPI ? convert_device_frame() : convert(m_frame);
                // Released before the error test, so both outcomes let go of the frame.
                av_frame_unref(m_frame);
                if (!converted) return std::unexpected(converted.error());
                return std::optional<DecodedVideoFrame>(std::move(*converted));
            }
            if (rc == AVERROR_EOF) return std::optional<DecodedVideoFrame>();
            if (rc != AVERROR(EAGAIN)) return std::unexpected(probe_error(av_step_error("avcodec_receive_frame", rc)));
            // Once drained, the decoder gets no more packets, so a request for more input also
            // counts as the end.
            if (m_drained) return std::optional<DecodedVideoFrame>();
            rc = av_read_frame(m_format.get(), m_packet);
            if (rc < 0) {
                if (rc != AVERROR_EOF) return std::unexpected(probe_error(av_step_error("av_read_frame", rc)));
                // End of file: drain the decoder so that the frames it still holds come out.
                avcodec_send_packet(m_decoder.get(), nullptr);
                // The loop goes round again without a packet, and later calls keep collecting the
                // held frames until the decoder reports its end.
                m_drained = true;
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                rc = avcodec_send_packet(m_decoder.get(), m_packet);
                // A damaged packet does not end the reading; the loop goes on with the next one.
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                    av_packet_unref(m_packet);
                    return std::unexpected(probe_error(av_step_error("avcodec_send_packet", rc)));
                }
            }
            // Packets of other streams pass through here too, and each one read holds a reference
            // that must be dropped before the next read.
            av_packet_unref(m_packet);
        }
    }

    void reuse(std::vector<std::uint8_t>&& pixels) override {
        if (pixels.empty()) return;
        std::lock_guard lock(m_spare_mutex);
        // At most four buffers are kept. A further one is not moved from, so it stays with the
        // caller.
        if (m_spare.size() < kSparePixels) m_spare.push_back(std::move(pixels));
    }

private:
    MediaResult<void> init(const std::filesystem::path& path, Tier tier) {
        m_tier = tier;
        std::vector<std::filesystem::path> nodes;
        if (tier == Tier::Hardware) {
            // Without a render node this tier gives up before the file is even opened.
            nodes = vaapi_render_nodes();
            if (nodes.empty()) return std::unexpected(probe_error(std::string(kNoRenderNodeText)));
        }
        auto format = open_input(path);
        if (!format) return std::unexpected(format.error());
        m_format = std::move(*format);
        m_stream = first_stream(m_format.get(), AVMEDIA_TYPE_VIDEO);
        if (m_stream < 0) return std::unexpected(probe_error("no video stream"));
        const AVCodecParameters* par = m_format->streams[m_stream]->codecpar;
        if (auto side = check_side(par->width, par->height); !side) return side;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return std::unexpected(probe_error("avcodec_find_decoder failed: no decoder for this stream"));
        m_decoder.reset(avcodec_alloc_context3(codec));
        int rc = avcodec_parameters_to_context(m_decoder.get(), par);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("avcodec_parameters_to_context", rc)));
        // Zero lets libavcodec choose the number of threads. attach_vaapi() replaces it with 1, so
        // it has to run after this line.
        m_decoder->thread_count = 0;
        if (tier == Tier::Hardware) {
            // The device and the format callback must be in place before avcodec_open2(), which
            // sets the decoder up with them.
            if (auto device = attach_vaapi(codec, nodes); !device) return device;
        }
        rc = avcodec_open2(m_decoder.get(), codec, nullptr);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("avcodec_open2", rc)));
        // This tier has no scaler to fall back on, so a layout the integer converters cannot read
        // is turned down while the next tier can still be tried.
        if (tier == Tier::DecoderYuv && !own_layout(m_decoder->pix_fmt)) return std::unexpected(probe_error("no supported output subtype matched"));
        m_frame = av_frame_alloc();
        m_rgba_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        return {};
    }

    MediaResult<void> attach_vaapi(const AVCodec* codec, const std::vector<std::filesystem::path>& nodes) {
        if (!decodes_with_vaapi(codec)) return std::unexpected(probe_error(std::string("no VA-API decoding for ") + codec->name));
        std::string reasons;
        AVBufferRef* device = nullptr;
        for (const auto& node : nodes) {
            // The first node that opens is used. Failures of the earlier ones are gathered and
            // reported only if none opens, in which case the device pointer is still null.
            const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
            if (rc >= 0) break;
            if (!reasons.empty()) reasons += "; ";
            reasons += av_step_error(("av_hwdevice_ctx_create(" + node.string() + ")").c_str(), rc);
        }
        if (!device) return std::unexpected(probe_error(reasons));
        m_decoder->hw_device_ctx = device;  // the decoder owns it from here
        m_decoder->get_format = pick_vaapi_format;
        // The device decodes; frame threads would only hold more of its surfaces.
        m_decoder->thread_count = 1;
        m_sw_frame = av_frame_alloc();
        return {};
    }

    // A frame in device memory comes back to system memory (NV12 for 8-bit streams) first.
    MediaResult<DecodedVideoFrame> convert_device_frame() {
        // An emptied target has no format or buffers, so the transfer below picks the layout and
        // allocates them itself.
        av_frame_unref(m_sw_frame);
        int rc = av_hwframe_transfer_data(m_sw_frame, m_frame, 0);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("av_hwframe_transfer_data", rc)));
        // convert() takes the timestamp and colour tags from the frame it is given, so they must
        // be on the copy as well as the pixels.
        rc = av_frame_copy_props(m_sw_frame, m_frame);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("av_frame_copy_props", rc)));
        auto converted = convert(m_sw_frame);
        av_frame_unref(m_sw_frame);
        return converted;
    }

    static bool own_layout(int f) {
        // These are the layouts pack_planes() can lay out; the two lists have to stay in step.
        return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_YUYV422;
    }

    std::int64_t frame_time(const AVFrame* f) const {
        // libav's best estimate comes first, then the raw timestamp, and 0 when there is neither.
        // A value of 45000 in a 1/90000 time base is half a second, or 5,000,000 ticks.
        const std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, m_format->streams[m_stream]->time_base, kTimeBase);
    }

    MediaResult<DecodedVideoFrame> convert(const AVFrame* f) {
        // The size is tested again for each frame, because it can change in the middle of a
        // stream.
        if (auto side = check_side(f->width, f->height); !side) return std::unexpected(side.error());
        const std::int64_t time = frame_time(f);
        VideoOutputFormat out;
        out.width = static_cast<std::uint32_t>(f->width);
        out.height = static_cast<std::uint32_t>(f->height);
        out.crop_width = out.width;
        out.crop_height = out.height;
        // The hardware tier hands NV12 to the integer converters like the decoder's own YUV; a layout
        // they do not read (10-bit P010) goes through the scaler.
        const bool scaled = m_tier == Tier::Bgra || (m_tier == Tier::Hardware && !own_layout(f->format));
        if (scaled) {
            auto frame = to_rgba(f);
            if (!frame) return std::unexpected(frame.error());
            return DecodedVideoFrame{std::move(*frame), time};
        }
        // Fills m_buffer and also the kind and stride in out, so it has to run before the
        // converter reads them.
        auto packed = pack_planes(f, out);
        if (!packed) return std::unexpected(packed.error());
        auto frame = convert_video_buffer_to_rgba(m_buffer, out);
        if (!frame) return std::unexpected(frame.error());
        return DecodedVideoFrame{std::move(*frame), time};
    }

    // The scaler writes the picture straight into the frame's RGBA pixels, in slices on several
    // threads for large frames.
    MediaResult<RgbaFrame> to_rgba(const AVFrame* f) {
        const int w = f->width, h = f->height;
        if (w <= 0 || h <= 0) return std::unexpected(probe_error("invalid video frame dimensions"));
        const auto src = static_cast<AVPixelFormat>(f->format);
        // The stream's signalled matrix, else BT.709 limited range.
        int matrix = SWS_CS_ITU709;
        if (f->colorspace == AVCOL_SPC_BT470BG || f->colorspace == AVCOL_SPC_SMPTE170M) matrix = SWS_CS_ITU601;
        else if (f->colorspace == AVCOL_SPC_BT2020_NCL || f->colorspace == AVCOL_SPC_BT2020_CL) matrix = SWS_CS_BT2020;
        // The YUVJ420P format itself means full range, even when the frame carries no range tag.
        const bool full = f->color_range == AVCOL_RANGE_JPEG || src == AV_PIX_FMT_YUVJ420P;
        RgbaFrame out{std::uint32_t(w), std::uint32_t(h), take_pixels(std::size_t(w) * std::size_t(h) * 4)};
        // Setting up a scaler is costly, so it is kept until the size, format, matrix or range
        // changes. If a rebuild fails, m_sws is left null and the next frame tries again.
        if (!m_sws || m_sws_w != w || m_sws_h != h || m_sws_format != src || m_sws_matrix != matrix || m_sws_full != full) {
            sws_freeContext(m_sws);
            m_sws = make_scaler(w, h, src, AV_PIX_FMT_RGBA, scaler_threads(w, h));
            if (!m_sws) return std::unexpected(probe_error("sws_getContext failed"));
            // The output is full-range RGB with brightness 0; contrast and saturation are in 16.16
            // fixed point, where 1 << 16 is 1.0.
            sws_setColorspaceDetails(m_sws, sws_getCoefficients(matrix), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                     1 << 16, 1 << 16);
            m_sws_w = w, m_sws_h = h, m_sws_format = src, m_sws_matrix = matrix, m_sws_full = full;
        }
        AVFrame* dst = m_rgba_frame;
        dst->format = AV_PIX_FMT_RGBA;
        dst->width = w;
        dst->height = h;
        // The frame only borrows these pixels and holds no buffer reference, so the unref below
        // clears the pointers without freeing memory that belongs to out.
        dst->data[0] = out.pixels.data();
        dst->linesize[0] = w * 4;
        const int rc = scale_frame(m_sws, dst, f);
        av_frame_unref(dst);  // lets go of the pixels lent to the scaler
        if (rc < 0) return std::unexpected(probe_error(av_step_error("sws_scale_frame", rc)));
        return out;
    }

    // Colours the scale to 4:2:0 carries over unchanged: BT.709 or untagged, limited range. A frame
    // in device memory carries them as well, before it is copied out.
    static bool limited_709(const AVFrame* f) {
        return f->color_range != AVCOL_RANGE_JPEG && (f->colorspace == AVCOL_SPC_BT709 || f->colorspace == AVCOL_SPC_UNSPECIFIED);
    }

    // The frame scaled to width × height in 4:2:0, the way an export lays it on its canvas; nothing
    // when its colours would not come through unchanged, and the caller converts it to RGBA.
    MediaResult<std::optional<I420Frame>> to_i420(const AVFrame* f, std::uint32_t width, std::uint32_t height) {
        if (auto side = check_side(f->width, f->height); !side) return std::unexpected(side.error());
        const auto src = static_cast<AVPixelFormat>(f->format);
        // YUVJ420P is left out along with other layouts, since it is full range whatever its tag
        // says. The empty result sends the frame to the RGBA path.
        if ((src != AV_PIX_FMT_YUV420P && src != AV_PIX_FMT_NV12) || !limited_709(f)) return std::optional<I420Frame>();
        const int w = f->width, h = f->height;
        // The key includes the target size as well as the source, so a new request size rebuilds
        // the scaler too.
        if (!m_i420_sws || m_i420_from != std::array<int, 5>{w, h, src, int(width), int(height)}) {
            sws_freeContext(m_i420_sws);
            m_i420_sws = make_scaler(w, h, src, AV_PIX_FMT_YUV420P, scaler_threads(int(width), int(height)), int(width), int(height));
            if (!m_i420_sws) return std::unexpected(probe_error("sws_getContext failed"));
            m_i420_from = {w, h, src, int(width), int(height)};
        }
        I420Frame out{width, height, take_pixels(I420Frame::byte_size(width, height))};
        // The same wrapper frame that to_rgba() uses; each of them empties it before returning, so
        // neither sees the other's planes.
        AVFrame* dst = m_rgba_frame;
        dst->format = AV_PIX_FMT_YUV420P;
        dst->width = int(width);
        dst->height = int(height);
        dst->data[0] = out.y(), dst->data[1] = out.u(), dst->data[2] = out.v();
        dst->linesize[0] = int(width), dst->linesize[1] = dst->linesize[2] = int(out.chroma_width());
        const int rc = scale_frame(m_i420_sws, dst, f);
        av_frame_unref(dst);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("sws_scale_frame", rc)));
        return std::optional<I420Frame>(std::move(out));
    }

    MediaResult<std::optional<I420Frame>> scale_device_frame(std::uint32_t width, std::uint32_t height) {
        // A frame whose colours the scale would not carry goes the RGBA road, which copies it from
        // the device itself: told before this copy, it is copied once.
        if (!limited_709(m_frame)) return std::optional<I420Frame>();
        av_frame_unref(m_sw_frame);
        int rc = av_hwframe_transfer_data(m_sw_frame, m_frame, 0);
        // m_frame is only read here, so it is still whole if to_i420() refuses the copy for its
        // layout, as with 10-bit P010, and the RGBA path can then copy it again.
        if (rc < 0) return std::unexpected(probe_error(av_step_error("av_hwframe_transfer_data", rc)));
        rc = av_frame_copy_props(m_sw_frame, m_frame);
        if (rc < 0) return std::unexpected(probe_error(av_step_error("av_frame_copy_props", rc)));
        auto scaled = to_i420(m_sw_frame, width, height);
        av_frame_unref(m_sw_frame);
        return scaled;
    }

    // Pixels handed back by the caller, else new ones; the conversion writes every byte, so nothing
    // of an earlier frame shows through.
    std::vector<std::uint8_t> take_pixels(std::size_t size) {
        {
            std::lock_guard lock(m_spare_mutex);
            // Buffers of another size are dropped on the way, so those left from an earlier
            // picture size disappear. At 1920x1080 an RGBA buffer is 8294400 bytes and a 4:2:0 one
            // 3110400, so neither can stand in for the other.
            while (!m_spare.empty()) {
                std::vector<std::uint8_t> pixels = std::move(m_spare.back());
                m_spare.pop_back();
                if (pixels.size() == size) return pixels;
            }
        }
        // The allocation happens after the lock is released, so reuse() does not have to wait for
        // it.
        return std::vector<std::uint8_t>(size);
    }

    // The decoder's own planes laid out one after the other, the way the integer converters read
    // a single buffer: luma pitch P = linesize, chroma pitch P (NV12) or ceil(P / 2) (IYUV).
    MediaResult<void> pack_planes(const AVFrame* f, VideoOutputFormat& out) {
        // An odd height rounds the chroma rows up: 5 luma rows have 3 chroma rows.
        const std::size_t h = static_cast<std::size_t>(f->height);
        const std::size_t ch = (h + 1) / 2;
        const std::size_t p = static_cast<std::size_t>(f->linesize[0]);
        // Copies rows between two pitches and takes the shorter of the two per row, so neither
        // side is overrun; what is left of a longer target row keeps its zeros. The offset at is
        // where the plane begins in m_buffer.
        auto copy_rows = [&](const std::uint8_t* src, int src_pitch, std::size_t rows, std::size_t pitch, std::size_t at) {
            for (std::size_t r = 0; r < rows; ++r)
                std::memcpy(m_buffer.data() + at + r * pitch, src + r * static_cast<std::size_t>(src_pitch), std::min<std::size_t>(pitch, static_cast<std::size_t>(src_pitch)));
        };
        // The converter believes this stride only if the buffer is long enough for it, and the
        // sizes assigned below match its length test exactly.
        out.stride = p;
        switch (f->format) {
        case AV_PIX_FMT_NV12:
            out.kind = VideoPixelKind::Nv12;
            m_buffer.assign(p * (h + ch), 0);
            copy_rows(f->data[0], f->linesize[0], h, p, 0);
            copy_rows(f->data[1], f->linesize[1], ch, p, p * h);
            return {};
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P: {
            out.kind = VideoPixelKind::Iyuv;
            // With p = 1920 and h = 1080, q is 960: U starts at 2073600, V at 2592000, and the
            // buffer ends at 3110400. That is too short for the converter's 16-row alignment
            // guess, so it looks for chroma right below the luma, where it is.
            const std::size_t q = (p + 1) / 2;
            m_buffer.assign(p * h + 2 * q * ch, 0);
            copy_rows(f->data[0], f->linesize[0], h, p, 0);
            copy_rows(f->data[1], f->linesize[1], ch, q, p * h);
            copy_rows(f->data[2], f->linesize[2], ch, q, p * h + q * ch);
            return {};
        }
        case AV_PIX_FMT_YUYV422:
            out.kind = VideoPixelKind::Yuy2;
            m_buffer.assign(p * h, 0);
            copy_rows(f->data[0], f->linesize[0], h, p, 0);
            return {};
        default:
            // Reached when the layout changes after opening, because init() tests only the one
            // known at that point.
            return std::unexpected(probe_error("decoder changed to an unsupported pixel layout"));
        }
    }

    Tier m_tier = Tier::Bgra;
    FormatPtr m_format;
    CodecPtr m_decoder;
    int m_stream = -1;
    SwsContext* m_sws = nullptr;
    // Together with m_sws_format and m_sws_full these describe what m_sws was built for.
    int m_sws_w = 0, m_sws_h = 0, m_sws_matrix = 0;
    AVPixelFormat m_sws_format = AV_PIX_FMT_NONE;
    bool m_sws_full = false;
    SwsContext* m_i420_sws = nullptr;
    std::array<int, 5> m_i420_from{};  // source width, height, format; scaled width, height
    AVFrame* m_frame = nullptr;
    AVFrame* m_rgba_frame = nullptr;  // wraps the pixels of the frame being converted
    AVFrame* m_sw_frame = nullptr;  // a device frame's copy in memory
    AVPacket* m_packet = nullptr;
    // Set once the decoder has been told that no more packets come; only a successful seek clears
    // it.
    bool m_drained = false;
    // Scratch space for pack_planes(), overwritten by each frame that goes through the integer
    // converters.
    std::vector<std::uint8_t> m_buffer;
    static constexpr std::size_t kSparePixels = 4;
    // Guards m_spare alone, so that buffers can be handed back from another thread while a frame
    // is being read.
    std::mutex m_spare_mutex;
    std::vector<std::vector<std::uint8_t>> m_spare;  // handed back through reuse()
};

}  // namespace

MediaResult<std::unique_ptr<VideoReader>> VideoReader::open(const std::filesystem::path& path) {
    std::string reasons;
    // A tier is chosen once, here. An error while reading frames later goes to the caller and does
    // not start the next tier.
    for (Tier tier : tier_order(!vaapi_render_nodes().empty())) {
        auto reader = LibavVideoReader::open(path, tier);
        if (reader) return reader;
        // A file that is refused outright (too large, unreadable) fails the same way in every tier.
        if (!reasons.empty()) reasons += "; ";
        // Each failure is labelled with its tier, as in "tier1-open: no video stream", and the
        // list ends up in the final message.
        reasons += std::string(tier_name(tier)) + "-open: " + reader.error().message;
    }
    return std::unexpected(probe_error("failed to open video in any tier (" + reasons + ")"));
}

std::vector<std::string> video_reader_tiers(bool render_node_opens) {
    std::vector<std::string> out;
    // Lists the names in the order open() would try them, without touching a device or file: false
    // gives tier1, tier2(hw), tier2(sw).
    for (Tier t : tier_order(render_node_opens)) out.emplace_back(tier_name(t));
    return out;
}

MediaResult<std::unique_ptr<VideoReader>> open_video_reader(const std::filesystem::path& path) { return VideoReader::open(path); }

MediaResult<VideoProbe> probe_video_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload reports a missing file as a value instead of throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(probe_error("stat '" + path.string() + "' failed: " + ec.message()));
    auto format = open_input(path);
    if (!format) return std::unexpected(format.error());
    AVFormatContext* f = format->get();
    const int video = first_stream(f, AVMEDIA_TYPE_VIDEO);
    if (video < 0) return std::unexpected(probe_error("no video stream"));
    const AVCodecParameters* par = f->streams[video]->codecpar;
    // open_input() tested the declared sizes, but reading the stream info may have filled in new
    // ones since.
    if (auto side = check_side(par->width, par->height); !side) return std::unexpected(side.error());
    VideoProbe probe;
    probe.path = path;
    probe.file_size_bytes = size;
    // Sizes of 0 or 1 are reported as 2, so the probe never gives a side below 2.
    probe.width = static_cast<std::uint32_t>(std::max(par->width, 2));
    probe.height = static_cast<std::uint32_t>(std::max(par->height, 2));
    probe.has_audio = first_stream(f, AVMEDIA_TYPE_AUDIO) >= 0;
    // libav gives the duration in microseconds. An unknown one becomes -1, so the test below
    // catches it together with very short ones.
    std::int64_t duration = f->duration == AV_NOPTS_VALUE ? -1 : av_rescale_q(f->duration, AV_TIME_BASE_Q, kTimeBase);
    // 10,000 ticks are one millisecond; anything less would come out as 0 ms.
    if (duration < 10'000) {
        // No usable duration: the time of the last video packet stands in.
        std::int64_t last = 0;
        AVPacket* packet = av_packet_alloc();
        // Packets are only read, not decoded. The largest time is kept because packets arrive in
        // decoding order, in which a later packet can have an earlier time.
        while (av_read_frame(f, packet) >= 0) {
            if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE)
                last = std::max(last, av_rescale_q(packet->pts, f->streams[video]->time_base, kTimeBase));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        duration = last;
    }
    // The value cannot be negative here, since the scan starts from 0. Part milliseconds are cut
    // off: 15,004,000 ticks give 1500.
    probe.duration_ms = static_cast<std::uint64_t>(duration) / 10'000;
    return probe;
}

std::vector<std::uint8_t> read_audio_pcm16(const std::filesystem::path& path) {
    auto format = open_input(path);
    // Every setup failure returns an empty result, so a caller cannot tell a file without audio
    // from one that could not be read.
    if (!format) return {};
    AVFormatContext* f = format->get();
    const int stream = first_stream(f, AVMEDIA_TYPE_AUDIO);
    if (stream < 0) return {};
    const AVCodecParameters* par = f->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return {};
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (avcodec_parameters_to_context(decoder.get(), par) < 0 || avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};

    std::vector<std::uint8_t> out;
    // Kept from one frame to the next and rebuilt only when the sample format, rate or channel
    // count changes.
    std::optional<PcmResampler> resampler;
    std::vector<std::uint8_t> interleaved;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take_frames = [&] {
        // Runs after each accepted packet and once more after the drain, and stops as soon as the
        // decoder has no frame ready.
        while (avcodec_receive_frame(decoder.get(), frame) == 0) {
            const auto sample = static_cast<AVSampleFormat>(frame->format);
            const int channels = std::clamp(frame->ch_layout.nb_channels, 1, 8);
            PcmSampleFormat kind;
            int bytes;
            // The planar and interleaved variants of a sample type share one case here; the
            // difference is dealt with when the samples are copied.
            switch (av_get_packed_sample_fmt(sample)) {
            case AV_SAMPLE_FMT_FLT: kind = PcmSampleFormat::F32; bytes = 4; break;
            case AV_SAMPLE_FMT_S16: kind = PcmSampleFormat::I16; bytes = 2; break;
            case AV_SAMPLE_FMT_S32: kind = PcmSampleFormat::I32; bytes = 4; break;
            default: av_frame_unref(frame); continue;  // layouts no decoder of ours produces
            }
            const PcmFormat pcm{static_cast<std::uint32_t>(std::max(frame->sample_rate, 8'000)), static_cast<std::uint16_t>(channels),
                                static_cast<std::uint16_t>(bytes * channels), kind};
            if (!resampler || !(resampler->format() == pcm)) resampler.emplace(pcm);
            const std::size_t n = static_cast<std::size_t>(frame->nb_samples);
            interleaved.resize(n * pcm.block_align);
            if (av_sample_fmt_is_planar(sample)) {
                // Planar audio keeps each channel in its own plane and is woven together here. For
                // 16-bit stereo, sample 3 of channel 1 is read from byte 6 of its plane and
                // written at 3 * 4 + 2 = 14.
                for (std::size_t i = 0; i < n; ++i)
                    for (int c = 0; c < channels; ++c)
                        std::memcpy(interleaved.data() + i * pcm.block_align + c * bytes, frame->extended_data[c] + i * bytes, bytes);
            } else {
                std::memcpy(interleaved.data(), frame->extended_data[0], interleaved.size());
            }
            const auto converted = resampler->convert(interleaved);
            out.insert(out.end(), converted.begin(), converted.end());
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(f, packet) >= 0) {
        // A packet the decoder refuses is passed over, and the audio around it is still returned.
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet) >= 0) take_frames();
        av_packet_unref(packet);
    }
    // A null packet marks the end of input, so the last call below collects the frames the decoder
    // was still holding.
    avcodec_send_packet(decoder.get(), nullptr);
    take_frames();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return out;
}

}  // namespace corvane::media
