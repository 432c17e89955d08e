// The application shell with its GTK loop on a thread of its own, standing in for the UI thread,
// for integration tests that open the program's windows. The shell ends with its last window.
#pragma once

#include <future>
#include <thread>

#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"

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
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;
};

}  // namespace corvane::app::testing
