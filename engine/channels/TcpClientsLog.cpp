/*
 * Holds back the connection lines of a TCP channel until it is clear whether each client stays.
 * Connected parks a client in FFresh; Disconnected moves one still parked into the running burst
 * count. Flush, which has to be called repeatedly, writes what has come due and returns the next
 * tick to call it at. One lock covers both stores.
 */
#include "engine/channels/TcpClientsLog.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <algorithm>

namespace quarn {

void TTcpClientsLog::Connected(uint64_t key, const std::string& ip)
{
    std::lock_guard guard(FLock);
    FFresh[key] = {ip, TickCount64(), UnixTimeMs()};
}

void TTcpClientsLog::Disconnected(uint64_t key)
{
    std::lock_guard guard(FLock);
    const auto found = FFresh.find(key);
    if (found == FFresh.end())
        return; // told already: it stayed
    const uint64_t now = TickCount64();
    // The first short-lived client of a burst fixes FirstTick; later ones move only LastTick, so
    // the longest wait cannot be pushed back.
    if (FBurst.Count == 0)
        FBurst.FirstTick = now;
    ++FBurst.Count;
    FBurst.LastIP = found->second.IP;
    FBurst.LastTick = now;
    FFresh.erase(found);
}

uint64_t TTcpClientsLog::Flush()
{
    std::lock_guard guard(FLock);
    const uint64_t now = TickCount64();
    uint64_t next = 0;
    auto consider = [&next](uint64_t due) { next = next == 0 ? due : std::min(next, due); };
    for (auto it = FFresh.begin(); it != FFresh.end();) {
        const uint64_t due = it->second.Tick + kShortLivedMs;
        // The signed difference orders the ticks: a client of tick 10000 is due at 12000, so at
        // 11500 it gives -500 and waits.
        if (static_cast<int64_t>(now - due) >= 0) {
            TellClient(it->second);
            it = FFresh.erase(it);
        } else {
            consider(due);
            ++it;
        }
    }
    if (FBurst.Count > 0) {
        // With a first tick of 1000 and a last of 58000, this picks 61000 over 63000.
        const uint64_t due = std::min(FBurst.LastTick + kBurstQuietMs, FBurst.FirstTick + kBurstLongestMs);
        if (static_cast<int64_t>(now - due) >= 0)
            TellBurst();
        else
            consider(due);
    }
    return next;
}

void TTcpClientsLog::FlushAll()
{
    std::lock_guard guard(FLock);
    for (const auto& [key, client] : FFresh)
        TellClient(client);
    FFresh.clear();
    if (FBurst.Count > 0)
        TellBurst();
}

void TTcpClientsLog::TellClient(const TClient& client) const
{
    AddAppLog("Подключение TCP клиента \"" + client.IP + "\" к каналу \"" + FChannelName + "\"",
              UnixMsToDateTime(client.UnixMs));
}

void TTcpClientsLog::TellBurst()
{
    AddAppLog("Канал \"" + FChannelName + "\": кратковременных подключений TCP клиентов (короче " +
              std::to_string(kShortLivedMs / 1000) + " с): " + std::to_string(FBurst.Count) + ", последний \"" +
              FBurst.LastIP + "\"");
    FBurst = {};
}

} // namespace quarn
