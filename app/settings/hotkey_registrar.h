// The system side of global shortcuts, behind one small interface so the settings commands run
// without a desktop. The X11 implementation (XGrabKey on the root window) plugs in at start-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/hotkey_accelerator.h"

namespace corvane::app {

enum class HotkeyRegistration {
    Registered,
    // The system refused the key combination (occupied or reserved); `error` says why.
    Refused,
    // No registration facility is installed: nothing was grabbed.
    Unavailable,
};

struct HotkeyRegistrationOutcome {
    HotkeyRegistration result = HotkeyRegistration::Unavailable;
    std::string error;
};

// One pass: every shortcut of the program is released first, then `wanted` is grabbed in order,
// giving one outcome per entry. Callers serialise passes with the hotkey registration lock; an
// implementation may post to the UI thread and wait, so callers must not run on the UI thread.
class HotkeyRegistrar {
public:
    virtual ~HotkeyRegistrar() = default;
    virtual std::vector<HotkeyRegistrationOutcome> register_all(const std::vector<Accelerator>& wanted,
                                                                const std::vector<HotkeyAction>& actions) = 0;
    virtual void unregister_all() = 0;
};

// Reports every shortcut as not registered: honest where no facility is installed.
class NullHotkeyRegistrar final : public HotkeyRegistrar {
public:
    std::vector<HotkeyRegistrationOutcome> register_all(const std::vector<Accelerator>& wanted,
                                                        const std::vector<HotkeyAction>&) override {
        return std::vector<HotkeyRegistrationOutcome>(wanted.size());
    }
    void unregister_all() override {}
};

// The process-wide facility; the null one until the shell installs another. Any thread.
std::shared_ptr<HotkeyRegistrar> hotkey_registrar();
void set_hotkey_registrar(std::shared_ptr<HotkeyRegistrar> registrar);

}  // namespace corvane::app
