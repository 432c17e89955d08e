// The secret store on the freedesktop Secret Service through libsecret.
#include <libsecret/secret.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/platform/platform_error.h"
#include "corvane/platform/secret_store.h"
#include "corvane/platform/threads.h"

namespace corvane::platform {
namespace {

// Items are found by (service, entry); the schema name keeps them apart from other programs'.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.corvane.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown";
    if (error) g_error_free(error);
    return text;
}

// A store that owns its bus name but does not reply would hold each call for D-Bus's 25 s
// default, several times over for one lookup. One thread cancels every call that outlives its
// time; the call then returns with G_IO_ERROR_CANCELLED.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        Clock::time_point deadline;
        GCancellable* cancellable;
        bool fired = false;
    };

    std::list<Watch>::iterator watch(GCancellable* cancellable) {
        std::lock_guard lock(m_guard);
        if (!m_started) m_started = start();
        m_watches.push_back({Clock::now() + kSecretStoreAnswerTime, cancellable});
        m_wake.notify_one();
        return std::prev(m_watches.end());
    }

    // Whether the call was cut off.
    bool release(std::list<Watch>::iterator at) {
        std::lock_guard lock(m_guard);
        const bool fired = at->fired;
        m_watches.erase(at);
        return fired;
    }

private:
    bool start() {
        auto thread = start_named_thread("corvane-keyring-watchdog", [this] { run(); });
        if (!thread) return false;
        thread->detach();
        return true;
    }

    [[noreturn]] void run() {
        std::unique_lock lock(m_guard);
        for (;;) {
            auto next = Clock::time_point::max();
            for (auto& w : m_watches) {
                if (w.fired) continue;
                if (w.deadline <= Clock::now()) {
                    w.fired = true;
                    g_cancellable_cancel(w.cancellable);
                } else {
                    next = std::min(next, w.deadline);
                }
            }
            if (next == Clock::time_point::max()) m_wake.wait(lock);
            else m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_guard;
    std::condition_variable m_wake;
    std::list<Watch> m_watches;
    bool m_started = false;
};

Watchdog& watchdog() {
    static auto* w = new Watchdog;  // its thread outlives every static destructor
    return *w;
}

std::atomic<bool> g_stalled{false};
std::atomic<std::thread::id> g_forbidden_thread{};
std::atomic<std::uint64_t> g_forbidden_calls{0};

void check_calling_thread(const char* call, std::string_view entry) {
    if (std::this_thread::get_id() != g_forbidden_thread.load()) return;
    g_forbidden_calls.fetch_add(1);
    std::fprintf(stderr, "credential store called on the UI thread: %s %.*s\n", call, static_cast<int>(entry.size()),
                 entry.data());
    assert(!"credential store called on the UI thread");
}
std::atomic<bool> g_probing{false};

void start_probe();

// Runs one libsecret call with the time limit. False when the store did not answer in time; the
// store then counts as stalled until a probe finds it answering again.
template <class Call>
bool run_bounded(Call&& call) {
    GCancellable* cancellable = g_cancellable_new();
    const auto at = watchdog().watch(cancellable);
    call(cancellable);
    const bool cut = watchdog().release(at);
    g_object_unref(cancellable);
    if (cut) {
        g_stalled.store(true);
        start_probe();
    }
    return !cut;
}

bool lookup_bounded(const std::string& svc, const std::string& name, std::optional<std::string>& out) {
    gchar* value = nullptr;
    const bool answered = run_bounded([&](GCancellable* cancellable) {
        GError* error = nullptr;
        value = secret_password_lookup_sync(schema(), cancellable, &error, "service", svc.c_str(), "entry",
                                            name.c_str(), nullptr);
        if (error) g_error_free(error);
    });
    if (value) {
        std::string text(value);
        secret_password_free(value);
        if (answered && !text.empty()) out = std::move(text);
    }
    return answered;
}

bool clear_bounded(const std::string& svc, const std::string& name) {
    return run_bounded([&](GCancellable* cancellable) {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), cancellable, &error, "service", svc.c_str(), "entry", name.c_str(),
                                   nullptr);
        if (error) g_error_free(error);
    });
}

// Cancelling a call does not take back a message already sent: a stopped daemon that runs again
// answers its queue, and a write the caller was told had failed may land then. Such writes are
// kept here and taken back if they landed.
struct CutWrite {
    std::string service, entry, value;
    std::optional<std::chrono::steady_clock::time_point> answered_since;
};
std::mutex g_cut_guard;
std::deque<CutWrite> g_cut_writes;

// The store answering again is no promise that it has handled every message queued before: the
// reply to a later lookup may come while the cut-off write is still being worked on. A write is
// therefore looked for again at each probe until this long after the store first answered.
constexpr auto kTakeBackWindow = std::chrono::seconds(10);

bool cut_writes_pending() {
    std::lock_guard lock(g_cut_guard);
    return !g_cut_writes.empty();
}

// A write or delete that went through supersedes what was cut off before for the entry.
void forget_cut_writes(const std::string& service, const std::string& entry) {
    std::lock_guard lock(g_cut_guard);
    std::erase_if(g_cut_writes, [&](const CutWrite& w) { return w.service == service && w.entry == entry; });
}

// One recovery at a time, and no write while one runs: it would race the take-back of its entry.
std::mutex g_recovery;

// The back-handler runs with no lock of the store held, so that it may call the store (or
// replace itself); replacing it waits for a call in progress on another thread.
std::mutex g_back_guard;
std::condition_variable g_back_idle;
std::shared_ptr<const std::function<void()>> g_on_back;
int g_back_calls = 0;
thread_local bool t_in_back_handler = false;

void tell_store_back() {
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(g_back_guard);
        if (!g_on_back) return;
        handler = g_on_back;
        ++g_back_calls;
    }
    t_in_back_handler = true;
    (*handler)();
    t_in_back_handler = false;
    {
        std::lock_guard lock(g_back_guard);
        --g_back_calls;
    }
    g_back_idle.notify_all();
}

constexpr auto kProbeInterval = std::chrono::seconds(1);
// A store that stays stalled is asked every second only this long; then the watch lapses and the
// next call asks it once itself, so that a keyring that never returns is not asked for ever.
std::atomic<std::chrono::milliseconds::rep> g_watch_limit_ms{std::chrono::milliseconds(kStalledWatchLimit).count()};
std::atomic<bool> g_watch_lapsed{false};

bool settle_cut_writes();

// While the store is stalled one thread asks it every second whether it answers again, so that
// the program uses it within a second or two of its return instead of at the next call; then it
// keeps looking for the cut-off writes until their window has passed. Each probe is cut off at
// the time limit and only one is ever waiting, so a store that stays stopped gets at most one
// queued call per interval plus the limit.
void start_probe() {
    if (g_probing.exchange(true)) return;
    auto probe = start_named_thread("corvane-keyring-probe", [] {
        const auto busy = [] { return g_stalled.load() || cut_writes_pending(); };
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_watch_limit_ms.load());
            while (busy()) {
                // The cut-off writes stay recorded: the call that finds the watch lapsed asks the
                // store and takes them back before anything else uses it.
                if (g_stalled.load() && std::chrono::steady_clock::now() >= until) {
                    // In this order: a call that finds the watch lapsed can start the next one.
                    g_probing.store(false);
                    g_watch_lapsed.store(true);
                    return;
                }
                std::this_thread::sleep_for(kProbeInterval);
                if (g_stalled.load()) {
                    (void)secret_store_answers();
                } else {
                    std::lock_guard recovery(g_recovery);
                    (void)settle_cut_writes();
                }
            }
            g_probing.store(false);
            // A stall that began as the loop ended would otherwise be left without a probe.
            if (!busy() || g_probing.exchange(true)) return;
        }
    });
    if (probe) probe->detach();
    else g_probing.store(false);
}

// A write cut off by the time limit may have landed once the store answers: the caller was told
// it was not stored, so it is removed when the entry holds exactly what was cut off. Removing is
// the safe side: a secret the user believes was refused must not be sent later, and the user
// still has it and can save it again; an entry holding something else was written since and is
// left alone. False when the store stalled again meanwhile (the rest waits for the next probe).
// Called with g_recovery held.
bool settle_cut_writes() {
    std::deque<CutWrite> writes;
    {
        std::lock_guard lock(g_cut_guard);
        writes = g_cut_writes;
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& write : writes) {
        std::optional<std::string> held;
        if (!lookup_bounded(write.service, write.entry, held)) return false;
        if (held == write.value && !clear_bounded(write.service, write.entry)) return false;
    }
    std::lock_guard lock(g_cut_guard);
    for (auto& write : g_cut_writes)
        if (!write.answered_since) write.answered_since = now;
    std::erase_if(g_cut_writes, [&](const CutWrite& w) { return now - *w.answered_since >= kTakeBackWindow; });
    return true;
}

// While the store is stalled, calls give up at once instead of each waiting out the limit; the
// first call after the watch lapsed asks the store once (within the limit) before it gives up.
// Not called with g_recovery held.
bool stalled_now() {
    if (!g_stalled.load()) return false;
    if (g_watch_lapsed.exchange(false) && secret_store_answers()) {
        // The cut-off writes are looked for again through their window.
        if (cut_writes_pending()) start_probe();
        return false;
    }
    start_probe();
    return true;
}

// The same check with g_recovery held: it only looks.
bool still_stalled() {
    if (!g_stalled.load()) return false;
    start_probe();
    return true;
}

}  // namespace

bool secret_store_stalled() { return g_stalled.load(); }

void forbid_secret_store_on_this_thread() { g_forbidden_thread.store(std::this_thread::get_id()); }
std::uint64_t secret_store_calls_on_forbidden_thread() { return g_forbidden_calls.load(); }

bool secret_store_answers() {
    check_calling_thread("probe", "");
    {
        std::lock_guard recovery(g_recovery);
        std::optional<std::string> ignored;
        if (!lookup_bounded("com.corvane.Probe", "probe", ignored)) return false;
        if (!g_stalled.load()) return true;
        if (!settle_cut_writes()) return false;
        g_stalled.store(false);
    }
    tell_store_back();
    return true;
}

void on_secret_store_back(std::function<void()> handler) {
    std::unique_lock lock(g_back_guard);
    g_on_back = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    // A handler replacing itself cannot wait for its own end.
    if (!t_in_back_handler) g_back_idle.wait(lock, [] { return g_back_calls == 0; });
}

void set_stalled_watch_limit(std::chrono::milliseconds limit) { g_watch_limit_ms.store(limit.count()); }

SecretLookup lookup_secret(std::string_view service, std::string_view entry) {
    check_calling_thread("lookup", entry);
    if (stalled_now()) return {std::nullopt, false};
    SecretLookup out;
    out.answered = lookup_bounded(std::string(service), std::string(entry), out.value);
    return out;
}

std::optional<std::string> read_secret(std::string_view service, std::string_view entry) {
    return lookup_secret(service, entry).value;
}

Status store_secret(std::string_view service, std::string_view entry, std::string_view value) {
    check_calling_thread("store", entry);
    if (stalled_now()) return fail(std::string(kSecretStoreStalledError));
    // Waits at most a probe's time limit.
    std::lock_guard recovery(g_recovery);
    if (still_stalled()) return fail(std::string(kSecretStoreStalledError));
    const std::string svc(service), name(entry), secret(value);
    const std::string label = svc + " " + name;
    GError* error = nullptr;
    gboolean stored = FALSE;
    const bool answered = run_bounded([&](GCancellable* cancellable) {
        stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                            cancellable, &error, "service", svc.c_str(), "entry", name.c_str(),
                                            nullptr);
    });
    if (!answered) {
        if (error) g_error_free(error);
        std::lock_guard lock(g_cut_guard);
        g_cut_writes.push_back({svc, name, secret});
        return fail(std::string(kSecretStoreStalledError));
    }
    if (!stored || error) {
        return fail(PlatformError{PlatformErrorKind::Storage, "credential store refused the write: " + take_message(error)}
                        .text());
    }
    forget_cut_writes(svc, name);
    return ok();
}

void delete_secret(std::string_view service, std::string_view entry) {
    check_calling_thread("delete", entry);
    if (stalled_now()) return;
    std::lock_guard recovery(g_recovery);
    if (still_stalled()) return;
    const std::string svc(service), name(entry);
    if (clear_bounded(svc, name)) forget_cut_writes(svc, name);
}

}  // namespace corvane::platform
