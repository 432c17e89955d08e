#include <glib-unix.h>
#include <signal.h>

#include "application_impl.h"

namespace corvane::shell {

void Application::exit_on_session_signals() {
    if (!m_impl->signal_sources.empty()) return;
    // GLib turns the signal into a source of the default context, so the exit runs on the loop's
    // thread as any other exit request does, never inside the signal handler.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        m_impl->signal_sources.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<Application::Impl*>(data);
                if (impl->session_end_handler) impl->session_end_handler();
                else impl->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            m_impl.get()));
}

void Application::set_session_end_handler(std::function<void()> handler) {
    m_impl->session_end_handler = std::move(handler);
}

}  // namespace corvane::shell
