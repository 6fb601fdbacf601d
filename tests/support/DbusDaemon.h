#pragma once
// A private message bus for tests: dbus-daemon with a configuration of its
// own, listening on a unix socket in a temporary folder, with its own
// service folder from which it starts servers on demand. Programs it starts
// inherit QUARN_DBUS_ADDRESS naming it.
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <string>
#include <vector>

namespace quarn::test {

class TDbusDaemon {
public:
    // Variables for the programs the bus starts ("NAME=value"), in place of
    // those of this process.
    // With PolicyDir the bus is as strict as a system bus (nobody owns or
    // calls anything) and the policy files in that folder open it up.
    explicit TDbusDaemon(std::vector<std::string> serviceEnv = {}, const std::string& policyDir = {});
    ~TDbusDaemon();
    TDbusDaemon(const TDbusDaemon&) = delete;
    TDbusDaemon& operator=(const TDbusDaemon&) = delete;

    const std::string& Address() const { return FAddress; }
    const std::string& ServiceDir() const { return FServiceDir; }
    // A service file that starts Exec (with its arguments) for BusName.
    void AddService(const std::string& busName, const std::string& exec);
    // SIGKILL: every connection breaks.
    void Kill();
    // Starts again at the same address, with the same service folder.
    void Restart();
    bool Running() const { return FProcess.Running(); }
    std::string LogText() const;

private:
    void Start();

    TempDir FDir;
    std::vector<std::string> FEnv;
    std::string FAddress;
    std::string FServiceDir;
    TPeerProcess FProcess;
};

} // namespace quarn::test
