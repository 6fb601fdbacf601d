/*
 * Turns a failed task allocation into an EOpcError, so callers get a usable block without testing
 * for null.
 */
#include "opc/OpcMemory.h"

#include "opc/OpcError.h"

#include <cstring>

namespace quarn {

void* TaskMemAlloc(size_t size)
{
    void* memory = CoTaskMemAlloc(size);
    if (!memory)
        throw EOpcError(E_OUTOFMEMORY);
    return memory;
}

void* TaskMemAllocZero(size_t size)
{
    void* memory = TaskMemAlloc(size);
    std::memset(memory, 0, size);
    return memory;
}

} // namespace quarn
