#pragma once
// How often a thread of this process has woken from a wait: its voluntary
// context switches, as the kernel counts them.
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::test {

// So far for this process's thread named Name; -1 when there is no such thread.
inline long long ThreadWakeUps(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stoll(line.substr(line.find(':') + 1));
    }
    return -1;
}

} // namespace quarn::test
