#pragma once
// The channels of a configuration (owning) or of a thread that serves some
// of them (not owning), with their names, lookup and the engine's start and
// stop of the channels in use.
#include "engine/channels/Channel.h"
#include "foundation/ObjLists.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

// Whether some device uses the channel as its main or reserve channel
// (a device without a main channel does not count).
using TChannelInUse = std::function<bool(const TChannel& channel)>;

class TEthernetThread;
class TTCPServersList;

class TChannelsList {
public:
    explicit TChannelsList(bool ownObjects);
    ~TChannelsList();
    TChannelsList(const TChannelsList&) = delete;
    TChannelsList& operator=(const TChannelsList&) = delete;

    // Appends and returns the index. A channel without a name is named
    // "Канал №" and the smallest number from 1 that no channel has yet.
    int Add(TChannel* channel);
    // Removing or clearing frees owned channels.
    void Remove(TChannel* channel)
    {
        FChannels.Remove(channel);
        Changed();
    }
    void Clear()
    {
        FChannels.Clear();
        Changed();
    }
    int IndexOf(const TChannel* channel) const { return FChannels.IndexOf(channel); }
    int Count() const { return FChannels.Count(); }
    // nullptr for an index out of range.
    TChannel* GetChannel(int index) const;
    // Replaces the channel at Index (freeing the old one when owning);
    // EListError out of range.
    void SetChannel(int index, TChannel* channel);

    // The index of the first channel whose name equals Name ignoring case; -1 when none.
    int FindChannelByName(const std::string& name) const;
    // The first channel with that GUID; nullptr when none. Constant time:
    // devices ask it for every request.
    TChannel* GetChannelByUniqueID(const TGUID& guid) const;
    // Grows whenever a look-up by GUID could give another answer than
    // before (a channel added, removed or replaced, any GUID changed), so
    // that a caller may keep an answer while this stays the same.
    uint64_t Changes() const
    {
        return FChanges.load(std::memory_order_acquire) + TUniqueObject::GuidChanges();
    }

    // A new channel of the kind a stored "type" names, with its constructor
    // defaults: "serial", "ethernet", "tcpserver", "snmp" (exact text);
    // nullptr for any other text or a kind this build does not have.
    static std::unique_ptr<TChannel> CreateChannel(const std::string& typeString);

    // Engine start: only the channels some device uses start. TCP client and
    // server channels in use get the one TCP thread, TCP server channels the
    // one servers list; both start after the channels.
    void Start(const TChannelInUse& inUse);
    // Engine stop: the TCP thread and the servers list end first, then every
    // channel stops, started or not.
    void Stop();
    // Between Start and Stop, when some channel needs them.
    TEthernetThread* EthernetThread() const { return FEthernetThread.get(); }
    TTCPServersList* ServersList() const { return FServersList.get(); }

    auto begin() const { return FChannels.begin(); }
    auto end() const { return FChannels.end(); }

private:
    // The first channel of each folded name: a configuration load looks up
    // every device's channels, and a search through the list per device
    // grows with the square of the plant. Built on demand; stale once this
    // or another list, or some channel's name, changed since.
    void BuildNameIndex() const;
    void Changed()
    {
        FGuidIndexValid = false;
        FChanges.fetch_add(1, std::memory_order_acq_rel);
    }

    TObjList<TChannel> FChannels;
    mutable std::mutex FNameIndexLock; // the index may be built from any thread
    mutable std::unordered_map<std::string, int> FByFoldedName;
    mutable bool FNameIndexValid = false;
    mutable uint64_t FNameIndexChanges = 0;
    mutable uint64_t FNameIndexRenames = 0;
    // The channels by GUID, built on demand; stale once the list or some
    // object's GUID changed since.
    mutable std::mutex FGuidIndexLock; // the index may be built from any thread
    mutable std::unordered_map<TGUID, TChannel*> FByGuid;
    mutable std::atomic<bool> FGuidIndexValid{false};
    mutable uint64_t FGuidIndexChanges = 0;
    // One count for every list, so that no list, not even a new one at a
    // freed one's address, repeats a value another has given.
    static inline std::atomic<uint64_t> FChanges{1};
    std::unique_ptr<TEthernetThread> FEthernetThread;
    std::unique_ptr<TTCPServersList> FServersList;
};

} // namespace quarn
