#pragma once
#include <string>

namespace quarn {

// Gives the calling thread a name seen by debuggers and ps (15 bytes at most).
void SetCurrentThreadName(const std::string& name);
// Lowers the calling thread's priority one step below normal.
void LowerCurrentThreadPriority();

} // namespace quarn
