#include "app/GUIRunner.h"

#include "app/OpcBusHost.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/CommandLine.h"
#include "foundation/InstanceLocks.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/ListEditors.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/AutoRun.h"
#include "gui/main/ServiceControlPanel.h"
#include "gui/main/WindowedApplication.h"
#include "opc/OpcServerUnit.h"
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
        return FRegistrationOnly && FRegistrationDone ? 0 : 1;
    // An observer serves no clients: the service does. The main window is
    // the engine host of the clients: bus calls reach the main thread only
    // once its event loop runs, by then the window exists.
    std::unique_ptr<TOpcBusHost> opcBus;
    if (TOpcServerUnit* opcServer = FindOpcServerUnit(); opcServer && !FObserver) {
        opcServer->OfferClassObject();
        opcBus = std::make_unique<TOpcBusHost>(TBusKind::Session, *opcServer);
    }
    // Reports of earlier crashes go out while the window runs, when the
    // settings name an endpoint.
    if (CrashReportSendingEnabled())
        FCrashReportSender.Start();
    // The main window edits devices and tags through the device dialogs,
    // and lists a kind's tags in the columns its windows chose.
    EnsureKindWindows();
    if (Configuration()) {
        RegisterDeviceEditors(*Configuration(), FState);
        RegisterListEditors(*Configuration(), FState);
    }
    TMainWindowContext context;
    context.State = &FState;
    context.Configuration = Configuration();
    // An observer never polls: the service does.
    context.AutoRun = !FObserver && IsAutoRunSet("QUARN");
    // The settings dialog starts and stops the service, which refuses to
    // start while this instance holds its lock.
    if (!FObserver)
        SetWindowedLockHooks({[this] { CloseAppMutex(); }, [this] { CreateAppMutex(); }});
    const int exitCode = application.Run(context);
    SetWindowedLockHooks({});
    if (opcBus)
        opcBus->ShutdownClients();
    return exitCode;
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
        FRegistrationDone = RunServerRegistration(FRegistration);
        return false;
    }
    // A user registers for himself: nothing to elevate, so no child to wait for.
    if (FRegistration.IsServerRegistered && !FRegistration.IsServerRegistered() && FRegistration.RegisterServer) {
        try {
            FRegistration.RegisterServer();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка регистрации COM сервера: ") + e.what());
        }
    }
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

} // namespace quarn
