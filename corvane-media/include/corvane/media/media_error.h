// The error value of the media engine: a kind and a message. Its text, which commands hand to
// the page, is the kind's prefix followed by the message.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane::media {

enum class MediaErrorKind { Recording, Transcode, Probe, GifEncoding, FfmpegPlugin };

struct MediaError {
    MediaErrorKind kind = MediaErrorKind::Recording;
    std::string message;
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

inline std::unexpected<MediaError> media_fail(MediaErrorKind kind, std::string message) {
    return std::unexpected<MediaError>(MediaError{kind, std::move(message)});
}

inline std::string format_media_error(const MediaError& error) {
    const char* prefix = "";
    switch (error.kind) {
    case MediaErrorKind::Recording: prefix = "media recording error: "; break;
    case MediaErrorKind::Transcode: prefix = "media transcode error: "; break;
    case MediaErrorKind::Probe: prefix = "media probe error: "; break;
    case MediaErrorKind::GifEncoding: prefix = "gif encoding error: "; break;
    case MediaErrorKind::FfmpegPlugin: prefix = "ffmpeg plugin error: "; break;
    }
    return prefix + error.message;
}

}  // namespace corvane::media
