/*
 * Starts the host program over a configuration in a temporary folder tree on its own X server and
 * watches its windows by polling their titles. Launch writes the file, builds the environment and
 * creates the process that Titled and Stop then use, so it has to come before them.
 */
#include "tests/app/WindowedHostSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quarn::test {

bool XdotoolMissing() { return std::system("command -v xdotool >/dev/null 2>&1") != 0; }

bool WaitForScreen(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // Time is checked only after a failed look, so the condition is tried at least once even
        // with a timeout of 0, and a slow look can overrun the limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

TEnvironment WindowedEnvironment(const TempDir& root, const std::string& display)
{
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", root.Path()},
            {"XDG_CONFIG_HOME", root.File("config")},
            {"XDG_RUNTIME_DIR", root.File("xdg")},
            {"QUARN_DATA_DIR", root.File("data")},
            {"QUARN_RUN_DIR", root.File("run")},
            {"QUARN_DBUS_SERVICE_DIR", root.File("dbus")},
            {"DISPLAY", display}};
}

bool WindowShown(const TXServer& x, const std::string& title)
{
    const auto names = x.WindowNames();
    return std::find(names.begin(), names.end(), title) != names.end();
}

bool Xdotool(const TXServer& x, const std::string& args)
{
    // The shell parses the arguments as they stand, so callers must quote free text themselves. A
    // run cut off by timeout exits non-zero and counts as failure.
    return std::system(("LC_ALL=C.UTF-8 DISPLAY=" + x.Display() + " timeout 20 xdotool " + args).c_str()) == 0;
}


std::string TWindowedHost::Launch(const std::string& configuration, const std::string& name, const TEnvironment& extra)
{
    std::filesystem::create_directories(Data());
    const std::string config = Root.File(name);
    WriteFile(config, configuration);
    TEnvironment env = WindowedEnvironment(Root, X.Display());
    // Applied last, so an extra value replaces a default of the same name.
    for (const auto& [name, value] : extra)
        env[name] = value;
    Host = std::make_unique<THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + config}, env,
                                          Root.File("out"));
    return config;
}

bool TWindowedHost::Titled(const std::string& title, int timeoutMs)
{
    // A host that ends early stops the wait at once, so callers that need the window must also
    // check that the host is running.
    return WaitForScreen([&] { return Shown(title) || !Host->Running(); }, timeoutMs);
}

bool TWindowedHost::Gone(const std::string& title, int timeoutMs)
{
    return WaitForScreen([&] { return !Shown(title); }, timeoutMs);
}

std::optional<int> TWindowedHost::Stop(int timeoutMs)
{
    Host->Signal(SIGTERM);
    return Host->Wait(timeoutMs);
}

} // namespace quarn::test
