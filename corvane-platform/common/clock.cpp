#include "corvane/platform/clock.h"

#include <chrono>

namespace corvane::platform {

std::int64_t now_ms() {
    using namespace std::chrono;
    // A clock set before 1970 reads as the epoch: stored times are never negative.
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace corvane::platform
