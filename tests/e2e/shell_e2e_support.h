// Starts the real program inside the test world with the test hook enabled, and drives its pages:
// scripts run in a named window's page (as the body of an async function) and their JSON results
// come back. Each program gets its own temporary HOME and XDG folders.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/json.h"

namespace corvane::e2e {

// Tests only that both variables are set, not what they hold. Without a display the program's
// windows could not open.
inline bool have_test_world() { return std::getenv("CORVANE_TEST_WORLD") && std::getenv("DISPLAY"); }

// Owns one running program, its temporary folder and the socket to its test hook. The constructor
// listens, forks and waits for the program to connect; after that `request` sends one JSON line at
// a time and reads until the matching answer, and the other calls build on it. Ids and the receive
// buffer are shared without a lock, so use an object from one thread only.
class Program {
public:
    explicit Program(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        // A writable array, because mkdtemp replaces the X's in place. The folder it makes is
        // accessible to its owner only.
        char tmpl[] = "/tmp/corvane-shell-e2e-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        for (const char* sub : {"home", "config", "data", "cache", "runtime"}) std::filesystem::create_directories(m_dir / sub);
        // The XDG rules require the runtime folder to be accessible to its owner alone, which
        // create_directories does not ensure.
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        const auto sock_path = (m_dir / "hook.sock").string();
        // Close-on-exec keeps this socket out of the started program. Listening begins before the
        // fork, so the program can connect as soon as it runs.
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 1) != 0)
            throw std::runtime_error("hook socket");
        // The child gets this list instead of the test's own environment, so the developer's
        // settings and folders do not reach the program.
        std::vector<std::string> env = {"HOME=" + (m_dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                                        "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                        "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(),
                                        "CORVANE_TEST_HOOK_SOCKET=" + sock_path};
        for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "CORVANE_TEST_WORLD", "PULSE_SERVER",
                                 "LANG"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        // Added at the end without replacing anything, so pass names that are not in the list yet.
        for (auto& [k, v] : extra_env) env.push_back(k + "=" + v);
        // The folder beside the executable is the portable data root: each program runs as its own
        // copy, so no two tests share a "Corvane_Data".
        std::filesystem::create_directories(m_dir / "bin");
        const std::filesystem::path program = m_dir / "bin" / "corvane";
        std::error_code link_error;
        // A hard link costs no copying but cannot cross file systems, for example when /tmp is a
        // separate mount. The error_code form reports that without throwing, and the copy takes
        // over.
        std::filesystem::create_hard_link(CORVANE_PROGRAM, program, link_error);
        if (link_error) std::filesystem::copy_file(CORVANE_PROGRAM, program);
        std::string program_path = program.string();
        m_pid = ::fork();
        if (m_pid == 0) {
            // execve wants a null-terminated array of pointers. They point into the strings of
            // `env`, which must stay alive and unchanged until the call. If execve fails, `_exit`
            // ends the child without running the test process's exit handlers.
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {program_path.data(), nullptr};
            ::execve(program_path.c_str(), argv, envp.data());
            ::_exit(127);
        }
        pollfd p{m_listener, POLLIN, 0};
        // Also the place where a failed start shows: a child that could not execute the program
        // never connects, and the wait ends after 60 s.
        if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("the program never connected its test hook");
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            // waitpid with WNOHANG returns 0 while the child is still running, so the loop gives
            // it up to 50 * 100 ms = 5 s to shut down after SIGTERM.
            for (int i = 0; i < 50 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_conn >= 0) ::close(m_conn);
        if (m_listener >= 0) ::close(m_listener);
        std::error_code ec;
        // Done once the program has ended, so it cannot write into the folder again. The
        // error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }

    pid_t pid() const { return m_pid; }
    const std::filesystem::path& dir() const { return m_dir; }

    // The script's value, or the error text it threw (as {"error": text}).
    Json request(Json message, int timeout_ms = 60000) {
        // Ids start at 1 and grow with each request, which lets the loop below tell answers apart.
        message["id"] = ++m_next_id;
        const std::string line = message.dump() + "\n";
        // With MSG_NOSIGNAL a program that has died gives an error here; otherwise SIGPIPE would
        // end the whole test process.
        if (::send(m_conn, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) throw std::runtime_error("hook send");
        // Fixed once for the whole request, so data arriving in small pieces does not extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            // Looks in the buffer before reading, since one recv may bring several lines or only
            // part of one.
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                Json reply = Json::parse(m_buffer.substr(0, nl));
                m_buffer.erase(0, nl + 1);
                // A different id belongs to an earlier request that timed out. If request 3 gave
                // up and its answer arrives during request 4, it is dropped here and the loop goes
                // on to the next line.
                if (reply["id"] == m_next_id) return reply;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_conn, POLLIN, 0};
            // The time left is checked first because poll takes a negative timeout as "wait
            // forever".
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) throw std::runtime_error("hook timeout");
            char buf[65536];
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            // Zero means that the program closed the connection, a negative value that the read
            // failed.
            if (n <= 0) throw std::runtime_error("hook closed");
            m_buffer.append(buf, std::size_t(n));
        }
    }

    Json eval(const std::string& window, const std::string& script, int timeout_ms = 60000) {
        Json reply = request({{"op", "eval"}, {"window", window}, {"script", script}}, timeout_ms);
        // A script error becomes an ordinary value, so a comparison fails with its text shown.
        // Timeouts and a lost connection still throw from `request`.
        if (!reply["ok"].get<bool>()) return Json{{"hookError", reply["error"]}};
        return reply["value"];
    }

    Json windows() { return request({{"op", "windows"}})["value"]; }

    // Waits until the window's page has the bridge (the page loaded).
    bool wait_for_page(const std::string& window, int timeout_ms = 60000) {
        // Before the window or page is ready, eval may give a "hookError" object; it is not equal
        // to true, so the wait simply tries again.
        return wait_until([&] { return eval(window, "return typeof window.__CORVANE__ === 'object'") == Json(true); },
                          timeout_ms);
    }

    // `done` runs at least once, even with a timeout of 0. The check after the loop catches a
    // change made during the last sleep. A slow `done` is not interrupted, so the wait can exceed
    // `timeout_ms`.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

private:
    std::filesystem::path m_dir;
    // -1 means not open; the destructor closes only what was opened.
    int m_listener = -1, m_conn = -1;
    pid_t m_pid = -1;
    int m_next_id = 0;
    // Bytes received but not yet used, kept between requests because a read can end in the middle
    // of a line.
    std::string m_buffer;
};

// `invoke(name, args)` in the page, settled: {"ok": value} or {"err": rejection}.
inline std::string invoke_script(const std::string& name, const std::string& args_js) {
    // The name is escaped into a string literal, while `args_js` goes in as written and must be a
    // valid expression. The text uses `return` and `await`, so it works only inside an async
    // function body.
    return "try { return { ok: await window.__CORVANE__.invoke(" + Json(name).dump() + ", " + args_js +
           ") }; } catch (e) { return { err: e }; }";
}

}  // namespace corvane::e2e
