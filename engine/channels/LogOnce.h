#pragma once
// Keeps a line that would repeat on every retry (a port that cannot be
// opened, settings the line refuses) to one log entry until it is cleared.
#include <cstddef>
#include <string>
#include <unordered_set>

namespace quarn {

class TLogOnce {
public:
    // True the first time Text is seen since the last Clear.
    bool First(const std::string& text)
    {
        if (FSeen.size() >= kLimit) // texts that never repeat must not grow it without end
            FSeen.clear();
        return FSeen.insert(text).second;
    }
    void Clear() { FSeen.clear(); }

private:
    static constexpr size_t kLimit = 64;
    std::unordered_set<std::string> FSeen;
};

} // namespace quarn
