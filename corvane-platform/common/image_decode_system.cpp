// The system imaging path: libheif and gdk-pixbuf's loaders (and what they load: librsvg,
// libde265, ...) run in a child process of their own, corvane-image-decoder beside the program's
// libraries. It is given the file on a sealed memory file, an address-space limit, and a deadline
// after which it is killed; the picture comes back through a pipe, and nothing it says is believed
// past the decoding limit. A child that failed leaves nothing behind: the next file starts a new one.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvane/platform/program_dir.h"
#include "image_decode_internal.h"

extern char** environ;

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using detail::text;
using Clock = std::chrono::steady_clock;

std::unexpected<detail::SystemFailure> fail(std::string text) {
    return std::unexpected(detail::SystemFailure{std::move(text), false});
}

// The child could not be started, ran out of time or memory, or died: nothing the loader itself
// said, and what the user is told.
std::unexpected<detail::SystemFailure> stopped(std::string text) {
    return std::unexpected(detail::SystemFailure{std::move(text), true});
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The file as a memory file the child reads from its start; sealed so that it cannot grow.
std::expected<int, std::string> input_file(ByteView bytes) {
    int fd = ::memfd_create("corvane-decode-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string err = std::strerror(errno);
            ::close(fd);
            return std::unexpected(err);
        }
        at += std::size_t(n);
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_WRITE | F_SEAL_SEAL);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// A started child, killed and reaped however the decode ends.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_;
};

enum class ReadOutcome { Done, Ended, TimedOut };

// Fills [data, data + size) from the pipe before the deadline.
ReadOutcome read_exactly(int fd, void* data, std::size_t size, Clock::time_point deadline) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadOutcome::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadOutcome::Ended;
        if (ready == 0) continue;
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadOutcome::Ended;
        p += n;
        size -= std::size_t(n);
    }
    return ReadOutcome::Done;
}

std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? text(ms / 1000) : text(ms / 1000, ".", (ms % 1000) / 100);
}

}  // namespace

fs::path system_decoder_path() {
    const fs::path dir = program_library_dir();
    return dir.empty() ? fs::path{} : dir / std::string(detail::kSystemDecoderFileName);
}

namespace detail {

SystemAttempt decode_in_child(ByteView bytes, const SystemDecodeLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.deadline;
    const fs::path helper = system_decoder_path();
    if (::access(helper.c_str(), X_OK) != 0) return stopped(text("找不到系统图片解码程序 ", helper.string()));
    auto input = input_file(bytes);
    if (!input) return fail("无法为系统图片解码程序准备文件: " + input.error());
    Fd in(*input);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("无法启动系统图片解码程序: ") + std::strerror(errno));
    Fd from_child(pipe_fds[0]), to_parent(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, to_parent.get(), STDOUT_FILENO);
    // Only its three standard files: no socket, window or store of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string space = text(limits.address_space);
    std::string path = helper.string();
    char* argv[] = {path.data(), const_cast<char*>(space.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return stopped(std::string("无法启动系统图片解码程序: ") + std::strerror(spawned));
    Child child(pid);
    to_parent.reset();
    in.reset();

    const std::string timed_out = text("系统图片解码超过 ", seconds_text(limits.deadline), " 秒仍未完成，已停止");
    SystemDecodeReply reply;
    switch (read_exactly(from_child.get(), &reply, sizeof reply, deadline)) {
    case ReadOutcome::TimedOut: return stopped(timed_out);
    case ReadOutcome::Ended: return stopped("系统图片解码程序意外退出");
    case ReadOutcome::Done: break;
    }
    if (reply.magic != kSystemDecodeReplyMagic) return fail("系统图片解码程序的回答无法识别");
    switch (reply.status) {
    case SystemDecodeStatus::OutOfMemory:
        return stopped(text("系统图片解码所需内存超过 ", limits.address_space >> 20, " MB 的限制，已停止"));
    case SystemDecodeStatus::Crashed:
        return stopped(text("系统图片解码程序意外退出（信号 ", reply.width, "）"));
    case SystemDecodeStatus::Refused: {
        std::string message(std::min(reply.message_bytes, kMostReplyMessageBytes), '\0');
        if (read_exactly(from_child.get(), message.data(), message.size(), deadline) != ReadOutcome::Done)
            return stopped("系统图片解码程序意外退出");
        return fail(message.empty() ? std::string("system decoder could not read the picture") : message);
    }
    case SystemDecodeStatus::Picture: break;
    default: return fail("系统图片解码程序的回答无法识别");
    }
    const std::uint64_t w = reply.width, h = reply.height;
    if (w == 0 || h == 0 || w * h > kDecodeAllocationLimit / 4)
        return fail(text("系统图片解码程序给出了 ", w, "x", h, " 像素的图片，超过解码限制"));
    RgbaFrame frame{reply.width, reply.height, std::vector<std::uint8_t>(std::size_t(w * h * 4))};
    switch (read_exactly(from_child.get(), frame.pixels.data(), frame.pixels.size(), deadline)) {
    case ReadOutcome::TimedOut: return stopped(timed_out);
    case ReadOutcome::Ended: return stopped("系统图片解码程序意外退出");
    case ReadOutcome::Done: break;
    }
    const bool full_size_known = reply.full_width != 0 && reply.full_height != 0;
    return SystemDecoded{detail::reduce_to_max_side(std::move(frame)), full_size_known ? reply.full_width : reply.width,
                         full_size_known ? reply.full_height : reply.height};
}

}  // namespace detail

CodecResult<SystemDecoded> decode_with_system_imaging(ByteView bytes, const SystemDecodeLimits& limits) {
    auto decoded = detail::decode_in_child(bytes, limits);
    if (!decoded) return std::unexpected(PlatformError{PlatformErrorKind::ImageCodec, std::move(decoded.error().message)});
    return std::move(*decoded);
}

}  // namespace corvane::platform
