// The loopback media server against hostile local clients over real sockets on 127.0.0.1: slow
// senders, idle floods and a process out of descriptors must leave well-behaved clients and the
// program's shared blocking pool answering.
#include "corvane/shell/media_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "corvane/platform/runtime.h"
#include "trickling_clients.h"

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;

// Connects a blocking client socket to the server; a stalled answer fails the read after 20 s
// instead of hanging the test.
bool connect_socket(int fd, std::uint16_t port) {
    const timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !connect_socket(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string send_and_read(int fd, const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    ::close(fd);
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Sockets of this process the server accepted: their own port is the server's and they have a peer.
int server_side_connections(std::uint16_t port) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in self{}, peer{};
        socklen_t len = sizeof self, peer_len = sizeof peer;
        if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET)
            continue;
        if (ntohs(self.sin_port) == port && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0) ++count;
    }
    ::closedir(dir);
    return count;
}

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class MediaServerUnderLoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("corvane-media-load-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 100'000; ++i) content.push_back(char(i * 13 + 1));
        std::ofstream(dir / "rec_load0001.mp4", std::ios::binary).write(content.data(), std::streamsize(content.size()));
        auto started = LoopbackMediaServer::start(
            [this](const std::string& id) -> std::optional<std::string> {
                return id == "media_ok" ? std::optional((dir / "rec_load0001.mp4").string()) : std::nullopt;
            },
            "corvane://localhost");
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(dir);
    }
    std::string request_on(int fd) const {
        return send_and_read(fd, "GET /" + server->token() + "/media/media_ok HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Range: bytes=100-199\r\n\r\n");
    }
    // A well-behaved client: connects, sends its whole request at once and reads the answer.
    void expect_ranged_answer(const char* when) const {
        const std::string answer = request_on(connect_to(server->port()));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 206")) << when << ": " << answer.substr(0, 120);
        EXPECT_TRUE(answer.ends_with(content.substr(100, 100))) << when;
    }

    std::filesystem::path dir;
    std::string content;
    std::unique_ptr<LoopbackMediaServer> server;
};

TEST_F(MediaServerUnderLoad, SeventyTricklingClientsHoldNeitherTheServerNorTheBlockingPool) {
    corvane::testing::TricklingClients trickler(server->port(), 70);
    ASSERT_TRUE(eventually([&] { return trickler.opened() >= 70; }));
    std::this_thread::sleep_for(1s);  // every trickler has been accepted and has sent bytes

    // The program's shared blocking pool still runs work while the trickles are held.
    auto task = platform::Runtime::instance().run_blocking([] { return 7; });
    ASSERT_EQ(task.wait_for(20s), std::future_status::ready) << "the blocking pool is held by the trickling clients";
    EXPECT_EQ(task.get(), 7);

    for (int i = 0; i < 5; ++i) expect_ranged_answer("while 70 clients trickle");
    // None finished its head within the deadline, so the server cut them off (they come back).
    EXPECT_TRUE(eventually([&] { return trickler.closed_by_server() >= 70; })) << trickler.closed_by_server();
    expect_ranged_answer("after the trickling clients were cut off");
}

TEST_F(MediaServerUnderLoad, IdleConnectionsAreCappedAndDoNotLockOutAClient) {
    std::vector<int> idle;
    for (int i = 0; i < 70; ++i) {
        const int fd = connect_to(server->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // The server holds at most 32 of them open; the rest wait in the kernel's queue.
    int most = 0;
    for (int sample = 0; sample < 20; ++sample) {
        most = std::max(most, server_side_connections(server->port()));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(most, 0);
    EXPECT_LE(most, 32);
    expect_ranged_answer("with 70 idle connections");
    for (int fd : idle) ::close(fd);
}

TEST_F(MediaServerUnderLoad, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    struct Restore {  // the limit and the descriptors come back however the test ends
        rlimit limit;
        std::vector<int>& fillers;
        ~Restore() {
            for (int fd : fillers) ::close(fd);
            fillers.clear();
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    } restore{saved, fillers};
    // Client sockets made first, then a low limit over what is open now with every descriptor
    // taken, then the clients connect: the server has no descriptor to accept them with.
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    for (int fd : clients) ASSERT_TRUE(connect_socket(fd, server->port()));
    ASSERT_LT(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0) << "descriptors left over";

    // The queued clients keep the listener readable; a retry without a pause would burn a core.
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    EXPECT_LT(cpu, wall * 0.5) << "the server spins while it cannot accept";

    for (int fd : fillers) ::close(fd);
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // With descriptors free again the queued clients are served.
    for (int fd : clients) {
        const std::string answer = request_on(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 206")) << answer.substr(0, 120);
    }
    expect_ranged_answer("after descriptors were freed");
}

}  // namespace
}  // namespace corvane::shell
