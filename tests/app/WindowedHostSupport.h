#pragma once
// The real program with its window on a virtual X server of its own, and
// the keys and clicks a user gives it through xdotool.
#include "tests/app/HostProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarn::test {

constexpr int kWindowWaitMs = 60000;

// scripts/setup installs xdotool; without it the keyed tests skip.
bool XdotoolMissing();
// Polls Done every PollMs (a look at the screen runs xwininfo, so not more
// often) until it holds; false after TimeoutMs.
bool WaitForScreen(const std::function<bool()>& done, int timeoutMs = kWindowWaitMs, int pollMs = 50);
// The program's folders under Root, its window on Display.
TEnvironment WindowedEnvironment(const TempDir& root, const std::string& display);
bool WindowShown(const TXServer& x, const std::string& title);
// xdotool with Args on X's display, UTF-8, at most 20 s; true on success.
bool Xdotool(const TXServer& x, const std::string& args);

// One run of the real program on its own X server, folders under Root.
struct TWindowedHost {
    TempDir Root;
    TXServer X{Root.File("xvfb.log")};
    std::unique_ptr<THostProcess> Host;

    std::string Data() const { return Root.File("data"); }
    // Writes Configuration to Root/Name and starts the program over it.
    // Returns the configuration's path. Extra adds to the program's environment.
    std::string Launch(const std::string& configuration, const std::string& name = "plant.cfx",
                       const TEnvironment& extra = {});
    // A window titled Title shows, or the program ended; false on time-out.
    bool Titled(const std::string& title, int timeoutMs = kWindowWaitMs);
    // No window titled Title is left.
    bool Gone(const std::string& title, int timeoutMs = kWindowWaitMs);
    bool Shown(const std::string& title) const { return WindowShown(X, title); }
    bool Keys(const std::string& args) const { return Xdotool(X, args); }
    // SIGTERM; the exit status, none when it did not end in time.
    std::optional<int> Stop(int timeoutMs = kWindowWaitMs);
    std::string Why() const { return Host ? Host->Stderr() : std::string(); }
};

} // namespace quarn::test
