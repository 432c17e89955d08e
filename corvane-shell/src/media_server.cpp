#include "corvane/shell/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "corvane/platform/ids.h"
#include "corvane/platform/threads.h"
#include "corvane/shell/byte_range.h"

namespace corvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestHead = 16 * 1024;
// From its connection a client has this long to send its whole request head; a slow sender holds
// one of the few slots no longer than that.
constexpr auto kHeadDeadline = std::chrono::seconds(2);
// A full server makes room by closing the oldest connection that still owes its head, once that
// one has had this long: a well-behaved client sends its head at once.
constexpr auto kEvictionGrace = std::chrono::milliseconds(250);
// After an answer the client's own close is awaited this long, so a reset never eats the answer.
constexpr auto kLingerDeadline = std::chrono::seconds(2);
constexpr std::size_t kMaxConnections = 32;
// Out of descriptors (or memory), accepting pauses this long instead of retrying at once.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(250);
// One connection's share of a turn of the loop, so one fast reader never starves the others.
constexpr std::size_t kSendPerTurn = 2 * 1024 * 1024;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Request {
    std::string method, target;
    std::optional<std::string> range, origin;
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// "<method> <target> <version>"; none when the line has no two parts.
std::optional<Request> parse_request_line(std::string_view first) {
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    Request r;
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    return r;
}

// The header lines after the request line; only Range and Origin are of use here.
void parse_header_lines(std::string_view head, Request& r) {
    auto line_end = head.find("\r\n");
    while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_ows(line.substr(colon + 1));
        if (iequal(name, "range")) r.range = std::string(value);
        else if (iequal(name, "origin")) r.origin = std::string(value);
    }
}

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A comparison whose time does not depend on where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || b.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

constexpr std::string_view kMediaRoute = "/media/";

// The target without its query, when it is "/<token>/media/…".
std::optional<std::string_view> guarded_path(std::string_view target, std::string_view token) {
    if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    if (target.size() < 1 + token.size() + kMediaRoute.size() || target[0] != '/' ||
        !same_secret(target.substr(1, token.size()), token) || target.substr(1 + token.size(), kMediaRoute.size()) != kMediaRoute)
        return std::nullopt;
    return target;
}

// What one request is answered with: head bytes (and a short body), then maybe a file's bytes.
struct Answer {
    std::string bytes;
    Fd file;
    off_t offset = 0;
    std::uint64_t length = 0;
};

struct Connection {
    enum class Phase { Head, Answer, Linger };
    Fd socket;
    Phase phase = Phase::Head;
    Clock::time_point accepted;
    Clock::time_point deadline;  // Head: the head's end; Linger: the wait for the client's close
    bool request_line_checked = false;
    std::string in;
    Answer out;
    std::size_t out_sent = 0;
};

}  // namespace

// Everything below runs on the server's own thread, except start(), set_resolver() and the
// destructor, which hand over through the atomics, the resolver lock and the wake descriptor.
struct LoopbackMediaServer::Impl {
    Fd listener;
    Fd wake;
    std::uint16_t port = 0;
    std::string token;
    std::string allowed_origin;
    std::mutex resolver_mutex;
    MediaResolver resolver;
    std::atomic<bool> stopping{false};
    std::thread loop_thread;

    std::list<Connection> connections;  // in accept order
    Clock::time_point accept_resume{};

    void loop();
    int poll_timeout_ms(Clock::time_point now) const;
    void close_expired(Clock::time_point now);
    std::list<Connection>::iterator eviction_candidate(Clock::time_point now);
    bool can_make_room(Clock::time_point now);
    bool make_room(Clock::time_point now);
    void accept_ready(Clock::time_point now);
    void on_event(Connection& c, short revents, Clock::time_point now);
    void read_head(Connection& c, Clock::time_point now);
    void respond(Connection& c, Answer answer, Clock::time_point now);
    void write_answer(Connection& c, Clock::time_point now);
    void read_linger(Connection& c);

    Answer answer_request(const Request& req);
    Answer simple(int status, std::string_view reason, std::string_view body, const Request& req, std::string extra = {}) const;
    std::string common_headers(const Request& req) const;
};

std::string LoopbackMediaServer::Impl::common_headers(const Request& req) const {
    std::string h = "Connection: close\r\nCache-Control: no-store\r\nVary: Origin\r\n";
    if (req.origin && *req.origin == allowed_origin) h += "Access-Control-Allow-Origin: " + allowed_origin + "\r\n";
    return h;
}

Answer LoopbackMediaServer::Impl::simple(int status, std::string_view reason, std::string_view body, const Request& req,
                                         std::string extra) const {
    Answer a;
    a.bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + common_headers(req) + extra +
              "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (req.method != "HEAD") a.bytes += body;
    return a;
}

// The request line has passed the token check.
Answer LoopbackMediaServer::Impl::answer_request(const Request& req) {
    const auto path_part = guarded_path(req.target, token);
    if (!path_part) return simple(403, "Forbidden", "forbidden", req);
    std::string_view id = path_part->substr(1 + token.size() + kMediaRoute.size());
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    if (id.empty() || id.size() > 128 || !std::all_of(id.begin(), id.end(), is_id_char))
        return simple(404, "Not Found", "media not found", req);

    MediaResolver resolve;
    {
        std::lock_guard lk(resolver_mutex);
        resolve = resolver;
    }
    const auto path = resolve ? resolve(std::string(id)) : std::nullopt;
    // Non-blocking, so a file swapped for a FIFO cannot hold the loop in open().
    Fd file(path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    if (file.fd < 0) return simple(404, "Not Found", "media not found", req);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return simple(404, "Not Found", "media not found", req);
    const auto size = std::uint64_t(st.st_size);

    std::uint64_t start = 0, length = size;
    std::string status_line = "HTTP/1.1 200 OK\r\n", range_header;
    if (req.range) {
        // Streamed, so a range is answered whole.
        const auto outcome = parse_byte_range(*req.range, size, std::numeric_limits<std::uint64_t>::max());
        if (std::holds_alternative<RangeMalformed>(outcome)) return simple(400, "Bad Request", "malformed range header", req);
        if (std::holds_alternative<RangeNotSatisfiable>(outcome))
            return simple(416, "Range Not Satisfiable", "", req,
                          "Accept-Ranges: bytes\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n");
        const auto range = std::get<ByteRange>(outcome);
        start = range.start;
        length = range.end - range.start + 1;
        status_line = "HTTP/1.1 206 Partial Content\r\n";
        range_header = "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                       std::to_string(size) + "\r\n";
    }
    Answer a;
    a.bytes = status_line + common_headers(req) + "Content-Type: " + std::string(media_content_type(*path)) +
              "\r\nAccept-Ranges: bytes\r\n" + range_header +
              "Access-Control-Expose-Headers: Content-Range, Accept-Ranges, Content-Length\r\nContent-Length: " +
              std::to_string(length) + "\r\n\r\n";
    if (req.method != "HEAD" && length > 0) {
        a.file = std::move(file);
        a.offset = off_t(start);
        a.length = length;
    }
    return a;
}

void LoopbackMediaServer::Impl::respond(Connection& c, Answer answer, Clock::time_point now) {
    c.phase = Connection::Phase::Answer;
    c.in.clear();
    c.out = std::move(answer);
    c.out_sent = 0;
    write_answer(c, now);
}

void LoopbackMediaServer::Impl::read_head(Connection& c, Clock::time_point now) {
    char buf[4096];
    bool ended = false;  // the client sent all it will (a client may half-close after its request)
    while (c.in.size() <= kMaxRequestHead) {
        const ssize_t n = ::recv(c.socket.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) return c.socket.reset();
        ended = true;
        break;
    }
    // A head that cannot end any more (too long, or the client is done) ends the connection.
    const bool hopeless = ended || c.in.size() > kMaxRequestHead;
    if (!c.request_line_checked) {
        const auto line_end = c.in.find("\r\n");
        if (line_end == std::string::npos) {
            if (hopeless) c.socket.reset();
            return;
        }
        // The token is checked before any header is looked at or any file is touched.
        auto req = parse_request_line(std::string_view(c.in).substr(0, line_end));
        if (!req) return respond(c, simple(400, "Bad Request", "", Request{}), now);
        if (!guarded_path(req->target, token)) return respond(c, simple(403, "Forbidden", "forbidden", *req), now);
        if (req->method != "GET" && req->method != "HEAD")
            return respond(c, simple(405, "Method Not Allowed", "method not allowed", *req, "Allow: GET, HEAD\r\n"), now);
        c.request_line_checked = true;
    }
    const auto head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos || head_end + 4 > kMaxRequestHead) {
        if (hopeless) c.socket.reset();
        return;
    }
    const std::string_view head = std::string_view(c.in).substr(0, head_end + 2);
    auto req = parse_request_line(head.substr(0, head.find("\r\n")));
    parse_header_lines(head, *req);
    respond(c, answer_request(*req), now);
}

void LoopbackMediaServer::Impl::write_answer(Connection& c, Clock::time_point now) {
    Answer& a = c.out;
    while (c.out_sent < a.bytes.size()) {
        const ssize_t n = ::send(c.socket.fd, a.bytes.data() + c.out_sent, a.bytes.size() - c.out_sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.out_sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return c.socket.reset();
    }
    std::size_t budget = kSendPerTurn;
    while (a.length > 0 && budget > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(a.length, budget));
        const ssize_t n = ::sendfile(c.socket.fd, a.file.fd, &a.offset, want);
        if (n > 0) {
            a.length -= std::uint64_t(n);
            budget -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The file ended early or failed: the client sees a short body and the close.
        return c.socket.reset();
    }
    if (a.length > 0) return;  // more next turn
    a.file.reset();
    ::shutdown(c.socket.fd, SHUT_WR);
    c.phase = Connection::Phase::Linger;
    c.deadline = now + kLingerDeadline;
}

void LoopbackMediaServer::Impl::read_linger(Connection& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.socket.fd, buf, sizeof buf, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return c.socket.reset();
    }
}

void LoopbackMediaServer::Impl::on_event(Connection& c, short revents, Clock::time_point now) {
    if (revents == 0) return;
    switch (c.phase) {
    case Connection::Phase::Head: return read_head(c, now);
    case Connection::Phase::Answer: return write_answer(c, now);
    case Connection::Phase::Linger: return read_linger(c);
    }
}

void LoopbackMediaServer::Impl::close_expired(Clock::time_point now) {
    for (auto& c : connections)
        if (c.phase != Connection::Phase::Answer && now >= c.deadline) c.socket.reset();
    connections.remove_if([](const Connection& c) { return c.socket.fd < 0; });
}

// At the cap: closes the oldest connection that owes its head (or only waits for the client's
// close) and has had its grace. Answers in progress are never cut. Returns whether there is room.
std::list<Connection>::iterator LoopbackMediaServer::Impl::eviction_candidate(Clock::time_point now) {
    return std::find_if(connections.begin(), connections.end(), [now](const Connection& c) {
        return c.phase != Connection::Phase::Answer && now - c.accepted >= kEvictionGrace;
    });
}

bool LoopbackMediaServer::Impl::can_make_room(Clock::time_point now) {
    return eviction_candidate(now) != connections.end();
}

bool LoopbackMediaServer::Impl::make_room(Clock::time_point now) {
    if (connections.size() < kMaxConnections) return true;
    const auto victim = eviction_candidate(now);
    if (victim == connections.end()) return false;
    connections.erase(victim);
    return true;
}

void LoopbackMediaServer::Impl::accept_ready(Clock::time_point now) {
    while (make_room(now)) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // EMFILE, ENFILE, ENOBUFS, ENOMEM…: the client stays queued; a pause, not a spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK) accept_resume = now + kAcceptBackoff;
            return;
        }
        Connection& c = connections.emplace_back();
        c.socket = Fd(fd);
        c.accepted = now;
        c.deadline = now + kHeadDeadline;
    }
}

// Until the next deadline, the end of an accept pause, or the moment a full server may make room.
int LoopbackMediaServer::Impl::poll_timeout_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (accept_resume > now) consider(accept_resume);
    const bool full = connections.size() >= kMaxConnections;
    for (const auto& c : connections) {
        if (c.phase == Connection::Phase::Answer) continue;
        consider(c.deadline);
        if (full) consider(c.accepted + kEvictionGrace);
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return int(std::clamp<long long>(wait, 0, 60'000));
}

void LoopbackMediaServer::Impl::loop() {
    std::vector<pollfd> fds;
    while (!stopping.load()) {
        auto now = Clock::now();
        close_expired(now);
        // A full server leaves new clients queued in the kernel until it can make room.
        const bool may_accept = now >= accept_resume && (connections.size() < kMaxConnections || can_make_room(now));
        fds.clear();
        fds.push_back({wake.fd, POLLIN, 0});
        fds.push_back({may_accept ? listener.fd : -1, POLLIN, 0});
        for (const auto& c : connections)
            fds.push_back({c.socket.fd, short(c.phase == Connection::Phase::Answer ? POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), poll_timeout_ms(now)) < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(kAcceptBackoff);
            continue;
        }
        now = Clock::now();
        std::size_t i = 2;
        for (auto& c : connections) on_event(c, fds[i++].revents, now);
        connections.remove_if([](const Connection& c) { return c.socket.fd < 0; });
        if (fds[1].revents & POLLIN) accept_ready(now);
    }
    connections.clear();
}

LoopbackMediaServer::LoopbackMediaServer() : m_impl(std::make_unique<Impl>()) {}

LoopbackMediaServer::~LoopbackMediaServer() {
    m_impl->stopping.store(true);
    const std::uint64_t one = 1;
    if (m_impl->wake.fd >= 0) (void)!::write(m_impl->wake.fd, &one, sizeof one);
    if (m_impl->loop_thread.joinable()) m_impl->loop_thread.join();
}

Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(MediaResolver resolver, std::string allowed_origin) {
    std::unique_ptr<LoopbackMediaServer> server(new LoopbackMediaServer());
    auto& impl = *server->m_impl;
    impl.resolver = std::move(resolver);
    impl.allowed_origin = std::move(allowed_origin);
    impl.token = platform::new_uuid_hex();
    impl.wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.wake.fd < 0) return fail(std::string("media server eventfd: ") + std::strerror(errno));
    impl.listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl.listener.fd < 0) return fail(std::string("media server socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(impl.listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl.listener.fd, 128) != 0)
        return fail(std::string("media server bind: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(impl.listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl.port = ntohs(addr.sin_port);
    auto thread = platform::start_named_thread("corvane-media-server", [&impl] { impl.loop(); });
    if (!thread) return fail(thread.error());
    impl.loop_thread = std::move(*thread);
    return server;
}

std::uint16_t LoopbackMediaServer::port() const { return m_impl->port; }
const std::string& LoopbackMediaServer::token() const { return m_impl->token; }
std::string LoopbackMediaServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/" + m_impl->token;
}
void LoopbackMediaServer::set_resolver(MediaResolver resolver) {
    std::lock_guard lk(m_impl->resolver_mutex);
    m_impl->resolver = std::move(resolver);
}

}  // namespace corvane::shell
