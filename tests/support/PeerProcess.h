#pragma once
// A server program that tests start as their peer (mosquitto, snmpd): its
// output goes to a log file, and it counts as started once the log shows
// it serves.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarn::test {

class TPeerProcess {
public:
    TPeerProcess() = default;
    ~TPeerProcess() { Kill(); }
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    // Runs Args (Args[0] an absolute path) with standard output and error
    // appended to LogPath (emptied first when TruncateLog) and Env as its
    // whole environment (empty: this process's). Waits up to 20 s for Ready;
    // false when the program ended first or never got ready (it is then killed).
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& logPath,
               bool truncateLog, const std::function<bool()>& ready);
    // SIGTERM, and SIGKILL when it has not ended after GraceMs.
    void Stop(int graceMs);
    // Sends the signal to a running peer (SIGSTOP: a peer that falls silent).
    void Signal(int signalNumber) const;
    // SIGKILL at once (a peer that vanishes).
    void Kill();
    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
};

} // namespace quarn::test
