#include "corvane/platform/crash_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>

#include "corvane/crash_redact.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clock.h"
#include "corvane/text_utils.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// ---- one writer at a time, usable from a signal handler ----------------------------------

std::atomic<pid_t> g_writer{0};

// False when this thread already writes (a crash inside the crash writer) or the wait timed out.
bool acquire_writer() {
    const pid_t me = gettid();
    for (int i = 0; i < 3000; ++i) {
        pid_t expected = 0;
        if (g_writer.compare_exchange_strong(expected, me)) return true;
        if (expected == me) return false;
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void release_writer() { g_writer.store(0); }

// ---- hook state --------------------------------------------------------------------------

struct HookState {
    std::mutex mutex;
    fs::path path;
    CrashForward forward;
    std::function<void()> restore;
};

HookState& hook() {
    static HookState* state = new HookState;  // used during static destruction too
    return *state;
}

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[65];
std::atomic<bool> g_terminating{false};

// Prepared at install time for the signal path. The output has room for every old byte turning
// into a three-byte U+FFFD.
char g_sig_path[4096];
char g_sig_dir[4096];
char g_sig_tmp[4096 + 64];
char g_sig_in[65536];
char g_sig_out[3 * 65536 + 1024];

void default_forward(std::string_view redacted) {
    std::string line = "corvane: fatal internal error: " + std::string(redacted) + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

void after_entry(std::string_view redacted, bool forward_it) {
    std::function<void()> restore;
    CrashForward forward;
    {
        std::lock_guard lk(hook().mutex);
        restore = hook().restore;
        forward = hook().forward;
    }
    try {
        if (restore) restore();
    } catch (...) {
    }
    if (!forward_it) return;
    if (forward) forward(redacted);
    else default_forward(redacted);
}

fs::path hook_path() {
    std::lock_guard lk(hook().mutex);
    return hook().path;
}

[[noreturn]] void on_terminate() {
    g_terminating.store(true);
    std::optional<std::string> payload;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            payload = e.what();
        } catch (...) {
        }
    }
    const std::string text = crash_text("std::terminate", payload);
    if (auto path = hook_path(); !path.empty()) write_crash_log_entry(path, text, now_ms());
    after_entry(redact_crash_text(text), true);
    std::abort();
}

// ---- the signal path ---------------------------------------------------------------------

struct Buffer {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    void add(std::string_view s) {
        for (char c : s)
            if (len < cap) data[len++] = c;
    }
    void add_number(std::uint64_t v) {
        char digits[24];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        while (n > 0)
            if (len < cap) data[len++] = digits[--n];
    }
};

std::string_view signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    }
    return "signal";
}

// The end of the old log: its last `g_sig_in` bytes, from the first whole line among them.
std::string_view read_old_log() {
    int fd = ::open(g_sig_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    const bool from_middle = st.st_size > off_t(sizeof g_sig_in);
    if (from_middle && ::lseek(fd, st.st_size - off_t(sizeof g_sig_in), SEEK_SET) < 0) {
        ::close(fd);
        return {};
    }
    std::size_t len = 0;
    while (len < sizeof g_sig_in) {
        ssize_t n = ::read(fd, g_sig_in + len, sizeof g_sig_in - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string_view old(g_sig_in, len);
    if (from_middle) {
        const std::size_t nl = old.find('\n');
        old.remove_prefix(nl == std::string_view::npos ? old.size() : nl + 1);
    }
    return old;
}

// A line as it is, except that bytes that are not UTF-8 become U+FFFD.
void add_repaired_line(Buffer& out, std::string_view line) {
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t start = pos;
        if (next_utf8_char(line, pos) == 0xFFFD && pos - start == 1) out.add("\xEF\xBF\xBD");
        else out.add(line.substr(start, pos - start));
    }
}

// The newest nine old lines that are not blank, then the entry. The lines were redacted when they
// were written or when the hook was installed; redacting here would need the heap.
void compose_signal_log(Buffer& out, std::string_view old, std::string_view entry) {
    std::size_t keep_from = old.size(), kept = 0;
    std::size_t end = old.size();
    while (end > 0 && kept < kCrashLogMaxEntries - 1) {
        std::size_t start = old.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (!trim_white_space(old.substr(start, end - start)).empty()) {
            keep_from = start;
            kept++;
        }
        end = start == 0 ? 0 : start - 1;
    }
    for (std::size_t pos = keep_from; pos < old.size();) {
        std::size_t nl = old.find('\n', pos);
        if (nl == std::string_view::npos) nl = old.size();
        const std::string_view line = old.substr(pos, nl - pos);
        if (!trim_white_space(line).empty()) {
            add_repaired_line(out, line);
            out.add("\n");
        }
        pos = nl + 1;
    }
    out.add(entry);
    out.add("\n");
}

void write_signal_entry(int sig) {
    char entry_buf[256];
    Buffer entry{entry_buf, sizeof entry_buf};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    entry.add("[");
    entry.add_number(ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
    entry.add("] PANIC: panicked at signal handler: fatal signal ");
    entry.add(signal_name(sig));
    Buffer out{g_sig_out, sizeof g_sig_out};
    compose_signal_log(out, read_old_log(), std::string_view(entry.data, entry.len));

    unsigned char random[16] = {};
    [[maybe_unused]] auto got = getrandom(random, sizeof random, GRND_NONBLOCK);
    Buffer tmp{g_sig_tmp, sizeof g_sig_tmp - 1};
    tmp.add(g_sig_path);
    tmp.add(".");
    for (unsigned char b : random) {
        const char hex[] = "0123456789abcdef";
        const char pair[2] = {hex[b >> 4], hex[b & 0xF]};
        tmp.add(std::string_view(pair, 2));
    }
    tmp.add(".tmp");
    g_sig_tmp[tmp.len] = '\0';
    int fd = ::open(g_sig_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool good = ::write(fd, g_sig_out, out.len) == static_cast<ssize_t>(out.len) && ::fsync(fd) == 0;
    good = ::close(fd) == 0 && good;
    if (!good || ::rename(g_sig_tmp, g_sig_path) != 0) {
        ::unlink(g_sig_tmp);
        return;
    }
    int dir = ::open(g_sig_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    // One crash, one entry: the terminate path's abort(), or a previous handler that aborts after
    // its own report, must not add a second.
    if (!g_terminating.exchange(true) && g_sig_path[0] != '\0' && acquire_writer()) {
        write_signal_entry(sig);
        release_writer();
    }
    // Hand the signal to whoever had it before; it is delivered again once this handler returns.
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
    errno = saved_errno;
}

void copy_path(char* dst, std::size_t cap, const std::string& src) {
    if (src.size() >= cap) {
        dst[0] = '\0';
        return;
    }
    std::memcpy(dst, src.c_str(), src.size() + 1);
}

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Room to run the handler after a stack overflow on the installing thread.
    static std::array<char, 64 * 1024> alt_stack;
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);
    for (int sig : kFatalSignals) {
        struct sigaction sa{};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(sig, &sa, &g_previous[sig]);
    }
}

// The end of the log, from its first whole line there: only the newest lines are ever kept. Empty
// when the path is no regular file (a FIFO must not stall start-up, a link to a device must not
// be read for ever).
std::string read_log_tail(const fs::path& path) {
    constexpr off_t kTail = 1 << 20;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st{};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool from_middle = regular && st.st_size > kTail;
    std::string out;
    if (regular && (!from_middle || ::lseek(fd, st.st_size - kTail, SEEK_SET) >= 0)) {
        char buf[65536];
        while (out.size() < std::size_t(kTail)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    if (from_middle) {
        const std::size_t nl = out.find('\n');
        out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
    }
    return out;
}

// Lines an older build or anyone else left in the log are redacted once here, so that the signal
// path, which cannot redact, only ever copies redacted lines.
void redact_existing_log(const fs::path& path) {
    if (!acquire_writer()) return;
    if (auto existing = read_log_tail(path); !existing.empty()) {
        const std::string redacted = redact_crash_log(existing);
        if (redacted != existing) (void)write_file_atomically(path, redacted);
    }
    release_writer();
}

}  // namespace

void install_crash_hook(const fs::path& crash_log_path, CrashForward forward) {
    {
        std::lock_guard lk(hook().mutex);
        hook().path = crash_log_path;
        hook().forward = std::move(forward);
    }
    // Copied while no crash can be in progress on another thread's signal path of ours.
    if (acquire_writer()) {
        copy_path(g_sig_path, sizeof g_sig_path, crash_log_path.string());
        copy_path(g_sig_dir, sizeof g_sig_dir, crash_log_path.parent_path().empty() ? "." : crash_log_path.parent_path().string());
        release_writer();
    }
    redact_existing_log(crash_log_path);
    std::set_terminate(on_terminate);
    install_signal_handlers();
}

void set_crash_screen_restore(std::function<void()> restore) {
    std::lock_guard lk(hook().mutex);
    hook().restore = std::move(restore);
}

void record_crash(std::string_view text) {
    const fs::path path = hook_path();
    if (path.empty()) return;
    write_crash_log_entry(path, text, now_ms());
    after_entry(redact_crash_text(text), true);
}

Status write_crash_log_entry(const fs::path& crash_log_path, std::string_view text, std::int64_t at_ms) {
    const std::string entry = crash_log_entry(at_ms, text);
    if (!acquire_writer()) return fail("crash log busy");
    Status written = write_file_atomically(crash_log_path, append_crash_log_entry(read_log_tail(crash_log_path), entry));
    release_writer();
    return written;
}

}  // namespace corvane::platform
