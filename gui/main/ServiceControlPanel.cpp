/*
 * Runs one start or stop of the service and waits in the calling thread until the wanted state, a
 * failure or the time limit ends the wait. A guard object calls the Release hook before the
 * command and the Take hook on every return, so the loop deals only with the service. Each pass
 * queries the status, tests for success, then for a failed start, then for the deadline, and
 * sleeps before the next.
 */
#include "gui/main/ServiceControlPanel.h"

#include "foundation/AppLog.h"
#include "foundation/InstanceLocks.h"

#include <chrono>
#include <thread>

namespace quarn {

namespace {

// Made on first use, so the hooks can be set at any point of the start-up.
TWindowedLockHooks& LockHooks()
{
    static TWindowedLockHooks hooks;
    return hooks;
}

// Gives the lock back on every way out, also an exception.
class TLockReleased {
public:
    TLockReleased(TServiceCommandResult& result) : FResult(result)
    {
        if (LockHooks().Release)
            LockHooks().Release();
    }
    ~TLockReleased()
    {
        if (!LockHooks().Take)
            return;
        // The exception is caught here because one leaving a destructor would end the program.
        try {
            LockHooks().Take();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при создании мьютекса: ") + e.what());
            if (FResult.Error.empty())
                FResult.Error = std::string("Ошибка при создании мьютекса: ") + e.what();
        }
    }
    TLockReleased(const TLockReleased&) = delete;
    TLockReleased& operator=(const TLockReleased&) = delete;

private:
    TServiceCommandResult& FResult;
};

} // namespace

void SetWindowedLockHooks(TWindowedLockHooks hooks) { LockHooks() = std::move(hooks); }

TServiceWaitOptions& ServiceWaitOptions()
{
    static TServiceWaitOptions options{50, 30000, [] { return ServiceInstanceRunning(); }};
    return options;
}

std::string ServiceStateText(TServiceState state)
{
    switch (state) {
    case TServiceState::Stopped:
        return "остановлена";
    case TServiceState::StartPending:
        return "запускается";
    case TServiceState::StopPending:
        return "останавливается";
    case TServiceState::Running:
        return "работает";
    }
    return {};
}

TServiceCommandResult RunServiceCommand(bool start, const std::string& unit, IServiceControl& control,
                                        const TServiceWaitOptions& options)
{
    TServiceCommandResult result;
    TLockReleased lock(result);
    std::string error;
    if (!(start ? control.StartService(unit, error) : control.StopService(unit, error))) {
        result.Error = error;
        return result;
    }
    // The steady clock keeps the wait's length right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.BoundMs);
    // A start may first read Stopped because it has not got under way yet. Stopped therefore
    // counts as failure only after a pending state: StartPending then Stopped ends the wait at
    // once, Stopped alone waits for the deadline.
    bool pendingSeen = false;
    for (;;) {
        const TServiceStatus status = control.QueryStatus(unit);
        if (status.Result != TServiceQuery::Ok) {
            result.Error = status.Error;
            return result;
        }
        result.State = status.State;
        if (start && status.State == TServiceState::Running) {
            result.Reached = true;
            return result;
        }
        // The stop is over once the service's process has let its lock go too.
        if (!start && status.State == TServiceState::Stopped &&
            !(options.InstanceRunning && options.InstanceRunning())) {
            result.Reached = true;
            return result;
        }
        if (status.State == TServiceState::StartPending || status.State == TServiceState::StopPending)
            pendingSeen = true;
        // A start that has been under way and ended stopped has failed.
        if (start && pendingSeen && status.State == TServiceState::Stopped) {
            result.Error = "Служба " + unit + " не запустилась. Состояние службы: " + ServiceStateText(status.State);
            return result;
        }
        // Tested after the state, so a bound of 0 still allows one query.
        if (std::chrono::steady_clock::now() >= deadline) {
            // A bound of 30000 is told as 30 с, one of 1500 as 1500 мс.
            const bool seconds = options.BoundMs % 1000 == 0;
            result.Error = "Служба " + unit + (start ? " не запустилась" : " не остановилась") + " за " +
                           (seconds ? std::to_string(options.BoundMs / 1000) + " с" : std::to_string(options.BoundMs) + " мс") +
                           ". Состояние службы: " + ServiceStateText(status.State);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.PollMs));
    }
}

} // namespace quarn
