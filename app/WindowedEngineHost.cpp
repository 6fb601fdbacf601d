/*
 * Both public calls take the start/stop lock, test the run marks, and then drive the state's start
 * or stop sequence. Stop is the shared way back to an idle engine: StopPolling, a failed start and
 * the destructor use it, each already holding that lock. FBusy covers the time when a sequence is
 * under way and Running does not yet tell the outcome.
 */
#include "app/WindowedEngineHost.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "opc/BaseOpcServer.h"

#include <mutex>

namespace quarn {

TWindowedEngineHost::TWindowedEngineHost(TAppState& state) : FState(state) { SetEngineHost(this); }

TWindowedEngineHost::~TWindowedEngineHost()
{
    SetEngineHost(nullptr);
    std::lock_guard lock(FState.StartStopCrSect());
    if (FState.Running())
        Stop();
}

void TWindowedEngineHost::StartPolling(bool manual)
{
    std::lock_guard lock(FState.StartStopCrSect());
    if (FState.Running() || FBusy)
        return;
    FBusy = true;
    FState.SetStartStages(0);
    AddAppLog("Запуск опроса устройств");
    FState.IncludeStage(ssWindowRunMode);
    try {
        FState.StartSequence(manual);
        FState.SetRunning(true);
        FStartedManually = manual;
        FBusy = false;
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при переходе в режим исполнения: ") + e.what());
        // Running is still false here, yet stages may have begun, so the stop sequence runs before
        // the error goes on to the caller.
        Stop();
        FBusy = false;
        throw;
    }
}

void TWindowedEngineHost::StopPolling()
{
    std::lock_guard lock(FState.StartStopCrSect());
    if (!FState.Running() || FBusy || FStartedManually || ConnectedClientsCount() > 0)
        return;
    FBusy = true;
    AddAppLog("Останов опроса устройств");
    Stop();
    FBusy = false;
    if (!StartedByCOM())
        AddAppLog("Опрос устройств завершен, переход в режим редактирования.");
}

void TWindowedEngineHost::Stop()
{
    try {
        FState.StopSequence();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при переходе в режим редактирования: ") + e.what());
    }
    // Reached even when StopSequence threw, so a failed stop still leaves the marks clear for a
    // later start.
    FState.ExcludeStage(ssWindowRunMode);
    FState.SetRunning(false);
    FStartedManually = false;
}

} // namespace quarn
