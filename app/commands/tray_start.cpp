/*
 * Runs the update check and the read of unread feedback in the background and keeps their outcome
 * for one later reader. Everything shared sits in g_outcome under g_mutex: the start sets the
 * number of pending tasks, each task records its result through finish, and take_tray_start_checks
 * waits until none is pending.
 */
#include "commands/tray_start.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/account.h"
#include "commands/account_session.h"
#include "corvane/platform/runtime.h"
#include "settings/update_check.h"
#include "settings/updater_config.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// The page's own timing: the first attempt 1.8 s after the start, one retry 12 s after a failure.
constexpr auto kFirstCheckDelay = 1800ms;
constexpr auto kRetryDelay = 12s;
// Both requests time out well before this; a page never waits longer for them.
constexpr auto kTakeLimit = 60s;

struct Outcome {
    bool started = false;
    bool taken = false;
    // Tasks not yet ended. The result fields below are handed out only once this is zero.
    int pending = 0;
    std::optional<UpdateCheckResult> update;
    bool feedback_read = false;
    int unread = 0;
};

std::mutex g_mutex;
std::condition_variable g_changed;
Outcome g_outcome;

// Each task must come here exactly once, on every path: a missed call keeps the reader waiting for
// the full limit, a second one takes the count below zero. The record function runs under g_mutex,
// so it must be short and must not lock it again.
void finish(const std::function<void(Outcome&)>& record) {
    {
        std::lock_guard lock(g_mutex);
        record(g_outcome);
        --g_outcome.pending;
    }
    g_changed.notify_all();
}

bool auto_check_enabled(AppState& state) {
    auto settings = state.settings.lock();
    return settings && (*settings)->autoCheckUpdates;
}

// A scheduled retry returns without finish, as the task is still pending. The second attempt
// passes false and so ends the chain; it also reads the setting afresh.
void attempt_update_check(AppState& state, bool may_retry) {
    if (!auto_check_enabled(state)) return finish([](Outcome&) {});
    auto result = check_for_updates(updater_config());
    if (!result && may_retry) {
        platform::Runtime::instance().run_after(kRetryDelay, [&state] {
            platform::Runtime::instance().spawn_blocking([&state] { attempt_update_check(state, false); });
        });
        return;
    }
    finish([&result](Outcome& o) {
        if (result) o.update = std::move(*result);
    });
}

void read_unread_feedback(AppState& state) {
    // Empty means the read failed. No session counts as a good read of 0, and so does a list
    // without a whole-number count.
    std::optional<int> unread;
    if (load_account_session(state)) {
        if (auto list = read_my_feedbacks(state); list && list->is_object()) {
            const auto count = list->find("unread_count");
            unread = count != list->end() && count->is_number_integer() ? count->get<int>() : 0;
        }
    } else {
        unread = 0;
    }
    finish([unread](Outcome& o) {
        o.feedback_read = unread.has_value();
        o.unread = unread.value_or(0);
    });
}

CommandResult take_tray_start_checks(AppState&, const CommandArgs&) {
    return platform::await_blocking([]() -> Result<Json> {
        std::unique_lock lock(g_mutex);
        g_changed.wait_for(lock, kTakeLimit, [] { return g_outcome.pending == 0; });
        Json answer{{"updateCheck", false}, {"update", nullptr}, {"feedbackRead", false}, {"unreadFeedbackCount", 0}};
        // After a timeout the outcome is not marked as taken, so a later call can still receive
        // it.
        if (!g_outcome.started || g_outcome.taken || g_outcome.pending != 0) return answer;
        g_outcome.taken = true;
        // An automatic check that failed twice shows nothing, as the page's own would.
        answer["updateCheck"] = true;
        if (g_outcome.update) answer["update"] = json_write(*g_outcome.update);
        answer["feedbackRead"] = g_outcome.feedback_read;
        answer["unreadFeedbackCount"] = g_outcome.unread;
        return answer;
    }, "读取启动检查结果线程异常: ");
}

}  // namespace

void start_tray_start_checks(AppState& state) {
    {
        std::lock_guard lock(g_mutex);
        if (g_outcome.started) return;
        g_outcome.started = true;
        // Set before either task is scheduled, so a quick one cannot lower the count too early.
        g_outcome.pending = 2;
    }
    // The tasks keep a reference to state, which must outlive them and the possible retry.
    auto& runtime = platform::Runtime::instance();
    runtime.spawn_blocking([&state] { read_unread_feedback(state); });
    runtime.run_after(kFirstCheckDelay, [&state] {
        platform::Runtime::instance().spawn_blocking([&state] { attempt_update_check(state, true); });
    });
}

std::vector<CommandSpec> tray_start_commands() {
    using K = CommandKind;
    return {
        {"take_tray_start_checks", K::Async, take_tray_start_checks},
    };
}

}  // namespace corvane::app
