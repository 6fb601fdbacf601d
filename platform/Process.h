#pragma once
// Starting other programs: always a program and an argument vector, never a shell.
#include <string>
#include <vector>

namespace quarn {

enum class TProcessOutcome {
    Exited,    // the program ran and ended; ExitCode holds its status
    NotStarted,
    TimedOut,  // still running when the time limit passed; it was killed
};

struct TProcessResult {
    TProcessOutcome Outcome = TProcessOutcome::NotStarted;
    int ExitCode = -1; // exit status, or 128 + signal number
};

// Starts Program (searched on PATH when it holds no "/") with Args. When Wait,
// waits for it to end; the result tells whether it could be started.
bool ShellExecuteWait(const std::string& program, const std::vector<std::string>& args, bool wait);

// Starts Program and waits at most TimeoutMs (negative: no limit).
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs);

struct TProcessOutput {
    TProcessResult Result;
    std::string Output; // standard output
    std::string Errors; // standard error
};

// Starts Program with nothing on its standard input, collects what it writes
// to standard output and standard error (at most MaxBytes of each; the rest
// is read and dropped) and waits at most TimeoutMs in all (always bounded).
TProcessOutput RunProcessOutput(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                                size_t maxBytes = 65536);

// The full path of the running executable.
std::string ExecutablePath();

// The descriptor is closed when this process starts another program.
void SetCloseOnExec(int handle);
// Every descriptor above standard error that this process was handed
// when it started gets close-on-exec.
void CloseInheritedOnExec();

} // namespace quarn
