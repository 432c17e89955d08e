// The debounced writer of a JSON list store (history.json, clipboard.json).
//
// Changing code calls schedule(): it marks the store dirty and wakes the store's own thread
// "corvane-json-writer" (started on the first schedule), which waits 350 ms from the first change
// after a write, then asks the persist callback for the whole file and replaces the file
// atomically. Changes arriving during the wait or the write are written by the next pass.
// flush() writes now when dirty; exit paths and relocations call it. All members may be called
// from any thread. The destructor ends the thread and flushes.
//
// A write that fails (a full disk, a folder that became read-only) leaves the store dirty: the
// next change brings another try after the usual wait, and so does a growing pause without one
// (from 8 waits up to a minute); flush() and the destructor try again too. The failure handler
// hears, on the thread that wrote, of the first failure of a run and of every later failed write
// that held a change made since the one before; a retry of changes already told is not told.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/store_file.h"
#include "corvane/result.h"

namespace corvane::platform {

inline constexpr std::chrono::milliseconds kJsonStoreDebounce{350};

class JsonStoreWriter {
public:
    // Produces the whole file content, or none when it cannot be serialised (nothing is written).
    using Persist = std::function<std::optional<std::string>()>;
    // Replaces the file whole; write_file_atomically_detailed unless another is given.
    using WriteFile = std::function<FileWritten(const std::filesystem::path&, std::string_view)>;
    // Told of the store's path and the reason; must not call back into the writer.
    using WriteFailed = std::function<void(const std::filesystem::path&, const FileWriteError&)>;

    JsonStoreWriter(std::filesystem::path target, Persist persist,
                    std::chrono::milliseconds debounce = kJsonStoreDebounce, WriteFile write = {});
    ~JsonStoreWriter();
    JsonStoreWriter(const JsonStoreWriter&) = delete;
    JsonStoreWriter& operator=(const JsonStoreWriter&) = delete;

    // Never blocks on file I/O. A thread that cannot be started leaves only explicit flushes.
    void schedule();
    // Writes the file now if a change is pending; returns whether it wrote (or tried to).
    bool flush();
    // Moves later writes to another file; waits for a write in progress.
    void retarget(std::filesystem::path target);
    std::filesystem::path target() const;
    // The outcome of the last write attempt (for diagnostics); ok before any write.
    Status last_write_status() const;
    // The same with the OS error number of a failure, for a caller that tells the user why.
    FileWritten last_write() const;
    // Replaces the failure handler (none at first).
    void on_write_failure(WriteFailed handler);
    // Number of write attempts so far.
    std::uint64_t write_count() const;
    bool thread_started() const;

    struct Core;
    struct Thread;

private:
    std::shared_ptr<Core> m_core;
    std::unique_ptr<Thread> m_thread;
};

inline void schedule_json_persist(JsonStoreWriter& writer) { writer.schedule(); }
inline void flush_json_store(JsonStoreWriter& writer) { writer.flush(); }

// How reading a store file at start-up went.
enum class StoreFileState {
    Missing,     // nothing at the path: an empty list, loaded
    Loaded,      // parsed
    Unreadable,  // refused, unreadable, empty or malformed: an empty list, not loaded
};

struct StoreFileRead {
    StoreFileState state = StoreFileState::Missing;
    // Where an unreadable file was moved ("<name>.corrupt-<ms>"), so that the next write of the
    // store does not destroy what it held.
    std::optional<std::filesystem::path> kept_aside;
    bool loaded() const { return state != StoreFileState::Unreadable; }
};

// Reads the file whole under `rules` (read_store_text) and hands its text to `parse`. A refused
// entry (not a regular file, too large), a read or parse failure, or a file with nothing but white
// space keeps whatever is at the path aside (as "<path><aside_tag><ms>") and reports the store as
// not loaded.
StoreFileRead read_store_file(const std::filesystem::path& path, const StoreFileRules& rules,
                              const std::function<Status(std::string_view)>& parse,
                              std::string_view aside_tag = ".corrupt-");

}  // namespace corvane::platform
