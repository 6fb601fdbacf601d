/*
 * Gathers dropped values into one burst per device and logs each burst as a single line. A burst
 * is written by a drop that comes at or after its end, by Flush or by FlushAll. NextFlush gives
 * the earliest time at which Flush would write.
 */
#include "mqtt/FullDevicesLog.h"

#include "engine/Device.h"
#include "foundation/AppLog.h"

#include <algorithm>

namespace quarn {

void TFullDevicesLog::Dropped(const TDevice& device, uint64_t now)
{
    auto [found, added] = FBursts.try_emplace(&device);
    TBurst& burst = found->second;
    // A new entry is all zeros, with its end at 10,000: without the check a line counting 0 values
    // could be written.
    if (!added && now >= End(burst)) {
        Write(burst);
        burst = {};
    }
    if (burst.Count == 0) {
        burst.Device = device.Name();
        burst.First = now;
    }
    burst.Last = now;
    ++burst.Count;
}

uint64_t TFullDevicesLog::End(const TBurst& burst)
{
    // First 0 and Last 55,000 give 60,000, not 65,000.
    return std::min(burst.Last + kQuietMs, burst.First + kLongestMs);
}

void TFullDevicesLog::Write(const TBurst& burst)
{
    AddAppLog("Превышено максимальное количество запросов на присвоение в устройстве \"" + burst.Device +
              "\", источник MQTT, отброшено значений: " + std::to_string(burst.Count));
}

void TFullDevicesLog::Flush(uint64_t now)
{
    for (auto burst = FBursts.begin(); burst != FBursts.end();) {
        if (now >= End(burst->second)) {
            Write(burst->second);
            burst = FBursts.erase(burst);
        } else {
            ++burst;
        }
    }
}

void TFullDevicesLog::FlushAll()
{
    for (const auto& [device, burst] : FBursts)
        Write(burst);
    FBursts.clear();
}

uint64_t TFullDevicesLog::NextFlush() const
{
    uint64_t next = UINT64_MAX;
    for (const auto& [device, burst] : FBursts)
        next = std::min(next, End(burst));
    return next;
}

} // namespace quarn
