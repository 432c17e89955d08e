#include "corvane/platform/json_store_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/threads.h"

namespace corvane::platform {
namespace fs = std::filesystem;

// After a failed write the next try waits for a change, or for this pause, which doubles up to
// the cap with each further failure.
constexpr int kFirstRetryWaits = 8;
constexpr std::chrono::milliseconds kLongestRetryPause{60'000};

struct JsonStoreWriter::Core {
    Persist persist;
    WriteFile write;
    std::chrono::milliseconds debounce;

    mutable std::mutex target_mutex;
    fs::path target;
    FileWritten last_written;
    WriteFailed on_failure;

    std::mutex write_mutex;  // serialises flushes and retargeting; guards `failing`
    bool failing = false;

    std::mutex dirty_mutex;
    std::condition_variable wake;
    bool dirty = false;
    bool changed = false;  // a change came since the last try
    std::chrono::milliseconds retry_pause{0};  // set while writes fail
    bool stop = false;

    std::atomic<std::uint64_t> writes{0};

    bool flush() {
        std::lock_guard write_lock(write_mutex);
        bool carries_change = false;
        {
            std::lock_guard lk(dirty_mutex);
            if (!dirty) return false;
            dirty = false;
            carries_change = changed;
            changed = false;
        }
        auto bytes = persist ? persist() : std::nullopt;
        if (!bytes) return false;
        fs::path path;
        WriteFailed tell;
        {
            std::lock_guard lk(target_mutex);
            path = target;
            tell = on_failure;
        }
        FileWritten written = write(path, *bytes);
        writes.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lk(target_mutex);
            last_written = written;
        }
        {
            // What could not be written is still to be written.
            std::lock_guard lk(dirty_mutex);
            if (written) {
                retry_pause = std::chrono::milliseconds{0};
            } else {
                dirty = true;
                retry_pause = std::min(std::max(retry_pause * 2, debounce * kFirstRetryWaits), kLongestRetryPause);
            }
        }
        // A change the user made and the store lost is told even when an earlier failure of the
        // run was: that notice may be long gone. A retry of what was told already is not.
        const bool untold_failure = !written && (!failing || carries_change);
        failing = !written;
        if (untold_failure && tell) tell(path, written.error());
        return true;
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lk(dirty_mutex);
                wake.wait(lk, [this] { return dirty || stop; });
                // The destructor writes what is left once the thread has ended.
                if (stop) return;
                if (retry_pause.count() > 0) {
                    wake.wait_for(lk, retry_pause, [this] { return changed || stop; });
                    if (stop) return;
                }
            }
            // Sleep without holding the lock so that changes keep marking the store dirty.
            if (sleep_unless_stopped()) return;
            flush();
        }
    }

    // True when the writer is stopping.
    bool sleep_unless_stopped() {
        std::unique_lock lk(dirty_mutex);
        return wake.wait_for(lk, debounce, [this] { return stop; });
    }
};

// The thread holds its own handle to the core; the writer keeps the thread to join it.
struct JsonStoreWriter::Thread {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> started{false};
};

JsonStoreWriter::JsonStoreWriter(fs::path target, Persist persist, std::chrono::milliseconds debounce, WriteFile write)
    : m_core(std::make_shared<Core>()) {
    m_core->persist = std::move(persist);
    m_core->write = write ? std::move(write) : [](const fs::path& path, std::string_view bytes) {
        return write_file_atomically_detailed(path, bytes);
    };
    m_core->debounce = debounce;
    m_core->target = std::move(target);
    m_thread = std::make_unique<Thread>();
}

JsonStoreWriter::~JsonStoreWriter() {
    {
        std::lock_guard lk(m_core->dirty_mutex);
        m_core->stop = true;
    }
    m_core->wake.notify_all();
    {
        std::lock_guard lk(m_thread->mutex);
        if (m_thread->thread.joinable()) m_thread->thread.join();
    }
    flush();
}

void JsonStoreWriter::schedule() {
    if (!m_thread->started.exchange(true)) {
        std::lock_guard lk(m_thread->mutex);
        auto core = m_core;
        auto t = start_named_thread("corvane-json-writer", [core] { core->run(); });
        if (t) m_thread->thread = std::move(*t);
    }
    {
        std::lock_guard lk(m_core->dirty_mutex);
        m_core->dirty = true;
        m_core->changed = true;
    }
    m_core->wake.notify_one();
}

bool JsonStoreWriter::flush() { return m_core->flush(); }

void JsonStoreWriter::retarget(fs::path target) {
    std::lock_guard write_lock(m_core->write_mutex);
    std::lock_guard lk(m_core->target_mutex);
    m_core->target = std::move(target);
}

fs::path JsonStoreWriter::target() const {
    std::lock_guard lk(m_core->target_mutex);
    return m_core->target;
}

Status JsonStoreWriter::last_write_status() const {
    const FileWritten written = last_write();
    if (!written) return fail(written.error().message);
    return ok();
}

FileWritten JsonStoreWriter::last_write() const {
    std::lock_guard lk(m_core->target_mutex);
    return m_core->last_written;
}

void JsonStoreWriter::on_write_failure(WriteFailed handler) {
    std::lock_guard lk(m_core->target_mutex);
    m_core->on_failure = std::move(handler);
}

std::uint64_t JsonStoreWriter::write_count() const { return m_core->writes.load(std::memory_order_relaxed); }

bool JsonStoreWriter::thread_started() const { return m_thread->started.load(); }

StoreFileRead read_store_file(const fs::path& path, const StoreFileRules& rules,
                              const std::function<Status(std::string_view)>& parse, std::string_view aside_tag) {
    auto text = read_store_text(path, rules);
    if (text && !*text) return {StoreFileState::Missing, std::nullopt};
    bool good = text && (*text)->find_first_not_of(" \t\r\n") != std::string::npos;
    if (good) good = parse(**text).has_value();
    if (good) return {StoreFileState::Loaded, std::nullopt};
    StoreFileRead out{StoreFileState::Unreadable, std::nullopt};
    // An empty file holds nothing worth keeping; it still counts as not loaded, since it is what
    // an interrupted write of an older version leaves behind.
    if (text && (*text)->empty()) return out;
    out.kept_aside = keep_store_aside(path, aside_tag);
    return out;
}

}  // namespace corvane::platform
