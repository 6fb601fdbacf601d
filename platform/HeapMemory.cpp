/*
 * Trims, tunes and measures glibc's heap, and reads the process's resident size from Linux's
 * /proc.
 */
#include "platform/HeapMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace quarn {

void ReleaseFreeHeapMemory() { malloc_trim(0); }

void KeepFreedHeapUpTo(size_t bytes) { mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes)); }

size_t HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks mapped on their own are counted only in hblkhd, so both are added.
    return info.uordblks + info.hblkhd;
}

size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace quarn
