// Turns the GTK main loop from a test until something holds, or for a while.
#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

namespace corvane::shell::testing_loop {

template <class F>
bool iterate_until(F done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void iterate_for(std::chrono::milliseconds span) {
    (void)iterate_until([] { return false; }, span);
}

}  // namespace corvane::shell::testing_loop
