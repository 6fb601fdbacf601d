/*
 * Overflows the calling thread's stack when an environment variable asks for it by exact value.
 */
#include "app/CrashTestHook.h"

#include "platform/CrashHandler.h"

#include <cstdlib>
#include <cstring>

namespace quarn {

void RunCrashTestHook()
{
    const char* crash = std::getenv("QUARN_TEST_CRASH");
    if (crash && std::strcmp(crash, "stack-overflow") == 0)
        OverflowStack();
}

} // namespace quarn
