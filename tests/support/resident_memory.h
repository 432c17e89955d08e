// The process's resident memory, for tests that check memory is handed back to the system.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace corvane::test {

inline std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace corvane::test
