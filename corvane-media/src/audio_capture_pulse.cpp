/*
 * Records sound from a PulseAudio server and hands it out as resampled PCM. A Connection owns the
 * client library's own thread and context; its query methods start a request, wait until the
 * callback has filled a result on the caller's stack, and return that. open_wasapi_capture uses
 * these queries to pick a source, then passes the connection to an AudioCapture, which opens a
 * record stream on it. From then on the caller empties the server's buffer with
 * drain_audio_capture. PulseAudio objects are touched under the loop's lock once its thread runs,
 * and waiting gives that lock up so callbacks can run.
 */
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "corvane/media/audio_capture.h"

namespace corvane::media {
namespace {

std::string trim(std::string s) {
    // isspace is defined only for unsigned char values and EOF, so the parameter type keeps bytes
    // of UTF-8 names from arriving as negative numbers.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && space(s.back())) s.pop_back();
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
    return s;
}

// A copy of what the server tells about one source. The server's own structure is valid only
// during the callback, so nothing here may point into it.
struct SourceInfo {
    std::string name;
    std::string description;
    bool monitor = false;
    pa_sample_spec sample_spec{};
};

// A threaded main loop with a connected context; every call below holds the loop's lock.
class Connection {
public:
    ~Connection() {
        // Teardown also runs after a connect() that stopped halfway, so each pointer is tested.
        // The context goes first, under the lock; the lock must be free before the stop, which
        // waits for a thread that needs it to finish.
        if (m_loop) {
            pa_threaded_mainloop_lock(m_loop);
            if (m_context) {
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            }
            pa_threaded_mainloop_unlock(m_loop);
            pa_threaded_mainloop_stop(m_loop);
            pa_threaded_mainloop_free(m_loop);
        }
    }

    // Blocks until the server accepts or refuses. After false the object is good only for
    // destruction, which frees whatever was made so far.
    bool connect() {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) return false;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "corvane");
        if (!m_context) return false;
        // Each state change wakes the wait below, a failed connection included; without the signal
        // the loop would sleep on.
        pa_context_set_state_callback(m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }, m_loop);
        // The flag keeps the library from launching a server of its own when none is running. The
        // lock is not needed yet, because the loop's thread has not started.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // Taken before the thread starts, so no state change can slip in between reading the state
        // and starting to wait.
        pa_threaded_mainloop_lock(m_loop);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            return false;
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) break;
            // Good states are the steps on the way to ready; a failed or terminated context will
            // never become ready.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                pa_threaded_mainloop_unlock(m_loop);
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    void lock() { pa_threaded_mainloop_lock(m_loop); }
    void unlock() { pa_threaded_mainloop_unlock(m_loop); }
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    // Runs an operation to its end; the lock is held.
    void await(pa_operation* op) {
        // The library returns null when a request cannot even be sent; the caller's result then
        // stays at its empty start value.
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
        // The loop above also ends when the operation was cancelled, for instance by a lost
        // connection. The reference is dropped in either case.
        pa_operation_unref(op);
    }

    // Names the server currently uses as defaults; a string is empty when the server gave none or
    // the query failed.
    struct Defaults {
        std::string sink;
        std::string source;
    };
    Defaults defaults() {
        Defaults out;
        // The callback is a plain function pointer and cannot capture, so its targets travel
        // through this struct. It may live on the stack because await returns only once the
        // operation is no longer running.
        struct Ctx {
            Connection* self;
            Defaults* out;
        } ctx{this, &out};
        await(pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (info) {
                    c->out->sink = info->default_sink_name ? info->default_sink_name : "";
                    c->out->source = info->default_source_name ? info->default_source_name : "";
                }
                pa_threaded_mainloop_signal(c->self->m_loop, 0);
            },
            &ctx));
        return out;
    }

    // Lists inputs and the monitors of outputs alike; a source counts as a monitor when it names a
    // sink it listens to. The lock must be held. A failed query gives an empty or shorter list.
    std::vector<SourceInfo> sources() {
        std::vector<SourceInfo> out;
        struct Ctx {
            Connection* self;
            std::vector<SourceInfo>* out;
        } ctx{this, &out};
        await(pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (eol == 0 && info) {
                    c->out->push_back({info->name ? info->name : "", info->description ? info->description : "",
                                       info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
                }
                // The callback comes once per source with eol 0 and a last time with a non-zero
                // eol, for the end or an error. Only that last call has to wake the waiter.
                if (eol != 0) pa_threaded_mainloop_signal(c->self->m_loop, 0);
            },
            &ctx));
        return out;
    }

    // The source that carries what the given sink plays, or nothing when the sink is unknown or
    // reports no monitor.
    std::optional<std::string> monitor_of(const std::string& sink) {
        std::optional<std::string> out;
        struct Ctx {
            Connection* self;
            std::optional<std::string>* out;
        } ctx{this, &out};
        await(pa_context_get_sink_info_by_name(
            m_context, sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* p) {
                auto* c = static_cast<Ctx*>(p);
                if (eol == 0 && info && info->monitor_source_name) *c->out = info->monitor_source_name;
                if (eol != 0) pa_threaded_mainloop_signal(c->self->m_loop, 0);
            },
            &ctx));
        return out;
    }

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// Translates the server's sample format to the engine's, or gives nothing for one the engine has
// no kind for. The block size is bytes per sample times channels: 24-bit stereo gives 3 × 2 = 6.
std::optional<PcmFormat> own_format(const pa_sample_spec& sample_spec) {
    if (sample_spec.channels == 0 || sample_spec.rate == 0) return std::nullopt;
    PcmSampleFormat kind;
    int bytes;
    switch (sample_spec.format) {
    case PA_SAMPLE_FLOAT32LE: kind = PcmSampleFormat::F32; bytes = 4; break;
    case PA_SAMPLE_S16LE: kind = PcmSampleFormat::I16; bytes = 2; break;
    case PA_SAMPLE_S24LE: kind = PcmSampleFormat::I24; bytes = 3; break;
    case PA_SAMPLE_S32LE: kind = PcmSampleFormat::I32; bytes = 4; break;
    default: return std::nullopt;
    }
    return PcmFormat{sample_spec.rate, sample_spec.channels, static_cast<std::uint16_t>(bytes * sample_spec.channels), kind};
}

// The reverse of own_format's table; a kind added to one must be added to the other. The final
// return only serves values outside the enum.
pa_sample_format_t pa_format_of(PcmSampleFormat f) {
    switch (f) {
    case PcmSampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    case PcmSampleFormat::I16: return PA_SAMPLE_S16LE;
    case PcmSampleFormat::I24: return PA_SAMPLE_S24LE;
    case PcmSampleFormat::I32: return PA_SAMPLE_S32LE;
    }
    return PA_SAMPLE_S16LE;
}

}  // namespace

class AudioCapture {
public:
    AudioCapture(std::unique_ptr<Connection> connection, std::string source, PcmFormat format)
        : m_connection(std::move(connection)), m_source(std::move(source)), m_format(format), m_resampler(format) {}

    ~AudioCapture() {
        // The stream belongs to the connection's context, so it is released here, before the
        // member destructor tears the connection down.
        m_connection->lock();
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_connection->unlock();
    }

    // Opens the record stream and waits until it is ready or has failed. On false the stream may
    // still exist, and the destructor releases it.
    bool start() {
        Connection& c = *m_connection;
        const pa_sample_spec sample_spec{pa_format_of(m_format.sample_format), m_format.sample_rate, static_cast<std::uint8_t>(m_format.channels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
        c.lock();
        m_stream = pa_stream_new(c.context(), "corvane recording", &sample_spec, &map);
        if (!m_stream) {
            c.unlock();
            return false;
        }
        pa_stream_set_state_callback(m_stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }, c.loop());
        // The server holds up to 2 s, so a late drain loses nothing; it delivers every 20 ms.
        const std::uint32_t second = m_format.sample_rate * m_format.block_align;
        // For 48 kHz stereo 16-bit, one second is 48,000 × 4 = 192,000 bytes, so maxlength is
        // 384,000 and fragsize 3,840. The three fields set to -1 concern playback and are left to
        // the server.
        pa_buffer_attr attr{};
        attr.maxlength = second * 2;
        attr.fragsize = second / 50;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        bool ok = pa_stream_connect_record(m_stream, m_source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
        // The state is read before each wait, under the lock, so a stream that became ready early
        // is not waited for again.
        while (ok) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) ok = false;
            else c.wait();
        }
        c.unlock();
        return ok;
    }

    // Takes everything the server has buffered, without waiting for more, and returns it
    // resampled. With nothing new, only bytes kept from the last call are considered.
    std::vector<std::uint8_t> drain() {
        // Bytes left over from the last call go in front, since they are the start of the first
        // new block.
        std::vector<std::uint8_t> raw = std::move(m_partial);
        m_partial.clear();
        m_connection->lock();
        while (m_stream && pa_stream_readable_size(m_stream) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            // The peeked pointer is valid only until the drop, so the bytes are copied first. A
            // size of 0 means an empty buffer, which must not be dropped.
            if (pa_stream_peek(m_stream, &data, &n) < 0 || n == 0) break;
            // A hole in the stream still takes its time: it becomes silence.
            if (data) raw.insert(raw.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
            else raw.insert(raw.end(), n, 0);
            pa_stream_drop(m_stream);
        }
        m_connection->unlock();
        // Rounds down to whole blocks, as a split sample would shift every later one. With 4-byte
        // blocks, 10 bytes give 8 to convert and 2 to keep.
        const std::size_t whole = raw.size() / m_format.block_align * m_format.block_align;
        m_partial.assign(raw.begin() + static_cast<std::ptrdiff_t>(whole), raw.end());
        raw.resize(whole);
        return m_resampler.convert(raw);
    }

    const PcmFormat& format() const { return m_format; }
    const std::string& source() const { return m_source; }

private:
    std::unique_ptr<Connection> m_connection;
    std::string m_source;
    PcmFormat m_format;
    PcmResampler m_resampler;
    // Null until start() has created it; drain and the destructor both allow for that.
    pa_stream* m_stream = nullptr;
    std::vector<std::uint8_t> m_partial;
};

// Defined here because deleting needs the complete class, which callers see only by name.
void AudioCaptureDeleter::operator()(AudioCapture* capture) const { delete capture; }

std::vector<AudioEndpoint> list_audio_sources() {
    auto connection = std::make_unique<Connection>();
    // No reachable server looks the same to the caller as a server without sources: an empty list.
    if (!connection->connect()) return {};
    connection->lock();
    const auto sources = connection->sources();
    connection->unlock();
    std::vector<AudioEndpoint> out;
    for (const SourceInfo& s : sources) out.push_back({s.name, s.description, s.monitor});
    return out;
}

std::string default_audio_source_name() {
    auto connection = std::make_unique<Connection>();
    if (!connection->connect()) return {};
    connection->lock();
    std::string name = connection->defaults().source;
    connection->unlock();
    return name;
}

std::optional<std::string> audio_endpoint_id(const AudioEndpoint& endpoint) {
    if (endpoint.name.empty()) return std::nullopt;
    return endpoint.name;
}

// Chooses a source and starts recording from it; null means no server, no fitting source or a
// stream that failed. For loopback the device id is ignored and the default sink's monitor is
// used.
AudioCapturePtr open_wasapi_capture(bool loopback, const std::optional<std::string>& device_id) {
    auto connection = std::make_unique<Connection>();
    if (!connection->connect()) return nullptr;
    connection->lock();
    const auto defaults = connection->defaults();
    const auto sources = connection->sources();
    // Returns a pointer into the local list, which stays unchanged until the function ends, so
    // chosen remains valid after the connection has moved on.
    auto find = [&](const std::string& name) -> const SourceInfo* {
        for (const SourceInfo& s : sources)
            if (s.name == name) return &s;
        return nullptr;
    };
    const SourceInfo* chosen = nullptr;
    if (loopback) {
        if (auto monitor = connection->monitor_of(defaults.sink)) chosen = find(*monitor);
    } else {
        // Microphone choice goes from the requested id to the server's default to the first source
        // that is no monitor. Monitors are refused at each step, so a microphone request never
        // records the computer's own output.
        const std::string id = trim(device_id.value_or(""));
        if (!id.empty()) {
            if (const SourceInfo* s = find(id); s && !s->monitor) chosen = s;
        }
        if (!chosen) {
            if (const SourceInfo* s = find(defaults.source); s && !s->monitor) chosen = s;
        }
        if (!chosen) {
            for (const SourceInfo& s : sources)
                if (!s.monitor) {
                    chosen = &s;
                    break;
                }
        }
    }
    connection->unlock();
    if (!chosen) return nullptr;
    // Loopback keeps the monitor's own sample format where the engine knows it; otherwise, and for
    // microphones, the server is asked to convert to the standard stereo format.
    const PcmFormat format = loopback ? own_format(chosen->sample_spec).value_or(kStereoPcm16) : kStereoPcm16;
    AudioCapturePtr capture(new AudioCapture(std::move(connection), chosen->name, format));
    // On failure the pointer's deleter disconnects the stream and the server connection on return.
    if (!capture->start()) return nullptr;
    return capture;
}

std::vector<std::uint8_t> drain_audio_capture(AudioCapture& capture) { return capture.drain(); }

PcmFormat audio_capture_format(const AudioCapture& capture) { return capture.format(); }

std::string audio_capture_source(const AudioCapture& capture) { return capture.source(); }

// Taking the pointer by value ends the caller's ownership, and the recording stops before this
// returns.
void release_audio_capture(AudioCapturePtr capture) { capture.reset(); }

}  // namespace corvane::media
