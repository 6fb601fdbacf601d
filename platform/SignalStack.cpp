/*
 * Maps memory for a signal stack and registers it for the calling thread. A null FMemory means
 * that this object set up nothing, which is how the destructor knows to leave a foreign stack
 * alone.
 */
#include "platform/SignalStack.h"

#include <csignal>
#include <sys/mman.h>

namespace quarn {

namespace {

// Enough for the crash report's backtrace, well above MINSIGSTKSZ.
constexpr size_t kSignalStackSize = 64 * 1024;

} // namespace

TSignalStack::TSignalStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kSignalStackSize);
        return;
    }
    FMemory = memory;
    FSize = kSignalStackSize;
}

TSignalStack::~TSignalStack()
{
    if (!FMemory)
        return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Switched off before the unmapping; otherwise the thread would stay registered with memory
    // that is gone.
    sigaltstack(&off, nullptr);
    munmap(FMemory, FSize);
}

} // namespace quarn
