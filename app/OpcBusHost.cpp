#include "app/OpcBusHost.h"

#include "foundation/AppLog.h"
#include "opc/AsyncCallbackThread.h"
#include "opc/HdaAsyncThread.h"
#include "opc/OpcServerUnit.h"

#include <algorithm>
#include <chrono>

namespace quarn {

namespace {

// The callback and history threads of the clients that went with the bus
// end before the connection they call on goes (each at most Ms in all).
bool WaitForClientThreads(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const bool callbacksEnded = WaitForCallbackThreads(ms);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return WaitForHistoryThreads(static_cast<int>(std::max<long long>(left.count(), 0))) && callbacksEnded;
}

} // namespace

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
    LetGoOfBus();
}

// The clients' objects go with the bus; their callback and history threads
// may still be in a call through it, which must outlive them. A thread
// still in a call after the wait keeps the bus and its connection: they are
// left to the process's end rather than freed under it.
void TOpcBusHost::LetGoOfBus()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CallbackThreadsWaitMs);
    if (FBus)
        FBus->Close();
    const bool callbacksEnded = !FBus || FBus->WaitForCallbacksToEnd(CallbackThreadsWaitMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitForClientThreads(static_cast<int>(std::max<long long>(left.count(), 0))) && callbacksEnded) {
        FBus.reset();
        FConnection.reset();
    } else {
        static_cast<void>(FBus.release());
        static_cast<void>(FConnection.release());
    }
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
    LetGoOfBus();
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
