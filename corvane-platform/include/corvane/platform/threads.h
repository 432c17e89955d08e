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

// Names of the named threads alive now, in start order.
std::vector<std::string> running_thread_names();

}  // namespace corvane::platform
