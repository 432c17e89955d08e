// Where exported pictures go when the user names no folder, and how a free name is found there.
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "corvane/platform/clock.h"
#include "corvane/platform/file_access.h"
#include "image_decode_internal.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultExportName = "Corvane_Export.png";
constexpr std::string_view kDefaultExportStem = "Corvane_Export";
constexpr std::string_view kExportFolderName = "Corvane";

PlatformError storage_error(std::string detail) { return {PlatformErrorKind::Storage, std::move(detail)}; }

// GLib gives null when the folder is not configured. The string stays GLib's own, so it is copied
// into the path.
std::optional<fs::path> special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (!dir || !*dir) return std::nullopt;
    return fs::path(dir);
}

// Each helper returns the byte length of one blank at its end of the text, and 0 stops the loop.
// The Unicode blanks are compared as whole UTF-8 sequences, so a character that merely shares a
// byte with one is not cut. An all-blank text becomes empty.
std::string_view trim_ascii_and_unicode_blanks(std::string_view s) {
    auto blank_prefix = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        if (t[0] == ' ' || (t[0] >= '\t' && t[0] <= '\r')) return 1;
        for (std::string_view sp : {"\u00A0", "\u3000", "\u2000", "\u2001", "\u2002", "\u2003", "\u2009", "\u202F"})
            if (t.starts_with(sp)) return sp.size();
        return 0;
    };
    auto blank_suffix = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        char c = t.back();
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        for (std::string_view sp : {"\u00A0", "\u3000", "\u2000", "\u2001", "\u2002", "\u2003", "\u2009", "\u202F"})
            if (t.ends_with(sp)) return sp.size();
        return 0;
    };
    while (std::size_t n = blank_prefix(s)) s.remove_prefix(n);
    while (std::size_t n = blank_suffix(s)) s.remove_suffix(n);
    return s;
}

// Only the last component of a name is used, so a name can never point outside the folder.
std::string file_name_only(std::string_view name) {
    std::string_view trimmed = trim_ascii_and_unicode_blanks(name);
    auto slash = trimmed.find_last_of("/\\");
    // Trimmed again, because blanks may follow the separator: "a/ b.png" gives "b.png".
    if (slash != std::string_view::npos) trimmed = trim_ascii_and_unicode_blanks(trimmed.substr(slash + 1));
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::string(kDefaultExportName);
    return std::string(trimmed);
}

// symlink_status looks at the link itself, so a dangling link counts as taken.
bool is_free(const fs::path& candidate) {
    std::error_code ec;
    (void)fs::symlink_status(candidate, ec);
    return bool(ec);
}

// ext comes without its dot: "shot", "png" and 2 give shot_2.png, and an empty ext leaves no
// trailing dot.
fs::path numbered(const fs::path& folder, const std::string& stem, const std::string& ext, std::int64_t n) {
    return folder / (ext.empty() ? detail::text(stem, "_", n) : detail::text(stem, "_", n, ".", ext));
}

// An empty string means success.
std::string create_folder(const fs::path& folder, FileAccess access) {
    const std::error_code ec = create_folders(folder, access);
    if (ec) return detail::text("mkdir '", folder.string(), "' failed: ", ec.message());
    return {};
}

}  // namespace

std::optional<fs::path> user_download_folder() { return special_dir(G_USER_DIRECTORY_DOWNLOAD); }

// Tries the download folder, then pictures, then home, and creates the export folder inside the
// first one that is set.
CodecResult<fs::path> export_directory() {
    std::optional<fs::path> base = user_download_folder();
    if (!base) base = special_dir(G_USER_DIRECTORY_PICTURES);
    if (!base) {
        const char* home = g_get_home_dir();
        if (home && *home) base = fs::path(home);
    }
    if (!base) return std::unexpected(storage_error("unable to resolve user download directory"));
    fs::path folder = *base / kExportFolderName;
    if (std::string failure = create_folder(folder, FileAccess::OwnerOnly); !failure.empty())
        return std::unexpected(storage_error(std::move(failure)));
    return folder;
}

// Only looks for a name and reserves nothing, so another process can still take it;
// write_export_file settles that when it opens the file.
fs::path default_export_path(const fs::path& folder, std::string_view name) {
    const std::string n = file_name_only(name);
    fs::path candidate = folder / n;
    if (is_free(candidate)) return candidate;
    const fs::path as_path(n);
    // For "a.tar.gz" the stem is "a.tar" and the extension ".gz", so the first numbered name is
    // a.tar_1.gz. The dot is dropped below because numbered adds its own.
    std::string stem = as_path.stem().string(), ext = as_path.extension().string();
    if (stem.empty()) stem = kDefaultExportStem;
    if (!ext.empty()) ext.erase(0, 1);
    for (int i = 1; i <= 999; ++i) {
        fs::path next = numbered(folder, stem, ext, i);
        if (is_free(next)) return next;
    }
    // With all 999 numbers taken, the current time serves as the number, without a further check.
    return numbered(folder, stem, ext, now_ms());
}

// An empty folder selects export_directory, which creates its folder for the owner only; access
// then applies just to the file.
CodecResult<fs::path> write_export_file(const fs::path& folder, ByteView bytes, std::string_view name,
                                        FileAccess access) {
    fs::path target_folder = folder;
    if (folder.empty()) {
        auto dir = export_directory();
        if (!dir) return std::unexpected(dir.error());
        target_folder = *dir;
    } else if (std::string failure = create_folder(folder, access); !failure.empty()) {
        return std::unexpected(storage_error(std::move(failure)));
    }
    fs::path path = default_export_path(target_folder, name);
    // Reads errno when called, so it must run before any other call that could change it. It holds
    // path by reference and so names the last one tried.
    auto write_failed = [&] {
        return std::unexpected(storage_error(detail::text("write '", path.string(), "' failed: ", std::strerror(errno))));
    };
    // The free name is taken exclusively: a save at the same moment that chose the same name
    // moves on to the next one instead of overwriting this file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode(access));
    // Only a name that was just taken is worth another search; any other error ends the loop at
    // once.
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 100; ++attempt) {
        path = default_export_path(target_folder, name);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode(access));
    }
    if (fd < 0) return write_failed();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Built before close, which may overwrite errno.
            auto failure = write_failed();
            ::close(fd);
            return failure;
        }
        // write may accept only part of the data; the loop goes on from there.
        done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so its result decides too.
    if (::close(fd) != 0) return write_failed();
    return path;
}

}  // namespace corvane::platform
