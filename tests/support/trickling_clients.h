// Connections that each send one byte of a request line per second and never finish it, as a
// hostile local user would. One the server closes is opened again, so `count` keep pressing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// Holds a fixed number of loopback connections open from one background thread, started by the
// constructor and ended by the destructor. About once a second the thread visits each slot,
// notices a close by the server, reconnects if needed and sends one byte. Tests read the two
// counters meanwhile.
class TricklingClients {
public:
    TricklingClients(std::uint16_t port, std::size_t count) : m_port(port), m_fds(count, -1) {
        m_thread = std::thread([this] { run(); });
    }
    ~TricklingClients() {
        // Stop, join, then close: until the join the worker still uses the descriptors.
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    int opened() const { return m_opened.load(); }
    int closed_by_server() const { return m_closed.load(); }

private:
    int connect_one() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    void run() {
        const std::string line = "GET /" + std::string(32, 'f') + "/media/media_x HTTP/1.1\r\n";
        std::vector<std::size_t> sent(m_fds.size(), 0);
        while (!m_stop) {
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                int& fd = m_fds[i];
                pollfd p{fd, POLLIN, 0};
                char c;
                // Readable with nothing to receive means the server closed or reset the
                // connection. A byte of a reply is read and dropped.
                if (fd >= 0 && ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
                    ::close(fd);
                    fd = -1;
                    ++m_closed;
                }
                if (fd < 0) {
                    // A refused connection leaves -1 in the slot, so the next pass tries again.
                    if ((fd = connect_one()) < 0) continue;
                    ++m_opened;
                    sent[i] = 0;
                }
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the test process.
                if (::send(fd, &line[sent[i] % line.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
            }
            // Sleeps in ten short steps so that the destructor waits about 100 ms, not a full
            // second.
            for (int t = 0; t < 10 && !m_stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::uint16_t m_port;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0}, m_closed{0};
    std::thread m_thread;
};

}  // namespace corvane::testing
