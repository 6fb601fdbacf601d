/*
 * Walks each list once in order against a hash map of the names met so far, so a name held n times
 * gives n - 1 log lines; the lists themselves are not changed.
 */
#include "engine/DuplicateNames.h"

#include "engine/DevicesList.h"
#include "engine/channels/ChannelsList.h"
#include "foundation/AppLog.h"
#include "platform/TextCase.h"

#include <string>
#include <unordered_map>

namespace quarn {

void LogDuplicateChannelNames(const TChannelsList& channels)
{
    std::unordered_map<std::string, const TChannel*> first;
    for (int i = 0; i < channels.Count(); ++i) {
        const TChannel* channel = channels.GetChannel(i);
        // The folded name serves only as the key. A repeated emplace keeps the old entry, so found
        // stays on the first channel.
        const auto [found, added] = first.emplace(FoldCase(channel->Name()), channel);
        if (!added)
            AddAppLog("Канал \"" + channel->Name() + "\" назван так же, как канал \"" + found->second->Name() +
                      "\" перед ним: устройства с этим именем канала работают через первый");
    }
}

void LogDuplicateDeviceNames(const TDevicesList& devices)
{
    std::unordered_map<std::string, int> seen;
    for (const TDevice* device : devices) {
        const std::string name = device->FullName();
        // A new name starts at 0 and counts to 1, unlogged. Unlike channels, device names must
        // match exactly, letter case included.
        if (++seen[name] > 1)
            AddAppLog("Устройство \"" + name +
                      "\" названо так же, как устройство перед ним: клиенты OPC по этому имени получают теги первого");
    }
}

} // namespace quarn
