/*
 * Binds accelerators to hotkey actions through shell::GlobalHotkeys. A registration pass first
 * drops the existing grabs, then turns each accelerator into text, parses it and registers it with
 * a callback that starts its action. One mutex guards the grabs, so two passes cannot interleave.
 * A refused accelerator does not stop the pass; its error text goes into its own outcome.
 */
#include "lib/hotkey_registration_x11.h"

#include <mutex>
#include <string>

#include "corvane/shell/global_hotkeys.h"
#include "lib/hotkey_actions.h"
#include "lib/tray_menu.h"
#include "state/app_state.h"

namespace corvane::app {
namespace {

class X11HotkeyRegistrar final : public HotkeyRegistrar {
public:
    X11HotkeyRegistrar(shell::Application& app, AppState& state, std::unique_ptr<shell::GlobalHotkeys> hotkeys)
        : m_app(app), m_state(state), m_hotkeys(std::move(hotkeys)) {}

    // Pairs the two lists by index and returns one outcome per accelerator, in the order of
    // `wanted`, refusals included. An accelerator past the end of `actions` is bound to Capture.
    std::vector<HotkeyRegistrationOutcome> register_all(const std::vector<Accelerator>& wanted,
                                                        const std::vector<HotkeyAction>& actions) override {
        std::lock_guard lock(m_mutex);
        m_hotkeys->unregister_all();
        std::vector<HotkeyRegistrationOutcome> outcomes;
        outcomes.reserve(wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const HotkeyAction action = i < actions.size() ? actions[i] : HotkeyAction::Capture;
            outcomes.push_back(register_one(wanted[i], action));
        }
        return outcomes;
    }

    void unregister_all() override {
        {
            // The lock ends with this block, so the relabelling below runs without m_mutex held.
            std::lock_guard lock(m_mutex);
            m_hotkeys->unregister_all();
        }
        // Every registration pass starts here, so the tray texts follow the bindings of each pass.
        relabel_tray_shortcut_items(m_state);
    }

private:
    // Call with m_mutex held, as register_all does.
    HotkeyRegistrationOutcome register_one(const Accelerator& accelerator, HotkeyAction action) {
        auto parsed = shell::parse_accelerator(shell_accelerator_text(accelerator));
        if (!parsed) return {HotkeyRegistration::Refused, parsed.error()};
        // The capture key's press holds the overlay's input at once (run_hotkey_action): its grab
        // takes the pointer in the server until then, so a drag begun right after the key is kept
        // however late the main loop comes to the key.
        const auto pointer =
            action == HotkeyAction::Capture ? shell::HotkeyPointer::Taken : shell::HotkeyPointer::Untouched;
        // The callback keeps plain pointers to the application and the state, so both must outlive
        // the registration.
        auto id = m_hotkeys->register_hotkey(
            *parsed,
            [app = &m_app, state = &m_state, action](shell::KeyState key) {
                // Releases are ignored; otherwise one stroke would start the action twice.
                if (key == shell::KeyState::Pressed) run_hotkey_action(*app, *state, action);
            },
            pointer);
        if (!id) return {HotkeyRegistration::Refused, id.error()};
        return {HotkeyRegistration::Registered, {}};
    }

    shell::Application& m_app;
    AppState& m_state;
    std::mutex m_mutex;
    std::unique_ptr<shell::GlobalHotkeys> m_hotkeys;
};

}  // namespace

// Modifiers come out in a fixed order whatever the input: Alt and Super with "KeyP" give
// "Alt+Super+KeyP", and no modifiers give the code alone.
std::string shell_accelerator_text(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.modifiers & kModifierCtrl) text += "Ctrl+";
    if (accelerator.modifiers & kModifierAlt) text += "Alt+";
    if (accelerator.modifiers & kModifierShift) text += "Shift+";
    if (accelerator.modifiers & kModifierSuper) text += "Super+";
    return text + accelerator.code;
}

Result<std::shared_ptr<HotkeyRegistrar>> create_x11_hotkey_registrar(shell::Application& app, AppState& state) {
    auto hotkeys = CORVANE_TRY(shell::GlobalHotkeys::create());
    return std::shared_ptr<HotkeyRegistrar>(std::make_shared<X11HotkeyRegistrar>(app, state, std::move(hotkeys)));
}

}  // namespace corvane::app
