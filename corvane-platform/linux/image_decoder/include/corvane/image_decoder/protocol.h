// What the program and its decoder child, corvane-image-decoder, say to each other. The child is
// started ahead of need with one end of a socket pair as its standard input and output; it waits
// for one DecodeRequest, which arrives with the file as a sealed memory file (SCM_RIGHTS), decodes
// it within the request's address-space limit, answers with one DecodeReply followed by the
// reply's texts, and exits. A picture's width * height * 4 bytes of RGBA are the start of a memory
// file sent beside the reply and sealed against shrinking, which the program maps rather than
// drawing the rows through the socket.
// Each child decodes one file.
#pragma once

#include <cstdint>

#include <sys/socket.h>
#include <string_view>

namespace corvane::image_decoder {

// Beside the program's libraries: <folder of the executable>/../lib/corvane/<kDecoderFileName>.
inline constexpr std::string_view kDecoderFileName = "corvane-image-decoder";

inline constexpr std::uint32_t kRequestMagic = 0x33515643;  // "CVQ3"
inline constexpr std::uint32_t kReplyMagic = 0x33445643;    // "CVD3"
inline constexpr std::uint32_t kMostTextBytes = 4096;
inline constexpr std::uint32_t kMostExtensionBytes = 15;

enum class DecodeMode : std::uint32_t {
    AllDecoders = 0,    // every decoder, in the order the program's own pictures are tried
    SystemLoaders = 1,  // only libheif and gdk-pixbuf; the picture as the loader gave it
};

struct DecodeRequest {
    std::uint32_t magic = kRequestMagic;
    DecodeMode mode = DecodeMode::AllDecoders;
    std::uint64_t address_space = 0;  // the child's RLIMIT_AS while it decodes
    std::uint32_t extension_bytes = 0;
    char extension[kMostExtensionBytes + 1] = {};  // the file's extension, a hint only
};

enum class ReplyStatus : std::uint32_t {
    Picture = 0,
    Refused = 1,  // the decoder's own error text follows
    OutOfMemory = 2,
    Crashed = 3,  // signal holds the signal
};

struct DecodeReply {
    std::uint32_t magic = kReplyMagic;
    ReplyStatus status = ReplyStatus::Refused;
    std::uint32_t width = 0, height = 0;            // of the pixels in the memory file
    std::uint32_t full_width = 0, full_height = 0;  // upright, before any reduction
    std::uint32_t orientation = 1;                  // the EXIF orientation already applied
    std::uint32_t signal = 0;
    std::uint32_t label_bytes = 0;    // the format label, first of the texts
    std::uint32_t message_bytes = 0;  // the refusal's text, second
};

// The one message a request or a reply travels in: its record and room for the memory file beside
// it. It points into itself, so it stays where it is made.
template <class Record>
struct MessageWithFile {
    explicit MessageWithFile(Record& record) : part{&record, sizeof record} {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    MessageWithFile(const MessageWithFile&) = delete;
    MessageWithFile& operator=(const MessageWithFile&) = delete;

    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

using RequestMessage = MessageWithFile<DecodeRequest>;
using ReplyMessage = MessageWithFile<DecodeReply>;

}  // namespace corvane::image_decoder
