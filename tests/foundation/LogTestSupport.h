#pragma once
// Shared pieces of the logging tests: a data folder of their own, settings
// put back afterwards, and a look at the log files written.
#include "foundation/AppSettings.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class TLogsFixtureBase {
public:
    TLogsFixtureBase() : FDataDir("QUARN_DATA_DIR", FData.Path()), FRunDir("QUARN_RUN_DIR", FData.Path() + "/run")
    {
        ResetSettings();
    }
    ~TLogsFixtureBase() { ResetSettings(); }

    static void ResetSettings()
    {
        TAppSettings& s = AppSettings();
        s.enablelogs = true;
        s.maxlogsize = 1;
        s.diskquota = 100;
        s.savepoll = false;
        s.savemqtt = false;
    }

    std::string LogsDir() const { return FData.Path() + "/logs"; }
    std::string RunDir() const { return FData.Path() + "/run"; }

    // Names of the files in the logs folder, sorted.
    std::vector<std::string> LogFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(LogsDir(), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every line of every log file, files in name order, without CR LF.
    std::vector<std::string> AllLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& name : LogFiles()) {
            const std::string text = ReadFile(LogsDir() + "/" + name);
            size_t start = 0;
            for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
                lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    TempDir FData;
    ScopedEnv FDataDir;
    ScopedEnv FRunDir;
};

} // namespace quarn::test
