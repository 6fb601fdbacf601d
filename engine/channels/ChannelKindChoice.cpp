/*
 * One constant table supplies the texts offered, the type reported and the type string that the
 * new channel is created from, so a chosen index means the same row in all three.
 */
#include "engine/channels/ChannelKindChoice.h"

#include "engine/channels/ChannelsList.h"

namespace quarn {

namespace {

struct TKindItem {
    const char* Text;
    TChannelType Type;
    const char* TypeString; // as stored in configuration files
};

// A row's position is its item index: 3 gives ctSNMP and "snmp".
constexpr TKindItem kKinds[] = {
    {"COM порт", ctSerial, "serial"},
    {"Ethernet клиент", ctEthernet, "ethernet"},
    {"Ethernet сервер", ctEthernetServer, "tcpserver"},
    {"SNMP", ctSNMP, "snmp"},
};

constexpr int kKindCount = static_cast<int>(std::size(kKinds));

} // namespace

const std::vector<std::string>& TChannelKindChoice::Items()
{
    static const std::vector<std::string> items = [] {
        std::vector<std::string> texts;
        for (const TKindItem& kind : kKinds)
            texts.emplace_back(kind.Text);
        return texts;
    }();
    return items;
}

// With four rows, 0 to 3 are kept while 4 or -5 becomes -1, so the lookups below only test the
// sign.
void TChannelKindChoice::SetItemIndex(int index) { FItemIndex = index >= 0 && index < kKindCount ? index : -1; }

TChannelType TChannelKindChoice::ChosenType() const { return FItemIndex >= 0 ? kKinds[FItemIndex].Type : ctNone; }

std::unique_ptr<TChannel> TChannelKindChoice::CreateChannel() const
{
    return FItemIndex >= 0 ? TChannelsList::CreateChannel(kKinds[FItemIndex].TypeString) : nullptr;
}

} // namespace quarn
