#pragma once
// The C library's heap keeps what is freed for later use. After a large
// short-lived allocation (the document of a configuration while it loads,
// freed among the objects the load keeps) most of that memory would stay
// resident for the life of the process.
#include <cstddef>

namespace quarn {

// Gives the free pages of every heap arena back to the system.
void ReleaseFreeHeapMemory();
// Bytes the heap has handed out and not taken back.
size_t HeapBytesInUse();
// The process's resident memory in bytes; 0 when it cannot be read.
size_t ResidentBytes();

} // namespace quarn
