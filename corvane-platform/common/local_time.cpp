/*
 * Turns the system clock into local calendar fields, with the full year and months from 1, or a
 * default value if conversion fails.
 */
#include "corvane/platform/local_time.h"

#include <ctime>

namespace corvane::platform {

LocalDateTime local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace corvane::platform
