#include "engine/channels/ChannelsList.h"

#include "engine/channels/SerialChannel.h"
#include "platform/TextCase.h"

namespace quarn {

namespace {

using TChannelMaker = std::unique_ptr<TChannel> (*)();

struct TChannelKind {
    const char* TypeString;
    TChannelMaker Make;
};

template <class TKind>
std::unique_ptr<TChannel> MakeChannel()
{
    return std::make_unique<TKind>();
}

// The kinds a configuration can name. The TCP client ("ethernet"), TCP
// server ("tcpserver") and SNMP ("snmp") channels join this table.
constexpr TChannelKind kChannelKinds[] = {
    {"serial", &MakeChannel<TSerialChannel>},
};

} // namespace

int TChannelsList::Add(TChannel* channel)
{
    if (channel->Name().empty()) {
        for (uint64_t number = 1;; ++number) {
            std::string name = "Канал №" + std::to_string(number);
            if (FindChannelByName(name) < 0) {
                channel->SetName(std::move(name));
                break;
            }
        }
    }
    return FChannels.Add(channel);
}

TChannel* TChannelsList::GetChannel(int index) const
{
    return index >= 0 && index < Count() ? FChannels[index] : nullptr;
}

void TChannelsList::SetChannel(int index, TChannel* channel)
{
    if (FChannels.Items(index) == channel)
        return;
    FChannels.Insert(index, channel);
    FChannels.Delete(index + 1);
}

int TChannelsList::FindChannelByName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameTextIgnoringCase(FChannels[i]->Name(), name))
            return i;
    return -1;
}

TChannel* TChannelsList::GetChannelByUniqueID(const TGUID& guid) const
{
    for (TChannel* channel : FChannels)
        if (channel->UniqueNumber() == guid)
            return channel;
    return nullptr;
}

std::unique_ptr<TChannel> TChannelsList::CreateChannel(const std::string& typeString)
{
    for (const TChannelKind& kind : kChannelKinds)
        if (typeString == kind.TypeString)
            return kind.Make();
    return nullptr;
}

void TChannelsList::Start(const TChannelInUse& inUse)
{
    SetEngineRunning(true);
    // The TCP kinds make their shared thread and servers list here, before
    // their channels start, and start them after.
    for (TChannel* channel : FChannels)
        if (inUse && inUse(*channel))
            channel->Start();
}

void TChannelsList::Stop()
{
    for (TChannel* channel : FChannels)
        channel->Stop();
    SetEngineRunning(false);
}

} // namespace quarn
