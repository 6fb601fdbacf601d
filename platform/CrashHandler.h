#pragma once
// The local crash report: when the process dies of a fatal signal, a report
// with the signal, the faulting address and a backtrace is written into a
// folder, and the signal then ends the process as it would have.
#include <cstddef>
#include <string>

namespace quarn {

// Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Reports are named
// "crash_<UTC time>_<pid>.txt" and begin with Header. May be called again
// to change the folder or the header. False when the folder cannot be
// opened (the handler then writes nothing).
bool InstallCrashHandler(const std::string& folder, const std::string& header);

// Files a report carries after its backtrace, as they are on disk at the
// crash: the open configuration (whole, up to kMaxCrashConfiguration) and
// the log file being written (its last kMaxCrashLogTail bytes). Set
// whenever they change; an empty path takes the attachment away. A file
// that is missing or no regular file is named in the report, not read.
enum class TCrashAttachment { Configuration, LogFile };
constexpr size_t kMaxCrashConfiguration = size_t{32} << 20;
constexpr size_t kMaxCrashLogTail = size_t{8} << 20;
void SetCrashAttachment(TCrashAttachment which, const std::string& path);

// Overflows the calling thread's stack; only for tests of crash reports.
void OverflowStack();

// The file-name prefix and extension of crash reports.
constexpr const char* kCrashReportPrefix = "crash_";
constexpr const char* kCrashReportExtension = ".txt";

} // namespace quarn
