/*
 * Keeps devices in order, answers lookups over them and passes engine-wide operations to them in
 * that order. Changes to the list raise a version number, by which IndexOf knows that its lookup
 * map is out of date. Start takes a snapshot of the polling hooks and Stop works through that same
 * snapshot, so hooks registered in between are not stopped without having been started.
 */
#include "engine/DevicesList.h"

#include "foundation/AppLog.h"

#include <exception>

namespace quarn {

void TDevicesList::SetChannelsList(const TChannelsList* channels)
{
    // The pointer is kept for devices added later, not copied, so the channels must stay alive
    // while it is set.
    FChannelsList = channels;
    for (TDevice* device : FDevices)
        device->SetChannelsList(channels);
}

int TDevicesList::Add(TDevice* device)
{
    // A list without channels, such as one filled by a query, leaves the device's own binding
    // alone.
    if (FChannelsList)
        device->SetChannelsList(FChannelsList);
    const int index = FDevices.Add(device);
    Changed();
    return index;
}

int TDevicesList::IndexOf(const TDevice* device) const
{
    // The method is const but may rebuild the map, so the lock keeps concurrent callers from doing
    // that at once.
    std::lock_guard guard(FIndexLock);
    // FVersion starts at 1 and FIndexVersion at 0, so the first call builds the map. Later calls
    // reuse it until the list changes.
    if (FIndexVersion != Version()) {
        FIndexVersion = Version();
        FIndex.clear();
        for (int i = 0; i < Count(); ++i)
            FIndex.emplace(FDevices[i], i); // the first place of a device stays
    }
    const auto found = FIndex.find(device);
    return found == FIndex.end() ? -1 : found->second;
}

int TDevicesList::FindDeviceByFullName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (FDevices[i]->FullName() == name)
            return i;
    return -1;
}

TDevice* TDevicesList::GetDeviceByTag(const TTag& tag) const
{
    for (TDevice* device : FDevices)
        if (device->Tags().GetIndexByTagName(tag.FullName()) >= 0)
            return device;
    return nullptr;
}

std::string TDevicesList::GetFreeName(const TDeviceGroup* owner) const
{
    // The search uses the full name, but the result is without the prefix. Under group "A", with
    // numbers 1 and 3 taken, "A.Устройство №2" is the first one not found and "Устройство №2" is
    // returned.
    const std::string prefix = owner ? owner->FullName() + "." : std::string();
    for (int number = 1;; ++number) {
        std::string name = "Устройство №" + std::to_string(number);
        if (FindDeviceByFullName(prefix + name) < 0)
            return name;
    }
}

void TDevicesList::GetDevicesByGroupName(const std::string& groupName, const TGroupList& deviceGroups,
                                         TDevicesList& list) const
{
    // The result must be a different list that does not own its objects: the devices are only
    // borrowed, and clearing this same list would lose them.
    list.Clear();
    // Without any device group every visible device is listed, nothing else.
    if (deviceGroups.Count() == 0) {
        for (TDevice* device : FDevices)
            if (!device->Hidden())
                list.Add(device);
        return;
    }
    // Plain pointers: adding a group to a TGroupList would make that list its owner.
    std::vector<const TGroup*> groups;
    TGroupList found(false);
    const int index = deviceGroups.FindGroupByFullName(groupName);
    // The named group goes in ahead of those below it. With no match the search starts from
    // nullptr instead of a group.
    if (index >= 0) {
        groups.push_back(deviceGroups.GetItem(index));
        deviceGroups.GetGroupChilds(deviceGroups.GetItem(index), found);
    } else {
        deviceGroups.GetGroupChilds(nullptr, found);
    }
    for (int i = 0; i < found.Count(); ++i)
        groups.push_back(found.GetItem(i));
    // For the empty name, devices without an owner come first. Hidden ones are skipped here, while
    // the pass over the groups below does not test for that.
    if (groupName.empty())
        for (TDevice* device : FDevices)
            if (!device->Owner() && !device->Hidden())
                list.Add(device);
    // The result is ordered by group, then by list order within a group. Owners are compared by
    // full name, so they need not be the same objects as those in deviceGroups.
    for (const TGroup* group : groups) {
        const std::string fullName = group->FullName();
        for (TDevice* device : FDevices)
            if (device->Owner() && device->Owner()->FullName() == fullName)
                list.Add(device);
    }
}

int TDevicesList::UnhiddenDeviceCount() const
{
    int count = 0;
    for (const TDevice* device : FDevices)
        if (!device->Hidden())
            ++count;
    return count;
}

int TDevicesList::AllTAgsCount() const
{
    int count = 0;
    for (const TDevice* device : FDevices)
        count += device->AllTagsCount();
    return count;
}

int TDevicesList::MQTTTagsCount(const std::function<bool(const TGUID&)>& isBroker) const
{
    int count = 0;
    for (const TDevice* device : FDevices)
        count += device->MQTTTagsCount(isBroker);
    return count;
}

int TDevicesList::UserTagsCount() const
{
    int count = 0;
    for (const TDevice* device : FDevices)
        if (!device->Hidden())
            count += device->UserTagsCount();
    return count;
}

void TDevicesList::AssignChannels()
{
    for (TDevice* device : FDevices)
        device->AssignChannels();
}

void TDevicesList::UpdateTagsNames()
{
    for (TDevice* device : FDevices)
        device->UpdateTagsNames();
}

void TDevicesList::UpdateGlobalTagsList(TTagsList& global) const
{
    global.Clear();
    for (TDevice* device : FDevices)
        device->UpdateGlobalTagsList(global);
}

void TDevicesList::Start(bool manual)
{
    // The hooks are copied and started before the first device. If an error leaves this loop, no
    // device starts, but the copy stays for Stop to work through.
    FRunningHooks = PollingHooks();
    for (IPollingHook* hook : FRunningHooks)
        CallPollingHook(hook, [](IPollingHook& running) { running.Start(); });
    for (TDevice* device : FDevices)
        device->Start(manual);
}

void TDevicesList::Stop()
{
    std::exception_ptr first;
    for (TDevice* device : FDevices) {
        try {
            device->Stop();
        } catch (const std::exception& e) {
            AddAppLog("Ошибка останова устройства \"" + device->FullName() + "\": " + e.what());
            // Only the first error is kept for the caller; later ones are found in the log alone.
            if (!first)
                first = std::current_exception();
        }
    }
    std::vector<IPollingHook*> hooks;
    // Emptying the member first means a second Stop does not stop the same hooks again.
    hooks.swap(FRunningHooks);
    // A hook whose owner went meanwhile is no longer called.
    for (IPollingHook* hook : hooks) {
        try {
            CallPollingHook(hook, [](IPollingHook& running) { running.Stop(); });
        } catch (const std::exception& e) {
            std::string name;
            // The name is also fetched through CallPollingHook because the hook's owner may be
            // gone by now; the name then stays empty.
            CallPollingHook(hook, [&name](IPollingHook& running) { name = running.HookName(); });
            AddAppLog(name + " Stop Exception: " + e.what());
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace quarn
