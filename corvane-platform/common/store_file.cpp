#include "corvane/platform/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "corvane/platform/clock.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

std::string os_error(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// What a store file must be, checked on the path first (so that a device is never opened) and
// again on the opened descriptor (so that a swap in between gains nothing).
Status check_entry(const struct stat& st, const fs::path& path, std::uint64_t max_bytes) {
    if (S_ISLNK(st.st_mode)) return fail(path.string() + ": a symbolic link, not a store file");
    if (!S_ISREG(st.st_mode)) return fail(path.string() + ": not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fail(path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
    return ok();
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads at most max_bytes + 1 bytes: a file that grows while it is read (or a kernel file that
// reports no size) is still stopped at the limit.
Result<std::string> read_bounded(int fd, const fs::path& path, std::uint64_t expected, std::uint64_t max_bytes) {
    std::string out;
    out.reserve(static_cast<std::size_t>(expected));
    char buf[65536];
    for (;;) {
        const std::uint64_t room = max_bytes + 1 - out.size();
        ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("read", path));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) return fail(path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
}

}  // namespace

Result<std::optional<std::string>> read_store_text(const fs::path& path, const StoreFileRules& rules) {
    const bool follow = rules.links == StoreLinks::FollowToRegularFile;
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(os_error("stat", path));
    }
    CORVANE_TRY(check_entry(st, path, rules.max_bytes));

    // O_NONBLOCK: should a FIFO take the file's place after the check, open() still returns.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return fail(path.string() + ": a symbolic link, not a store file");
        return fail(os_error("open", path));
    }
    if (::fstat(fd.get(), &st) != 0) return fail(os_error("fstat", path));
    CORVANE_TRY(check_entry(st, path, rules.max_bytes));
    return std::optional<std::string>(
        CORVANE_TRY(read_bounded(fd.get(), path, static_cast<std::uint64_t>(st.st_size), rules.max_bytes)));
}

std::optional<fs::path> keep_store_aside(const fs::path& path, std::string_view tag) {
    const std::int64_t ms = now_ms();
    // A copy kept earlier in the same millisecond is never replaced.
    for (std::int64_t i = 0; i < 16; ++i) {
        fs::path aside = path;
        aside += std::string(tag) + std::to_string(ms + i);
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
        return aside;
    }
    return std::nullopt;
}

}  // namespace corvane::platform
