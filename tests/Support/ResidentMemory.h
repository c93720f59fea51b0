#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace TestSupport {

// This process's resident memory in bytes, after handing freed memory back to the system.
inline size_t residentBytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The most this process has had resident since it started or since the last
// resetPeakResidentBytes(), in bytes.
inline size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return size_t(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

// Starts peakResidentBytes() afresh from what is resident now.
inline void resetPeakResidentBytes() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace TestSupport
