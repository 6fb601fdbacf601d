#include "app/OpcBusHost.h"

#include "foundation/AppLog.h"
#include "opc/OpcServerUnit.h"

namespace quarn {

TOpcBusHost::TOpcBusHost(TBusKind kind, TOpcServerUnit& unit) : FUnit(unit)
{
    const TOpcServerIdentity& server = unit.Factory().Server();
    try {
        FConnection = std::make_unique<TBusConnection>(kind);
        FBus = std::make_unique<TComBus>(*FConnection);
        FBus->RegisterClassObject(server.ClassId, unit.Factory().Identity());
        FConnection->OnLost(
            [] { AddAppLog("Соединение с шиной D-Bus потеряно, OPC клиенты других процессов не обслуживаются"); });
        FConnection->RequestName(server.BusName);
    } catch (const EBusError& e) {
        AddAppLog(std::string("Шина D-Bus недоступна, OPC клиенты других процессов не обслуживаются: ") + e.what());
        FBus.reset();
        FConnection.reset();
    }
}

// The clients' objects end with the bus's hold on them, each as its
// client's own release would end it.
TOpcBusHost::~TOpcBusHost() = default;

void TOpcBusHost::ShutdownClients()
{
    try {
        FUnit.ItemServer().ShutdownRequest("User Closed Application");
    } catch (const std::exception& e) {
        AddAppLog(std::string("Error in ShutdownRequest: ") + e.what());
    }
}

} // namespace quarn
