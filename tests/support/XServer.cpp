#include "tests/support/XServer.h"

#include "platform/Process.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace quarn::test {

TXServer::TXServer(const std::string& logPath)
{
    // Xvfb picks a free display itself and writes its number on the given
    // descriptor (here its output, the log): no race with other tests, and
    // locks left by killed servers are taken over.
    const auto displayNumber = [&]() -> std::string {
        std::istringstream log(ReadFile(logPath));
        for (std::string line; std::getline(log, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return line;
        return {};
    };
    // No reset when the last client leaves: a program connecting just then
    // would be turned away while the server starts over.
    if (!FPeer.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                      "800x600x24"},
                     {}, logPath, true, [&] { return !displayNumber().empty(); }))
        return;
    FDisplay = ":" + displayNumber();
    // Ready only once a client really gets in.
    const auto answers = [&] {
        const TProcessOutput info = RunProcessOutput("/usr/bin/xdpyinfo", {"-display", FDisplay}, 5000, 1 << 16);
        return info.Result.Outcome == TProcessOutcome::Exited && info.Result.ExitCode == 0;
    };
    for (int attempt = 0; attempt < 100 && FPeer.Running(); ++attempt) {
        if (answers())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FPeer.Kill();
}

std::vector<std::string> TXServer::WindowNames() const
{
    std::vector<std::string> names;
    const TProcessOutput tree =
        RunProcessOutput("/usr/bin/xwininfo", {"-display", FDisplay, "-root", "-tree"}, 5000, 1 << 20);
    // Lines like:  0x400007 "Quarn сервер": ("Quarnhost" "Quarn сервер")  300x120+250+240  +250+240
    size_t at = 0;
    while ((at = tree.Output.find("0x", at)) != std::string::npos) {
        const size_t end = tree.Output.find('\n', at);
        const std::string line = tree.Output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? tree.Output.size() : end;
        const size_t open = line.find(" \"");
        const size_t close = line.find("\":");
        if (open == std::string::npos || close == std::string::npos || close <= open)
            continue;
        // Qt keeps hidden helper windows and windows it has closed.
        const TProcessOutput window =
            RunProcessOutput("/usr/bin/xwininfo", {"-display", FDisplay, "-id", line.substr(0, open)}, 5000);
        if (window.Output.find("Map State: IsViewable") != std::string::npos)
            names.push_back(line.substr(open + 2, close - open - 2));
    }
    return names;
}

} // namespace quarn::test
