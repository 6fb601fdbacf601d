#pragma once
// Benchmarks print each figure on its own line as "name: value unit".
#include "platform/HeapMemory.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace quarn::bench {

inline void Report(const std::string& name, double value, const std::string& unit)
{
    std::printf("%s: %.3f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

// CPU time of the whole process, in seconds.
inline double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double WallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Resident bytes of the process, after freed heap went back to the system.
inline double ResidentBytes()
{
    ReleaseFreeHeapMemory();
    return static_cast<double>(quarn::ResidentBytes());
}

} // namespace quarn::bench
