#pragma once
// The application log of a test, written into a data folder of its own and
// read back as the texts of its lines.
#include "foundation/AppLog.h"
#include "tests/foundation/LogTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarn::test {

class TAppLogCapture : public TLogsFixtureBase {
public:
    TAppLogCapture() { InitLogs(); }
    ~TAppLogCapture() { DoneLogs(); }

    // The texts of the application lines written so far (logging goes on).
    std::vector<std::string> Texts()
    {
        DoneLogs();
        std::vector<std::string> texts;
        const std::string marker = ";APPLICATION;";
        for (const std::string& line : AllLines()) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                texts.push_back(line.substr(at + marker.size()));
        }
        InitLogs();
        return texts;
    }
    // How many lines hold Text.
    size_t Count(const std::string& text)
    {
        const std::vector<std::string> texts = Texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
};

} // namespace quarn::test
