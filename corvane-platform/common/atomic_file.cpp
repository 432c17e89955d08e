/*
 * Replaces a file so that its name leads to either the old bytes or the complete new ones. The
 * bytes go to a uniquely named sibling, are synced, and only then renamed over the target; the
 * folder is synced last. A failure before or at the rename removes the sibling and leaves the
 * target alone. Reading is a plain loop to end of file.
 */
#include "corvane/platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib.h>

#include "corvane/platform/ids.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

FileWriteError os_error(const char* what, const fs::path& path) {
    // Copied first, since building the text may change errno; for the same reason callers build
    // the error before closing the descriptor.
    const int code = errno;
    return {code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

FileWritten write_all_and_sync(const fs::path& path, std::string_view bytes, FileAccess access) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_mode(access));
    if (fd < 0) return std::unexpected(os_error("open", path));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = os_error("write", path);
            ::close(fd);
            return std::unexpected(err);
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round sends the last 6.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) {
        auto err = os_error("fsync", path);
        ::close(fd);
        return std::unexpected(err);
    }
    if (::close(fd) != 0) return std::unexpected(os_error("close", path));
    return {};
}

void sync_folder(const fs::path& folder) {
    // A bare file name has an empty parent path, which means the current directory.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path temporary_path_for(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) name = "data.bin";
    // Staying in the target's folder keeps the rename within one file system.
    return target.parent_path() / (name + "." + new_uuid_hex() + ".tmp");
}

FileWritten write_file_atomically_detailed(const fs::path& target, std::string_view bytes, FileAccess access) {
    const fs::path folder = target.parent_path();
    // The result can be dropped: if the folder is still missing, opening the temporary file
    // reports it.
    if (!folder.empty()) (void)create_folders(folder, access);
    const fs::path tmp = temporary_path_for(target);
    FileWritten written = write_all_and_sync(tmp, bytes, access);
    if (written && std::rename(tmp.c_str(), target.c_str()) != 0) written = std::unexpected(os_error("rename", target));
    if (!written) {
        std::error_code ec;
        // The error_code overload does not throw, and the write's own error is what gets returned.
        fs::remove(tmp, ec);
        return written;
    }
    sync_folder(folder);
    return {};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes, FileAccess access) {
    auto written = write_file_atomically_detailed(target, bytes, access);
    if (!written) return fail(std::move(written.error().message));
    return ok();
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error("open", path).message);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = os_error("read", path);
            ::close(fd);
            return fail(err.message);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace corvane::platform
