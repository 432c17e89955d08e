// Named threads. Linux keeps only 15 bytes of a thread name; the full name stays in our own
// registry for diagnostics.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/result.h"

namespace corvane::platform {

// Starts a detached-or-joinable std::thread whose OS name is `name` cut to 15 bytes. Fails (and
// starts nothing) when the system refuses a new thread.
Result<std::thread> start_named_thread(std::string name, std::function<void()> body);

// Puts the calling thread in the idle class at nice 19: it runs only on processor time no other
// thread of the system wants. Threads it starts afterwards inherit both. False (and the thread left
// as it was) when the system refuses.
bool run_this_thread_at_idle_priority();

// Names of the named threads alive now, in start order.
std::vector<std::string> running_thread_names();

}  // namespace corvane::platform
