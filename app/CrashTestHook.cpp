#include "app/CrashTestHook.h"

#include <cstdlib>
#include <cstring>

namespace quarn {

namespace {

volatile int gDepthLimit = 0; // 0: no limit; keeps the compiler from seeing an endless loop

[[gnu::noinline]] int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (gDepthLimit != 0 && depth >= gDepthLimit)
        return frame[0];
    return Recurse(depth + 1) + frame[0];
}

} // namespace

void RunCrashTestHook()
{
    const char* crash = std::getenv("QUARN_TEST_CRASH");
    if (crash && std::strcmp(crash, "stack-overflow") == 0)
        Recurse(0);
}

} // namespace quarn
