#pragma once
// A virtual X server (Xvfb) on a display of its own, local connections
// only, for tests that must see the windows a program opens.
#include "tests/support/PeerProcess.h"

#include <string>
#include <vector>

namespace quarn::test {

class TXServer {
public:
    // Starts Xvfb on a free display of its choice; Started() tells.
    explicit TXServer(const std::string& logPath);
    bool Started() const { return FPeer.Running(); }
    const std::string& Display() const { return FDisplay; } // ":N"
    // The names of the windows that are on the screen (xwininfo).
    std::vector<std::string> WindowNames() const;

private:
    TPeerProcess FPeer;
    std::string FDisplay;
};

} // namespace quarn::test
