/*
 * Decides which FFmpeg executable may run, and runs it for version probes and transcodes. A
 * manifest in the plug-in folder records the digest of the chosen binary; select_executable opens
 * that binary, hashes it and yields an FfmpegExecutable only when the digest is accepted. That
 * object holds an open descriptor, and run_ffmpeg executes the descriptor instead of the path, so
 * a path replaced in between does not change what runs. Install, enable and uninstall share one
 * process-wide mutex and release it before they ask for the status. Digests and probe answers are
 * cached for the life of the process by file identity.
 */
#include "corvane/media/ffmpeg_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "corvane/json_list.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "corvane/platform/store_file.h"
#include "corvane/text_utils.h"

// Handed to posix_spawn, so the child gets this process's environment.
extern char** environ;

// Passes a MediaError on unchanged.
#define PLUGIN_TRY(expr)                                               \
    __extension__({                                                    \
        auto&& plugin_try_result_ = (expr);                            \
        if (!plugin_try_result_)                                       \
            return std::unexpected(std::move(plugin_try_result_).error()); \
        std::move(plugin_try_result_).value();                         \
    })

namespace corvane::media {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Chunk size for hashing, copying and reading the child's pipes.
constexpr std::size_t kBlock = 65536;
// Limit in bytes on what a run keeps of each output: the beginning of stdout and the end of
// stderr.
constexpr std::size_t kOutputCap = 64 * 1024;
// Files below 1 MiB (1,048,576 bytes) are hashed anew each time; reading them costs little, and
// the cache is left to large binaries.
constexpr std::uint64_t kCacheFloor = 1 << 20;
constexpr auto kProbeLimit = std::chrono::milliseconds(2000);
// The descriptor number the child executes through /proc/self/fd; far above the standard three.
constexpr int kChildExecFd = 9;

std::unexpected<MediaError> plugin_fail(std::string message) {
    return media_fail(MediaErrorKind::FfmpegPlugin, std::move(message));
}

// The default argument reads errno at the moment of the call. Code that cleans up first must pass
// the saved number, as copy_to_unique_temp does.
std::string errno_text(int err = errno) { return std::strerror(err); }

std::string path_text(const fs::path& p) { return p.string(); }

// Everything that changes when the file's bytes can have changed; ctime cannot be set back.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

// Both times are folded into nanoseconds so that they compare as single numbers: 5 s and 7 ns
// become 5,000,000,007.
FileIdentity identity_of(const struct stat& st) {
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A map behind its own mutex. A changed file has another identity and so misses; its old entry is
// never removed, merely no longer asked for. find returns a copy, so nothing refers into the map
// after the lock is gone.
template <class V>
class IdentityCache {
public:
    std::optional<V> find(const FileIdentity& id) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void put(const FileIdentity& id, V value) {
        std::lock_guard lock(mutex_);
        map_[id] = std::move(value);
    }

private:
    std::mutex mutex_;
    std::map<FileIdentity, V> map_;
};

IdentityCache<std::string>& hash_cache() {
    static IdentityCache<std::string> cache;
    return cache;
}

// Two levels of optional meet here: nothing from find means the file was not probed yet, while a
// stored nullopt means it was probed and did not answer as FFmpeg.
IdentityCache<std::optional<std::string>>& probe_cache() {
    static IdentityCache<std::optional<std::string>> cache;
    return cache;
}

// Install, enable and uninstall (and a manifest refreshed after a package update) one at a time.
std::mutex& plugin_dir_lock() {
    // Not recursive: code that holds it must not call select_executable or anything built on it,
    // because accept_changed_system takes it again.
    static std::mutex lock;
    return lock;
}

// Returns the SHA-256 of the whole file as 64 lowercase hex digits. The path serves error texts
// only; the bytes come from the descriptor.
MediaResult<std::string> hash_fd(int fd, const fs::path& shown) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return plugin_fail("SHA-256 init failed");
    std::vector<unsigned char> block(kBlock);
    off_t offset = 0;
    for (;;) {
        // pread leaves the descriptor's position alone, so the install can hash a file and then
        // copy it from the start through the same descriptor.
        const ssize_t n = pread(fd, block.data(), block.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return plugin_fail("read '" + path_text(shown) + "' failed: " + errno_text());
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        // High half of the byte first, then the low half: 0x3c becomes "3c".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

// An empty recorded digest matches nothing, so a manifest without one can never verify a file.
// Letter case does not matter.
bool hex_digest_equal(std::string_view a, std::string_view b) { return !a.empty() && ascii_iequals(a, b); }

// Follows symbolic links; a path that cannot be examined counts as no file.
bool names_regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path canonical_or(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Owns one descriptor and closes it on every way out; -1 means none. It cannot be copied, since
// two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

// Trims only beyond twice the cap, so that a chatty child does not cause a move of the whole
// buffer at each read. With 130,000 bytes held and 10,000 added, 140,000 exceeds 131,072 and the
// last 65,536 remain. run_ffmpeg cuts to the cap at the end.
void append_capped_tail(std::string& out, const char* data, std::size_t n) {
    out.append(data, n);
    if (out.size() > 2 * kOutputCap) out.erase(0, out.size() - kOutputCap);
}

// Accepts only a run that ended by itself with code 0 and whose first line begins with "ffmpeg
// version" in any letter case. The line is returned trimmed, in its own spelling.
std::optional<std::string> version_line_of(const FfmpegRunOutcome& outcome) {
    if (outcome.timed_out || !outcome.exited || outcome.code != 0) return std::nullopt;
    if (!is_valid_utf8(outcome.stdout_text)) return std::nullopt;
    std::string_view line = outcome.stdout_text;
    line = line.substr(0, line.find('\n'));
    const auto trimmed = trim_white_space(line);
    if (!ascii_lower(trimmed).starts_with("ffmpeg version")) return std::nullopt;
    return std::string(trimmed);
}

std::optional<FileIdentity> fd_identity(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return identity_of(st);
}

bool owned_by_root(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && st.st_uid == 0;
}

// Which executable the folder's manifest selects, and whether it may run.
struct Selected {
    std::string kind = "none";  // "system", "plugin" or "none" (nothing usable)
    // True as soon as the selected file exists, even when it is then refused; the status can so
    // show an installed but unverified binary.
    bool installed = false;
    fs::path path;
    std::optional<FfmpegExecutable> exe;  // opened and checked
    // Digest of the file as it is now, not the manifest's; empty when it could not be opened or
    // read.
    std::string sha256;
    bool verified = false;
    std::string manifest_version;
    bool system_changed = false;  // a user-owned system FFmpeg that changed since enabling
};

std::optional<std::string> probe(const FfmpegExecutable& exe) { return run_ffmpeg_version(exe); }

// A root-owned system FFmpeg that no one else can write changes with package updates: take its
// new digest after it answers as FFmpeg again. Anything else that changed stays unverified.
bool accept_changed_system(const fs::path& plugin_dir, FfmpegPluginManifest manifest, const FfmpegExecutable& exe,
                           const std::string& sha) {
    if (!owned_by_root(exe.fd())) return false;
    auto line = probe(exe);
    if (!line) return false;
    // Taken only after the probe, which may last up to its time limit and should not hold up other
    // plug-in changes.
    std::lock_guard lock(plugin_dir_lock());
    // The manifest is read again under the lock, as another thread may have installed, enabled or
    // uninstalled meanwhile. If it no longer names this system file, writing would overwrite that
    // newer choice.
    auto current = read_ffmpeg_manifest(plugin_dir);
    if (!current || current->sourceKind != "system" || current->systemPath != manifest.systemPath) return false;
    manifest.sha256 = sha;
    manifest.version = *line;
    // When the new record cannot be stored the file stays unverified, so the next call tries
    // again.
    return write_ffmpeg_manifest(plugin_dir, manifest).has_value();
}

// A system FFmpeg named by the manifest comes first, as long as its path still names a file; there
// is then no fallback to the plug-in binary, even if the check fails. Otherwise the binary in the
// plug-in folder is considered. May write the manifest and take the plug-in mutex.
Selected select_executable(const fs::path& plugin_dir) {
    Selected s;
    const auto manifest = read_ffmpeg_manifest(plugin_dir);
    if (manifest && manifest->sourceKind == "system" && !manifest->systemPath.empty() &&
        names_regular_file(manifest->systemPath)) {
        s.installed = true;
        s.path = manifest->systemPath;
        s.manifest_version = manifest->version;
        if (auto exe = open_trusted_executable(s.path)) {
            // Hashes through the descriptor that will later be executed, so digest and program
            // belong to the same open file.
            if (auto sha = hash_fd_sha256_cached(exe->fd(), s.path)) {
                s.sha256 = *sha;
                const bool same = hex_digest_equal(manifest->sha256, *sha);
                s.verified = same || accept_changed_system(plugin_dir, *manifest, *exe, *sha);
                // Set only when the file could be opened and hashed but was not accepted. One that
                // could not be opened leaves it false, and require_ffmpeg then gives its other
                // error.
                s.system_changed = !s.verified;
            }
            // exe is filled for accepted files alone, so callers can take its presence as
            // permission to run.
            if (s.verified) s.exe = std::move(*exe);
        }
        s.kind = s.verified ? "system" : "none";
        return s;
    }
    const fs::path plugin = plugin_dir / kPluginBinaryName;
    if (!names_regular_file(plugin)) return s;
    s.installed = true;
    s.path = plugin;
    if (manifest) s.manifest_version = manifest->version;
    if (auto exe = open_trusted_executable(plugin)) {
        if (auto sha = hash_fd_sha256_cached(exe->fd(), plugin)) {
            s.sha256 = *sha;
            // The plug-in binary has no path to accept a changed digest: without a manifest, with
            // its flag unset or with another digest it stays unverified.
            s.verified = manifest && manifest->verified && hex_digest_equal(manifest->sha256, *sha);
        }
        if (s.verified) s.exe = std::move(*exe);
    }
    s.kind = s.verified ? "plugin" : "none";
    return s;
}

std::string fixed(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

MediaResult<void> make_plugin_dir(const fs::path& dir) {
    // What runs from here is the user's alone, like the rest of the configuration folder.
    if (const auto ec = platform::create_folders(dir, platform::FileAccess::OwnerOnly))
        return plugin_fail("create plugin dir failed: " + ec.message());
    return {};
}

std::string mismatch_text(std::string_view expected, std::string_view got) {
    return "FFmpeg SHA-256 checksum mismatch (expected " + std::string(expected) + ", got " + std::string(got) + ").";
}

// Copies the open source into a new file of the plug-in folder, flushed; the name is unique so
// two installs never write one file.
MediaResult<fs::path> copy_to_unique_temp(int source_fd, const fs::path& dir) {
    const fs::path temp = dir / ("ffmpeg." + platform::new_uuid_hex() + ".tmp");
    // O_EXCL makes the open fail if the name already exists, even as a symbolic link, so no
    // existing file is written through.
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (out.fd < 0) return plugin_fail("copy plugin binary failed: " + errno_text());
    // The error number arrives as an argument because closing and unlinking may change errno. The
    // partial copy is removed, so a failed install leaves no temporary file.
    auto failed = [&](int err) {
        out.reset();
        unlink(temp.c_str());
        return plugin_fail("copy plugin binary failed: " + errno_text(err));
    };
    std::vector<char> block(kBlock);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(source_fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest of the block is offered again until
        // it is through.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.fd, block.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return failed(errno);
            done += w;
        }
        offset += n;
    }
    // fchmod sets the exact mode whatever the umask removed at creation. fsync comes before the
    // caller's rename, so the final name does not point at data that was never stored.
    if (fchmod(out.fd, 0700) != 0 || fsync(out.fd) != 0) return failed(errno);
    return temp;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

const RecordFields<FfmpegPluginManifest>& json_fields(FfmpegPluginManifest*) {
    using R = FfmpegPluginManifest;
    static constexpr JsonField<R> fields[] = {
        field<&R::sha256>("sha256", FieldRule::Required),
        field<&R::version>("version", FieldRule::Required),
        field<&R::verified>("verified", FieldRule::Required),
        field<&R::sourceKind>("sourceKind"),
        field<&R::systemPath>("systemPath"),
    };
    static constexpr RecordFields<R> record{"FfmpegPluginManifest", fields};
    return record;
}

const RecordFields<FfmpegCandidate>& json_fields(FfmpegCandidate*) {
    using R = FfmpegCandidate;
    static constexpr JsonField<R> fields[] = {
        field<&R::path>("path"),
        field<&R::versionLine>("versionLine"),
        field<&R::source>("source"),
    };
    static constexpr RecordFields<R> record{"FfmpegCandidate", fields};
    return record;
}

const RecordFields<FfmpegPluginStatus>& json_fields(FfmpegPluginStatus*) {
    using R = FfmpegPluginStatus;
    static constexpr JsonField<R> fields[] = {
        field<&R::installed>("installed"),
        field<&R::binaryPath>("binaryPath"),
        field<&R::version>("version"),
        field<&R::sha256>("sha256"),
        field<&R::verified>("verified"),
        field<&R::capabilities>("capabilities"),
        field<&R::detectedSystemCandidates>("detectedSystemCandidates"),
        field<&R::sourceKind>("sourceKind"),
    };
    static constexpr RecordFields<R> record{"FfmpegPluginStatus", fields};
    return record;
}

// A fixed list, not something the binary was asked for; the status shows it only for a verified
// executable.
std::vector<std::string> list_ffmpeg_capabilities() {
    return {"webm_vp9", "mov_export", "mp3_audio_extract", "video_trim_speed", "hq_palettegen_gif"};
}

// ---- executables ---------------------------------------------------------------------------

FfmpegExecutable::FfmpegExecutable(FfmpegExecutable&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FfmpegExecutable& FfmpegExecutable::operator=(FfmpegExecutable&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        // The source is left with -1, so only one object closes the descriptor. The self-check
        // above matters because the old descriptor is closed before the new one is taken.
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FfmpegExecutable::~FfmpegExecutable() {
    if (fd_ >= 0) close(fd_);
}

// Opens a candidate and refuses it by type, owner or mode; the digest is the caller's business.
// O_NOFOLLOW refuses a path whose last part is a symbolic link, so callers that may meet links
// resolve them first.
MediaResult<FfmpegExecutable> open_trusted_executable(const fs::path& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) return plugin_fail("无法打开 FFmpeg 可执行文件 '" + path_text(path) + "': " + errno_text());
    struct stat st{};
    // The checks ask the open descriptor, not the path, so they hold for the file that was opened
    // even if the name is given to another one.
    if (fstat(fd.fd, &st) != 0) return plugin_fail("无法读取 FFmpeg 文件信息 '" + path_text(path) + "': " + errno_text());
    if (!S_ISREG(st.st_mode)) return plugin_fail("FFmpeg 可执行文件不是普通文件: " + path_text(path));
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return plugin_fail("FFmpeg 可执行文件不属于当前用户或 root: " + path_text(path));
    // Mode 0755 passes; 0775 is refused, because members of the group could write the file.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return plugin_fail("FFmpeg 可执行文件可被其他用户改写: " + path_text(path));
    // The descriptor now belongs to exe, whose destructor closes it. Clearing fd keeps the local
    // guard from closing it too.
    FfmpegExecutable exe(fd.fd, path);
    fd.fd = -1;
    return exe;
}

MediaResult<std::string> hash_file_sha256(const fs::path& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return plugin_fail("open '" + path_text(path) + "' failed: " + errno_text());
    return hash_fd(fd.fd, path);
}

// Like hash_fd, but a large file is read again only when its identity has changed. The result is
// therefore as current as size, mtime and ctime show.
MediaResult<std::string> hash_fd_sha256_cached(int fd, const fs::path& shown_path) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return plugin_fail("stat '" + path_text(shown_path) + "' failed: " + errno_text());
    if (static_cast<std::uint64_t>(st.st_size) < kCacheFloor) return hash_fd(fd, shown_path);
    const auto id = identity_of(st);
    if (auto hit = hash_cache().find(id)) return *hit;
    auto digest = hash_fd(fd, shown_path);
    // The file may have changed while it was read: store only under the identity it still has.
    if (digest && fd_identity(fd) == id) hash_cache().put(id, *digest);
    return digest;
}

// ---- running -------------------------------------------------------------------------------

MediaResult<FfmpegRunOutcome> run_ffmpeg(const FfmpegExecutable& exe, const std::vector<std::string>& args,
                                         const FfmpegRunOptions& options) {
    // Used for failures before the child exists; later ones show up in the outcome instead.
    auto launch_fail = [](int err) { return plugin_fail("failed to launch ffmpeg: " + errno_text(err)); };
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these ends out of other children started at the same moment, which would
    // hold the pipes open. The duplicates made for descriptors 1 and 2 lose the flag and reach
    // FFmpeg.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return launch_fail(errno);
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return launch_fail(errno);
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    // A copy above kChildExecFd, so the dup2 below always clears close-on-exec on the child's copy;
    // it stays open across exec, which a script's interpreter needs to read it through /dev/fd.
    Fd exe_copy(fcntl(exe.fd(), F_DUPFD_CLOEXEC, kChildExecFd + 1));
    if (exe_copy.fd < 0) return launch_fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty stdin FFmpeg cannot wait for an answer or swallow input meant for this
    // process.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    posix_spawn_file_actions_adddup2(&actions, exe_copy.fd, kChildExecFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signal blocked and default handling, whatever the calling thread
    // had set; both would otherwise be inherited.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 means a new group numbered like the child's pid, so the killpg below reaches its
    // helpers and not this process.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    std::string argv0 = "ffmpeg";
    argv.push_back(argv0.data());
    // argv needs writable char pointers, so the arguments are copied. The vector must not change
    // size until posix_spawn has returned, since argv points into its strings.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path is resolved in the child, where descriptor 9 is the opened executable; a new file
    // under the original name has no effect.
    const std::string exec_path = "/proc/self/fd/" + std::to_string(kChildExecFd);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exec_path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return launch_fail(rc);
    // The parent must give up its write ends, or the pipes would never report end of file.
    out_w.reset();
    err_w.reset();
    exe_copy.reset();

    // Becomes readable when the child exits, so one poll can wait for output and exit together. It
    // is -1 where the kernel lacks the call.
    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
    fcntl(err_r.fd, F_SETFL, O_NONBLOCK);

    FfmpegRunOutcome outcome;
    const auto started = Clock::now();
    bool exited = false;
    std::array<char, kBlock> buf{};
    // Reads until the pipe is empty. Output that is not kept is still read, since a full pipe
    // would stall the child.
    auto drain = [&](Fd& fd, bool is_err) {
        for (;;) {
            const ssize_t n = read(fd.fd, buf.data(), buf.size());
            if (n > 0) {
                if (is_err) append_capped_tail(outcome.stderr_tail, buf.data(), static_cast<std::size_t>(n));
                else if (options.keep_stdout && outcome.stdout_text.size() < kOutputCap)
                    outcome.stdout_text.append(buf.data(), std::min<std::size_t>(n, kOutputCap - outcome.stdout_text.size()));
                continue;
            }
            // Zero bytes means that all writers have closed. The descriptor becomes -1, which poll
            // ignores and the loop condition counts as finished.
            if (n == 0) fd.reset();
            return;  // EAGAIN or an error: wait for more
        }
    };
    // Normally runs until the child has exited and both pipes are closed; the deadline, a poll
    // error or a leftover pipe holder ends it earlier.
    while (!exited || out_r.fd >= 0 || err_r.fd >= 0) {
        int timeout_ms = -1;
        if (options.deadline) {
            // Measured on the steady clock, so setting the system time does not move it. With a
            // 2,000 ms deadline and 1,500 ms gone, poll waits at most 500 ms.
            const auto left = *options.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            if (left.count() <= 0) {
                outcome.timed_out = true;
                break;
            }
            timeout_ms = static_cast<int>(left.count());
        }
        if (exited) {
            // The child is gone; whatever still holds its pipes is a leftover of its group.
            drain(out_r, false);
            drain(err_r, true);
            break;
        }
        // Without a process descriptor (old kernels) the exit is looked for every 20 ms.
        std::array<pollfd, 3> fds{{{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {pidfd.fd, POLLIN, 0}}};
        // poll skips the negative descriptor, so the wait is shortened to 20 ms at most: no limit
        // becomes 20, 500 becomes 20, and 7 stays 7.
        if (pidfd.fd < 0) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
        if (fds[0].revents) drain(out_r, false);
        if (fds[1].revents) drain(err_r, true);
        if (pidfd.fd >= 0) {
            exited = fds[2].revents != 0;
        } else {
            siginfo_t info{};
            // WNOWAIT leaves the child unreaped, which keeps its pid reserved until the killpg
            // below. waitid also returns 0 when nothing has exited, hence the pid comparison
            // against the zeroed structure.
            exited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }
    }
    // The leader is not reaped yet, so its group id cannot have been reused.
    killpg(pid, SIGKILL);
    int status = 0;
    // Collects the exit status and frees the pid; a signal arriving during the wait only repeats
    // it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (outcome.stderr_tail.size() > kOutputCap) outcome.stderr_tail.erase(0, outcome.stderr_tail.size() - kOutputCap);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // code then holds the signal's number and exited stays false, so a code is to be read
        // together with that flag. A run killed at its deadline normally ends here with 9.
        outcome.code = WTERMSIG(status);
    }
    return outcome;
}

std::string ffmpeg_exit_status_text(const FfmpegRunOutcome& outcome) {
    return (outcome.exited ? "exit code: " : "signal: ") + std::to_string(outcome.code);
}

// Returns the first line of "-version", from the cache if this very file has answered before. A
// launch that failed is not remembered and is tried again next time.
std::optional<std::string> run_ffmpeg_version(const FfmpegExecutable& exe) {
    const auto id = fd_identity(exe.fd());
    if (!id) return std::nullopt;
    if (auto hit = probe_cache().find(*id)) return *hit;
    auto outcome = run_ffmpeg(exe, {"-version"}, {.deadline = kProbeLimit, .keep_stdout = true});
    if (!outcome) return std::nullopt;
    auto line = version_line_of(*outcome);
    // A probe cut short says nothing lasting about the file; only finished answers are kept.
    if (!outcome->timed_out && fd_identity(exe.fd()) == id) probe_cache().put(*id, line);
    return line;
}

std::optional<std::string> run_ffmpeg_version(const fs::path& path) {
    auto exe = open_trusted_executable(path);
    if (!exe) return std::nullopt;
    return run_ffmpeg_version(*exe);
}

// ---- search, manifest, status, gate ----------------------------------------------------------

std::vector<FfmpegSearchPlace> ffmpeg_search_places(const char* path_env, const char* home_env) {
    // PATH comes first, then fixed folders that a desktop session may lack. Either argument may be
    // null. A folder can appear twice; find_system_ffmpeg sorts that out.
    std::vector<FfmpegSearchPlace> places;
    if (path_env) {
        std::string_view rest = path_env;
        while (true) {
            const auto colon = rest.find(':');
            // Without a further colon the length is npos and the entry is all that remains.
            // "/opt/bin::bin:/usr/bin" gives /opt/bin and /usr/bin; the empty and the relative
            // entry are dropped.
            const std::string_view entry = rest.substr(0, colon);
            // A relative entry (or the empty one, meaning ".") would run files of the current folder.
            if (!entry.empty() && entry.front() == '/') places.push_back({fs::path(entry) / kPluginBinaryName, "path"});
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    places.push_back({fs::path("/usr/local/bin") / kPluginBinaryName, "/usr/local/bin"});
    places.push_back({fs::path("/usr/bin") / kPluginBinaryName, "/usr/bin"});
    // pip, static builds and the like put it in the user's own bin folder, which a desktop
    // session's PATH often lacks.
    if (home_env && home_env[0] == '/') places.push_back({fs::path(home_env) / ".local" / "bin" / kPluginBinaryName, "~/.local/bin"});
    places.push_back({fs::path("/snap/bin") / kPluginBinaryName, "/snap/bin"});
    return places;
}

std::vector<FfmpegCandidate> find_system_ffmpeg() { return find_system_ffmpeg(ffmpeg_search_places(std::getenv("PATH"), std::getenv("HOME"))); }

std::vector<FfmpegCandidate> find_system_ffmpeg(const std::vector<FfmpegSearchPlace>& places) {
    std::vector<FfmpegCandidate> found;
    std::vector<std::string> seen;
    for (const auto& [place, source] : places) {
        if (!names_regular_file(place)) continue;
        // Places are compared after links are resolved, so /bin and /usr/bin count once where one
        // links to the other; the first place found gives the source label. The resolved path is
        // also needed because the opening refuses links.
        const std::string canonical = path_text(canonical_or(place));
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        // Noted before the probe, so a file that does not answer is not tried again under its
        // other names.
        seen.push_back(canonical);
        auto line = run_ffmpeg_version(fs::path(canonical));
        if (!line) continue;
        found.push_back({canonical, *line, source});
    }
    return found;
}

// Every failure, from an unreadable file to text that does not parse, gives the same nullopt, and
// callers go on as if there were no manifest.
std::optional<FfmpegPluginManifest> read_ffmpeg_manifest(const fs::path& plugin_dir) {
    auto read = platform::read_store_text(plugin_dir / kPluginManifestName, {platform::kSmallStoreFileMaxBytes});
    if (!read || !*read || !is_valid_utf8(**read)) return std::nullopt;
    auto json = parse_store_json_strict(**read);
    if (!json) return std::nullopt;
    FfmpegPluginManifest manifest;
    if (!json_read(**json, manifest)) return std::nullopt;
    return manifest;
}

MediaResult<void> write_ffmpeg_manifest(const fs::path& plugin_dir, const FfmpegPluginManifest& manifest) {
    // Replaced whole, so a status read during an install never sees half a manifest.
    auto written = platform::write_file_atomically(plugin_dir / kPluginManifestName, dump_json_pretty(json_write(manifest)));
    if (!written) return plugin_fail("write manifest failed: " + written.error());
    return {};
}

// Must be called without the plug-in mutex, since the selection may take it. The system candidates
// are filled in even when nothing is installed, so that one can be offered for enabling.
FfmpegPluginStatus get_ffmpeg_status(const fs::path& plugin_dir) {
    FfmpegPluginStatus status;
    status.detectedSystemCandidates = find_system_ffmpeg();
    Selected s = select_executable(plugin_dir);
    if (!s.installed) return status;
    status.installed = true;
    status.binaryPath = path_text(s.path);
    status.sha256 = s.sha256;
    status.verified = s.verified;
    // An installed file that failed its check is reported with kind "none", together with its path
    // and current digest.
    status.sourceKind = s.kind;
    if (s.verified) status.capabilities = list_ffmpeg_capabilities();
    // Only a verified executable is run for its version: an unverified one is code nobody checked.
    std::optional<std::string> line = s.exe ? probe(*s.exe) : std::nullopt;
    // The live answer wins, then the version noted in the manifest, then "unknown".
    status.version = line ? *line : (!s.manifest_version.empty() ? s.manifest_version : "unknown");
    if (s.kind == "system") {
        // A refreshed manifest carries the new version line.
        if (auto m = read_ffmpeg_manifest(plugin_dir); m && !line) status.version = m->version;
    }
    return status;
}

// The gate before a transcode. It checks the file at each call, with the digest cache keeping
// repeats cheap, and hands the checked descriptor over to the caller.
MediaResult<FfmpegExecutable> require_ffmpeg(const fs::path& plugin_dir) {
    Selected s = select_executable(plugin_dir);
    if (s.exe) return std::move(*s.exe);
    if (s.system_changed) return plugin_fail(std::string(kSystemFfmpegChanged));
    return plugin_fail(std::string(kFfmpegNotInstalled));
}

bool ffmpeg_available(const fs::path& plugin_dir) { return require_ffmpeg(plugin_dir).has_value(); }

// ---- plug-in changes -----------------------------------------------------------------------

MediaResult<FfmpegPluginStatus> install_ffmpeg_plugin_task(const fs::path& plugin_dir, std::string_view source_path,
                                                           std::string_view expected_sha256) {
    {
        std::lock_guard lock(plugin_dir_lock());
        const fs::path source(std::string(trim_white_space(source_path)));
        // The same descriptor is checked, hashed and copied, so all three steps see one file.
        // Unlike an executable to be run, the source may be a symbolic link.
        Fd src(open(source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st{};
        if (src.fd < 0 || fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return plugin_fail("source FFmpeg binary does not exist: " + path_text(source));
        const std::string expected = ascii_lower(trim_white_space(expected_sha256));
        // SHA-256 has 32 bytes, two hex digits each. Lowercasing above lets the plain comparisons
        // with hash_fd's output work.
        if (expected.size() != 64 || expected.find_first_not_of("0123456789abcdef") != std::string::npos)
            return plugin_fail("expected SHA-256 must be a valid 64-character hex digest");
        const auto got = PLUGIN_TRY(hash_fd(src.fd, source));
        // Compared before the folder is made, so a wrong file changes nothing on disk.
        if (got != expected) return plugin_fail(mismatch_text(expected, got));

        PLUGIN_TRY(make_plugin_dir(plugin_dir));
        const fs::path temp = PLUGIN_TRY(copy_to_unique_temp(src.fd, plugin_dir));
        // The copy is what will run: it must carry the digest too, whatever the source did since.
        auto copied = hash_file_sha256(temp);
        if (!copied || *copied != expected) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            if (!copied) return std::unexpected(copied.error());
            return plugin_fail(mismatch_text(expected, *copied));
        }
        const fs::path binary = plugin_dir / kPluginBinaryName;
        std::error_code ec;
        // Source and target share a folder, so the rename swaps the binary in one step. Until the
        // manifest below is written, a different new binary does not match the old digest and
        // counts as unverified.
        fs::rename(temp, binary, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return plugin_fail("activate plugin binary failed: " + ec.message());
        }
        std::optional<std::string> line;
        // The digest decides here, not the probe: a binary that gives no version line is still
        // installed, under a placeholder version.
        if (auto exe = open_trusted_executable(binary)) line = run_ffmpeg_version(*exe);
        PLUGIN_TRY(write_ffmpeg_manifest(plugin_dir, {expected, line.value_or("verified-custom"), true, "plugin", ""}));
    }
    // The block above has ended and released the mutex, which the status may need to take itself.
    return get_ffmpeg_status(plugin_dir);
}

MediaResult<FfmpegPluginStatus> enable_system_ffmpeg_task(const fs::path& plugin_dir, std::string_view binary_path) {
    {
        std::lock_guard lock(plugin_dir_lock());
        const fs::path given(std::string(trim_white_space(binary_path)));
        if (!names_regular_file(given)) return plugin_fail("指定的系统 FFmpeg 可执行文件不存在: " + path_text(given));
        // Links such as those of package alternatives are resolved here, since the opening refuses
        // them; the manifest keeps the resolved path.
        const fs::path canonical = canonical_or(given);
        auto exe = PLUGIN_TRY(open_trusted_executable(canonical));
        // Unlike the install there is no expected digest, so the file has to prove itself by
        // answering as FFmpeg. The digest taken next becomes the reference for later checks.
        auto line = run_ffmpeg_version(exe);
        if (!line) return plugin_fail("未能验证有效的 FFmpeg 可执行文件（-version 校验未通过）");
        const auto sha = PLUGIN_TRY(hash_fd(exe.fd(), canonical));
        PLUGIN_TRY(make_plugin_dir(plugin_dir));
        // Only the reference is stored; the executable stays where it is, and a plug-in binary
        // already in the folder is neither used nor removed.
        PLUGIN_TRY(write_ffmpeg_manifest(plugin_dir, {sha, *line, true, "system", path_text(canonical)}));
    }
    return get_ffmpeg_status(plugin_dir);
}

MediaResult<FfmpegPluginStatus> uninstall_ffmpeg_plugin_task(const fs::path& plugin_dir) {
    {
        std::lock_guard lock(plugin_dir_lock());
        std::error_code ec;
        // A missing folder counts as success. The folder goes with its manifest and any plug-in
        // binary; an enabled system FFmpeg is only forgotten.
        if (fs::exists(plugin_dir, ec)) {
            fs::remove_all(plugin_dir, ec);
            if (ec) return plugin_fail("uninstall plugin failed: " + ec.message());
        }
    }
    return get_ffmpeg_status(plugin_dir);
}

// ---- argument sets -------------------------------------------------------------------------

std::string ffmpeg_file_url(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // The prefix keeps FFmpeg from taking a name with a leading dash as an option, or one with a
    // colon as a protocol. If no absolute path can be formed, the given one is used.
    return "file:" + path_text(ec ? path : absolute);
}

std::optional<std::vector<std::string>> build_ffmpeg_transcode_args(const fs::path& input, const fs::path& output,
                                                                    std::string_view profile) {
    // In the scale filters, min(720,ih) never enlarges: 1920×1080 becomes 1280×720, while a height
    // of 480 stays. The comma is escaped because it would separate filters; -2 derives an even
    // width that keeps the proportions. The faststart flag moves the index to the front of the
    // file.
    static const std::map<std::string_view, std::vector<std::string>> kProfiles = {
        {"compact720p_h264",
         {"-vf", "scale=-2:min(720\\,ih)", "-c:v", "libx264", "-preset", "veryfast", "-crf", "24", "-movflags", "+faststart"}},
        {"hevc1080p_h265",
         {"-vf", "scale=-2:min(1080\\,ih)", "-c:v", "libx265", "-crf", "26", "-tag:v", "hvc1", "-movflags", "+faststart"}},
        {"balanced1080p_h264",
         {"-vf", "scale=-2:min(1080\\,ih)", "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-movflags", "+faststart"}},
        {"target_5mb_h264",
         {"-vf", "scale=-2:min(720\\,ih)", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "900k", "-maxrate", "1200k",
          "-bufsize", "1800k", "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"}},
        {"target_10mb_h264",
         {"-vf", "scale=-2:min(900\\,ih)", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1800k", "-maxrate", "2400k",
          "-bufsize", "3600k", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
        {"ffmpeg_webm_vp9", {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus"}},
        {"ffmpeg_audio_mp3", {"-vn", "-c:a", "libmp3lame", "-b:a", "192k"}},
    };
    const auto it = kProfiles.find(profile);
    if (it == kProfiles.end()) return std::nullopt;
    // -y overwrites an existing output; the question FFmpeg would ask otherwise could not be
    // answered, as its stdin is empty.
    std::vector<std::string> args = {"-y", "-i", ffmpeg_file_url(input)};
    args.insert(args.end(), it->second.begin(), it->second.end());
    args.push_back(ffmpeg_file_url(output));
    return args;
}

// Builds the speed from stages between 0.5 and 2, a range every atempo version takes. Speed 3
// gives "atempo=2.0,atempo=1.5000" and 0.2 gives "atempo=0.5,atempo=0.5,atempo=0.8000". The speed
// must be finite and above zero, since halving and doubling bring no other value into range.
std::string ffmpeg_tempo_chain(double speed) {
    std::string chain;
    double r = speed;
    // The small margins here and below let 2 and 0.5 themselves pass as one stage, even with a
    // rounding error.
    while (r > 2.0001) {
        chain += "atempo=2.0,";
        r /= 2;
    }
    while (r < 0.4999) {
        chain += "atempo=0.5,";
        r *= 2;
    }
    return chain + "atempo=" + fixed(r, 4);
}

std::vector<std::string> build_ffmpeg_trim_args(const fs::path& input, const fs::path& output,
                                                const FfmpegTrimRequest& request) {
    // Placed before -i, -ss and -t apply to the input and count in source time, whatever the
    // speed. A start of 2.5 and an end of 10 give "2.500" and "7.500"; without an end the rest of
    // the file is taken.
    std::vector<std::string> args = {"-y", "-ss", fixed(request.start_sec, 3)};
    if (request.end_sec) {
        args.push_back("-t");
        args.push_back(fixed(*request.end_sec - request.start_sec, 3));
    }
    // Timestamps are multiplied by the inverse of the speed: 2 gives 0.5000 and halves the
    // duration, 1.5 gives 0.6667.
    args.insert(args.end(), {"-i", ffmpeg_file_url(input), "-vf", "setpts=" + fixed(1 / request.speed, 4) + "*PTS", "-c:v",
                             "libx264", "-preset", "veryfast", "-crf", "21"});
    if (request.has_audio) {
        // The sound gets the same speed as the picture or the two would drift apart; within 0.01
        // of normal speed it is left unfiltered.
        if (std::abs(request.speed - 1) > 0.01) args.insert(args.end(), {"-af", ffmpeg_tempo_chain(request.speed)});
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    } else {
        args.push_back("-an");
    }
    args.insert(args.end(), {"-movflags", "+faststart", ffmpeg_file_url(output)});
    return args;
}

// One minute plus four times the source's length: 90,000 ms give 60,000 + 360,000 = 420,000 ms, or
// seven minutes. An unknown length passed as 0 leaves the minute.
std::chrono::milliseconds ffmpeg_run_deadline(std::uint64_t source_duration_ms) {
    return std::chrono::milliseconds(60'000 + 4 * static_cast<std::int64_t>(source_duration_ms));
}

// Returns the output path on success and otherwise an error made from the end of FFmpeg's stderr.
// A failed or timed-out run may leave a partial output, which is not removed here.
MediaResult<fs::path> run_ffmpeg_transcode(const fs::path& plugin_dir, const fs::path& input, const fs::path& output,
                                           std::string_view profile, std::chrono::milliseconds deadline) {
    const auto exe = PLUGIN_TRY(require_ffmpeg(plugin_dir));
    const auto args = build_ffmpeg_transcode_args(input, output, profile);
    if (!args) return plugin_fail("未知的转码配置: " + std::string(profile));
    const auto outcome = PLUGIN_TRY(run_ffmpeg(exe, *args, {.deadline = deadline}));
    // Tested before the exit code, because a run killed at its deadline would otherwise be
    // reported as ended by a signal.
    if (outcome.timed_out) return plugin_fail(std::string(kFfmpegTimedOut));
    if (outcome.exited && outcome.code == 0) return output;
    std::string text;
    // The tail was cut by bytes and may begin inside a character, so the text is rebuilt one
    // character at a time before it goes into a message.
    for (std::size_t pos = 0; pos < outcome.stderr_tail.size();) append_utf8(text, next_utf8_char(outcome.stderr_tail, pos));
    // When only sound is extracted, these two FFmpeg messages mean the input has none, and the
    // user gets that reason instead of a raw log line.
    if (profile == "ffmpeg_audio_mp3") {
        const auto lower = ascii_lower(text);
        if (lower.find("does not contain any stream") != std::string::npos ||
            lower.find("matches no streams") != std::string::npos)
            return plugin_fail(std::string(kNoAudioTrack));
    }
    std::string_view body = text;
    // One line ending is removed so that the search finds the last line with text: "a\nb\r\n"
    // yields "b". Text without a newline is used whole.
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    const auto nl = body.rfind('\n');
    std::string last(nl == std::string_view::npos ? body : body.substr(nl + 1));
    if (text.empty()) last = "unknown error";
    return plugin_fail("ffmpeg exited with " + ffmpeg_exit_status_text(outcome) + ": " + last);
}

}  // namespace corvane::media
