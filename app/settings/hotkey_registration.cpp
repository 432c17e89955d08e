/*
 * Copies the stored bindings, works out which of them can be grabbed, hands those to the installed
 * registrar and carries the outcomes back into the settings and the status report. One lock covers
 * the whole pass, while the settings lock is taken only briefly before and after the grabbing, so
 * settings stay usable meanwhile. A generation counter lets a delayed resume notice that a newer
 * suspend or resume call has replaced it.
 */
#include "settings/hotkey_registration.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <chrono>
#include <mutex>

#include "corvane/platform/runtime.h"
#include "settings/hotkey_registrar.h"
#include "settings/settings_secrets.h"
#include "settings/settings_service.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

// Held across a whole pass, registrar calls included, so two passes cannot mix their releases and
// grabs. The settings lock is taken inside it, so code holding the settings lock must not start a
// pass.
std::mutex g_registration_lock;
std::atomic<std::uint64_t> g_generation{0};

// Guards the pointer only. A pass works on its own shared_ptr copy, which keeps a registrar alive
// when it is replaced midway.
std::mutex g_registrar_mutex;
std::shared_ptr<HotkeyRegistrar> g_registrar = std::make_shared<NullHotkeyRegistrar>();

bool blank(const std::string& s) { return trim_unicode_space(s).empty(); }

Guarded<std::vector<HotkeyStatus>>& hotkey_reports(AppState& state) { return state.hotkey_reports; }

}  // namespace

std::shared_ptr<HotkeyRegistrar> hotkey_registrar() {
    std::lock_guard lock(g_registrar_mutex);
    return g_registrar;
}

void set_hotkey_registrar(std::shared_ptr<HotkeyRegistrar> registrar) {
    std::lock_guard lock(g_registrar_mutex);
    g_registrar = registrar ? std::move(registrar) : std::make_shared<NullHotkeyRegistrar>();
}

std::uint64_t hotkey_generation() { return g_generation.load(); }

// Each binding gets a status, disabled ones too, so statuses runs parallel to bindings. With a
// disabled first and a valid second binding, wanted has one entry and wanted_index[0] is 1.
HotkeyPassPlan plan_hotkey_pass(const std::vector<HotkeyBinding>& bindings) {
    HotkeyPassPlan plan;
    for (const auto& b : bindings) {
        HotkeyStatus status{b.action, trim_unicode_space(b.shortcut), false, std::nullopt};
        if (b.enabled && !status.shortcut.empty()) {
            if (auto parsed = parse_accelerator(status.shortcut); !parsed) {
                status.conflictMessage = kHotkeyFormatInvalid + parsed.error() + ")";
            } else {
                plan.wanted.push_back(*parsed);
                plan.wanted_actions.push_back(b.action);
                plan.wanted_index.push_back(plan.statuses.size());
            }
        }
        plan.statuses.push_back(std::move(status));
    }
    return plan;
}

std::vector<HotkeyStatus> register_global_hotkeys(AppState& state) {
    std::lock_guard pass(g_registration_lock);
    std::vector<HotkeyBinding> bindings;
    {
        auto guard = state.settings.lock();
        if (!guard) return {};
        bindings = (*guard)->hotkeys;
    }
    HotkeyPassPlan plan = plan_hotkey_pass(bindings);
    auto registrar = hotkey_registrar();
    // Done before the consent check, so a pass after consent was withdrawn still lets go of
    // earlier grabs.
    registrar->unregister_all();
    // Without consent nothing is grabbed: the wanted shortcuts stay reported as not registered.
    if (privacy_consent_accepted(state)) {
        // Two bindings of one combination: the first wins, as the system would decide.
        std::vector<Accelerator> distinct;
        std::vector<HotkeyAction> distinct_actions;
        // Skipped duplicates break the match with wanted_index, so this keeps the status index of
        // each distinct entry: A, A, B at statuses 0, 1, 2 gives 0, 2.
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < plan.wanted.size(); ++i) {
            auto& status = plan.statuses[plan.wanted_index[i]];
            if (std::find(distinct.begin(), distinct.end(), plan.wanted[i]) != distinct.end()) {
                status.conflictMessage = std::string(kHotkeyOccupied) + "已被其他快捷键使用)";
                continue;
            }
            distinct.push_back(plan.wanted[i]);
            distinct_actions.push_back(plan.wanted_actions[i]);
            where.push_back(plan.wanted_index[i]);
        }
        auto outcomes = registrar->register_all(distinct, distinct_actions);
        // Bounded by both lists: entries without an outcome stay unregistered.
        for (std::size_t i = 0; i < where.size() && i < outcomes.size(); ++i) {
            auto& status = plan.statuses[where[i]];
            status.registered = outcomes[i].result == HotkeyRegistration::Registered;
            if (outcomes[i].result == HotkeyRegistration::Refused)
                status.conflictMessage = kHotkeyOccupied + outcomes[i].error + ")";
        }
    }
    {
        auto guard = state.settings.lock();
        if (guard) {
            // Only the conflict results go back, onto the record as it is now: a save made while
            // the pass ran keeps its bindings, and a binding it changed keeps its own message.
            bool changed = false;
            for (auto& current : (*guard)->hotkeys) {
                for (std::size_t i = 0; i < bindings.size(); ++i) {
                    const auto& passed = bindings[i];
                    if (passed.action != current.action || passed.shortcut != current.shortcut ||
                        passed.enabled != current.enabled)
                        continue;
                    // A missing message becomes an empty text, which clears a conflict that has
                    // since been solved.
                    std::string message = plan.statuses[i].conflictMessage.value_or("");
                    if (current.conflictMessage != message) {
                        current.conflictMessage = std::move(message);
                        changed = true;
                    }
                    break;
                }
            }
            // Saved only on a real change, so repeated passes with equal results do not persist
            // again.
            if (changed) (void)persist_settings(state, **guard);
        }
    }
    if (auto reports = hotkey_reports(state).lock()) **reports = plan.statuses;
    return plan.statuses;
}

std::vector<HotkeyBinding> reapply_global_hotkeys(AppState& state) {
    register_global_hotkeys(state);
    auto guard = state.settings.lock();
    return guard ? (*guard)->hotkeys : std::vector<HotkeyBinding>{};
}

void suspend_global_hotkeys(AppState& state, bool suspend, std::chrono::milliseconds resume_after) {
    const std::uint64_t generation = ++g_generation;
    if (!suspend) {
        register_global_hotkeys(state);
        return;
    }
    {
        // Waits for a running pass to end, so that pass cannot grab shortcuts after this release.
        std::lock_guard pass(g_registration_lock);
        hotkey_registrar()->unregister_all();
    }
    // The task holds state by reference, so state must still exist when the delay ends.
    platform::Runtime::instance().run_after(resume_after, [&state, generation] {
        std::uint64_t expected = generation;
        // If this call counted to 5, the task runs its pass only while the counter is still 5, and
        // moves it to 6. A later call has already made it 6, so the exchange fails and the task
        // does nothing.
        if (g_generation.compare_exchange_strong(expected, generation + 1)) register_global_hotkeys(state);
    });
}

Result<std::vector<HotkeyStatus>> get_hotkey_statuses(AppState& state) {
    {
        // The block frees the report lock before the settings lock is taken, so the two are not
        // held together.
        auto reports = CORVANE_TRY(hotkey_reports(state).lock());
        if (!reports->empty()) return *reports;
    }
    auto guard = CORVANE_TRY(state.settings.lock());
    std::vector<HotkeyStatus> derived;
    for (const auto& b : guard->hotkeys) {
        // No pass has run, so nothing is registered, whatever the binding asks for.
        HotkeyStatus status{b.action, b.shortcut, false, std::nullopt};
        if (!blank(b.conflictMessage)) status.conflictMessage = b.conflictMessage;
        derived.push_back(std::move(status));
    }
    return derived;
}

}  // namespace corvane::app
