// Range streaming through the loopback media server over real sockets on 127.0.0.1: one reader of
// an open range to the end, four such readers at once, and many short closed ranges as a seeking
// player asks for them. Prints MB/s. Usage: media_server_bench [file MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/shell/media_server.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Sends one request and reads the answer to its end; returns the bytes received, head included.
std::uint64_t fetch(std::uint16_t port, const std::string& path, const std::string& range) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection counts as 0 bytes, so the run goes on and the printed rate drops.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    // The blank line ends the request head. MSG_NOSIGNAL on the send makes a connection closed by
    // the other side an error return and not a SIGPIPE that would end the process.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buf(256 * 1024);
    std::uint64_t total = 0;
    // Stops when recv returns 0 because the server closed the connection, or a negative value on
    // an error. The length header is not read, so the end of an answer is known only by that
    // close.
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += std::uint64_t(n);
    ::close(fd);
    return total;
}

// Reads the clock at the call, so call it right after the work. The unit is 1024 * 1024 bytes: 256
// MiB in half a second gives 512.
double mb_per_s(std::uint64_t bytes, Clock::time_point since) {
    const double s = std::chrono::duration<double>(Clock::now() - since).count();
    return double(bytes) / (1024.0 * 1024.0) / s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::filesystem::path file = dir / "rec_bench0001.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1024 * 1024);
        // 31 is odd, so the low byte runs through all 256 values before it repeats.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 31 + 7);
        for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    const std::uint64_t size = mib * 1024 * 1024;
    // The resolver knows a single id, the one at the end of path below. It holds file by
    // reference, so file has to outlive the server.
    auto server = shell::LoopbackMediaServer::start(
        [&](const std::string& id) { return id == "media_bench" ? std::optional(file.string()) : std::nullopt; },
        "corvane://localhost");
    if (!server) {
        std::fprintf(stderr, "media server: %s\n", server.error().c_str());
        return 1;
    }
    const std::uint16_t port = (*server)->port();
    const std::string path = "/" + (*server)->token() + "/media/media_bench";
    fetch(port, path, "bytes=0-");  // warm the page cache

    auto t = Clock::now();
    std::uint64_t bytes = 0;
    for (int round = 0; round < 4; ++round) bytes += fetch(port, path, "bytes=0-");
    std::printf("one reader, open range to the end (%llu MiB x 4): %.0f MB/s\n", (unsigned long long)mib,
                mb_per_s(bytes, t));

    t = Clock::now();
    std::vector<std::thread> readers;
    // Sized before the threads start, so each one writes its own element without a lock and
    // nothing is reallocated. The sum is read only after every join.
    std::vector<std::uint64_t> got(4);
    for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { got[std::size_t(i)] = fetch(port, path, "bytes=0-"); });
    for (auto& r : readers) r.join();
    bytes = got[0] + got[1] + got[2] + got[3];
    std::printf("four readers at once, open range to the end: %.0f MB/s\n", mb_per_s(bytes, t));

    t = Clock::now();
    bytes = 0;
    constexpr std::uint64_t kPiece = 1024 * 1024;
    for (std::uint64_t i = 0; i < 400; ++i) {
        // Multiplying by 7919 scatters the offsets in whole pieces, and the modulus keeps a full
        // piece inside the file. With 256 MiB, i = 1 gives 7919 mod 255 = 14, an offset of 14 MiB.
        // The file must be larger than one piece, or the modulus is zero.
        const std::uint64_t start = (i * 7919 * kPiece) % (size - kPiece);
        // The end of an HTTP byte range is inclusive, hence the - 1: the piece at 14 MiB is
        // bytes=14680064-15728639. Every fetch opens a new connection, so the time per range
        // includes connecting.
        bytes += fetch(port, path, "bytes=" + std::to_string(start) + "-" + std::to_string(start + kPiece - 1));
    }
    std::printf("400 closed ranges of 1 MiB at scattered offsets: %.0f MB/s (%.2f ms each)\n", mb_per_s(bytes, t),
                std::chrono::duration<double, std::milli>(Clock::now() - t).count() / 400);
    // Destroys the server before the directory it serves from is removed.
    server->reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
