/*
 * Runs the program without a window: installs or removes the service, registers the OPC server, or
 * serves until told to stop. When serving, the main thread runs the queue while a start thread
 * goes through ServiceStart, InitApp and the engine's start sequence, then posts the result back.
 * Clients are taken on only after that. A stop signal ends the queue, and a second thread then
 * stops the engine while the main thread goes on serving calls. The loop flags change only in
 * queued calls, so they need no lock.
 */
#include "app/ServiceRunner.h"

#include "app/CrashTestHook.h"
#include "app/OpcBusHost.h"
#include "foundation/AppLog.h"
#include "foundation/CommandLine.h"
#include "foundation/InstanceLocks.h"
#include "opc/OpcServerRegistration.h"
#include "opc/OpcServerUnit.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/SdNotify.h"
#include "platform/ServiceUnit.h"
#include "platform/SharedFolders.h"
#include "platform/StopSignals.h"
#include "platform/Thread.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

namespace quarn {

// Main picks this runner for these switches even in an interactive session, so installing works
// from a desktop terminal.
bool TServiceRunner::IsCommandForSCM() { return FindCmdLineSwitch("INSTALL") || FindCmdLineSwitch("UNINSTALL"); }

void TServiceRunner::CreateAppMutex() { FMutex = CreateSecuredMutex(kServiceLockName); }

bool TServiceRunner::InitApp()
{
    if (!InitCommon())
        return false;
    // Our own lock first, then the windowed instance's: a windowed instance
    // that starts at the same moment sees ours and becomes an observer.
    try {
        CreateAppMutex();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка создания мьютекса: ") + e.what());
        return false;
    }
    if (GUIInstanceRunning()) {
        AddAppLog("Ошибка запуска OPC сервера, другой экземпляр приложения работает уже как оконное приложение");
        // Given up at once rather than at the process's end, so a windowed program starting now
        // does not take this refused start for a running service.
        CloseAppMutex();
        return false;
    }
    FState.StartListening();
    return TAppRunner::InitApp();
}

// Starts no logging, so the outcome goes to the console. INSTALL wins when both switches are
// given. Its first failing step ends it with 1 and leaves the earlier steps in place, while
// removal tries each step on its own.
int TServiceRunner::InstallOrRemove()
{
    if (FindCmdLineSwitch("INSTALL")) {
        try {
            // The folders first: a service that cannot share them would
            // hide from the users' windowed programs.
            const std::string entry = InstallSharedFolders();
            std::cout << "Папки " << MachineRuntimeFolder() << " и " << MachineDataFolder() << " (группа "
                      << MachineGroupName() << ") готовы: " << entry << std::endl;
            // The bus policy before the unit: a service that starts without
            // it cannot own its bus name.
            const std::string policy = InstallBusPolicy(QuarnServerIdentity(), MachineGroupName());
            std::cout << "Правила шины для группы " << MachineGroupName() << " записаны: " << policy << std::endl;
            // What a client author reads to learn the server's interfaces.
            const std::vector<std::string> interfaces = InstallBusInterfaceFiles();
            std::cout << "Описания интерфейсов шины записаны в " << BusInterfacesFolder() << ": " << interfaces.size()
                      << std::endl;
            const std::string path = InstallServiceUnit(
                {kServiceUnitName, kServiceDisplayName, ExecutablePath(), QuarnServerIdentity().BusName});
            std::cout << "Служба " << kServiceName << " установлена: " << path << std::endl;
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "Не удалось установить службу " << kServiceName << ": " << e.what() << std::endl;
            return 1;
        }
    }
    // Only a removed unit file turns this into 0. A missing one leaves 1, yet the cleanup below
    // still runs, and an exception there sets 1 again.
    int result = 1;
    try {
        if (RemoveServiceUnit(kServiceUnitName)) {
            std::cout << "Служба " << kServiceName << " удалена" << std::endl;
            result = 0;
        } else {
            std::cerr << "Служба " << kServiceName << " не установлена: нет файла " << ServiceUnitPath(kServiceUnitName)
                      << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "Не удалось удалить службу " << kServiceName << ": " << e.what() << std::endl;
    }
    try {
        if (RemoveBusPolicy(QuarnServerIdentity()))
            std::cout << "Правила шины " << BusPolicyFileName(QuarnServerIdentity()) << " удалены" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Не удалось удалить правила шины: " << e.what() << std::endl;
        result = 1;
    }
    try {
        if (const size_t removed = RemoveBusInterfaceFiles(); removed > 0)
            std::cout << "Описания интерфейсов шины удалены из " << BusInterfacesFolder() << ": " << removed
                      << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Не удалось удалить описания интерфейсов шины: " << e.what() << std::endl;
        result = 1;
    }
    // The folders and the group stay with the data in them.
    try {
        if (RemoveSharedFoldersEntry())
            std::cout << "Запись " << TmpfilesEntryPath() << " удалена" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Не удалось удалить запись tmpfiles.d: " << e.what() << std::endl;
        result = 1;
    }
    return result;
}

// Takes no service lock and loads no configuration, so it does not depend on whether another
// instance is running.
int TServiceRunner::RegisterOnly()
{
    if (!InitCommon())
        return 1;
    return RunServerRegistration(FRegistration) ? 0 : 1;
}

int TServiceRunner::Run()
{
    if (IsCommandForSCM())
        return InstallOrRemove();
    if (IsRegServerCommand())
        return RegisterOnly();
    // Clients are served from the main thread while the service runs. The
    // bus name is taken only once the engine runs: a client never sees a
    // configuration still loading, and its connection is logged.
    std::unique_ptr<TOpcBusHost> opcBus;
    const auto serveClients = [&opcBus] {
        if (TOpcServerUnit* opcServer = FindOpcServerUnit()) {
            opcServer->OfferClassObject();
            opcBus = std::make_unique<TOpcBusHost>(TBusKind::System, *opcServer);
        }
    };

    TMainThreadQueue& queue = MainThreadQueue();
    // Touched on the main thread only; shared with calls that may still sit
    // in the queue after this function has returned.
    struct TLoopState {
        bool StopRequested = false;
        bool StartDone = false;
        bool Started = false;
    };
    const auto loop = std::make_shared<TLoopState>();

    TStopSignals stopSignals([&queue, loop](int) {
        queue.Post([&queue, loop] {
            if (loop->StopRequested)
                return;
            // A stop during the start is only noted here. Quitting at that point would find
            // Started still false and return 1 without stopping an engine that came up meanwhile.
            loop->StopRequested = true;
            SdNotify("STOPPING=1");
            if (loop->StartDone)
                queue.Quit();
        });
    });

    TOPCService service(*this);
    std::thread startThread = StartThread([&] {
        bool started = false;
        try {
            started = service.ServiceStart(FState);
            if (started)
                RunCrashTestHook();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при запуске службы: ") + e.what());
        }
        // Posted after a failed start too: without this call StartDone would stay false, and even
        // a stop signal could not end the queue.
        queue.Post([&queue, loop, started, &serveClients] {
            loop->StartDone = true;
            loop->Started = started;
            // Say a stop arrives while the configuration loads: StopRequested becomes true, but
            // StartDone is false, so the queue runs on. The start then succeeds, this branch quits
            // without serving clients or reporting READY, and since Started is true the normal
            // stop below still runs and gives 0.
            if (!started || loop->StopRequested) {
                queue.Quit();
                return;
            }
            serveClients();
            if (!SdNotify("READY=1"))
                AddAppLog("Не удалось сообщить systemd о готовности службы (NOTIFY_SOCKET)");
        });
    });
    queue.Run();
    startThread.join();
    // ServiceStart has already undone a partial start, so there is no engine to stop.
    if (!loop->Started)
        return 1;

    // Clients are asked to let go while the engine still runs. There is no bus host when the stop
    // came during the start.
    if (opcBus)
        opcBus->ShutdownClients();
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread stopThread = StartThread([&queue, &service, stopped, this] {
        service.ServiceStop(FState);
        *stopped = true;
        // Woken after the flag is set, so the main thread finds it true; the other way round it
        // could go back to waiting.
        queue.Wake();
    });
    queue.WaitServing([stopped] { return stopped->load(); });
    stopThread.join();
    return 0;
}

bool TOPCService::ServiceStart(TAppState& state)
{
    if (!FRunner.InitApp())
        return false;
    try {
        state.StartSequence(true);
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при запуске службы: ") + e.what());
        try {
            // A failed sequence may have started part of the engine. The undo has its own handler,
            // so that its failure is logged too and the caller still gets false.
            state.StopSequence();
        } catch (const std::exception& undo) {
            AddAppLog(std::string("Ошибка при останове опроса: ") + undo.what());
        }
        return false;
    }
    state.SetRunning(true);
    return true;
}

void TOPCService::ServiceStop(TAppState& state)
{
    if (state.Running()) {
        try {
            state.StopSequence();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при останове службы: ") + e.what());
        }
    }
    // Cleared even when the stop sequence failed, so a second call would not run it again.
    state.SetRunning(false);
}

} // namespace quarn
