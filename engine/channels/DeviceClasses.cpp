/*
 * Builds the list of device classes for the system's serial ports. UpdateDrivers empties the list
 * and, if a port is present, adds one class, whose constructor reads the ports again and makes a
 * device of each. Devices and classes point back to their parents by reference, so a parent must
 * outlive them.
 */
#include "engine/channels/DeviceClasses.h"

#include "platform/Exception.h"

#include <memory>

namespace quarn {

const TGUID kPortsClassGuid{0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string TDeviceInfo::DisplayName() const
{
    return FPort.FriendlyName.empty() ? FPort.Description : FPort.FriendlyName;
}

TClassInfo::TClassInfo(TClassesList& parent, const TGUID& classGuid) : FParent(parent), FClassGuid(classGuid)
{
    if (classGuid != kPortsClassGuid)
        return;
    for (TSerialPortInfo& port : ListSerialPorts(parent.SysClassTty()))
        FDevices.Add(new TDeviceInfo(*this, std::move(port)));
}

void TClassesList::UpdateDrivers(const TGUID* classGuid)
{
    FClasses.Clear();
    if (classGuid && *classGuid != kPortsClassGuid)
        return;
    // Every present port belongs to the one class; the first one finds it.
    if (ListSerialPorts(FSysClassTty).empty())
        return;
    auto classInfo = std::make_unique<TClassInfo>(*this, kPortsClassGuid);
    AddClass(classInfo.get());
    // AddClass may throw on a duplicate, so the pointer is let go only once the list has it.
    classInfo.release();
}

void TClassesList::AddClass(TClassInfo* classInfo)
{
    for (const TClassInfo* listed : FClasses)
        if (listed->ClassGuid() == classInfo->ClassGuid())
            throw Exception("Класс " + GUIDToString(classInfo->ClassGuid()) + " уже существует в списке классов!");
    FClasses.Add(classInfo);
}

} // namespace quarn
