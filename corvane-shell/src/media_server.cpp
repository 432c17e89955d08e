#include "corvane/shell/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include "corvane/platform/ids.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/threads.h"
#include "corvane/shell/byte_range.h"

#include <limits>

namespace corvane::shell {
namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr int kReadTimeoutMs = 15000;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Reads up to the blank line that ends the request head; none within the limit or time: empty.
std::string read_request_head(int fd) {
    std::string head;
    char buf[2048];
    while (head.size() < kMaxRequestHead) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0) return {};
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        head.append(buf, std::size_t(n));
        if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) return head.substr(0, end + 2);
    }
    return {};
}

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

std::optional<Request> parse_head(std::string_view head) {
    Request r;
    auto line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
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
    return r;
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

}  // namespace

struct LoopbackMediaServer::Impl {
    Fd listener;
    std::uint16_t port = 0;
    std::string token;
    std::string allowed_origin;
    std::mutex resolver_mutex;
    MediaResolver resolver;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex inflight_mutex;
    std::condition_variable inflight_done;
    int inflight = 0;

    void accept_loop();
    void serve_connection(int fd);
    void answer(int fd, const Request& req);
    void send_simple(int fd, int status, std::string_view reason, std::string_view body, const Request& req,
                     std::string extra = {});
    std::string common_headers(const Request& req) const;
};

std::string LoopbackMediaServer::Impl::common_headers(const Request& req) const {
    std::string h = "Connection: close\r\nCache-Control: no-store\r\nVary: Origin\r\n";
    if (req.origin && *req.origin == allowed_origin) h += "Access-Control-Allow-Origin: " + allowed_origin + "\r\n";
    return h;
}

void LoopbackMediaServer::Impl::send_simple(int fd, int status, std::string_view reason, std::string_view body,
                                            const Request& req, std::string extra) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + common_headers(req) +
                      extra + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (req.method != "HEAD") out += body;
    send_all(fd, out.data(), out.size());
}

void LoopbackMediaServer::Impl::answer(int fd, const Request& req) {
    if (req.method != "GET" && req.method != "HEAD")
        return send_simple(fd, 405, "Method Not Allowed", "method not allowed", req, "Allow: GET, HEAD\r\n");
    // "/<token>/media/<id>", nothing else; the query is ignored.
    std::string_view target = req.target;
    if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    const std::string prefix_tail = "/media/";
    if (target.size() < 1 + token.size() + prefix_tail.size() || target[0] != '/' ||
        !same_secret(target.substr(1, token.size()), token) ||
        target.substr(1 + token.size(), prefix_tail.size()) != prefix_tail)
        return send_simple(fd, 403, "Forbidden", "forbidden", req);
    std::string_view id = target.substr(1 + token.size() + prefix_tail.size());
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    if (id.empty() || id.size() > 128 || !std::all_of(id.begin(), id.end(), is_id_char))
        return send_simple(fd, 404, "Not Found", "media not found", req);

    MediaResolver resolve;
    {
        std::lock_guard lk(resolver_mutex);
        resolve = resolver;
    }
    const auto path = resolve ? resolve(std::string(id)) : std::nullopt;
    Fd file(path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (file.fd < 0) return send_simple(fd, 404, "Not Found", "media not found", req);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return send_simple(fd, 404, "Not Found", "media not found", req);
    const auto size = std::uint64_t(st.st_size);

    std::uint64_t start = 0, length = size;
    std::string status_line = "HTTP/1.1 200 OK\r\n", range_header;
    if (req.range) {
        // Streamed in chunks, so a range is answered whole.
        const auto outcome = parse_byte_range(*req.range, size, std::numeric_limits<std::uint64_t>::max());
        if (std::holds_alternative<RangeMalformed>(outcome))
            return send_simple(fd, 400, "Bad Request", "malformed range header", req);
        if (std::holds_alternative<RangeNotSatisfiable>(outcome))
            return send_simple(fd, 416, "Range Not Satisfiable", "", req,
                               "Accept-Ranges: bytes\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n");
        const auto range = std::get<ByteRange>(outcome);
        start = range.start;
        length = range.end - range.start + 1;
        status_line = "HTTP/1.1 206 Partial Content\r\n";
        range_header = "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                       std::to_string(size) + "\r\n";
    }
    std::string head = status_line + common_headers(req) + "Content-Type: " + std::string(media_content_type(*path)) +
                       "\r\nAccept-Ranges: bytes\r\n" + range_header + "Access-Control-Expose-Headers: Content-Range, "
                       "Accept-Ranges, Content-Length\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!send_all(fd, head.data(), head.size()) || req.method == "HEAD") return;
    // Streamed in chunks: a whole recording is never held in memory.
    std::vector<char> buf(256 * 1024);
    std::uint64_t offset = start, left = length;
    while (left > 0) {
        const ssize_t n = ::pread(file.fd, buf.data(), std::size_t(std::min<std::uint64_t>(left, buf.size())), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !send_all(fd, buf.data(), std::size_t(n))) return;
        offset += std::uint64_t(n);
        left -= std::uint64_t(n);
    }
}

void LoopbackMediaServer::Impl::serve_connection(int raw_fd) {
    Fd conn(raw_fd);
    const std::string head = read_request_head(conn.fd);
    if (head.empty()) return;
    const auto req = parse_head(head);
    if (!req) {
        const std::string bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        send_all(conn.fd, bad.data(), bad.size());
        return;
    }
    answer(conn.fd, *req);
}

void LoopbackMediaServer::Impl::accept_loop() {
    while (!stopping.load()) {
        pollfd p{listener.fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Each connection on the blocking pool: one slow reader never holds up the next one.
        {
            std::lock_guard lk(inflight_mutex);
            ++inflight;
        }
        platform::Runtime::instance().spawn_blocking([this, fd] {
            serve_connection(fd);
            std::lock_guard lk(inflight_mutex);
            if (--inflight == 0) inflight_done.notify_all();
        });
    }
}

LoopbackMediaServer::LoopbackMediaServer() : m_impl(std::make_unique<Impl>()) {}

LoopbackMediaServer::~LoopbackMediaServer() {
    m_impl->stopping.store(true);
    if (m_impl->acceptor.joinable()) m_impl->acceptor.join();
    std::unique_lock lk(m_impl->inflight_mutex);
    m_impl->inflight_done.wait(lk, [this] { return m_impl->inflight == 0; });
}

Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(MediaResolver resolver, std::string allowed_origin) {
    std::unique_ptr<LoopbackMediaServer> server(new LoopbackMediaServer());
    auto& impl = *server->m_impl;
    impl.resolver = std::move(resolver);
    impl.allowed_origin = std::move(allowed_origin);
    impl.token = platform::new_uuid_hex();
    impl.listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listener.fd < 0) return fail(std::string("media server socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(impl.listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl.listener.fd, 64) != 0)
        return fail(std::string("media server bind: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(impl.listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl.port = ntohs(addr.sin_port);
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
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
