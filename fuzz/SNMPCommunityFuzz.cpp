// SNMP datagrams as the traffic records see them: the community is looked
// for in whatever came, and the masked record is made.
#include "engine/channels/ChannelLogRecord.h"
#include "engine/channels/SNMPCommunity.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    const std::span<const uint8_t> message(data, size);
    if (const auto found = FindSNMPCommunity(message)) {
        if (uint64_t{found->Offset} + found->Size > size)
            __builtin_trap();
    }
    // The first octets double as the community, so that occurrences are found too.
    const std::string_view community(reinterpret_cast<const char*>(data), size < 4 ? size : 4);
    for (const TSecretRange& range : SNMPCommunityRanges(message, community))
        if (uint64_t{range.Offset} + range.Size > size)
            __builtin_trap();
    TrafficText("127.0.0.1:161", false, message, SNMPCommunityRanges(message, community));
    return 0;
}
