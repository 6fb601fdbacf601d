#pragma once
// Received values dropped because their device already holds as many write
// tasks as it may: one application log line per device and burst, with the
// count of values dropped, instead of a line per value (a remote publisher
// would otherwise flush the log). A burst ends after kQuietMs without a
// drop; one that lasts longer than kLongestMs is told and goes on as a new one.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quarn {

class TDevice;

class TFullDevicesLog {
public:
    static constexpr uint64_t kQuietMs = 10'000;
    static constexpr uint64_t kLongestMs = 60'000;

    TFullDevicesLog() = default;
    TFullDevicesLog(const TFullDevicesLog&) = delete;
    TFullDevicesLog& operator=(const TFullDevicesLog&) = delete;

    // A value for Device was dropped at Now.
    void Dropped(const TDevice& device, uint64_t now);
    // Writes the lines of the bursts over by Now.
    void Flush(uint64_t now);
    // Writes the lines of all bursts (the broker stops).
    void FlushAll();
    // When the next burst is over by the clock; UINT64_MAX when none is open.
    uint64_t NextFlush() const;

private:
    struct TBurst {
        std::string Device; // its name, taken when the burst began
        uint64_t First = 0;
        uint64_t Last = 0;
        uint64_t Count = 0;
    };

    static uint64_t End(const TBurst& burst);
    static void Write(const TBurst& burst);

    std::unordered_map<const TDevice*, TBurst> FBursts;
};

} // namespace quarn
