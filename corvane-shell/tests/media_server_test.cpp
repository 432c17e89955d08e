// The loopback media server over real HTTP on 127.0.0.1.
#include "corvane/shell/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace corvane::shell {
namespace {

// Starts the server for each test over a directory holding one 5,000,000-byte file, sends it
// handwritten HTTP/1.1 requests and checks the raw answers. Whole requests go through get() and
// http(), which collects bytes until recv() reports the end, so a test moves on only when the
// server closes the connection after its answer. Requests sent in pieces use connect_client() and
// their own reads instead. Expected bodies are cut from the same string that was written to the
// file.
std::string http(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, request.data(), request.size(), 0);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    ::close(fd);
    return out;
}

class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side from sharing, or deleting,
        // each other's directory.
        dir = std::filesystem::temp_directory_path() / ("corvane-media-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        content.resize(5'000'000);
        // Neighbouring bytes differ (3, 10, 17, ...), so a range that starts one byte off does not
        // compare equal.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + 3);
        std::ofstream(dir / "clip.webm", std::ios::binary).write(content.data(), std::streamsize(content.size()));
        // Three outcomes for an id: media_ok names a real file, media_gone a path that is never
        // created, and any other id has no path at all.
        auto started = LoopbackMediaServer::start(
            [this](const std::string& id) -> std::optional<std::string> {
                if (id == "media_ok") return (dir / "clip.webm").string();
                if (id == "media_gone") return (dir / "missing.mp4").string();
                return std::nullopt;
            },
            "corvane://localhost");
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }
    void TearDown() override {
        // The server goes first: its lookup reads dir through this fixture, and the file it serves
        // is deleted next.
        server.reset();
        std::filesystem::remove_all(dir);
    }
    // Each line in headers must bring its own \r\n, since only the blank line that ends the head
    // is added here.
    std::string get(const std::string& path, const std::string& headers = "", const std::string& method = "GET") {
        return http(server->port(), method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    // Expects a complete head: the body starts 4 characters after the start of the first
    // blank-line mark.
    static std::string body_of(const std::string& r) { return r.substr(r.find("\r\n\r\n") + 4); }
    // A client socket to the server whose reads give up after 20 s instead of hanging the test.
    int connect_client() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval patience{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    std::filesystem::path dir;
    std::string content;
    std::unique_ptr<LoopbackMediaServer> server;
};

TEST_F(MediaServer, TokenGuardsEveryPath) {
    const std::string token = server->token();
    // The wrong tokens below are built from this length: 32 zeros have the right length but the
    // wrong text, 31 characters are one short, and an added x makes 33.
    ASSERT_EQ(token.size(), 32u);
    for (const std::string& path : std::vector<std::string>{"/media/media_ok", "/" + std::string(32, '0') + "/media/media_ok",
                                   "/" + token.substr(0, 31) + "/media/media_ok", "/" + token + "x/media/media_ok",
                                   "/" + token + "/frame/media_ok", "/"})
        EXPECT_TRUE(get(path).starts_with("HTTP/1.1 403")) << path;
    // With the right token the path is accepted and the method is what gets refused, hence 405 and
    // not 403.
    EXPECT_TRUE(get("/" + token + "/media/media_ok", "", "POST").starts_with("HTTP/1.1 405"));
}

// The token is judged on the request line alone: a wrong one is refused before the rest of the
// head arrives, and a right one still waits for the whole head.
TEST_F(MediaServer, TheRequestLineAloneDecidesTheToken) {
    struct Case {
        std::string sent;
        std::string answer_start;
    };
    const std::string good = "GET /" + server->token() + "/media/media_ok HTTP/1.1\r\n";
    // No entry has the blank line that ends a head, so a server that waited for one would send
    // nothing and the read would fail after 20 s.
    const Case cases[] = {
        {"GET /" + std::string(32, '0') + "/media/media_ok HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 403"},
        {"GET /media/media_ok HTTP/1.1\r\n", "HTTP/1.1 403"},
        {"POST /" + server->token() + "/media/media_ok HTTP/1.1\r\n", "HTTP/1.1 405"},
        {"nonsense\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const int fd = connect_client();
        ::send(fd, c.sent.data(), c.sent.size(), 0);
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);  // the head never ends; the answer comes anyway
        EXPECT_TRUE(n > 0 && std::string(buf, std::size_t(n)).starts_with(c.answer_start));
        ::close(fd);
    }
    // The right token with the head unfinished: nothing yet; then the rest and a half-close.
    const int fd = connect_client();
    ::send(fd, good.data(), good.size(), 0);
    // poll() returns 0 when 300 ms pass with nothing to read; an early answer or a closed
    // connection would make it return 1.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered before the head ended";
    // The empty line completes the head. Closing only the sending side afterwards leaves the
    // socket readable, and the server must still answer a client that has finished sending.
    const std::string rest = "Range: bytes=0-9\r\n\r\n";
    ::send(fd, rest.data(), rest.size(), 0);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, std::size_t(n));
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 206")) << answer.substr(0, 100);
    // Both ends of a byte range count, so 0-9 is 10 bytes.
    EXPECT_EQ(body_of(answer), content.substr(0, 10));
}

TEST_F(MediaServer, ServesRangesAndWholeFiles) {
    const std::string base = "/" + server->token() + "/media/";
    // The query is not part of the id: media_ok?t=5 still finds media_ok, and without a Range
    // header the whole file comes with 200.
    const std::string whole = get(base + "media_ok?t=5");
    ASSERT_TRUE(whole.starts_with("HTTP/1.1 200")) << whole.substr(0, 200);
    EXPECT_NE(whole.find("Content-Type: video/webm"), std::string::npos);
    EXPECT_EQ(body_of(whole), content);

    // A slash after the id is accepted too. Bytes 1000 to 1999 are 1000 bytes, and the number
    // after the slash in Content-Range is the size of the whole file.
    const std::string part = get(base + "media_ok/", "Range: bytes=1000-1999\r\n");
    ASSERT_TRUE(part.starts_with("HTTP/1.1 206"));
    EXPECT_NE(part.find("Content-Range: bytes 1000-1999/5000000"), std::string::npos);
    EXPECT_EQ(body_of(part), content.substr(1000, 1000));

    // A range of -10 means the last 10 bytes. HEAD must announce that length and yet send no body.
    const std::string head = get(base + "media_ok", "Range: bytes=-10\r\n", "HEAD");
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(body_of(head), "");

    // The last valid offset is 4999999, so a range from 5000000 is well formed but cannot be met:
    // 416. A range that ends before it starts, 5-2, is malformed: 400.
    EXPECT_TRUE(get(base + "media_ok", "Range: bytes=5000000-\r\n").starts_with("HTTP/1.1 416"));
    EXPECT_TRUE(get(base + "media_ok", "Range: bytes=5-2\r\n").starts_with("HTTP/1.1 400"));
}

TEST_F(MediaServer, UnknownOrUnsafeIdsAreNotFound) {
    const std::string base = "/" + server->token() + "/media/";
    // One id without a path, one whose file is missing, an encoded climb out of the directory, one
    // with a dot and one of 129 characters: the client sees the same 404 for each.
    for (const std::string& id : std::vector<std::string>{"media_none", "media_gone", "..%2F..%2Fetc%2Fpasswd", "a.b", std::string(129, 'a')})
        EXPECT_TRUE(get(base + id).starts_with("HTTP/1.1 404")) << id;
}

TEST_F(MediaServer, EchoesOnlyThePageOrigin) {
    const std::string base = "/" + server->token() + "/media/media_ok";
    // The origin equals the one given to start() in SetUp. The range 0-0 asks for a single byte,
    // which keeps the 5 MB body out of the answer.
    EXPECT_NE(get(base, "Origin: corvane://localhost\r\nRange: bytes=0-0\r\n").find("Access-Control-Allow-Origin: corvane://localhost"),
              std::string::npos);
    // For a foreign origin the header must be absent altogether, not merely hold another value.
    EXPECT_EQ(get(base, "Origin: https://evil.example\r\nRange: bytes=0-0\r\n").find("Access-Control-Allow-Origin"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
