/*
 * Adjusts the calling thread's name and priority.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn {

void SetCurrentThreadName(const std::string& name)
{
    // A longer name would fail with ERANGE.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void LowerCurrentThreadPriority()
{
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Linux applies this to the one thread.
    setpriority(PRIO_PROCESS, tid, 1);
}

} // namespace quarn
