#pragma once
// Quarnhost run by a test: a child process with an environment of the
// test's own, its output kept in files, and the service manager's end of
// the readiness protocol.
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarn::test {

using TEnvironment = std::map<std::string, std::string>;

// Another user for a child of a test that runs as root.
struct TRunAs {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups; // supplementary groups
};

class THostProcess {
public:
    // Starts Program with Args and only the variables of Env (plus the
    // sanitizers' options when set); output goes to OutputPrefix + ".out"/".err".
    // With RunAs the child drops to that user before it starts Program.
    THostProcess(const std::string& program, const std::vector<std::string>& args, const TEnvironment& env,
                 const std::string& outputPrefix, const std::optional<TRunAs>& runAs = std::nullopt);
    // Kills a child that still runs.
    ~THostProcess();
    THostProcess(const THostProcess&) = delete;
    THostProcess& operator=(const THostProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool Signal(int signalNumber) const;
    // The exit status (128 + signal number when a signal ended it), or
    // nothing when it still runs after TimeoutMs.
    std::optional<int> Wait(int timeoutMs);
    bool Running();
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
    std::string FOutputPrefix;
};

// A datagram socket standing in for systemd's notification socket.
class TNotifyListener {
public:
    explicit TNotifyListener(const std::string& path);
    ~TNotifyListener();
    TNotifyListener(const TNotifyListener&) = delete;
    TNotifyListener& operator=(const TNotifyListener&) = delete;

    const std::string& Path() const { return FPath; }
    // The next message, or nothing after TimeoutMs.
    std::optional<std::string> Next(int timeoutMs);

private:
    std::string FPath;
    int FHandle = -1;
};

// The texts of the application lines in the log files of a data folder,
// files in name order.
std::vector<std::string> AppLogTexts(const std::string& dataFolder);
// Waits until a line with Text appears; false after TimeoutMs.
bool WaitForLogText(const std::string& dataFolder, const std::string& text, int timeoutMs);

// What a service run of the program under test sees: its data folder, and
// run-time, unit and XDG folders below Root, readiness told to NotifyPath.
TEnvironment ServiceEnvironment(const std::string& root, const std::string& dataFolder, const std::string& notifyPath);
// The files of a folder whose names begin with Prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix);

} // namespace quarn::test
