#pragma once

namespace quarn {

// For the end-to-end test of crash reports only: when the environment holds
// QUARN_TEST_CRASH=stack-overflow, the calling thread overflows its stack.
// Nothing happens otherwise.
void RunCrashTestHook();

} // namespace quarn
