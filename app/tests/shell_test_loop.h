// The application shell with its GTK loop on a thread of its own, standing in for the UI thread,
// for integration tests that open the program's windows. The shell ends with its last window.
#pragma once

#include <future>
#include <thread>

#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "windows/window_helpers.h"

namespace corvane::app::testing {

struct ShellLoop {
    std::thread thread;
    shell::Application* app = nullptr;  // null when the shell did not start
    ShellLoop() {
        std::promise<shell::Application*> ready;
        thread = std::thread([&ready] {
            auto created = shell::Application::create();
            if (!created) {
                ready.set_value(nullptr);
                return;
            }
            platform::Runtime::instance().set_ui_poster(
                [](platform::Runtime::Task task) { shell::Application::post(std::move(task)); });
            ready.set_value(created->get());
            (*created)->run();
        });
        app = ready.get_future().get();
    }
    ~ShellLoop() {
        if (app) app->exit(0);
        thread.join();
    }
    // A hidden main window that stays while the test's windows come and go, as the program's does:
    // the shell ends with its last window.
    bool open_hidden_main_window() {
        if (!app) return false;
        return run_on_ui([this] {
            shell::WindowOptions o;
            o.label = "main";
            o.url = "index.html";
            o.title = "main";
            o.visible = false;
            return app->create_window(o).has_value();
        });
    }
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;
};

}  // namespace corvane::app::testing
