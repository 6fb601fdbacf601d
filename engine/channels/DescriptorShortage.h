#pragma once
// Channels that cannot open their line because the process has used up its
// open-files limit. Each such channel still retries at its own pace, but
// says so at most once a minute, and one line now and then tells how many
// channels are shut out and which limit stands in the way, instead of
// thousands of channels logging every second.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quarn {

class TDescriptorShortage {
public:
    static constexpr uint64_t kLinePeriod = 60000; // ms between lines of one channel, and between summaries
    // The first summary waits until the channels opening together have all
    // had their first attempt.
    static constexpr uint64_t kSummaryDelay = 5000;

    // Any thread. Channel could not open at Now for want of a descriptor:
    // true when its own line is due (its first failure, or a minute since
    // its last line).
    bool Failed(const void* channel, uint64_t now);
    // Any thread. The summary due at Now, if any: how many channels failed
    // within the last minute.
    std::optional<size_t> SummaryDue(uint64_t now);
    // Channel opened or is gone.
    void Forget(const void* channel);

private:
    struct TFailing {
        uint64_t LastFailure = 0;
        uint64_t LastLine = 0;
    };
    std::mutex FLock;
    std::unordered_map<const void*, TFailing> FFailing;
    uint64_t FEpisodeStart = 0; // the first failure since none were failing
    uint64_t FLastSummary = 0;
};

// The process's one tracker.
TDescriptorShortage& DescriptorShortage();

// The summary line: Count channels shut out by the open-files limit.
std::string DescriptorShortageLine(size_t count, uint64_t limit);

// Any thread. Channel could not open its line at Now for want of a
// descriptor: writes its Line when that is due, and the summary when due.
void LogDescriptorShortage(const void* channel, const std::string& line, uint64_t now);

} // namespace quarn
