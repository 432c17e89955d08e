#include "corvane/shell/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace corvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'C', 'V', 'N', '1'};
constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr std::uint32_t kMaxItems = 4096;
constexpr char kAck = 'k';
constexpr auto kHandOverTime = std::chrono::seconds(2);
constexpr auto kReadTime = std::chrono::seconds(2);

std::string system_error_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// $XDG_RUNTIME_DIR is private by definition; our own fallback folder is checked to be so.
Result<std::filesystem::path> resolve_folder(const std::string& app_id,
                                             const std::filesystem::path& given) {
    if (!given.empty()) return given;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime);
    std::filesystem::path folder =
        std::filesystem::path("/tmp") / (app_id + "-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(system_error_text("无法创建运行目录"));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(system_error_text("无法读取运行目录"));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return fail("运行目录不安全: " + folder.string());
    return folder;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return fail("运行目录路径过长: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void append_u32(std::string& out, std::uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string encode(const LaunchRequest& request) {
    std::string out(kMagic, sizeof kMagic);
    append_u32(out, static_cast<std::uint32_t>(request.arguments.size() + 1));
    append_u32(out, static_cast<std::uint32_t>(request.working_folder.size()));
    out += request.working_folder;
    for (const std::string& argument : request.arguments) {
        append_u32(out, static_cast<std::uint32_t>(argument.size()));
        out += argument;
    }
    return out;
}

// Reads exactly `size` bytes before `deadline`; false on end of stream, error or time-out.
bool read_exactly(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::recv(fd, out, size, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool read_u32(int fd, std::uint32_t& value, Clock::time_point deadline) {
    return read_exactly(fd, reinterpret_cast<char*>(&value), sizeof value, deadline);
}

std::optional<LaunchRequest> decode_from(int fd) {
    const auto deadline = Clock::now() + kReadTime;
    char magic[sizeof kMagic];
    std::uint32_t items = 0;
    if (!read_exactly(fd, magic, sizeof magic, deadline) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !read_u32(fd, items, deadline) || items == 0 || items > kMaxItems)
        return std::nullopt;
    LaunchRequest request;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < items; ++i) {
        std::uint32_t size = 0;
        if (!read_u32(fd, size, deadline) || (total += size) > kMaxMessageBytes) return std::nullopt;
        std::string item(size, '\0');
        if (!read_exactly(fd, item.data(), size, deadline)) return std::nullopt;
        if (i == 0)
            request.working_folder = std::move(item);
        else
            request.arguments.push_back(std::move(item));
    }
    return request;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// Hands `request` to the listener; true once it acknowledged.
bool try_hand_over(const sockaddr_un& address, const std::string& message, Clock::time_point deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (!write_all(fd.get(), message)) return false;
    char ack = 0;
    return read_exactly(fd.get(), &ack, 1, deadline) && ack == kAck;
}

// Shared between the listener thread and the closures it posts to the main context, so that a
// closure still queued after the guard is gone does nothing.
struct Delivery {
    LaunchHandler handler;
    std::atomic<bool> alive{true};
};

void post_to_main_context(std::shared_ptr<Delivery> delivery, LaunchRequest request) {
    struct Posted {
        std::shared_ptr<Delivery> delivery;
        LaunchRequest request;
    };
    // An idle source is always dispatched by the loop that runs the context, never by the
    // posting thread (g_main_context_invoke may call it right here when nobody owns the context).
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            if (posted->delivery->alive.load()) posted->delivery->handler(std::move(posted->request));
            return G_SOURCE_REMOVE;
        },
        new Posted{std::move(delivery), std::move(request)},
        [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

struct SingleInstance::State {
    std::filesystem::path socket_path;
    Fd lock;
    Fd listener;
    Fd stop;
    std::shared_ptr<Delivery> delivery;
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client || !peer_is_same_user(client.get())) continue;
            std::optional<LaunchRequest> request = decode_from(client.get());
            if (!request) continue;
            post_to_main_context(delivery, std::move(*request));
            write_all(client.get(), std::string_view(&kAck, 1));
        }
    }
};

namespace {

Result<std::unique_ptr<SingleInstance::State>> listen_as_first(std::filesystem::path socket_path,
                                                               Fd lock, LaunchHandler handler) {
    auto state = std::make_unique<SingleInstance::State>();
    state->socket_path = std::move(socket_path);
    state->lock = std::move(lock);
    const sockaddr_un address = CORVANE_TRY(socket_address(state->socket_path));
    // Whoever made a socket file here before has given up the lock, so it is stale.
    ::unlink(state->socket_path.c_str());
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener) return fail(system_error_text("无法创建单实例套接字"));
    const mode_t previous = ::umask(077);
    const int bound = ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(state->listener.get(), 16) != 0)
        return fail(system_error_text("无法监听单实例套接字"));
    state->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!state->stop) return fail(system_error_text("无法创建单实例事件"));
    state->delivery = std::make_shared<Delivery>();
    state->delivery->handler = std::move(handler);
    return state;
}

}  // namespace

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& app_id,
                                                    const std::filesystem::path& runtime_folder,
                                                    const LaunchRequest& mine, LaunchHandler on_later_launch) {
    const std::filesystem::path folder = CORVANE_TRY(resolve_folder(app_id, runtime_folder));
    const std::filesystem::path lock_path = folder / (app_id + ".lock");
    const std::filesystem::path socket_path = folder / (app_id + ".sock");
    const sockaddr_un address = CORVANE_TRY(socket_address(socket_path));
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return fail(system_error_text("无法打开单实例锁文件"));

    const std::string message = encode(mine);
    const auto deadline = Clock::now() + kHandOverTime;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto state = CORVANE_TRY(listen_as_first(socket_path, std::move(lock), std::move(on_later_launch)));
            State* raw = state.get();
            raw->thread = std::thread([raw] { raw->serve(); });
            return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(system_error_text("无法锁定单实例锁文件"));
        if (try_hand_over(address, message, deadline)) return Claim{};
        // The holder may be starting up (lock taken, socket not yet listening) or just ending.
        if (Clock::now() >= deadline) return fail(kInstanceNotAnsweringText);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SingleInstance::~SingleInstance() {
    m_state->delivery->alive.store(false);
    const std::uint64_t one = 1;
    while (::write(m_state->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_state->thread.join();
    m_state->listener.reset();
    ::unlink(m_state->socket_path.c_str());
}

const std::filesystem::path& SingleInstance::socket_path() const { return m_state->socket_path; }

}  // namespace corvane::shell
