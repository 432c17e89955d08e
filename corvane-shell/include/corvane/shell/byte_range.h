// One "Range: bytes=…" value against a file of known size, as the media routes answer it: a single
// range, at most 4 MiB per answer. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace corvane::shell {

inline constexpr std::uint64_t kMaxRangeAnswerBytes = 4u * 1024u * 1024u;

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};
struct RangeMalformed {  // answer 400 "malformed range header"
    bool operator==(const RangeMalformed&) const = default;
};
struct RangeNotSatisfiable {  // answer 416 with "bytes */<size>"
    bool operator==(const RangeNotSatisfiable&) const = default;
};

using RangeOutcome = std::variant<ByteRange, RangeMalformed, RangeNotSatisfiable>;

// max_answer caps one answer's length: the corvane:// route holds an answer in memory, while the
// loopback media server streams and answers a range whole (GStreamer's source takes the end of an
// open range's answer for the end of the file).
RangeOutcome parse_byte_range(std::string_view header_value, std::uint64_t size,
                              std::uint64_t max_answer = kMaxRangeAnswerBytes);

// The media content type of a file name by its extension (lower-cased): webm, mov, mp3, gif, else mp4.
std::string_view media_content_type(std::string_view file_name);
// The content type of a file name whose extension names a media file we play (mp4, m4v, mov,
// webm, mp3, gif); none for any other extension or none.
std::optional<std::string_view> known_media_content_type(std::string_view file_name);

}  // namespace corvane::shell
