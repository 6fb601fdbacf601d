#pragma once
// The C library's heap keeps what is freed for later use. After a large
// short-lived allocation (the document of a configuration while it loads,
// freed among the objects the load keeps) most of that memory would stay
// resident for the life of the process.
#include <cstddef>

namespace quarn {

// Gives the free pages of every heap arena back to the system.
void ReleaseFreeHeapMemory();
// Lets the heap keep up to Bytes free at the top of an arena instead of
// giving it back at every free. Each give-back flushes the page tables of
// every processor, which costs more than the call that freed a large reply.
void KeepFreedHeapUpTo(size_t bytes);
// Bytes the heap has handed out and not taken back.
size_t HeapBytesInUse();
// The process's resident memory in bytes; 0 when it cannot be read.
size_t ResidentBytes();

} // namespace quarn
