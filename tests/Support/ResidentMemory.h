#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace TestSupport {

// This process's resident memory in bytes, after handing freed memory back to the system.
inline size_t residentBytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

} // namespace TestSupport
