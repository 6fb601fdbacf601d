/*
 * Carries out the group and delete commands on the configuration. For groups, the selection
 * decides the kind: without a selected device the device groups are meant, with one its tag
 * groups. The user is asked first, and polling is tested after the answer because it may have
 * started while the question was open. Only then is the change kept, the changed mark set and the
 * tree rebuilt around an object that still exists, or null.
 */
#include "gui/main/GroupCommands.h"

#include "drivers/modbus/ModbusDevice.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "gui/main/MainFormBase.h"

#include <set>

namespace quarn {

namespace {

constexpr const char* kNewGroupName = "Группа";

// Called after tag groups were removed, so that a Modbus device's blocks are planned from the tags
// that remain; other devices are left alone.
void PrepareModbusBlocks(TDevice& device)
{
    if (device.DeviceType() == dtModbus)
        if (auto* modbus = dynamic_cast<TModbusDevice*>(&device))
            modbus->PrepareBlocks();
}

// Another group of List already has Group's current full name.
bool NameTakenByAnother(const TGroupList& list, const TGroup& group)
{
    const int found = list.FindGroupByFullName(group.FullName());
    // Confirming a group's old name finds the group itself, which is no clash.
    return found >= 0 && list.GetItem(found) != &group;
}

} // namespace

TGroupCommands::TGroupCommands(TMainFormBase& logic, TConfiguration& config, IWindowPorts& ports,
                               ICommandsWindow& window)
    : FLogic(logic), FConfig(config), FPorts(ports), FWindow(window)
{
}

void TGroupCommands::AddGroup()
{
    TDevice* device = FLogic.Device();
    if (!device) {
        const std::optional<std::string> name = FPorts.AskGroupName(FWindow.Caption(), kNewGroupName);
        if (!name)
            return;
        // Parent and name are both set before the lookup, since full names are compared. Until
        // release() the pointer owns the group, so each early return below frees it.
        auto group = std::make_unique<TDeviceGroup>();
        group->SetParent(FLogic.DeviceGroup());
        group->SetName(*name);
        if (FConfig.GroupsList().FindGroupByFullName(group->FullName()) >= 0) {
            FPorts.ShowError(FWindow.Caption(), kGroupExistsText);
            return;
        }
        if (FLogic.Running())
            return;
        // The plain pointer is taken first because release() hands the group to the list, and the
        // tree still needs it afterwards.
        TDeviceGroup* added = group.get();
        FConfig.GroupsList().Add(group.release());
        FWindow.MarkChanged(true);
        FWindow.RebuildTree(added);
        return;
    }
    if (!device->EnableEdit())
        return;
    const std::optional<std::string> name = FPorts.AskGroupName(FWindow.Caption(), kNewGroupName);
    if (!name)
        return;
    auto group = std::make_unique<TGroup>();
    group->SetParent(FLogic.Group());
    group->SetName(*name);
    if (device->Groups().FindGroupByFullName(group->FullName()) >= 0) {
        FPorts.ShowError(FWindow.Caption(), kGroupExistsText);
        return;
    }
    // System groups are kept in a list of their own, so a tag group's name has to be free in both
    // lists.
    if (device->SystemGroups().FindGroupByFullName(group->FullName()) >= 0) {
        FPorts.ShowError(FWindow.Caption(), kSystemGroupText);
        return;
    }
    if (FLogic.Running())
        return;
    TGroup* added = group.get();
    device->Groups().Add(group.release());
    FWindow.MarkChanged(true);
    FWindow.RebuildTree(added);
}

void TGroupCommands::RenameGroup()
{
    TDevice* device = FLogic.Device();
    // Device groups convert to TGroup, which lets one path rename both kinds. The result is null
    // when a device is selected without a tag group.
    TGroup* group = device ? static_cast<TGroup*>(FLogic.Group()) : FLogic.DeviceGroup();
    if (!group || (device && !device->EnableEdit()))
        return;
    TGroupList& list = device ? device->Groups() : FConfig.GroupsList();
    const std::optional<std::string> name = FPorts.AskGroupName(FWindow.Caption(), group->Name());
    if (!name || FLogic.Running())
        return;
    const std::string old = group->Name();
    // The new name is set on trial because the check reads the group's own full name; a clash puts
    // the old name back before the error is shown.
    group->SetName(*name);
    if (NameTakenByAnother(list, *group)) {
        group->SetName(old);
        FPorts.ShowError(FWindow.Caption(), kGroupExistsText);
        return;
    }
    // Lookup keys and tag names depend on group names, so both are refreshed once the name stands.
    list.UpdateKeys();
    FConfig.Devices().UpdateTagsNames();
    FWindow.MarkChanged(true);
    FWindow.RebuildTree(group);
}

void TGroupCommands::DeleteGroup()
{
    FLogic.ObjectsReplaced();
    TDevice* device = FLogic.Device();
    if (!device) {
        TDeviceGroup* group = FLogic.DeviceGroup();
        if (!group ||
            !FPorts.AskYesNo(FWindow.Caption(), "Вы действительно хотите удалить группу " + group->Name() + "?") ||
            FLogic.Running())
            return;
        TGroupList children(false);
        FConfig.GroupsList().GetGroupChilds(group, children);
        // Holds the selected group and the groups found below it, so that one lookup by owner
        // tells whether a device goes too.
        std::set<const TGroup*> going{group};
        for (int i = 0; i < children.Count(); ++i)
            going.insert(children.GetItem(i));
        FWindow.ClearList();
        TDevicesList& devices = FConfig.Devices();
        // Runs backwards because a deletion shifts the later indices: with five devices, deleting
        // number 2 moves only 3 and 4, which were already tested. Devices go before the groups,
        // while their owners still exist.
        for (int i = devices.Count() - 1; i >= 0; --i)
            if (going.count(devices.GetDevice(i)->Owner()))
                devices.Delete(i);
        // Read before Remove, after which the group must not be touched.
        TGroup* parent = group->Parent();
        FConfig.GroupsList().Remove(group, true);
        FWindow.MarkChanged(true);
        FWindow.RebuildTree(parent);
        FWindow.NotifyDevicesChanged();
        return;
    }
    TGroup* group = FLogic.Group();
    if (!group || !device->EnableEdit() ||
        !FPorts.AskYesNo(FWindow.Caption(), "Вы действительно хотите удалить группу " + group->Name() + "?") ||
        FLogic.Running())
        return;
    // A top-level tag group has no parent, so the tree is rebuilt around its device. The cast
    // gives both branches one type.
    const void* parent = group->Parent() ? static_cast<const void*>(group->Parent()) : device;
    FWindow.ClearList();
    device->RemoveGroup(group);
    PrepareModbusBlocks(*device);
    FWindow.MarkChanged(true);
    FWindow.RebuildTree(parent);
}

void TGroupCommands::DeleteDevice()
{
    TDevice* device = FLogic.Device();
    if (!device ||
        !FPorts.AskYesNo(FWindow.Caption(), "Вы действительно хотите удалить устройство " + device->Name() + "?") ||
        FLogic.Running())
        return;
    // The owner is read while the device still exists; it outlives the device and serves the
    // rebuild.
    TDeviceGroup* owner = device->Owner();
    FWindow.ClearList();
    FLogic.ObjectsReplaced();
    FConfig.Devices().Remove(device);
    FWindow.MarkChanged(true);
    FWindow.RebuildTree(owner);
    FWindow.NotifyDevicesChanged();
}

void TGroupCommands::DeleteAllGroupsAndTags()
{
    FLogic.ObjectsReplaced();
    TDevice* device = FLogic.Device();
    if (!device || !device->EnableEdit() ||
        !FPorts.AskYesNo(FWindow.Caption(), "Вы действительно хотите удалить все группы и теги устройства \"" +
                                                device->Name() + "\"?") ||
        FLogic.Running())
        return;
    FWindow.ClearList();
    // The device itself stays, so it can still be passed to the rebuild below.
    device->RemoveAllGroups();
    PrepareModbusBlocks(*device);
    FWindow.MarkChanged(true);
    FWindow.RebuildTree(device);
}

} // namespace quarn
