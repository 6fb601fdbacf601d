#pragma once
// A virtual X server (Xvfb) on a display of its own, local connections
// only, for tests that must see the windows a program opens.
#include "tests/support/PeerProcess.h"

#include <string>
#include <vector>

namespace quarn::test {

class TXServer {
public:
    // Starts Xvfb on a free display of its choice; Started() tells. Its
    // keyboard types Cyrillic letters as well as Latin ones.
    explicit TXServer(const std::string& logPath);
    bool Started() const { return FPeer.Running(); }
    const std::string& Display() const { return FDisplay; } // ":N"
    // The names of the top-level windows that are on the screen.
    std::vector<std::string> WindowNames() const;
    // A popup (a menu, the list of a combo box) is on the screen: a mapped
    // top-level window that no window manager would frame.
    bool PopupShown() const;
    // Gives the keyboard to the top-level window on the screen named Name
    // (what a window manager does on a click); false when there is none.
    bool Focus(const std::string& name) const;

private:
    TPeerProcess FPeer;
    std::string FDisplay;
};

} // namespace quarn::test
