#pragma once
#include "platform/SignalStack.h"

#include <string>
#include <thread>
#include <utility>

namespace quarn {

// Every thread of the program starts here: its Body runs with a signal
// stack of its own, so that a stack overflow on it still leaves a crash
// report.
template <class TBody>
std::thread StartThread(TBody body)
{
    return std::thread([body = std::move(body)]() mutable {
        TSignalStack signalStack;
        body();
    });
}

// Gives the calling thread a name seen by debuggers and ps (15 bytes at most).
void SetCurrentThreadName(const std::string& name);
// Lowers the calling thread's priority one step below normal.
void LowerCurrentThreadPriority();

} // namespace quarn
