#pragma once

#include <cstdint>

namespace corvane::platform {

// Milliseconds since the Unix epoch; every stored time uses it.
std::int64_t now_ms();

}  // namespace corvane::platform
