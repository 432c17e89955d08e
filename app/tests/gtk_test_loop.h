// A GTK main loop on a thread of its own stands in for the program's UI thread, for tests that
// reach the clipboard or other UI-thread services.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <thread>

#include "corvane/platform/runtime.h"
#include "state_test_support.h"

namespace corvane::app::testing {

// The constructor returns once the loop is running and the destructor once its thread has ended,
// so a test can post UI work for as long as the object lives. Copying is deleted because the
// object owns a running thread.
class GtkTestLoop {
public:
    GtkTestLoop() {
        name_home_variables();
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            gtk_init(nullptr, nullptr);
            m_loop = g_main_loop_new(nullptr, FALSE);
            // GLib's callback is a plain function pointer with one void pointer, so the task is
            // moved to the heap and handed over. The unique_ptr takes it back and frees it after
            // its single run.
            platform::Runtime::instance().set_ui_poster([](platform::Runtime::Task task) {
                g_main_context_invoke(
                    nullptr,
                    [](gpointer data) -> gboolean {
                        std::unique_ptr<platform::Runtime::Task> t(static_cast<platform::Runtime::Task*>(data));
                        (*t)();
                        return G_SOURCE_REMOVE;
                    },
                    new platform::Runtime::Task(std::move(task)));
            });
            // The idle callback can run only when the loop dispatches, so the promise reports a
            // loop that really runs. The wait below also keeps `ready`, a local of the
            // constructor, alive until then.
            g_idle_add(
                [](gpointer p) -> gboolean {
                    static_cast<std::promise<void>*>(p)->set_value();
                    return G_SOURCE_REMOVE;
                },
                &ready);
            g_main_loop_run(m_loop);
        });
        ready.get_future().wait();
    }
    ~GtkTestLoop() {
        // The quit is handed to the loop's own context and so runs on its thread. The join comes
        // after it, as it would otherwise wait forever.
        g_main_context_invoke(
            nullptr,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    GtkTestLoop(const GtkTestLoop&) = delete;
    GtkTestLoop& operator=(const GtkTestLoop&) = delete;

private:
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
};

}  // namespace corvane::app::testing
