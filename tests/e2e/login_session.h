// A user's login as the desktop makes it: the program started by the command of the autostart
// entry it writes itself ("--minimized"), with the environment a session has and nothing else (no
// test hook, no test variable), and the settings and consent an earlier run left in ~/.config.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "settings/autostart.h"

namespace corvane::e2e {

// The arguments of an entry's Exec line (Desktop Entry quoting: the value's escapes, then quotes).
inline std::vector<std::string> exec_arguments(const std::string& entry) {
    std::string value;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Exec=")) value = line.substr(5);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char c = value[++i];
        unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            arg += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !arg.empty()) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
        }
    }
    if (any || !arg.empty()) args.push_back(arg);
    return args;
}

// A user's login: a home with what an earlier run left there (consent given, settings saved,
// launch at login switched on), the program in a folder of its own, and the autostart entry's
// command run with the session's environment only.
class LoginSession {
public:
    // `settings` as the earlier run saved them; `sound_server`: whether the session has one.
    explicit LoginSession(const Json& settings, bool sound_server = true) {
        char tmpl[] = "/tmp/corvane-login-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        m_dir = tmpl;
        std::filesystem::create_directories(home() / ".config" / kAppId);
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        // The session's sound server where a client looks for it.
        if (const char* pulse = std::getenv("PULSE_SERVER"); sound_server && pulse && std::string_view(pulse).starts_with("unix:")) {
            std::filesystem::create_directories(runtime() / "pulse");
            std::filesystem::create_symlink(pulse + 5, runtime() / "pulse" / "native");
        }
        const std::filesystem::path program = lay_out_program(m_dir);

        const std::filesystem::path config = home() / ".config" / kAppId;
        std::ofstream(config / "privacy.json") << R"({"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000})";
        std::ofstream(config / "settings.json") << settings.dump(2);
        write_autostart_entry(program);
        m_entry = read_text_file(home() / ".config" / "autostart" / (std::string(kAppId) + ".desktop"));
        const std::vector<std::string> argv = exec_arguments(m_entry);
        if (argv.empty()) throw std::runtime_error("no Exec line in the autostart entry:\n" + m_entry);
        m_pid = launch(argv);
    }
    ~LoginSession() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!Program::wait_until([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 5000)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    LoginSession(const LoginSession&) = delete;
    LoginSession& operator=(const LoginSession&) = delete;

    std::filesystem::path home() const { return m_dir / "home"; }
    std::filesystem::path runtime() const { return m_dir / "runtime"; }
    const std::filesystem::path& dir() const { return m_dir; }
    const std::string& entry() const { return m_entry; }
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

    // Where the program is, for a case that waited on it in vain: gone (and how), or each of its
    // threads' name, state and what it waits in.
    std::string whereabouts() const {
        if (m_pid <= 0) return "never started";
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                       : "ended with code " + std::to_string(WEXITSTATUS(status));
        std::string out = "running; threads:";
        std::error_code ec;
        const std::filesystem::path tasks = "/proc/" + std::to_string(m_pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::string comm = read_text_file(task.path() / "comm"), stat = read_text_file(task.path() / "stat");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            const auto close = stat.rfind(')');
            const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
            out += "\n  " + comm + " " + state + " " + read_text_file(task.path() / "wchan");
        }
        return out;
    }

    // The end of what the program printed, for a failed case.
    std::string log_tail() const {
        const std::string log = read_text_file(m_dir / "program.log");
        return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
    }

private:
    // The program's own writer of the entry, as the switch "开机自启" of an earlier run used it.
    void write_autostart_entry(const std::filesystem::path& program) {
        const char* before = std::getenv("XDG_CONFIG_HOME");
        const std::string kept = before ? before : "";
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        const Status written = app::enable_autostart(program);
        if (before) ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        if (!written) throw std::runtime_error("autostart entry: " + written.error());
    }

    pid_t launch(const std::vector<std::string>& arguments) {
        // The session's own variables, and the user's opt-out of the usage ping that keeps the run
        // off the network.
        std::vector<std::string> env = {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
                                        "CORVANE_TELEMETRY_OPT_OUT=1"};
        for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        return spawn_logged(arguments, std::move(env), home(), m_dir / "program.log");
    }

    std::filesystem::path m_dir;
    std::string m_entry;
    pid_t m_pid = -1;
};

}  // namespace corvane::e2e
