#include "app/GUIRunner.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/CommandLine.h"
#include "foundation/InstanceLocks.h"
#include "gui/main/WindowedApplication.h"
#include "platform/StopSignals.h"

namespace quarn {

TGUIRunner::TGUIRunner(TAppState& state, TServerRegistration registration)
    : TAppRunner(state), FRegistration(std::move(registration))
{
}

void TGUIRunner::CreateAppMutex() { FMutex = CreateSecuredMutex(kAppLockName); }

int TGUIRunner::Run()
{
    TMainThreadQueue& queue = MainThreadQueue();
    // A stop request closes the main window, as the user would.
    TStopSignals stopSignals([&queue](int) { queue.Post([] { CloseMainWindow(); }); });
    TWindowedApplication application(queue);
    if (!InitApp())
        return FRegistrationOnly ? 0 : 1;
    // Reports of earlier crashes go out while the window runs, when the
    // settings name an endpoint.
    if (CrashReportSendingEnabled())
        FCrashReportSender.Start();
    return application.Run();
}

bool TGUIRunner::InitApp()
{
    if (!InitCommon())
        return false;
    // The observer test comes first: "-REGSERVER" while the service runs
    // opens an observer and registers nothing.
    if (ServiceInstanceRunning())
        return BecomeObserver();
    if (IsRegServerCommand()) {
        FRegistrationOnly = true;
        RegisterServer();
        return false;
    }
    if (FRegistration.IsServerRegistered && !FRegistration.IsServerRegistered())
        RegisterServerInChild(ExecutablePath(), kRegServerWaitMs);
    try {
        CreateAppMutex();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при создании мьютекса: ") + e.what());
        return false;
    }
    // Our own lock first, then the service's again: a service that started
    // meanwhile has either seen our lock and refused, or makes us an
    // observer here, so the two never poll together.
    if (ServiceInstanceRunning()) {
        CloseAppMutex();
        return BecomeObserver();
    }
    FState.StartListening();
    ParseCommandLine();
    return TAppRunner::InitApp();
}

bool TGUIRunner::BecomeObserver()
{
    AddAppLog("OPC сервер уже запущен как системная служба, переход в режим наблюдателя");
    FObserver = true;
    return TAppRunner::InitApp();
}

void TGUIRunner::RegisterServer()
{
    const bool unregister = FindCmdLineSwitch("UNREGSERVER");
    const auto& routine = unregister ? FRegistration.UnregisterServer : FRegistration.RegisterServer;
    if (!routine)
        return;
    try {
        routine();
    } catch (const std::exception& e) {
        AddAppLog(std::string(unregister ? "Ошибка удаления регистрации COM сервера: " : "Ошибка регистрации COM сервера: ") +
                  e.what());
    }
}

} // namespace quarn
