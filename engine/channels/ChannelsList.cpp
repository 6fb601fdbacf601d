/*
 * Holds channels in order, finds them by name or GUID through indexes built on demand, and starts
 * those in use. Adding or replacing a channel calls Changed, which makes both indexes stale. Start
 * creates the shared TCP thread and servers list as needed, ties channels to them and only then
 * sets them going; Stop and the destructor take the thread down before the servers list.
 */
#include "engine/channels/ChannelsList.h"

#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/EthernetThread.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "engine/channels/TCPServersList.h"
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

// The kinds a configuration can name.
constexpr TChannelKind kChannelKinds[] = {
    {"serial", &MakeChannel<TSerialChannel>},
    {"ethernet", &MakeChannel<TEthernetChannel>},
    {"tcpserver", &MakeChannel<TEthernetServerChannel>},
    {"snmp", &MakeChannel<TSNMPChannel>},
};

} // namespace

TChannelsList::TChannelsList(bool ownObjects) : FChannels(ownObjects) {}

TChannelsList::~TChannelsList()
{
    // The threads serve channels of this list: they end first.
    FEthernetThread.reset();
    // Left to themselves, members go in reverse order of declaration, which would free the servers
    // list before the thread.
    FServersList.reset();
}

int TChannelsList::Add(TChannel* channel)
{
    if (channel->Name().empty()) {
        // The first free number wins: with "Канал №1" and "Канал №3" in the list the new channel
        // becomes "Канал №2".
        for (uint64_t number = 1;; ++number) {
            std::string name = "Канал №" + std::to_string(number);
            if (FindChannelByName(name) < 0) {
                channel->SetName(std::move(name));
                break;
            }
        }
    }
    Changed();
    return FChannels.Add(channel);
}

TChannel* TChannelsList::GetChannel(int index) const
{
    return index >= 0 && index < Count() ? FChannels[index] : nullptr;
}

void TChannelsList::SetChannel(int index, TChannel* channel)
{
    // Without this return an owning list would free the channel it has just been given, since the
    // old entry is the same object.
    if (FChannels.Items(index) == channel)
        return;
    // The old channel moves to index + 1 and is deleted there: [A, B] with C set at 1 becomes [A,
    // C, B], then [A, C].
    FChannels.Insert(index, channel);
    FChannels.Delete(index + 1);
    Changed();
}

void TChannelsList::BuildNameIndex() const
{
    // Both counts are read before the names, so a change counted during the build leaves the
    // stored values behind and the next look-up builds again. The caller holds FNameIndexLock.
    const uint64_t changes = FChanges.load(std::memory_order_acquire);
    const uint64_t renames = TChannel::NameChanges();
    if (FNameIndexValid && FNameIndexChanges == changes && FNameIndexRenames == renames)
        return;
    FByFoldedName.clear();
    FByFoldedName.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        FByFoldedName.try_emplace(FoldCase(FChannels[i]->Name()), i); // the first of a name stays
    FNameIndexChanges = changes;
    FNameIndexRenames = renames;
    FNameIndexValid = true;
}

int TChannelsList::FindChannelByName(const std::string& name) const
{
    // Same as SameTextIgnoringCase against every name in list order. Text
    // that is no valid UTF-8 stays as it is when folded, so it matches only
    // its own bytes, as there.
    std::lock_guard guard(FNameIndexLock);
    BuildNameIndex();
    const auto found = FByFoldedName.find(FoldCase(name));
    return found == FByFoldedName.end() ? -1 : found->second;
}

TChannel* TChannelsList::GetChannelByUniqueID(const TGUID& guid) const
{
    std::lock_guard guard(FGuidIndexLock);
    // A GUID changed on some object outside this list makes the index rebuild too.
    if (!FGuidIndexValid || FGuidIndexChanges != TUniqueObject::GuidChanges()) {
        FGuidIndexChanges = TUniqueObject::GuidChanges();
        FByGuid.clear();
        for (TChannel* channel : FChannels)
            FByGuid.emplace(channel->UniqueNumber(), channel); // the first of a GUID stays
        FGuidIndexValid = true;
    }
    const auto found = FByGuid.find(guid);
    return found == FByGuid.end() ? nullptr : found->second;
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
    bool clientInUse = false, serverInUse = false;
    for (TChannel* channel : FChannels) {
        // An empty function counts as no channel in use, so nothing starts.
        if (!inUse || !inUse(*channel))
            continue;
        clientInUse = clientInUse || channel->ChannelType() == ctEthernet;
        serverInUse = serverInUse || channel->ChannelType() == ctEthernetServer;
        if (clientInUse && serverInUse)
            break;
    }
    if (clientInUse || serverInUse)
        FEthernetThread = std::make_unique<TEthernetThread>();
    if (serverInUse)
        FServersList = std::make_unique<TTCPServersList>();

    for (TChannel* channel : FChannels) {
        // InUse is asked a second time and must answer as before: the thread and the servers list
        // exist only for the kinds the first pass met.
        if (!inUse || !inUse(*channel))
            continue;
        if (auto* socketChannel = dynamic_cast<TSocketChannel*>(channel))
            FEthernetThread->AddChannel(socketChannel);
        if (auto* server = dynamic_cast<TEthernetServerChannel*>(channel))
            server->SetServersList(FServersList.get());
        channel->Start();
    }
    if (FServersList)
        FServersList->Start();
    if (FEthernetThread)
        FEthernetThread->Start();
}

void TChannelsList::Stop()
{
    // Both pointers are empty when no channel needed them or Start did not run; the channels below
    // are stopped all the same.
    if (FEthernetThread) {
        FEthernetThread->StopThread();
        FEthernetThread.reset();
    }
    if (FServersList) {
        FServersList->Stop();
        FServersList.reset();
    }
    for (TChannel* channel : FChannels) {
        channel->Stop();
        if (auto* server = dynamic_cast<TEthernetServerChannel*>(channel))
            server->SetServersList(nullptr);
    }
    SetEngineRunning(false);
}

} // namespace quarn
