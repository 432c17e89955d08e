// Sound capture from the sound server: the system's output (the default sink's monitor) or a
// microphone, delivered in the engine's format (48 kHz stereo s16le).
//
// A capture is opened, drained and released on one thread; drains never block. Opening resolves
// the source once and the capture stays bound to it, even if the defaults change later.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/media/pcm.h"

namespace corvane::media {

class AudioCapture;

struct AudioCaptureDeleter {
    void operator()(AudioCapture* capture) const;
};
using AudioCapturePtr = std::unique_ptr<AudioCapture, AudioCaptureDeleter>;

// A sound source of the server.
struct AudioEndpoint {
    std::string name;
    std::string description;
    bool monitor = false;  // the monitor of an output, never a microphone
};

// The sources the server offers, monitors included; empty when it cannot be reached.
std::vector<AudioEndpoint> list_audio_sources();

// The server's default source name; empty when it has none or cannot be reached.
std::string default_audio_source_name();

// The id by which a microphone is chosen: the source name; nothing when it is empty.
std::optional<std::string> audio_endpoint_id(const AudioEndpoint& endpoint);

// Loopback: the default sink's monitor, in its own sample format when that is F32LE, S16LE, S24LE or
// S32LE, else converted by the server to s16le 48 kHz stereo. Microphone: the source the trimmed
// id names, else the default source unless it is a monitor, else the first source that is not a
// monitor. Nothing when no such source exists or the server cannot be reached. (The name is the
// recorder's own; the capture is the sound server's.)
AudioCapturePtr open_wasapi_capture(bool loopback, const std::optional<std::string>& device_id);

// Everything captured since the last drain, converted; a long stream keeps its rate exactly.
std::vector<std::uint8_t> drain_audio_capture(AudioCapture& capture);

// The layout the server delivers and the source's name.
PcmFormat audio_capture_format(const AudioCapture& capture);
std::string audio_capture_source(const AudioCapture& capture);

// Stops and disconnects; the pointer's deleter does the same.
void release_audio_capture(AudioCapturePtr capture);

}  // namespace corvane::media
