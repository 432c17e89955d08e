// Start-up tests drive the real program the way the desktop does: with arguments, a prepared
// configuration folder (consent, settings), a tray host (trayer) and key presses through XTEST.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "shell_e2e_support.h"

namespace corvane::e2e {

// Runs the command through the shell and returns only its standard output. The exit status is
// dropped and a failed popen gives an empty string, so callers judge by the text alone.
inline std::string run_command(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A child process started with an argument vector (no shell).
class Child {
public:
    // Returns right after the fork, without waiting for the program to load. A start that fails
    // shows up later as an exit code: 126 when the folder can't be entered, 127 when the exec
    // fails.
    Child(std::vector<std::string> argv, const std::vector<std::string>& env = {}, const std::string& cwd = {}) {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            // putenv keeps the pointer instead of copying, which holds here because the child's
            // strings live until exec replaces the process. The entries add to the inherited
            // environment.
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    // Two copies would both signal and reap the same process id.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit code once it ended within the time, else none (still running).
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Once reaped, the id may be given to another process, so it is forgotten here and
                // stop() can't signal a stranger.
                m_pid = -1;
                // An exit with 3 gives 3; a death by SIGTERM (15) gives 128 + 15 = 143, as in a
                // shell.
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Checked after waitpid, so even a limit of zero looks at the child once.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The code is kept, so later calls return it again. It stays -1 when the fork failed or
        // stop() had to use SIGKILL.
        return m_code;
    }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        // wait_exit reaps the child if it ends within 3 seconds. After that SIGKILL, which can't
        // be caught, makes the blocking wait short.
        if (!wait_exit(std::chrono::seconds(3))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_code = -1;
};

inline constexpr const char* kAppId = "com.corvane.corvane.desktop";

// The real program with arguments and a configuration written before it starts, its own HOME,
// XDG folders and runtime folder (so the single-instance guard is per test), and the test hook.
class StartupProgram {
public:
    struct Options {
        std::vector<std::string> arguments;
        bool consent = false;
        std::optional<Json> settings;
        // When false, no socket is opened and m_conn stays -1, so request() and everything built
        // on it, such as eval() and windows(), can't be used.
        bool connect_hook = true;
    };

    // The order matters: folders and configuration must exist before the launch, because the
    // program may read them as soon as it starts.
    explicit StartupProgram(const Options& options) {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/corvane-startup-e2e-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        for (const char* sub : {"home", "config", "data", "cache", "runtime"}) std::filesystem::create_directories(m_dir / sub);
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config_dir());
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the launch. Without consent no file is written at all.
        if (options.consent)
            std::ofstream(config_dir() / "privacy.json")
                << R"({"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000})";
        if (options.settings) std::ofstream(config_dir() / "settings.json") << options.settings->dump(2);
        // A program beside no "Corvane_Data" of another test: the folder beside the executable is
        // the portable data root, so each test runs its own copy of the program.
        std::filesystem::create_directories(m_dir / "bin");
        m_program = m_dir / "bin" / "corvane";
        std::error_code ec;
        // A hard link costs no copying but fails across file systems, for instance when /tmp is
        // its own mount; then the file is copied.
        std::filesystem::create_hard_link(CORVANE_PROGRAM, m_program, ec);
        if (ec) std::filesystem::copy_file(CORVANE_PROGRAM, m_program);
        m_hook = (m_dir / "hook.sock").string();
        // Listening comes before the launch so that the socket already exists when the program
        // tries to connect.
        if (options.connect_hook) listen_hook();
        launch(options.arguments, m_dir / "home", m_pid);
        if (options.connect_hook) accept_hook();
    }

    ~StartupProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            // Allows 50 × 100 ms, about 5 seconds, for an orderly end; waitpid returns 0 while the
            // child still runs.
            for (int i = 0; i < 50 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_conn >= 0) ::close(m_conn);
        if (m_listener >= 0) ::close(m_listener);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Must agree with the XDG_CONFIG_HOME that launch() sets.
    std::filesystem::path config_dir() const { return m_dir / "config" / kAppId; }
    // Where the program keeps its data: the portable folder beside its executable.
    std::filesystem::path data_root() const { return m_dir / "bin" / "Corvane_Data"; }
    const std::filesystem::path& dir() const { return m_dir; }
    pid_t pid() const { return m_pid; }

    // Starts another launch of the program with this one's environment, from `cwd`; returns its
    // exit code, or none when it did not end within `limit`.
    std::optional<int> launch_again(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                                    std::chrono::milliseconds limit) {
        // A local id leaves m_pid on the first program, which goes on running and is still the one
        // the destructor ends.
        pid_t pid = -1;
        launch(arguments, cwd, pid);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The exit code once the program ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Tells the destructor and running() that nothing is left to signal. The code
                // isn't stored, so a later call returns none.
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Signal 0 delivers nothing; it just asks whether the process exists.
    bool running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

    // Sends one JSON object per line and waits for the reply with the same id. Throws when sending
    // fails, the connection closes or the time runs out.
    Json request(Json message, int timeout_ms = 60000) {
        message["id"] = ++m_next_id;
        const std::string line = message.dump() + "\n";
        // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE could end
        // the whole test process.
        if (::send(m_conn, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) throw std::runtime_error("hook send");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            // One read may bring half a line or several. With {"id":3} and a newline followed by
            // {"i in the buffer, the first 8 characters are parsed, 9 are erased, and {"i waits
            // for more.
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                Json reply = Json::parse(m_buffer.substr(0, nl));
                m_buffer.erase(0, nl + 1);
                // A reply to an earlier request that timed out may still arrive; its id differs,
                // so it is dropped.
                if (reply["id"] == m_next_id) return reply;
                continue;
            }
            // Recomputed each round, so unrelated or partial data can't stretch the total timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_conn, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) throw std::runtime_error("hook timeout");
            char buf[65536];
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            if (n <= 0) throw std::runtime_error("hook closed");
            m_buffer.append(buf, std::size_t(n));
        }
    }

    // A script failure comes back as an object with hookError instead of an exception, so polling
    // callers like wait_for_page() simply see an unequal value and try again.
    Json eval(const std::string& window, const std::string& script) {
        Json reply = request({{"op", "eval"}, {"window", window}, {"script", script}});
        if (!reply["ok"].get<bool>()) return Json{{"hookError", reply["error"]}};
        return reply["value"];
    }

    Json windows() { return request({{"op", "windows"}})["value"]; }

    Json window(const std::string& label) {
        for (const auto& w : windows())
            if (w["label"] == label) return w;
        return nullptr;
    }

    bool wait_for_page(const std::string& window) {
        return Program::wait_until(
            [&] { return eval(window, "return typeof window.__CORVANE__ === 'object'") == Json(true); }, 60000);
    }

private:
    void listen_hook() {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a small fixed array, 108 bytes on Linux; the path here takes about 41, so
        // keep the temporary folder's name short.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_hook.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 1) != 0)
            throw std::runtime_error("hook socket");
    }

    void accept_hook() {
        pollfd p{m_listener, POLLIN, 0};
        // Polling first bounds the wait to 60 seconds; accept alone would block forever if the
        // program died early.
        if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("the program never connected its test hook");
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    void launch(const std::vector<std::string>& arguments, const std::filesystem::path& cwd, pid_t& out) {
        // The whole environment of the program, passed to execve in place of the inherited one.
        // Nothing else from the test's shell leaks in, and a new variable the program needs must
        // be added here or below.
        std::vector<std::string> env = {"HOME=" + (m_dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                                        "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                        "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(),
                                        "CORVANE_TEST_HOOK_SOCKET=" + m_hook};
        // Variables that are unset stay absent instead of being passed as empty.
        for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "CORVANE_TEST_WORLD", "PULSE_SERVER", "LANG"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        std::vector<std::string> argv = {m_program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        out = ::fork();
        if (out == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            std::vector<char*> envp, args;
            // These pointers borrow from env, so env must not change after this.
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execve(m_program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_program;
    std::string m_hook;
    int m_listener = -1, m_conn = -1;
    pid_t m_pid = -1;
    int m_next_id = 0;
    std::string m_buffer;
};

// The window ids of the X tree whose line matches `pattern` (xwininfo -root -tree).
inline std::vector<std::string> x_windows_matching(const std::string& pattern) {
    std::vector<std::string> ids;
    const std::string tree = run_command("xwininfo -root -tree 2>/dev/null");
    std::istringstream lines(tree);
    const std::regex re(pattern);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // The first hexadecimal number on a matching line is the window's id; sizes and positions
        // after it are ignored.
        if (std::regex_search(line, re) && std::regex_search(line, m, std::regex("0x[0-9a-f]+"))) ids.push_back(m.str());
    }
    return ids;
}

// A window that no longer exists yields no such text and so counts as not mapped.
inline bool x_window_mapped(std::uint64_t xid) {
    return run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// A tray host for the test; the icon of the program embeds into it.
class TrayHost {
public:
    TrayHost()
        : m_trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true", "--expand", "true"}) {
        Program::wait_until([] { return !x_windows_matching("\"panel\"").empty(); }, 10000);
    }

private:
    // Its destructor stops the tray when the host goes out of scope.
    Child m_trayer;
};

}  // namespace corvane::e2e
