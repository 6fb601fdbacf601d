#pragma once
// A stack of its own for the signal handlers of one thread. A thread whose
// own stack has overflowed can run a handler only on such a stack, so
// without one a stack overflow ends the thread's process with no crash
// report.
#include <cstddef>

namespace quarn {

class TSignalStack {
public:
    // Gives the calling thread a signal stack unless it has one already
    // (a sanitizer sets up its own).
    TSignalStack();
    // Takes the stack away again; must run on the same thread.
    ~TSignalStack();
    TSignalStack(const TSignalStack&) = delete;
    TSignalStack& operator=(const TSignalStack&) = delete;

private:
    void* FMemory = nullptr;
    size_t FSize = 0;
};

} // namespace quarn
