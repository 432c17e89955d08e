// What the end-to-end tests share beyond starting the program: shell commands, the program's web
// processes, screenshots, waiting for the program's exit, and a second X client that competes for
// global key grabs as another desktop program would.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell_e2e_support.h"

namespace corvane::e2e {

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

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A JSON value whose objects compare without regard to member order (the page and the hook may
// reorder members).
inline nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The window list's entry of the window with this label, or null.
inline Json window_info(Program& program, const std::string& label) {
    for (const auto& w : program.windows())
        if (w["label"] == label) return w;
    return nullptr;
}

// The web processes started by the program (direct children or below), by pid.
inline std::vector<pid_t> web_processes_of(pid_t root) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
        if (cmdline.find("WebKitWebProcess") == std::string::npos) continue;
        for (pid_t p = pid; p > 1;) {
            std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
            std::string s((std::istreambuf_iterator<char>(stat)), {});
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

// Saves the whole screen as <CORVANE_SCREENSHOT_DIR>/<name>.png when that folder is set.
inline void screenshot(const std::string& name) {
    if (const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR"))
        run_command("import -window root '" + std::string(dir) + "/" + name + ".png'");
}

// The environment that makes WebKit paint pages into the X window itself, so that screenshots of
// the root window show them (with the compositing mode on they come out blank).
inline std::vector<std::pair<std::string, std::string>> screenshot_friendly_env() {
    return {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
}

// The program's exit code once it has ended within the limit, else none. The process is left
// unreaped (the Program reaps it when it goes), so its pid cannot be reused meanwhile.
inline std::optional<int> wait_for_exit(pid_t pid, int timeout_ms) {
    std::optional<int> code;
    Program::wait_until(
        [&] {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return false;
            code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            return true;
        },
        timeout_ms);
    return code;
}

// Keyboard and pointer are one per X server: tests that grab keys or inject input hold this file
// lock in the world's runtime folder (the integration tests take the same one).
class X11InputLock {
public:
    X11InputLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(runtime ? runtime : "/tmp") + "/corvane-test-x11-input.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~X11InputLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    X11InputLock(const X11InputLock&) = delete;
    X11InputLock& operator=(const X11InputLock&) = delete;

private:
    int m_fd = -1;
};

// Another X client on the same display. libxcb is opened at run time so that the tests need no
// link to it; the function types come from its header.
class OtherXClient {
public:
    enum class Grab { Granted, Occupied, Failed };

    OtherXClient() : m_lib(::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL)) {
        if (!m_lib) return;
        load(m_connect, "xcb_connect");
        load(m_disconnect, "xcb_disconnect");
        load(m_has_error, "xcb_connection_has_error");
        load(m_get_setup, "xcb_get_setup");
        load(m_roots, "xcb_setup_roots_iterator");
        load(m_grab_key, "xcb_grab_key_checked");
        load(m_ungrab_key, "xcb_ungrab_key_checked");
        load(m_check, "xcb_request_check");
        load(m_mapping, "xcb_get_keyboard_mapping");
        load(m_mapping_reply, "xcb_get_keyboard_mapping_reply");
        if (!m_connect || !m_disconnect || !m_has_error || !m_get_setup || !m_roots || !m_grab_key || !m_ungrab_key ||
            !m_check || !m_mapping || !m_mapping_reply)
            return;
        m_connection = m_connect(nullptr, nullptr);
        if (m_has_error(m_connection)) return;
        m_root = m_roots(m_get_setup(m_connection)).data->root;
        m_ready = true;
    }
    ~OtherXClient() {
        if (m_connection) m_disconnect(m_connection);
        if (m_lib) ::dlclose(m_lib);
    }
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    bool ready() const { return m_ready; }

    // Grabs the exact combination on the root window; a grab that is granted is given back at
    // once, so the test leaves the key as it found it.
    Grab try_grab(std::uint32_t keysym, std::uint16_t modifiers) {
        const xcb_keycode_t code = keycode_of(keysym);
        if (!m_ready || code == 0) return Grab::Failed;
        xcb_generic_error_t* error = m_check(
            m_connection, m_grab_key(m_connection, 1, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            const bool access = error->error_code == 10;  // BadAccess: another client holds it
            std::free(error);
            return access ? Grab::Occupied : Grab::Failed;
        }
        std::free(m_check(m_connection, m_ungrab_key(m_connection, code, m_root, modifiers)));
        return Grab::Granted;
    }

private:
    template <class F>
    void load(F& out, const char* name) {
        out = reinterpret_cast<F>(::dlsym(m_lib, name));
    }

    xcb_keycode_t keycode_of(std::uint32_t keysym) {
        const xcb_setup_t* setup = m_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = m_mapping_reply(m_connection, m_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!reply) return 0;
        const auto* syms = reinterpret_cast<const xcb_keysym_t*>(reply + 1);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && found == 0; ++k)
            for (int i = 0; i < reply->keysyms_per_keycode; ++i)
                if (syms[k * reply->keysyms_per_keycode + i] == keysym) {
                    found = xcb_keycode_t(setup->min_keycode + k);
                    break;
                }
        std::free(reply);
        return found;
    }

    void* m_lib;
    decltype(&xcb_connect) m_connect = nullptr;
    decltype(&xcb_disconnect) m_disconnect = nullptr;
    decltype(&xcb_connection_has_error) m_has_error = nullptr;
    decltype(&xcb_get_setup) m_get_setup = nullptr;
    decltype(&xcb_setup_roots_iterator) m_roots = nullptr;
    decltype(&xcb_grab_key_checked) m_grab_key = nullptr;
    decltype(&xcb_ungrab_key_checked) m_ungrab_key = nullptr;
    decltype(&xcb_request_check) m_check = nullptr;
    decltype(&xcb_get_keyboard_mapping) m_mapping = nullptr;
    decltype(&xcb_get_keyboard_mapping_reply) m_mapping_reply = nullptr;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ready = false;
};

}  // namespace corvane::e2e
