/*
 * Reads the process's soft and hard descriptor limits and, in the raising variant, first lifts the
 * soft one to the hard one with setrlimit.
 */
#include "platform/OpenFilesLimit.h"

#include <cerrno>
#include <sys/resource.h>

namespace quarn {

TOpenFilesLimit RaiseOpenFilesLimit()
{
    TOpenFilesLimit result;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.Error = errno;
        return result;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // The local copy takes the new value only on success: after a refused raise the result
        // carries the old soft limit together with the error code.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else
            result.Error = errno;
    }
    result.Soft = limit.rlim_cur;
    result.Hard = limit.rlim_max;
    return result;
}

TOpenFilesLimit CurrentOpenFilesLimit()
{
    TOpenFilesLimit result;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.Error = errno;
        return result;
    }
    result.Soft = limit.rlim_cur;
    result.Hard = limit.rlim_max;
    return result;
}

} // namespace quarn
