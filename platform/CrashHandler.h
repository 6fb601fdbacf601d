#pragma once
// The local crash report: when the process dies of a fatal signal, a report
// with the signal, the faulting address and a backtrace is written into a
// folder, and the signal then ends the process as it would have.
#include <string>

namespace quarn {

// Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Reports are named
// "crash_<UTC time>_<pid>.txt" and begin with Header. May be called again
// to change the folder or the header. False when the folder cannot be
// opened (the handler then writes nothing).
bool InstallCrashHandler(const std::string& folder, const std::string& header);

// Overflows the calling thread's stack; only for tests of crash reports.
void OverflowStack();

// The file-name prefix and extension of crash reports.
constexpr const char* kCrashReportPrefix = "crash_";
constexpr const char* kCrashReportExtension = ".txt";

} // namespace quarn
