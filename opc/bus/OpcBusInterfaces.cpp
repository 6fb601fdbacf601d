/*
 * Collects the OPC interface tables into one vector and registers them on the first call; later
 * calls add nothing.
 */
#include "opc/bus/OpcBusInterfaces.h"

#include "opc/bus/OpcBusTables.h"

#include <mutex>

namespace quarn {

void RegisterOpcBusInterfaces()
{
    static std::once_flag once;
    // If a step throws, the flag stays unset and the next call starts over.
    std::call_once(once, [] {
        std::vector<TBusInterface> tables;
        AddOpcBusInterfaces(tables);
        AddOpcGroupBusInterfaces(tables);
        AddOpcBrowseBusInterfaces(tables);
        AddOpcHdaBusInterfaces(tables);
        for (TBusInterface& table : tables)
            RegisterBusInterface(std::move(table));
    });
}

} // namespace quarn
