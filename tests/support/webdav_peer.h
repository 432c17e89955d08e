// lighttpd's WebDAV module on 127.0.0.1, run by a test from a configuration of its own: the folder
// dir/root served read-write, Basic authentication when a password file is given, and an access
// log of "<method> <path> <status>" lines (written in batches) in dir/access.log.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace corvane::testpeer {

// A port nobody listens on at the moment.
inline int free_loopback_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

inline bool loopback_accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

struct WebdavSetup {
    std::filesystem::path config, root, access_log;
    int port = 0;
};

// Writes dir/lighttpd.conf on a free port and makes dir/root.
inline WebdavSetup write_webdav_config(const std::filesystem::path& dir,
                                       const std::optional<std::filesystem::path>& htpasswd = std::nullopt) {
    WebdavSetup s{dir / "lighttpd.conf", dir / "root", dir / "access.log", free_loopback_port()};
    std::filesystem::create_directories(s.root);
    std::ofstream conf(s.config);
    conf << "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
         << "server.document-root = \"" << s.root.string() << "\"\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << s.port << "\n"
         << "server.errorlog = \"" << (dir / "lighttpd.err").string() << "\"\n"
         << "accesslog.filename = \"" << s.access_log.string() << "\"\n"
         << "accesslog.format = \"%m %U %>s\"\n"
         << "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n";
    if (htpasswd)
        conf << "auth.backend = \"htpasswd\"\nauth.backend.htpasswd.userfile = \"" << htpasswd->string()
             << "\"\nauth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", \"require\" => "
                "\"valid-user\" ) )\n";
    return s;
}

// lighttpd in the foreground on that configuration, once its port accepts; -1 when it never does.
inline pid_t start_lighttpd(const WebdavSetup& setup) {
    const std::string conf = setup.config.string();
    const char* argv[] = {"lighttpd", "-D", "-f", conf.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "lighttpd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    for (int i = 0; i < 250 && !loopback_accepts(setup.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return loopback_accepts(setup.port) ? pid : -1;
}

// A WebDAV server without authentication in a folder of its own, serving it below "/dav"; stopped
// and removed with the object. `pid` is -1 when lighttpd did not start.
struct ScratchWebdav {
    std::filesystem::path dir;
    WebdavSetup setup;
    pid_t pid = -1;
    ScratchWebdav() {
        char tmpl[] = "/tmp/corvane-nas-XXXXXX";
        dir = ::mkdtemp(tmpl);
        setup = write_webdav_config(dir);
        std::filesystem::create_directories(setup.root / "dav");
        pid = start_lighttpd(setup);
    }
    ~ScratchWebdav() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchWebdav(const ScratchWebdav&) = delete;
    ScratchWebdav& operator=(const ScratchWebdav&) = delete;
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(setup.port) + "/dav"; }
    std::filesystem::path served() const { return setup.root / "dav"; }
};

}  // namespace corvane::testpeer
