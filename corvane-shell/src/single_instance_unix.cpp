/*
 * Lets the first launch of an app hold a file lock and later launches pass it their working folder
 * and arguments over a Unix socket beside that lock. claim() walks the candidate folders in order:
 * with the lock it starts a listener thread, without it it connects and sends. The lock alone
 * decides who is first; the socket only carries requests. The listener thread never calls the
 * handler itself but queues each request for the GLib main context, and the destructor stops that
 * thread before the lock goes.
 */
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace corvane::shell {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A hand-over is a header (magic, item count, item bytes) that the listener accepts or refuses
// before the items follow, so that a refusal reaches the sender as an answer, not as silence.
constexpr char kMagic[4] = {'C', 'V', 'N', '2'};
// Counts the text of the items only, not the four-byte length in front of each.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr std::uint32_t kMaxItems = 4096;  // the working folder and the arguments
constexpr char kGoOn = 'g';
constexpr char kTooLarge = 'r';
constexpr char kAck = 'k';
// One such span covers all hand-over attempts of a claim, across folders.
constexpr auto kHandOverTime = std::chrono::seconds(2);
// The listener serves one client at a time, so this also limits how long reading from one can hold
// up the next.
constexpr auto kReadTime = std::chrono::seconds(2);

// Reads errno, so call it before anything else can overwrite the failed call's value.
std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // release() empties the source before reset() runs, so even moving an Fd onto itself
        // neither closes nor loses the descriptor.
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

// Where the guard of one folder lives.
struct Spot {
    fs::path lock_path;
    fs::path socket_path;
    sockaddr_un address{};
};

enum class Create { No, Yes };

// A folder of our own must be a real directory (lstat: no link) that we own and nobody else may
// enter; otherwise another local user could answer or block our launches.
Status check_private_folder(const fs::path& folder, Create create) {
    if (create == Create::Yes) {
        std::error_code ec;
        if (folder.has_parent_path() && !fs::exists(folder.parent_path(), ec))
            fs::create_directories(folder.parent_path(), ec);
        // An existing folder is no error here; the checks below decide whether it will do. A
        // parent that could not be created shows up as this call's failure.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(system_error_text(folder.string() + ": 无法创建运行目录"));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(system_error_text(folder.string() + ": 无法读取运行目录"));
    // Any group or other permission bit disqualifies the folder: 0700 & 077 is 0 and passes, 0750
    // & 077 is 050 and fails.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return fail(folder.string() + ": 不是本用户独占的运行目录");
    return ok();
}

Result<Spot> spot_in(const InstanceFolder& folder, const std::string& app_id, Create create) {
    if (folder.private_to_us) CORVANE_TRY(check_private_folder(folder.path, create));
    Spot spot;
    spot.lock_path = folder.path / (app_id + ".lock");
    spot.socket_path = folder.path / (app_id + ".sock");
    spot.address.sun_family = AF_UNIX;
    const std::string text = spot.socket_path.string();
    // The path must leave room for its terminating null: with Linux's 108-byte sun_path, 107 bytes
    // fit and 108 do not.
    if (text.size() >= sizeof(spot.address.sun_path)) return fail(text + ": 运行目录路径过长");
    std::memcpy(spot.address.sun_path, text.c_str(), text.size() + 1);
    return spot;
}

// Whether another process holds the guard of `folder` (looked at without creating anything).
bool has_live_holder(const InstanceFolder& folder, const std::string& app_id) {
    auto spot = spot_in(folder, app_id, Create::No);
    if (!spot) return false;
    Fd lock(::open(spot->lock_path.c_str(), O_RDWR | O_CLOEXEC));
    // Only EWOULDBLOCK proves a holder. If the lock is free, this call takes it for a moment and
    // gives it up when the Fd closes on return.
    return lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void append_u32(std::string& out, std::uint32_t value) {
    // Host byte order is enough, as both ends of a Unix socket run on the same machine.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Caps instead of wrapping: a size of 2^32 + 5 would wrap to 5 and pass the listener's limits,
// while the capped value is still refused.
std::uint32_t clamped_u32(std::size_t value) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

struct Message {
    std::string header;
    std::string body;
};

// Folder "/w" with the argument "a" gives a 12-byte header (CVN2, 2 items, 3 bytes) and an 11-byte
// body: length 2, "/w", length 1, "a". The folder always goes first, which is how decode_from
// tells it from the arguments.
Message encode(const LaunchRequest& request) {
    Message message;
    std::size_t bytes = request.working_folder.size();
    for (const std::string& argument : request.arguments) bytes += argument.size();
    message.header.assign(kMagic, sizeof kMagic);
    append_u32(message.header, clamped_u32(request.arguments.size() + 1));
    append_u32(message.header, clamped_u32(bytes));
    const auto add_item = [&message](const std::string& item) {
        // No clamp is needed: an item too long for 32 bits makes the header's byte count exceed
        // the limit, so the listener refuses before this body is sent.
        append_u32(message.body, static_cast<std::uint32_t>(item.size()));
        message.body += item;
    };
    add_item(request.working_folder);
    for (const std::string& argument : request.arguments) add_item(argument);
    return message;
}

// Reads exactly `size` bytes before `deadline`; false on end of stream, error or time-out.
bool read_exactly(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // The check for zero or less must come before poll, which takes a negative time-out as
        // "wait forever". A remainder under one millisecond rounds to 0 and counts as expired.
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

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; otherwise SIGPIPE could
        // end the process. send may take only part of the data, hence the loop.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The listener's side of one hand-over; answers a header over the limits with kTooLarge.
std::optional<LaunchRequest> decode_from(int fd) {
    // One deadline spans the whole request, so it does not start afresh with each item.
    const auto deadline = Clock::now() + kReadTime;
    char magic[sizeof kMagic];
    std::uint32_t items = 0;
    std::uint32_t bytes = 0;
    if (!read_exactly(fd, magic, sizeof magic, deadline) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !read_u32(fd, items, deadline) || !read_u32(fd, bytes, deadline) || items == 0)
        return std::nullopt;
    if (items > kMaxItems || bytes > kMaxMessageBytes) {
        write_all(fd, std::string_view(&kTooLarge, 1));
        return std::nullopt;
    }
    if (!write_all(fd, std::string_view(&kGoOn, 1))) return std::nullopt;
    LaunchRequest request;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < items; ++i) {
        std::uint32_t size = 0;
        // The running total is checked before the string is allocated, so a false length cannot
        // ask for more than the header announced. With 3 bytes announced, lengths 2 and then 5
        // make 7 and end the read.
        if (!read_u32(fd, size, deadline) || (total += size) > bytes) return std::nullopt;
        std::string item(size, '\0');
        if (!read_exactly(fd, item.data(), size, deadline)) return std::nullopt;
        if (i == 0)
            request.working_folder = std::move(item);
        else
            request.arguments.push_back(std::move(item));
    }
    // Too little text is refused as well: the items must add up to exactly the announced count.
    if (total != bytes) return std::nullopt;
    return request;
}

bool peer_is_same_user(int fd) {
    // The kernel records these credentials when the connection is made, so they do not depend on
    // what the client sends. A failed query counts as a different user.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// NoAnswer may pass, so claim() tries again until its deadline; the other two settle the launch at
// once.
enum class HandOver { Delivered, TooLarge, NoAnswer };

HandOver try_hand_over(const sockaddr_un& address, const Message& message, Clock::time_point deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return HandOver::NoAnswer;
    char answer = 0;
    if (!write_all(fd.get(), message.header) || !read_exactly(fd.get(), &answer, 1, deadline))
        return HandOver::NoAnswer;
    if (answer == kTooLarge) return HandOver::TooLarge;
    if (answer != kGoOn || !write_all(fd.get(), message.body)) return HandOver::NoAnswer;
    // Having sent the body is not enough: only kAck shows that the listener read it whole and
    // queued it.
    return read_exactly(fd.get(), &answer, 1, deadline) && answer == kAck ? HandOver::Delivered : HandOver::NoAnswer;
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
            // The flag is read at dispatch, not when posting, because the guard may go away in
            // between.
            if (posted->delivery->alive.load()) posted->delivery->handler(std::move(posted->request));
            return G_SOURCE_REMOVE;
        },
        new Posted{std::move(delivery), std::move(request)},
        [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

std::optional<fs::path> user_cache_folder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return fs::path(cache);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".cache";
    return std::nullopt;
}

}  // namespace

// Order matters, since launches meet by trying the same folders in the same sequence. For app id
// "demo" and user id 1000, without XDG_RUNTIME_DIR and with HOME=/h, the list is /tmp/demo-1000,
// then /h/.cache/demo. Relative paths in these variables are ignored.
std::vector<InstanceFolder> default_instance_folders(const std::string& app_id) {
    std::vector<InstanceFolder> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folders.push_back({fs::path(runtime), false});
    else
        folders.push_back({fs::path("/tmp") / (app_id + "-" + std::to_string(::geteuid())), true});
    if (auto cache = user_cache_folder()) folders.push_back({*cache / app_id, true});
    return folders;
}

struct SingleInstance::State {
    fs::path socket_path;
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
            // Stop is looked at before accept, so a waiting client cannot delay the shutdown. The
            // event is never read back and therefore stays set.
            if (fds[1].revents != 0) return;
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // Dropping the client closes its socket; the sender sees the stream end and takes it
            // as NoAnswer.
            if (!client || !peer_is_same_user(client.get())) continue;
            std::optional<LaunchRequest> request = decode_from(client.get());
            if (!request) continue;
            // Queue first, acknowledge second: the sender's launch ends on kAck, so by then the
            // request must already be in the main context.
            post_to_main_context(delivery, std::move(*request));
            write_all(client.get(), std::string_view(&kAck, 1));
        }
    }
};

namespace {

// Listens at `spot` while holding its lock; on failure the lock goes with the state.
Result<std::unique_ptr<SingleInstance::State>> listen_as_first(const Spot& spot, Fd lock, LaunchHandler& handler) {
    auto state = std::make_unique<SingleInstance::State>();
    state->socket_path = spot.socket_path;
    state->lock = std::move(lock);
    // Whoever made a socket file here before has given up the lock, so it is stale. A folder in
    // its place stays (unlink leaves folders alone) and makes bind fail below.
    ::unlink(spot.socket_path.c_str());
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener) return fail(system_error_text("无法创建单实例套接字"));
    // bind takes the socket file's permissions from the umask, so 077 keeps group and others out.
    // The umask belongs to the whole process and is put back at once.
    const mode_t previous = ::umask(077);
    const int bound =
        ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&spot.address), sizeof spot.address);
    ::umask(previous);
    if (bound != 0 || ::listen(state->listener.get(), 16) != 0)
        return fail(system_error_text(spot.socket_path.string() + ": 无法监听单实例套接字"));
    state->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!state->stop) return fail(system_error_text("无法创建单实例事件"));
    state->delivery = std::make_shared<Delivery>();
    // The handler is moved only after every step that can fail, so claim() still has it to offer
    // to the next folder.
    state->delivery->handler = std::move(handler);
    return state;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : "；") + text;
    return out;
}

}  // namespace

// Returns a Claim holding the guard if this process is first, an empty Claim if a running one took
// the request, and an error otherwise. A folder that cannot be used is noted in passed_over and
// the next one tried.
Result<SingleInstance::Claim> SingleInstance::claim(const std::string& app_id, std::vector<InstanceFolder> folders,
                                                    const LaunchRequest& mine, LaunchHandler on_later_launch) {
    if (folders.empty()) folders = default_instance_folders(app_id);
    const Message message = encode(mine);
    const auto deadline = Clock::now() + kHandOverTime;
    std::vector<std::string> passed_over;
    std::size_t index = 0;
    while (index < folders.size()) {
        auto spot = spot_in(folders[index], app_id, Create::Yes);
        Fd lock;
        if (spot) lock = Fd(::open(spot->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!spot || !lock) {
            passed_over.push_back(spot ? system_error_text(spot->lock_path.string() + ": 无法打开单实例锁文件")
                                       : spot.error());
            ++index;
            continue;
        }
        std::optional<std::size_t> move_to;
        for (;;) {
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
                // The running process may sit in a later folder, moved there while this one was
                // unusable; it keeps the session even now that this one works again.
                for (std::size_t later = index + 1; later < folders.size() && !move_to; ++later)
                    if (has_live_holder(folders[later], app_id)) move_to = later;
                // This folder's lock is released as the loop moves on. If folder 0 was broken when
                // the running process settled in folder 1, a launch that now gets lock 0 still
                // hands over in folder 1.
                if (move_to) break;
                auto state = listen_as_first(*spot, std::move(lock), on_later_launch);
                if (!state) {
                    passed_over.push_back(state.error());
                    move_to = index + 1;
                    break;
                }
                // The thread keeps a plain pointer: the state stays at its heap address when the
                // unique_ptr moves into the guard, and the destructor joins the thread before
                // freeing it.
                State* raw = state->get();
                raw->thread = std::thread([raw] { raw->serve(); });
                return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(*state)))};
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                passed_over.push_back(system_error_text(spot->lock_path.string() + ": 无法锁定单实例锁文件"));
                move_to = index + 1;
                break;
            }
            switch (try_hand_over(spot->address, message, deadline)) {
                case HandOver::Delivered: return Claim{};
                case HandOver::TooLarge: return fail(kLaunchTooLargeText);
                case HandOver::NoAnswer: break;
            }
            // The holder may be starting up (lock taken, socket not yet listening) or just ending.
            if (Clock::now() >= deadline) return fail(kInstanceNotAnsweringText);
            // The next round tries the lock again before connecting, so if the holder has ended
            // meanwhile, this launch becomes the first. Two seconds at 50 ms a pause allow about
            // 40 rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // move_to is always greater than index, so the walk ends; one past the last folder leads
        // to the error below.
        index = *move_to;
    }
    return fail(std::string(kNoPrivateFolderText) + "（" + joined(passed_over) + "）");
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SingleInstance::~SingleInstance() {
    // Clearing the flag first silences requests already queued. The join must precede closing the
    // listener, which the thread polls, and may wait for a hand-over in progress. The socket file
    // is removed while the lock is still held, as the state dies after this body; a successor's
    // new socket therefore cannot be deleted by mistake.
    m_state->delivery->alive.store(false);
    const std::uint64_t one = 1;
    while (::write(m_state->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_state->thread.join();
    m_state->listener.reset();
    ::unlink(m_state->socket_path.c_str());
}

const fs::path& SingleInstance::socket_path() const { return m_state->socket_path; }

}  // namespace corvane::shell
