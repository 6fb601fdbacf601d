#include "app/OpcBusHost.h"

#include "foundation/AppLog.h"
#include "opc/AsyncCallbackThread.h"
#include "opc/OpcServerUnit.h"

namespace quarn {

TOpcBusHost::TOpcBusHost(TBusKind kind, TOpcServerUnit& unit) : FKind(kind), FUnit(unit)
{
    if (!Connect(true))
        Retry();
}

// The clients' objects end with the bus's hold on them, each as its
// client's own release would end it.
TOpcBusHost::~TOpcBusHost()
{
    if (FRetryTimer != 0)
        MainThreadQueue().KillTimer(FRetryTimer);
    // The clients' objects go with the bus; their callback threads may
    // still be in a call on the connection, which must outlive them.
    FBus.reset();
    WaitForCallbackThreads(CallbackThreadsWaitMs);
    FConnection.reset();
}

bool TOpcBusHost::Connect(bool logFailure)
{
    const TOpcServerIdentity& server = FUnit.Factory().Server();
    try {
        FConnection = std::make_unique<TBusConnection>(FKind);
        FBus = std::make_unique<TComBus>(*FConnection);
        FBus->RegisterClassObject(server.ClassId, FUnit.Factory().Identity());
        FConnection->OnLost([this] { Lost(); });
        FConnection->RequestName(server.BusName);
        return true;
    } catch (const EBusError& e) {
        if (logFailure)
            AddAppLog(std::string("Шина D-Bus недоступна, OPC клиенты других процессов не обслуживаются: ") +
                      e.what());
        FBus.reset();
        FConnection.reset();
        return false;
    }
}

void TOpcBusHost::Lost()
{
    AddAppLog("Соединение с шиной D-Bus потеряно, OPC клиенты других процессов не обслуживаются");
    FBus.reset();
    WaitForCallbackThreads(CallbackThreadsWaitMs);
    FConnection.reset();
    Retry();
}

void TOpcBusHost::Retry()
{
    if (FRetryTimer != 0)
        return;
    FRetryTimer = MainThreadQueue().SetTimer(RetryMs, [this] {
        if (!Connect(false))
            return;
        MainThreadQueue().KillTimer(std::exchange(FRetryTimer, 0));
        AddAppLog("Соединение с шиной D-Bus восстановлено");
    });
}

void TOpcBusHost::ShutdownClients()
{
    if (!FBus)
        return;
    try {
        FUnit.ItemServer().ShutdownRequest("User Closed Application");
    } catch (const std::exception& e) {
        AddAppLog(std::string("Error in ShutdownRequest: ") + e.what());
    }
}

} // namespace quarn
