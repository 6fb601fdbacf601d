/*
 * Locates the octets a traffic record has to mask in an SNMP message. FindSNMPCommunity reads BER
 * elements one after another and gives up at the first that does not fit. SNMPCommunityRanges
 * turns that result into a list and falls back on a plain byte search. Offsets count from the
 * start of the message.
 */
#include "engine/channels/SNMPCommunity.h"

#include <algorithm>

namespace quarn {

namespace {

// One BER element header at Offset: its tag and where its contents lie.
struct TElement {
    uint8_t Tag = 0;
    size_t Start = 0; // first octet of the contents
    size_t Length = 0;
};

// A first length octet below 0x80 is the length itself; otherwise its low seven bits count the
// big-endian length octets that follow. So 04 82 01 2C gives Tag 0x04, Length 0x012C = 300 and
// Start four octets after the offset.
std::optional<TElement> ReadElement(std::span<const uint8_t> data, size_t offset)
{
    if (offset + 2 > data.size())
        return std::nullopt;
    TElement element;
    element.Tag = data[offset];
    const uint8_t first = data[offset + 1];
    size_t position = offset + 2;
    if (first < 0x80) {
        element.Length = first;
    } else {
        const size_t octets = first & 0x7F;
        // Messages fit in a UDP datagram: four length octets are plenty.
        if (octets == 0 || octets > 4 || position + octets > data.size())
            return std::nullopt;
        for (size_t i = 0; i < octets; ++i)
            element.Length = (element.Length << 8) | data[position + i];
        position += octets;
    }
    if (element.Length > data.size() - position)
        return std::nullopt;
    element.Start = position;
    return element;
}

} // namespace

std::optional<TSecretRange> FindSNMPCommunity(std::span<const uint8_t> message)
{
    const auto sequence = ReadElement(message, 0);
    if (!sequence || sequence->Tag != 0x30)
        return std::nullopt;
    // Cut at the end of the sequence, so the inner elements cannot reach into octets after it.
    const std::span<const uint8_t> contents = message.first(sequence->Start + sequence->Length);
    const auto version = ReadElement(contents, sequence->Start);
    if (!version || version->Tag != 0x02 || version->Length != 1 || contents[version->Start] > 1)
        return std::nullopt;
    const auto community = ReadElement(contents, version->Start + version->Length);
    if (!community || community->Tag != 0x04)
        return std::nullopt;
    return TSecretRange{static_cast<uint32_t>(community->Start), static_cast<uint32_t>(community->Length)};
}

std::vector<TSecretRange> SNMPCommunityRanges(std::span<const uint8_t> message, std::string_view community)
{
    if (const auto found = FindSNMPCommunity(message))
        return {*found};
    std::vector<TSecretRange> ranges;
    if (community.empty())
        return ranges;
    auto from = message.begin();
    for (;;) {
        const auto at = std::search(from, message.end(), community.begin(), community.end(),
                                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
        if (at == message.end())
            break;
        ranges.push_back({static_cast<uint32_t>(at - message.begin()), static_cast<uint32_t>(community.size())});
        // One octet on, not a whole match, so overlapping occurrences count: "aa" in "aaa" gives
        // offsets 0 and 1.
        from = at + 1;
    }
    return ranges;
}

} // namespace quarn
