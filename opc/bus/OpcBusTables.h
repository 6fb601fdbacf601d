#pragma once
// The tables of the OPC interfaces, one function per file of this folder;
// RegisterOpcBusInterfaces adds them to the process's tables in this order.
#include "platform/dbus/BusMarshal.h"

#include <vector>

namespace quarn {

void AddOpcBusInterfaces(std::vector<TBusInterface>& tables);       // OpcInterfaces.cpp
void AddOpcGroupBusInterfaces(std::vector<TBusInterface>& tables);  // OpcGroupInterfaces.cpp
void AddOpcBrowseBusInterfaces(std::vector<TBusInterface>& tables); // OpcBrowseInterfaces.cpp
void AddOpcHdaBusInterfaces(std::vector<TBusInterface>& tables);    // OpcHdaInterfaces.cpp

} // namespace quarn
