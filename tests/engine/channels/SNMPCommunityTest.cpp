// Finding the community in SNMP messages for the traffic records: messages
// are outside input, so every malformed one must be walked safely.
#include "engine/channels/ChannelLogRecord.h"
#include "engine/channels/SNMPCommunity.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

// SEQUENCE { INTEGER version, OCTET STRING community, GetRequest {...} }
TBytes Message(uint8_t version, const std::string& community, bool longForm = false)
{
    // The PDU's length 0x0B covers three integers of three octets each and the empty list 30 00: 3
    // * 3 + 2 = 11.
    const TBytes pdu = {0xA0, 0x0B, 0x02, 0x01, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00};
    TBytes body = {0x02, 0x01, version, 0x04};
    // A single length octet holds at most 127. The long form puts 0x81 before the length, so the
    // community starts one octet later.
    if (longForm)
        body.insert(body.end(), {0x81, static_cast<uint8_t>(community.size())});
    else
        body.push_back(static_cast<uint8_t>(community.size()));
    body.insert(body.end(), community.begin(), community.end());
    body.insert(body.end(), pdu.begin(), pdu.end());
    // The high length octet is fixed at zero, so the body must stay below 256 octets. Four octets
    // here, three for the version and two for the community's tag and length put its text at
    // offset 9.
    TBytes message = {0x30, 0x82, 0x00, static_cast<uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

} // namespace

TEST(SNMPCommunity, TheCommunityFieldOfVersion1And2cMessagesIsFound)
{
    struct TCase {
        const char* Name;
        TBytes Message;
        std::optional<TSecretRange> Found;
    };
    TBytes truncated = Message(1, "public");
    // Nine octets end right behind the community's length: six octets are promised and none
    // follow.
    truncated.resize(9);
    TBytes lengthBeyond = Message(1, "public");
    // Octet 8 is the community's length: it now claims 64 octets where 19 are left.
    lengthBeyond[8] = 0x40;
    TBytes hugeLength = Message(1, "public");
    // 0x84 makes the next four octets, 00 18 02 01, the length: 1573377 in a message of 28 octets.
    hugeLength[1] = 0x84;
    TBytes notSequence = Message(0, "public");
    notSequence[0] = 0x31;
    // The outer length of 8 is right, so only the version's length of two is unusual here.
    TBytes versionTwoOctets = {0x30, 0x08, 0x02, 0x02, 0x00, 0x01, 0x04, 0x02, 'a', 'b'};
    const TCase cases[] = {
        {"v1", Message(0, "public"), TSecretRange{9, 6}},
        {"v2c", Message(1, "agent-read"), TSecretRange{9, 10}},
        {"v2c, long form length", Message(1, "agent-read", true), TSecretRange{10, 10}},
        {"empty community", Message(1, ""), TSecretRange{9, 0}},
        {"version 3 has none", Message(3, "public"), std::nullopt},
        {"truncated", truncated, std::nullopt},
        {"community longer than the message", lengthBeyond, std::nullopt},
        {"length of four octets beyond the data", hugeLength, std::nullopt},
        {"no sequence", notSequence, std::nullopt},
        {"version of two octets", versionTwoOctets, std::nullopt},
        {"empty", {}, std::nullopt},
        {"one octet", {0x30}, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FindSNMPCommunity(c.Message), c.Found);
    }
}

TEST(SNMPCommunity, TrafficRecordsMaskTheFieldOrEveryOccurrenceInAMessageThatCannotBeRead)
{
    const TBytes message = Message(1, "abc");
    EXPECT_EQ(TrafficText("h:161", true, message, SNMPCommunityRanges(message, "abc")),
              "h:161;SEND;25;30 82 00 15 02 01 01 04 03 2A 2A 2A A0 0B 02 01 07 02 01 00 02 01 00 30 00");

    // This does not start with 0x30, so the text itself is searched for: it stands at 0 and 5, and
    // the unfinished "ab" at the end stays readable.
    const TBytes garbage = {'a', 'b', 'c', 0x00, 'x', 'a', 'b', 'c', 'a', 'b'};
    EXPECT_EQ(TrafficText("h:161", false, garbage, SNMPCommunityRanges(garbage, "abc")),
              "h:161;REC;10;2A 2A 2A 00 78 2A 2A 2A 61 62");
    EXPECT_TRUE(SNMPCommunityRanges(garbage, "").empty());
    EXPECT_TRUE(SNMPCommunityRanges(TBytes{}, "abc").empty());
}

} // namespace quarn
