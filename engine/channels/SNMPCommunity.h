#pragma once
// Where the community lies in a version 1 or 2c SNMP message, so that
// traffic records can show it masked. The message is outside input: it is
// walked, never trusted.
#include "engine/channels/ChannelTask.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

// The octets of the community string: the second element of the message
// sequence, after an INTEGER version of 0 or 1. Nothing for any other message.
std::optional<TSecretRange> FindSNMPCommunity(std::span<const uint8_t> message);

// What a traffic record must mask in a message of version 1 or 2c: the
// community field; in a message that cannot be read, every occurrence of
// the community's octets.
std::vector<TSecretRange> SNMPCommunityRanges(std::span<const uint8_t> message, std::string_view community);

} // namespace quarn
