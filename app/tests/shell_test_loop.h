// The application shell with its GTK loop on a thread of its own, standing in for the UI thread,
// for integration tests that open the program's windows. The shell ends with its last window.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "corvane/platform/runtime.h"
#include "corvane/shell/application.h"
#include "windows/window_helpers.h"
#include "state_test_support.h"

namespace corvane::app::testing {

struct ShellLoop {
    std::thread thread;
    shell::Application* app = nullptr;  // null when the shell did not start
    ShellLoop() {
        shell::prepare_process_environment();
        name_home_variables();
        // Owned by the thread as well, since it may still be inside set_value when we wake.
        auto ready = std::make_shared<std::promise<shell::Application*>>();
        auto ended = std::make_shared<std::promise<void>>();
        m_ended = ended->get_future();
        auto started = ready->get_future();
        thread = std::thread([ready, ended] {
            auto created = shell::Application::create();
            if (!created) {
                ready->set_value(nullptr);
                return;
            }
            platform::Runtime::instance().set_ui_poster(
                [](platform::Runtime::Task task) { shell::Application::post(std::move(task)); });
            ready->set_value(created->get());
            (*created)->run();
            ended->set_value();
            // WebKit tears its run loop down when this thread exits, and that teardown can deadlock
            // with its own IPC threads. The program never ends its UI thread; this one stays too,
            // parked, until the process ends.
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        });
        app = started.get();
        if (!app) thread.join();
    }
    ~ShellLoop() {
        if (!app) return;
        app->exit(0);
        m_ended.wait();
        thread.detach();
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

private:
    std::future<void> m_ended;
};

}  // namespace corvane::app::testing
