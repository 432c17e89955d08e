// The decoder child's program side. corvane-image-decoder, beside the program's libraries, runs
// every decoder on a picture from outside the program (and the system loaders on the program's
// own pictures that only they read). Each child decodes one file, given as a sealed memory file
// with an address-space limit, and is killed at its deadline; the picture comes back as a sealed
// memory file beside its answer, and nothing it says is believed past the decoding limit.
// Starting one costs more than a normal picture takes to decode, so one child is kept started,
// and a fresh one is started in the background as soon as it is taken. A child that failed leaves nothing behind.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvane/image_decoder/protocol.h"
#include "corvane/platform/program_dir.h"
#include "image_decode_internal.h"

extern char** environ;

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
namespace proto = corvane::image_decoder;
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
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The file as a memory file the child maps; sealed so that it cannot change under the child.
std::expected<Fd, std::string> input_file(ByteView bytes) {
    Fd fd(::memfd_create("corvane-decode-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
        at += std::size_t(n);
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// A started child and the program's end of its socket; killed and reaped however it ends.
class Child {
public:
    Child(pid_t pid, Fd socket) : pid_(pid), socket_(std::move(socket)) {}
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), socket_(std::move(other.socket_)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            end();
            pid_ = std::exchange(other.pid_, -1);
            socket_ = std::move(other.socket_);
        }
        return *this;
    }
    ~Child() { end(); }
    int socket() const { return socket_.get(); }
    // Its answer is in: it goes while the program takes the pixels, and is reaped when dropped.
    void stop() const {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    // A waiting child says nothing: a socket with something to read, or closed, has a dead child.
    bool waiting() const {
        pollfd pfd{socket_.get(), POLLIN, 0};
        return ::poll(&pfd, 1, 0) == 0;
    }

private:
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_;
    Fd socket_;
};

std::mutex g_path_mutex;
fs::path g_path_for_tests;

fs::path decoder_path() {
    std::lock_guard lock(g_path_mutex);
    return g_path_for_tests.empty() ? system_decoder_path() : g_path_for_tests;
}

std::expected<Child, std::string> start_child(const fs::path& helper) {
    if (::access(helper.c_str(), X_OK) != 0) return std::unexpected(text("找不到图片解码程序 ", helper.string()));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(std::string("无法启动图片解码程序: ") + std::strerror(errno));
    Fd ours(pair[0]), theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    // Only its socket and standard error: no window, store or other socket of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = helper.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(std::string("无法启动图片解码程序: ") + std::strerror(spawned));
    return Child(pid, std::move(ours));
}

// One child kept started by a thread of its own that lives as long as the program: a child is
// killed when the thread that started it ends, and the runtime's threads come and go.
class SpareChild {
public:
    static SpareChild& instance() {
        static auto* spare = new SpareChild;  // never destroyed: its thread runs until the program ends
        return *spare;
    }

    // The spare when it is still waiting, else one started now. The caller asks for a fresh spare
    // once its decode is over, so that the spare's start takes nothing from the decode.
    std::expected<Child, std::string> take() {
        const fs::path helper = decoder_path();
        std::optional<Child> ready;
        {
            std::lock_guard lock(mutex_);
            if (spare_ && spare_path_ == helper && spare_->waiting()) ready.emplace(std::move(*spare_));
            spare_.reset();
        }
        if (ready) return std::move(*ready);
        return start_child(helper);
    }

    void keep_one_started() {
        std::lock_guard lock(mutex_);
        keep_started_locked();
    }

private:
    void keep_started_locked() {
        wanted_ = true;
        if (!thread_started_) {
            thread_started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return wanted_ && !spare_; });
            wanted_ = false;
            lock.unlock();
            const fs::path helper = decoder_path();
            auto started = start_child(helper);
            lock.lock();
            if (started && !spare_) {
                spare_.emplace(std::move(*started));
                spare_path_ = helper;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Child> spare_;
    fs::path spare_path_;
    bool wanted_ = false;
    bool thread_started_ = false;
};

enum class ReadOutcome { Done, Ended, TimedOut };

// Fills [data, data + size) from the socket before the deadline. The first memory file sent beside
// the bytes goes to *file when one is wanted; any other is closed.
ReadOutcome read_exactly(int fd, void* data, std::size_t size, Clock::time_point deadline, Fd* file = nullptr) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadOutcome::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadOutcome::Ended;
        if (ready == 0) continue;
        iovec part{p, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n > 0)
            for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
                if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
                for (std::size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int got;
                    std::memcpy(&got, CMSG_DATA(h) + i * sizeof(int), sizeof got);
                    if (file && file->get() < 0) *file = Fd(got);
                    else ::close(got);
                }
            }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadOutcome::Ended;
        p += n;
        size -= std::size_t(n);
    }
    return ReadOutcome::Done;
}

bool send_request(int socket, const proto::DecodeRequest& request, int file) {
    proto::DecodeRequest sent = request;
    proto::RequestMessage out(sent);
    cmsghdr* header = CMSG_FIRSTHDR(&out.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &out.message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(sizeof request);
    }
}

// The pixels from the child's memory file. Only a file sealed against shrinking is mapped: one
// that shrank under the mapping would fault the program. The child is killed before this, and
// whatever it wrote meanwhile is no more than pixels it could have sent anyway.
std::optional<std::vector<std::uint8_t>> pixels_from(const Fd& file, std::size_t size) {
    if (file.get() < 0) return std::nullopt;
    const int seals = ::fcntl(file.get(), F_GET_SEALS);
    constexpr int kNeeded = F_SEAL_SHRINK;
    struct stat info{};
    if (seals < 0 || (seals & kNeeded) != kNeeded || ::fstat(file.get(), &info) != 0 || std::uint64_t(info.st_size) < size)
        return std::nullopt;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(mapped);
    std::vector<std::uint8_t> pixels(p, p + size);
    ::munmap(mapped, size);
    return pixels;
}

std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? text(ms / 1000) : text(ms / 1000, ".", (ms % 1000) / 100);
}

struct ChildAnswer {
    proto::DecodeReply reply;
    std::string label;
    RgbaFrame frame;
};

// One file through one child. A loader's refusal is an unstopped failure carrying its own text.
std::expected<ChildAnswer, detail::SystemFailure> run_in_child(ByteView bytes, proto::DecodeMode mode,
                                                               std::optional<std::string_view> extension,
                                                               const SystemDecodeLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.deadline;
    auto input = input_file(bytes);
    if (!input) return fail("无法为图片解码程序准备文件: " + input.error());
    proto::DecodeRequest request;
    request.mode = mode;
    request.address_space = limits.address_space;
    if (extension && extension->size() <= proto::kMostExtensionBytes) {
        request.extension_bytes = std::uint32_t(extension->size());
        std::memcpy(request.extension, extension->data(), extension->size());
    }
    auto child = SpareChild::instance().take();
    if (!child) return stopped(child.error());
    struct ReplaceSpare {
        ~ReplaceSpare() { SpareChild::instance().keep_one_started(); }
    } replace_spare_afterwards;
    // A spare that died after it was taken (its start failed, or it was killed) gets one
    // successor started for this file.
    if (!send_request(child->socket(), request, input->get())) {
        child = start_child(decoder_path());
        if (!child) return stopped(child.error());
        if (!send_request(child->socket(), request, input->get())) return stopped("图片解码程序意外退出");
    }
    input->reset();

    const std::string timed_out = text("图片解码超过 ", seconds_text(limits.deadline), " 秒仍未完成，已停止");
    Fd pixels_file;
    auto read = [&](void* data, std::size_t size) -> std::expected<void, detail::SystemFailure> {
        switch (read_exactly(child->socket(), data, size, deadline, &pixels_file)) {
        case ReadOutcome::TimedOut: return stopped(timed_out);
        case ReadOutcome::Ended: return stopped("图片解码程序意外退出");
        case ReadOutcome::Done: break;
        }
        return {};
    };
    ChildAnswer answer;
    proto::DecodeReply& reply = answer.reply;
    if (auto got = read(&reply, sizeof reply); !got) return std::unexpected(got.error());
    if (reply.magic != proto::kReplyMagic) return fail("图片解码程序的回答无法识别");
    std::string message(std::min(reply.message_bytes, proto::kMostTextBytes), '\0');
    answer.label.resize(std::min(reply.label_bytes, proto::kMostTextBytes));
    if (auto got = read(answer.label.data(), answer.label.size()); !got) return std::unexpected(got.error());
    if (auto got = read(message.data(), message.size()); !got) return std::unexpected(got.error());
    child->stop();
    switch (reply.status) {
    case proto::ReplyStatus::OutOfMemory:
        return stopped(text("图片解码所需内存超过 ", limits.address_space >> 20, " MB 的限制，已停止"));
    case proto::ReplyStatus::Crashed: return stopped(text("图片解码程序意外退出（信号 ", reply.signal, "）"));
    case proto::ReplyStatus::Refused:
        return fail(message.empty() ? std::string("the decoder could not read the picture") : message);
    case proto::ReplyStatus::Picture: break;
    default: return fail("图片解码程序的回答无法识别");
    }
    const std::uint64_t w = reply.width, h = reply.height;
    if (w == 0 || h == 0 || w * h > kDecodeAllocationLimit / 4)
        return fail(text("图片解码程序给出了 ", w, "x", h, " 像素的图片，超过解码限制"));
    auto pixels = pixels_from(pixels_file, std::size_t(w * h * 4));
    if (!pixels) return stopped("图片解码程序没有交回图片的像素");
    answer.frame = RgbaFrame{reply.width, reply.height, std::move(*pixels)};
    answer.frame = detail::reduce_to_max_side(std::move(answer.frame));
    return answer;
}

}  // namespace

fs::path system_decoder_path() {
    const fs::path dir = program_library_dir();
    return dir.empty() ? fs::path{} : dir / std::string(proto::kDecoderFileName);
}

void set_image_decoder_path_for_tests(const fs::path& path) {
    {
        std::lock_guard lock(g_path_mutex);
        g_path_for_tests = path;
    }
    SpareChild::instance().keep_one_started();
}

void start_image_decoder_ahead() { SpareChild::instance().keep_one_started(); }

namespace detail {

SystemAttempt decode_in_child(ByteView bytes, const SystemDecodeLimits& limits) {
    auto answer = run_in_child(bytes, proto::DecodeMode::SystemLoaders, std::nullopt, limits);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const proto::DecodeReply& r = answer->reply;
    const bool full_size_known = r.full_width != 0 && r.full_height != 0;
    return SystemDecoded{std::move(answer->frame), full_size_known ? r.full_width : r.width,
                         full_size_known ? r.full_height : r.height};
}

std::expected<DecodedImage, SystemFailure> decode_outside_in_child(ByteView bytes,
                                                                   std::optional<std::string_view> extension,
                                                                   const SystemDecodeLimits& limits) {
    auto answer = run_in_child(bytes, proto::DecodeMode::AllDecoders, extension, limits);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const proto::DecodeReply& r = answer->reply;
    const std::uint8_t orientation = r.orientation >= 1 && r.orientation <= 8 ? std::uint8_t(r.orientation) : 1;
    return DecodedImage{std::move(answer->frame), std::move(answer->label), r.full_width, r.full_height, orientation};
}

}  // namespace detail

CodecResult<SystemDecoded> decode_with_system_imaging(ByteView bytes, const SystemDecodeLimits& limits) {
    auto decoded = detail::decode_in_child(bytes, limits);
    if (!decoded) return std::unexpected(PlatformError{PlatformErrorKind::ImageCodec, std::move(decoded.error().message)});
    return std::move(*decoded);
}

}  // namespace corvane::platform
