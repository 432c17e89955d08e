#include <cstdio>
#include <cstring>
#include <memory>

#include "corvane/shell/application.h"
#include "lib/run.h"
#include "state/app_state.h"
#include "windows/window_helpers.h"

namespace {

// FIXME: the full setup hook (folders, tray, hotkeys, background threads) replaces this one; until
// then the state is built from the default folders under $XDG_CONFIG_HOME and $XDG_DATA_HOME.
void minimal_setup(corvane::shell::Application& app) {
    namespace fs = std::filesystem;
    auto base = [](const char* var, const char* fallback) {
        const char* v = std::getenv(var);
        const char* home = std::getenv("HOME");
        return v && *v ? fs::path(v) : fs::path(home ? home : "/tmp") / fallback;
    };
    const fs::path config = base("XDG_CONFIG_HOME", ".config") / "com.corvane.corvane.desktop";
    const fs::path data = base("XDG_DATA_HOME", ".local/share") / "com.corvane.corvane.desktop";
    static std::unique_ptr<corvane::app::AppState> state = corvane::app::init_app_state(config, data, false);
    corvane::app::register_app_state(state.get());
    corvane::app::focus_main_window(app, state.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("corvane 1.10.3");
        return 0;
    }
    corvane::app::run(argc, argv, corvane::app::RunHooks{minimal_setup, {}});
}
