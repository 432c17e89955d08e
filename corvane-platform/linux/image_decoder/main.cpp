// The decoder child: decodes one picture from outside the program with every decoder (or the
// program's own picture with the system loaders alone) and answers with its pixels. Each round
// finds another reader that a crafted file crashes, spins or inflates (LibRaw faulted on 64 bytes,
// a system loader spun for minutes on a damaged JPEG, another asked for gigabytes from 26 bytes),
// so they run here, in a process that an address-space limit bounds and that the program kills at
// its deadline; nothing else of the program is within their reach. See protocol.h.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvane/image_decoder/protocol.h"
#include "image_decode_internal.h"

namespace {

namespace cd = corvane::platform::detail;
namespace cp = corvane::platform;
namespace proto = corvane::image_decoder;

std::uint64_t g_address_space = 0;
alignas(16) char g_signal_stack[64 * 1024];

// A decoder that cannot have its memory aborts or faults; the answer tells the two apart as far as
// a signal handler can: an address space without room for an eighth of the limit was used up.
void on_fault(int signal) {
    proto::DecodeReply reply;
    void* room = ::mmap(nullptr, std::size_t(g_address_space / 8), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        reply.status = proto::ReplyStatus::OutOfMemory;
    } else {
        reply.status = proto::ReplyStatus::Crashed;
        reply.signal = std::uint32_t(signal);
    }
    (void)!::write(STDOUT_FILENO, &reply, sizeof reply);
    ::_exit(2);
}

void install_fault_handlers() {
    stack_t stack{};
    stack.ss_sp = g_signal_stack;
    stack.ss_size = sizeof g_signal_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP}) ::sigaction(s, &action, nullptr);
}

// The request and the file it came with, or nothing when the program went away.
bool receive_request(proto::DecodeRequest& request, int& file) {
    proto::RequestMessage received(request);
    ssize_t n;
    do n = ::recvmsg(STDIN_FILENO, &received.message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    while (n < 0 && errno == EINTR);
    const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    if (n != ssize_t(sizeof request) || request.magic != proto::kRequestMagic || !header ||
        header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    std::memcpy(&file, CMSG_DATA(header), sizeof file);
    return true;
}

// A fresh process takes a page fault for every page a decoder first touches, and gives a large
// buffer back to the system as soon as it is freed: a normal picture's rows would cost several
// milliseconds more than in a process that has decoded before. While the child waits, its heap is
// grown and touched once, and large buffers are kept in it.
void prepare_heap() {
    constexpr std::size_t kMostFromHeap = 32u << 20;  // the largest threshold malloc takes
    constexpr std::size_t kTouchedAhead = 16u << 20;  // a 1920x1080 picture's rows and a copy
    ::mallopt(M_MMAP_THRESHOLD, int(kMostFromHeap));
    ::mallopt(M_TRIM_THRESHOLD, int(kTouchedAhead * 4));
    auto* room = static_cast<volatile char*>(std::malloc(kTouchedAhead));
    if (!room) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (std::size_t at = 0; at < kTouchedAhead; at += std::size_t(page)) room[at] = 0;
    std::free(const_cast<char*>(room));
}

cd::RawResult run_system_loaders(cp::ByteView view) {
    return cd::is_heif_brand(view) ? cd::decode_heif(view) : cd::decode_gdk_pixbuf(view);
}

// The system loaders' step of the decoders' order, called here rather than through a child.
cd::SystemAttempt system_loaders_here(cp::ByteView view) {
    cd::RawResult raw = run_system_loaders(view);
    if (!raw) return std::unexpected(cd::SystemFailure{raw.error().message, false});
    const std::uint32_t w = raw->frame.width, h = raw->frame.height;
    const bool full_size_known = raw->full_width != 0 && raw->full_height != 0;
    return cp::SystemDecoded{cd::reduce_to_max_side(std::move(raw->frame)), full_size_known ? raw->full_width : w,
                             full_size_known ? raw->full_height : h};
}

// The memory file the pixels go back in, made and touched while the child waits: filling fresh
// shared pages after the decode would cost as much as the socket's rounds did.
struct PixelsFile {
    static constexpr std::size_t kTouchedAhead = 8u << 20;  // a 1920x1080 picture's pixels
    int fd = -1;
    void* mapped = MAP_FAILED;
};
PixelsFile g_pixels;

void prepare_pixels_file() {
    g_pixels.fd = ::memfd_create("corvane-decode-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (g_pixels.fd < 0 || ::ftruncate(g_pixels.fd, PixelsFile::kTouchedAhead) != 0) return;
    g_pixels.mapped = ::mmap(nullptr, PixelsFile::kTouchedAhead, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, g_pixels.fd, 0);
}

// The pixels in the memory file, sealed against shrinking: the program maps it, and a file cut
// short under a mapping faults the reader. What the pixels are is the child's to say anyway.
int pixels_file(const corvane::RgbaFrame& frame) {
    const int fd = g_pixels.fd;
    const std::size_t size = frame.pixels.size();
    if (fd < 0) return -1;
    void* at = g_pixels.mapped;
    if (at == MAP_FAILED || size > PixelsFile::kTouchedAhead) {
        if (at != MAP_FAILED) ::munmap(at, PixelsFile::kTouchedAhead);
        if (::ftruncate(fd, off_t(size)) != 0) return -1;
        at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) return -1;
    }
    g_pixels.mapped = at;
    std::memcpy(at, frame.pixels.data(), size);
#if CORVANE_DECODER_PIXELS_FOR_TESTS == 1
    if (::ftruncate(fd, off_t(size / 2)) != 0) return -1;
#endif
#if CORVANE_DECODER_PIXELS_FOR_TESTS != 2
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return -1;
#endif
    return fd;
}

// The reply and its texts in one message, the pixels' file beside it.
int answer(proto::DecodeReply reply, std::string_view label, std::string_view message, const corvane::RgbaFrame* frame) {
    reply.label_bytes = std::uint32_t(std::min<std::size_t>(label.size(), proto::kMostTextBytes));
    reply.message_bytes = std::uint32_t(std::min<std::size_t>(message.size(), proto::kMostTextBytes));
    const int pixels = frame ? pixels_file(*frame) : -1;
    if (frame && pixels < 0) return answer({}, {}, "the decoded pixels could not be handed over", nullptr);
    proto::ReplyMessage out(reply);
    iovec parts[3] = {out.part, {const_cast<char*>(label.data()), reply.label_bytes},
                      {const_cast<char*>(message.data()), reply.message_bytes}};
    out.message.msg_iov = parts;
    out.message.msg_iovlen = 3;
    if (pixels >= 0) {
        cmsghdr* header = CMSG_FIRSTHDR(&out.message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &pixels, sizeof pixels);
    } else {
        out.message.msg_control = nullptr;
        out.message.msg_controllen = 0;
    }
    const std::size_t total = sizeof reply + reply.label_bytes + reply.message_bytes;
    ssize_t n;
    do n = ::sendmsg(STDOUT_FILENO, &out.message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
#if CORVANE_DECODER_PIXELS_FOR_TESTS == 2
    if (pixels >= 0) (void)!::ftruncate(pixels, 0);
#endif
    // The socket's buffer holds far more than a reply with its texts: a short send is a gone program.
    return n == ssize_t(total) ? 0 : 1;
}

int refuse(std::string_view message) { return answer({}, {}, message, nullptr); }

int answer_picture(const corvane::RgbaFrame& frame, std::uint32_t full_width, std::uint32_t full_height,
                   std::uint8_t orientation, std::string_view label) {
    proto::DecodeReply reply;
    reply.status = proto::ReplyStatus::Picture;
    reply.width = frame.width;
    reply.height = frame.height;
    reply.full_width = full_width;
    reply.full_height = full_height;
    reply.orientation = orientation;
    return answer(reply, label, {}, &frame);
}

}  // namespace

int main() {
    // Gone with the program, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Each malloc arena reserves 64 MiB of address space: librsvg's threads would spend the limit
    // on reservations.
    ::mallopt(M_ARENA_MAX, 2);
    prepare_heap();
    prepare_pixels_file();

    // Started ahead of need: the libraries are loaded while it waits here.
    proto::DecodeRequest request;
    int file = -1;
    if (!receive_request(request, file)) return 1;
    // Told apart from a waiting child by its name: one at work is "corvane-decode".
    ::prctl(PR_SET_NAME, "corvane-decode");
    g_address_space = request.address_space;
    const rlimit space{rlim_t(g_address_space), rlim_t(g_address_space)};
    if (g_address_space == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) return 1;
    install_fault_handlers();
#ifdef CORVANE_DECODER_CRASHES_FOR_TESTS
    // The test build dies the way a decoder's fault kills a process that has no handler.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
#endif

    struct stat info{};
    if (::fstat(file, &info) != 0) return refuse("the file could not be read");
    const std::size_t size = std::size_t(info.st_size);
    void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (mapped == MAP_FAILED) return refuse("the file could not be mapped into memory");
    const cp::ByteView view(static_cast<const std::uint8_t*>(mapped), size);

    if (request.mode == proto::DecodeMode::SystemLoaders) {
        cd::RawResult raw = run_system_loaders(view);
        if (!raw) return refuse(raw.error().message);
        return answer_picture(raw->frame, raw->full_width, raw->full_height, 1, {});
    }
    const std::size_t extension_bytes = std::min<std::size_t>(request.extension_bytes, proto::kMostExtensionBytes);
    std::optional<std::string_view> extension;
    if (extension_bytes > 0) extension = std::string_view(request.extension, extension_bytes);
    auto decoded = cd::decode_with_all_decoders(view, extension, system_loaders_here);
    if (!decoded) return refuse(decoded.error().detail);
    return answer_picture(decoded->frame, decoded->full_width, decoded->full_height, decoded->exif_orientation,
                          decoded->format_label);
}
