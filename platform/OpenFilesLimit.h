#pragma once
// The process's limit of open descriptors (RLIMIT_NOFILE). Many channels
// need far more than the usual soft limit of 1024; the hard limit, which the
// administrator sets, is what may be used.
#include <cstdint>

namespace quarn {

struct TOpenFilesLimit {
    uint64_t Soft = 0;
    uint64_t Hard = 0;
    int Error = 0; // the system's code when the limit could not be read or raised
};

// Raises the soft limit to the hard limit when it is lower, and gives the
// limits then in force.
TOpenFilesLimit RaiseOpenFilesLimit();
// The limits in force now.
TOpenFilesLimit CurrentOpenFilesLimit();

} // namespace quarn
