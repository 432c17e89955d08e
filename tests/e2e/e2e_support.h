// What the end-to-end tests share: the real program started inside the test world with its own
// HOME, XDG folders, portable data folder and test hook, driven through its pages (scripts run in a
// named window's page as the body of an async function and their JSON values come back), plus the
// shell commands and processes the tests use beside it.
//
// The program's output goes to a log in its temporary folder. When a test fails, or the program
// ends by a signal nobody sent it (or CORVANE_E2E_SHOW_LOG is set), the tail of that log is printed
// with its crash log and, when the system left a core file, the crashing thread's backtrace.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/json.h"

namespace corvane::e2e {

inline constexpr const char* kAppId = "com.corvane.corvane.desktop";

inline bool have_test_world() { return std::getenv("CORVANE_TEST_WORLD") && std::getenv("DISPLAY"); }

// Standard output of a shell command line (test-only: the commands are our own literals).
inline std::string run_command(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The clipboard's text as an application reads it; empty when nothing answers within 10 s.
inline std::string clipboard_text() { return run_command("timeout 10 xclip -selection clipboard -o 2>/dev/null"); }

// Another application's copy of `text`, returned once the clipboard serves it: xclip takes the
// selection from the background, and whatever reads or copies before that meets the owner before.
inline bool put_clipboard_text(const std::string& text) {
    char path[] = "/tmp/corvane-e2e-copy-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (written) run_command(std::string("xclip -selection clipboard -i '") + path + "' >/dev/null 2>&1");
    ::unlink(path);
    if (!written) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (run_command("timeout 3 xclip -selection clipboard -o 2>/dev/null") == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A data folder's history holding one 1920 × 1080 recording's card, as a finished recording leaves it.
inline void write_recording_history(const std::filesystem::path& data_root, const std::string& id, const std::filesystem::path& video) {
    const Json rec = {{"id", id},                {"frameId", ""},    {"filePath", video.string()}, {"title", "演播室录屏 (1920×1080)"},
                      {"kind", "recording"},     {"width", 1920},    {"height", 1080},             {"createdAt", 1'790'000'000'000},
                      {"fileSizeBytes", 4096},   {"ocrPreview", ""}, {"ocrFullText", ""},          {"ocrIndexed", false},
                      {"starred", false}};
    std::filesystem::create_directories(data_root / "images");
    std::ofstream(data_root / "images" / "history.json") << Json::array({rec}).dump();
}

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder that refuses new files, also to root (the test world runs as root): the immutable
// attribute where the file system has it. Undone when the guard goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path dir) : m_dir(std::move(dir)) {
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        if (!writable()) return;
        run_command("chattr +i '" + m_dir.string() + "' 2>/dev/null");
        m_immutable = true;
    }
    ~ReadOnlyFolder() {
        if (m_immutable) run_command("chattr -i '" + m_dir.string() + "' 2>/dev/null");
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
    }
    bool writable() const {
        const std::filesystem::path probe = m_dir / ".probe";
        const bool made = std::ofstream(probe).good();
        std::error_code ec;
        std::filesystem::remove(probe, ec);
        return made;
    }

private:
    std::filesystem::path m_dir;
    bool m_immutable = false;
};

// The program's decoder children at work (the one kept started waits under another name).
inline int decoder_children(pid_t pid) {
    int found = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "corvane-decode") ++found;
        }
    }
    return found;
}

// The processor time, in seconds, the program's background text indexing has had so far.
inline double index_worker_seconds(pid_t pid) {
    unsigned long long ticks = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name, line;
        std::getline(comm, name);
        if (name != "corvane-bg-ocr") continue;
        std::ifstream stat(task.path() / "stat");
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: the state (field 3) and ten more fields, then utime and stime (14, 15).
        std::istringstream rest(line.substr(close + 1));
        std::string skipped;
        for (int field = 3; field <= 13; ++field) rest >> skipped;
        unsigned long long user = 0, system = 0;
        if (rest >> user >> system) ticks += user + system;
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

enum class IndexWait { Done, Starved, NotDone };

// Waits for `done`, which the background indexing brings about. That worker runs in the idle
// scheduling class and gets a processor only where nothing else wants one: on a machine whose
// every core is busy it may get none for minutes, as intended. So the wait is judged by the time
// the worker was given: NotDone once it has had `enough_seconds` of processor time without `done`,
// Starved when `patience` has passed before that.
inline IndexWait wait_for_indexing(pid_t pid, const std::function<bool()>& done, double enough_seconds,
                                   std::chrono::milliseconds patience, double* worker_seconds = nullptr) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const double had = index_worker_seconds(pid);
        if (worker_seconds) *worker_seconds = had;
        if (done()) return IndexWait::Done;
        if (had >= enough_seconds) return IndexWait::NotDone;
        if (std::chrono::steady_clock::now() >= until) return IndexWait::Starved;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A JSON value whose objects compare without regard to member order (the page and the hook may
// reorder members).
inline nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// `invoke(name, args)` in the page, settled: {"ok": value} or {"err": rejection}.
inline std::string invoke_script(const std::string& name, const std::string& args_js) {
    return "try { return { ok: await window.__CORVANE__.invoke(" + Json(name).dump() + ", " + args_js +
           ") }; } catch (e) { return { err: e }; }";
}

// Saves the whole screen as <CORVANE_SCREENSHOT_DIR>/<name>.png when that folder is set.
inline void screenshot(const std::string& name) {
    if (const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the page's last change painted
        run_command("import -window root '" + std::string(dir) + "/" + name + ".png'");
    }
}

inline std::optional<int> exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

// A child process started with an argument vector (no shell); stopped when it goes.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env = {}, const std::string& cwd = {}) {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit code once it ended within the time, else none (still running).
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_code = exit_code_of(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_code;
    }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        if (!wait_exit(std::chrono::seconds(3))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_code;
};

// A helper program of the tests as a child: its report lines come through a pipe, and closing its
// standard input ends it (it is killed when it does not end within 3 s).
class ReportingTool {
public:
    explicit ReportingTool(std::vector<std::string> args) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
    }
    ~ReportingTool() {
        ::close(m_in);
        for (int i = 0; i < 300 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) ::poll(nullptr, 0, 10);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    ReportingTool(const ReportingTool&) = delete;
    ReportingTool& operator=(const ReportingTool&) = delete;

    // The first report line starting with `word` (read so far or arriving in time), or none.
    std::optional<std::string> wait_for(const std::string& word, int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            for (const auto& line : m_lines)
                if (line.starts_with(word)) return line;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{m_out, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return std::nullopt;
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            m_pending.append(buf, std::size_t(n));
            for (std::size_t nl; (nl = m_pending.find('\n')) != std::string::npos; m_pending.erase(0, nl + 1))
                m_lines.push_back(m_pending.substr(0, nl));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1, m_in = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

// What an installed program has, laid out under `prefix` as scripts/run.sh and an install make
// lay it out: <prefix>/bin/corvane (a hard link of the build's program, so that a program in a
// writable folder keeps its data beside itself) and <prefix>/lib/corvane/ with the ONNX Runtime
// (or, when `broken_onnx_runtime`, a file of random bytes in its place), the system image
// loaders' child and the web processes' module. Returns the program's path.
inline std::filesystem::path lay_out_program(const std::filesystem::path& prefix, bool broken_onnx_runtime = false) {
    namespace fs = std::filesystem;
    const fs::path program = prefix / "bin" / "corvane";
    fs::create_directories(program.parent_path());
    std::error_code ec;
    fs::create_hard_link(CORVANE_PROGRAM, program, ec);
    if (ec) fs::copy_file(CORVANE_PROGRAM, program);
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "lib" / "corvane";
    const fs::path placed = prefix / "lib" / "corvane";
    fs::create_directories(placed);
    for (const char* part : {"corvane-image-decoder", "web-extensions"}) fs::create_symlink(built / part, placed / part);
    const char* runtime = "libonnxruntime.so.1.20.1";
    if (!broken_onnx_runtime) {
        fs::create_symlink(built / runtime, placed / runtime);
        return program;
    }
    std::ofstream out(placed / runtime, std::ios::binary);
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 65536; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out.put(char(x));
    }
    return program;
}

// Starts argv[0] with exactly `env`, in `cwd`, its output appended to `log_path`; a crash leaves a
// core file where the system puts them, for the backtrace. Returns the child's pid.
// An ordinary user's ids, for a program that must meet file modes as a user does (root passes them).
inline constexpr uid_t kOrdinaryUser = 65534;  // nobody
inline constexpr gid_t kOrdinaryGroup = 65534;

// `as_ordinary_user` runs the program as kOrdinaryUser instead of the test's own user.
inline pid_t spawn_logged(std::vector<std::string> argv, std::vector<std::string> env, const std::filesystem::path& cwd,
                          const std::filesystem::path& log_path, bool as_ordinary_user = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        const rlimit core{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &core);
        if (as_ordinary_user && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryGroup) != 0 || ::setuid(kOrdinaryUser) != 0))
            ::_exit(126);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

struct ProgramOptions {
    std::vector<std::string> arguments;
    bool consent = false;          // privacy.json with consent given, written before the start
    std::optional<Json> settings;  // settings.json written before the start
    std::vector<std::pair<std::string, std::string>> env;
    bool connect_hook = true;
    // The program's ONNX Runtime (lib/corvane/ beside bin/) replaced by a file of random bytes.
    bool broken_onnx_runtime = false;
    // Runs before the start with the portable data folder (not yet created), to lay down files
    // the program finds there as if an earlier run had left them.
    std::function<void(const std::filesystem::path& data_root)> prepare;
    // Files written in the program's home folder before the start (name relative to it, content).
    std::vector<std::pair<std::string, std::string>> home_files;
    // The program runs as an ordinary user (kOrdinaryUser), owning its folders, so that a folder's
    // mode refuses its writes as it would a user's.
    bool ordinary_user = false;
};

// The real program as its own copy (a hard link) in a temporary folder: a program in a writable
// folder keeps its data in "Corvane_Data" beside itself, so no two tests share one.
class Program {
public:
    explicit Program(ProgramOptions options = {}) : m_options(std::move(options)) {
        char tmpl[] = "/tmp/corvane-e2e-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "bin"})
            std::filesystem::create_directories(m_dir / sub);
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config_dir());
        if (m_options.consent)
            std::ofstream(config_dir() / "privacy.json")
                << R"({"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000})";
        if (m_options.settings) std::ofstream(config_dir() / "settings.json") << m_options.settings->dump(2);
        m_program = lay_out_program(m_dir, m_options.broken_onnx_runtime);
        if (m_options.prepare) m_options.prepare(data_root());
        for (const auto& [name, content] : m_options.home_files) std::ofstream(m_dir / "home" / name) << content;
        m_hook = (m_dir / "hook.sock").string();
        if (m_options.connect_hook) listen_hook();
        if (m_options.ordinary_user) hand_to_ordinary_user();
        m_pid = launch(m_options.arguments, m_dir / "home");
        if (m_options.connect_hook) accept_hook();
    }

    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!wait_exit(std::chrono::seconds(5))) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
        }
        if (::testing::Test::HasFailure() || m_crashed || std::getenv("CORVANE_E2E_SHOW_LOG")) report();
        if (m_conn >= 0) ::close(m_conn);
        if (m_listener >= 0) ::close(m_listener);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path config_dir() const { return m_dir / "config" / kAppId; }
    std::filesystem::path data_root() const { return m_dir / "bin" / "Corvane_Data"; }
    // Everything the program (and any later launch of it) printed so far.
    std::string log() const { return read_text_file(m_dir / "program.log"); }

    bool running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

    // The exit code once the program ended within the limit, else none.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = m_pid;
                m_pid = -1;
                // Our own SIGTERM and SIGKILL are expected ends; any other signal is a crash.
                m_crashed = WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM && WTERMSIG(status) != SIGKILL;
                return exit_code_of(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // Starts another launch of the program with this one's environment, from `cwd`; returns its
    // exit code, or none when it did not end within `limit`.
    std::optional<int> launch_again(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                                    std::chrono::milliseconds limit) {
        const pid_t pid = launch(arguments, cwd);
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
        return exit_code_of(status);
    }

    // The reply to one test-hook request; throws when the program does not answer in time.
    Json request(Json message, int timeout_ms = 60000) {
        if (m_conn < 0) throw std::runtime_error("the program runs without its test hook");
        message["id"] = ++m_next_id;
        const std::string line = message.dump() + "\n";
        // A large request can go out in parts, and a signal (a child's end) can cut a send short.
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::send(m_conn, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error(std::string("hook send: ") + std::strerror(errno));
            sent += std::size_t(n);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                Json reply = Json::parse(m_buffer.substr(0, nl));
                m_buffer.erase(0, nl + 1);
                if (reply["id"] == m_next_id) return reply;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_conn, POLLIN, 0};
            if (left.count() <= 0) throw std::runtime_error("hook timeout");
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) throw std::runtime_error("hook timeout");
            char buf[65536];
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("hook closed");
            m_buffer.append(buf, std::size_t(n));
        }
    }

    // The script's value, or the error text it threw (as {"hookError": text}).
    Json eval(const std::string& window, const std::string& script, int timeout_ms = 60000) {
        Json reply = request({{"op", "eval"}, {"window", window}, {"script", script}}, timeout_ms);
        if (!reply["ok"].get<bool>()) return Json{{"hookError", reply["error"]}};
        return reply["value"];
    }

    Json windows() { return request({{"op", "windows"}})["value"]; }

    // The window list's entry of the window with this label, or null.
    Json window(const std::string& label) {
        for (const auto& w : windows())
            if (w["label"] == label) return w;
        return nullptr;
    }

    bool window_visible(const std::string& label) {
        const Json w = window(label);
        return w.is_object() && w["visible"] == true;
    }

    // Whether the hotkey of this action is registered, as the main page's status list says.
    bool hotkey_registered(const std::string& action) {
        const Json r = eval("main", invoke_script("get_hotkey_statuses", "{}"));
        if (!r.contains("ok")) return false;
        for (const auto& s : r["ok"])
            if (s["action"] == action) return s["registered"] == true;
        return false;
    }

    // Waits until the window's page has the bridge (the page loaded).
    // The page's bridge is there from the document's start, before the page's own script has run:
    // the page counts as up once its view has rendered into the document (or, for a view that
    // renders nothing yet, once the document has loaded).
    bool wait_for_page(const std::string& window, int timeout_ms = 60000) {
        return wait_until([&] {
            return eval(window, "return typeof window.__CORVANE__ === 'object' && (document.readyState === 'complete' || "
                                "!!document.getElementById('app')?.hasChildNodes())") == Json(true);
        }, timeout_ms);
    }

    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

private:
    void listen_hook() {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_hook.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 1) != 0)
            throw std::runtime_error("hook socket");
    }

    // Everything in the program's folder (the hook's socket too) becomes the ordinary user's, but
    // the program itself: a hard link to the build's.
    void hand_to_ordinary_user() {
        const auto own = [](const std::filesystem::path& p) { (void)::lchown(p.c_str(), kOrdinaryUser, kOrdinaryGroup); };
        own(m_dir);
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir))
            if (e.path() != m_program) own(e.path());
    }

    void accept_hook() {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) {
            report();
            throw std::runtime_error("the program never connected its test hook");
        }
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    pid_t launch(const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
        std::vector<std::string> env = {"HOME=" + (m_dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                                        "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                        "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
                                        "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string()};
        if (m_options.connect_hook) env.push_back("CORVANE_TEST_HOOK_SOCKET=" + m_hook);
        const auto given = [&](std::string_view name) {
            return std::any_of(m_options.env.begin(), m_options.env.end(), [&](const auto& kv) { return kv.first == name; });
        };
        for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "CORVANE_TEST_WORLD", "PULSE_SERVER", "LANG", "G_DEBUG"})
            if (const char* v = std::getenv(keep); v && !given(keep)) env.push_back(std::string(keep) + "=" + v);
        for (const auto& [k, v] : m_options.env) env.push_back(k + "=" + v);
        std::vector<std::string> argv = {m_program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_cwd = cwd;
        const pid_t pid = spawn_logged(std::move(argv), std::move(env), cwd, m_dir / "program.log", m_options.ordinary_user);
        return pid;
    }

    // The core file the kernel wrote for the ended program, when its pattern names a plain file.
    std::optional<std::filesystem::path> core_file() const {
        std::string pattern = read_text_file("/proc/sys/kernel/core_pattern");
        while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' ')) pattern.pop_back();
        if (pattern.empty() || pattern[0] == '|' || m_ended <= 0) return std::nullopt;
        std::string name;
        bool has_pid = false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '%' || i + 1 == pattern.size()) {
                name += pattern[i];
                continue;
            }
            // A %-sequence of the kernel's core name pattern.
            const char field = pattern[++i];
            if (field == 'p' || field == 'P') {
                name += std::to_string(m_ended);
                has_pid = true;
            } else if (field == 'e') {
                name += "corvane";
            } else if (field == '%') {
                name += '%';
            } else {
                return std::nullopt;
            }
        }
        if (!has_pid && read_text_file("/proc/sys/kernel/core_uses_pid").starts_with("1")) name += "." + std::to_string(m_ended);
        std::filesystem::path path = name;
        if (path.is_relative()) path = m_cwd / path;
        return std::filesystem::exists(path) ? std::optional(path) : std::nullopt;
    }

    // What a reader of a failed run needs: the end of the program's log without the engine's noise,
    // its crash log, and the backtrace of a crash.
    void report() const {
        std::istringstream lines(log());
        std::vector<std::string> kept;
        int noise = 0;
        for (std::string line; std::getline(lines, line);) {
            // GLib criticals are kept: they point at a fault of ours.
            if (line.empty() || line.find("libEGL warning") != std::string::npos ||
                line.find("mesa_shader_cache") != std::string::npos) {
                ++noise;
                continue;
            }
            kept.push_back(line);
        }
        constexpr std::size_t kTail = 60;
        std::printf("---- the program's output (last %zu of %zu lines; %d lines of engine noise left out)\n",
                    std::min(kTail, kept.size()), kept.size(), noise);
        for (std::size_t i = kept.size() > kTail ? kept.size() - kTail : 0; i < kept.size(); ++i)
            std::printf("| %s\n", kept[i].c_str());
        for (const auto& crash_log : {config_dir() / "crash_log.txt", data_root() / "crash_log.txt"})
            if (std::filesystem::exists(crash_log))
                std::printf("---- %s\n%s\n", crash_log.c_str(), read_text_file(crash_log).c_str());
        if (m_crashed) {
            if (const auto core = core_file()) {
                std::printf("---- backtrace from %s\n%s", core->c_str(),
                            run_command("gdb -batch -nx -ex 'bt 40' '" + m_program.string() + "' '" + core->string() +
                                        "' 2>&1 | grep -v -e '^\\[New LWP' -e '^warning:'")
                                .c_str());
                std::error_code ec;
                std::filesystem::remove(*core, ec);
            } else {
                std::printf("---- the program crashed; no core file where the system writes them\n");
            }
        }
        std::fflush(stdout);
    }

    ProgramOptions m_options;
    std::filesystem::path m_dir, m_program, m_cwd;
    std::string m_hook;
    int m_listener = -1, m_conn = -1;
    pid_t m_pid = -1, m_ended = -1;
    bool m_crashed = false;
    int m_next_id = 0;
    std::string m_buffer;
};

// The processes started by `root` (direct children or below), by pid.
inline std::vector<pid_t> processes_below(pid_t root) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == root) continue;
        for (pid_t p = pid; p > 1;) {
            const std::string s = read_text_file("/proc/" + std::to_string(p) + "/stat");
            const auto close = s.rfind(')');
            if (close == std::string::npos) break;
            std::istringstream rest(s.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == root) {
                out.push_back(pid);
                break;
            }
            p = parent;
        }
    }
    ::closedir(proc);
    return out;
}

// The web processes started by the program (direct children or below), by pid.
inline std::vector<pid_t> web_processes_of(pid_t root) {
    std::vector<pid_t> out;
    for (const pid_t pid : processes_below(root))
        if (read_text_file("/proc/" + std::to_string(pid) + "/cmdline").find("WebKitWebProcess") != std::string::npos)
            out.push_back(pid);
    return out;
}

}  // namespace corvane::e2e
