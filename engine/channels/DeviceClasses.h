#pragma once
// The present devices of a device class, by name, for the channels editor's
// list of ports. The system lists one class, the serial ports, found
// through the kernel's list of terminals; any other class has no devices.
#include "foundation/ObjLists.h"
#include "platform/Guid.h"
#include "platform/SerialPortList.h"

#include <string>

namespace quarn {

// The class of serial ports, {4D36E978-E325-11CE-BFC1-08002BE10318}.
extern const TGUID kPortsClassGuid;

class TClassInfo;

class TDeviceInfo {
public:
    TDeviceInfo(TClassInfo& parent, TSerialPortInfo port) : FParent(parent), FPort(std::move(port)) {}

    // The friendly name ("FT232R USB UART (ttyUSB0)"), else the description, else empty.
    std::string DisplayName() const;
    TClassInfo& Parent() const { return FParent; }

private:
    TClassInfo& FParent;
    TSerialPortInfo FPort;
};

class TClassesList;

class TClassInfo {
public:
    // The present devices of the class, in the system's order.
    TClassInfo(TClassesList& parent, const TGUID& classGuid);

    const TGUID& ClassGuid() const { return FClassGuid; }
    int Count() const { return FDevices.Count(); }
    TDeviceInfo* GetItem(int index) const { return FDevices.Items(index); }
    TClassesList& Parent() const { return FParent; }

private:
    TClassesList& FParent;
    TGUID FClassGuid;
    TObjList<TDeviceInfo> FDevices{true};
};

class TClassesList {
public:
    // SysClassTty: where the kernel lists its terminals (a fake tree in tests).
    explicit TClassesList(std::string sysClassTty = kSysClassTty) : FSysClassTty(std::move(sysClassTty)) {}

    // Rebuilds the list from the present devices of the class (of every
    // class for nullptr): each class once, found through its first device.
    void UpdateDrivers(const TGUID* classGuid);
    // Appends; a class already listed raises Exception.
    void AddClass(TClassInfo* classInfo);
    int Count() const { return FClasses.Count(); }
    TClassInfo* GetItem(int index) const { return FClasses.Items(index); }
    const std::string& SysClassTty() const { return FSysClassTty; }

private:
    std::string FSysClassTty;
    TObjList<TClassInfo> FClasses{true};
};

} // namespace quarn
