#pragma once
// The ordered list of devices; its order is the polling order. The
// configuration's list owns its devices, lists made for a query do not.
#include "engine/Device.h"
#include "engine/PollingHooks.h"
#include "foundation/ObjLists.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TDevicesList {
public:
    explicit TDevicesList(bool ownObjects) : FDevices(ownObjects) {}
    TDevicesList(const TDevicesList&) = delete;
    TDevicesList& operator=(const TDevicesList&) = delete;

    // The channels the devices bind to. Set on the configuration's list: it
    // reaches every device in it and every device added later.
    void SetChannelsList(const TChannelsList* channels);

    // Appends; returns the index.
    int Add(TDevice* device);
    // Out of range raises EListError; frees the device when owning.
    void Delete(int index)
    {
        FDevices.Delete(index);
        Changed();
    }
    void Remove(TDevice* device)
    {
        FDevices.Remove(device);
        Changed();
    }
    // Takes the device out without freeing it.
    TDevice* Extract(TDevice* device)
    {
        TDevice* extracted = FDevices.Extract(device);
        Changed();
        return extracted;
    }
    void Clear()
    {
        FDevices.Clear();
        Changed();
    }
    void Exchange(int index1, int index2)
    {
        FDevices.Exchange(index1, index2);
        Changed();
    }
    // Changes the polling order.
    void Move(int curIndex, int newIndex)
    {
        FDevices.Move(curIndex, newIndex);
        Changed();
    }
    // -1 when absent. Constant time (a received MQTT value and an OPC write
    // ask it for each tag); any thread, while the list is not changed.
    int IndexOf(const TDevice* device) const;
    // Counts the changes of the list (adding, removing, moving devices).
    uint64_t Version() const { return FVersion.load(std::memory_order_acquire); }
    // nullptr out of range.
    TDevice* GetDevice(int index) const { return index >= 0 && index < Count() ? FDevices[index] : nullptr; }
    int Count() const { return FDevices.Count(); }
    bool OwnsObjects() const { return FDevices.OwnsObjects(); }

    // The first device whose full name is exactly Name; -1 when none.
    int FindDeviceByFullName(const std::string& name) const;
    // The first device whose user tags hold the tag's full name; nullptr when none.
    TDevice* GetDeviceByTag(const TTag& tag) const;
    // "Устройство №n" with the first n from 1 that no device under Owner
    // (nullptr: the root) bears; the name alone.
    std::string GetFreeName(const TDeviceGroup* owner) const;
    // Fills List with the devices of the device group GroupName and the
    // groups below it (every group when none has that name), as the main
    // window lists them; see the implementation for the exact order.
    void GetDevicesByGroupName(const std::string& groupName, const TGroupList& deviceGroups,
                               TDevicesList& list) const;

    // Devices without HIDDEN_DEVICE.
    int UnhiddenDeviceCount() const;
    int DevicesCount() const { return UnhiddenDeviceCount(); }
    // AllTagsCount over every device.
    int AllTAgsCount() const;
    int DATagsCount() const { return AllTAgsCount(); }
    int MQTTTagsCount(const std::function<bool(const TGUID&)>& isBroker) const;
    // UserTagsCount over the devices without HIDDEN_DEVICE.
    int UserTagsCount() const;

    // Every device binds its channels by GUID again.
    void AssignChannels();
    void UpdateTagsNames();
    // Empties Global, then every device in list order adds its tags, so the
    // OPC item handles follow the device order.
    void UpdateGlobalTagsList(TTagsList& global) const;

    // Engine start: the registered polling hooks start (a fresh state for
    // the run), then every device in list order. Manual: every tag counts
    // as referenced by OPC.
    void Start(bool manual);
    // Engine stop: every device in list order, then the hooks. Every device
    // stops even when one fails; the first error is raised at the end.
    void Stop();
    // The hooks taken at Start, until Stop.
    const std::vector<IPollingHook*>& RunningHooks() const { return FRunningHooks; }

    auto begin() const { return FDevices.begin(); }
    auto end() const { return FDevices.end(); }

private:
    void Changed() { FVersion.fetch_add(1, std::memory_order_acq_rel); }

    TObjList<TDevice> FDevices;
    std::atomic<uint64_t> FVersion{1};
    mutable std::mutex FIndexLock;
    mutable std::unordered_map<const TDevice*, int> FIndex; // built for FIndexVersion
    mutable uint64_t FIndexVersion = 0;
    const TChannelsList* FChannelsList = nullptr;
    std::vector<IPollingHook*> FRunningHooks;
};

} // namespace quarn
