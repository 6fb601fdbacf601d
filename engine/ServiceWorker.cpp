/*
 * Passes one job at a time from its callers to a single thread and keeps the outcome until it is
 * collected. Query and Command fill a slot under FLock and signal Run, which empties the slot,
 * raises a running flag and calls the service manager with the lock released, so callers hold up
 * only for moments. Outcomes wait in FStatus and FCommandError until the Take methods empty them.
 * FStopping, signalled through the same condition variable, ends both the idle wait in Run and the
 * pause in WaitNotPending.
 */
#include "engine/ServiceWorker.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

#include <chrono>

namespace quarn {

TServiceWorker::~TServiceWorker()
{
    {
        // Set under the lock, so the flag cannot change between Run's test of it and its going to
        // sleep; the signal would then be lost and the join would hang.
        std::lock_guard guard(FLock);
        FStopping = true;
    }
    FSignal.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TServiceWorker::EnsureThread()
{
    if (!FThread.joinable())
        FThread = StartThread([this] { Run(); });
}

bool TServiceWorker::Query(const std::string& serviceName)
{
    {
        std::lock_guard guard(FLock);
        if (FQueuedQuery || FQueuedCommand || FQueryRunning || FCommandRunning)
            return false;
        FQueuedQuery = serviceName;
        EnsureThread();
    }
    FSignal.notify_all();
    return true;
}

bool TServiceWorker::Command(TCommand command, const std::string& serviceName)
{
    {
        std::lock_guard guard(FLock);
        // Unlike Query, this ignores queries: with one running, a command is still accepted and
        // waits in its slot, and from then on Query returns false.
        if (FQueuedCommand || FCommandRunning)
            return false;
        FQueuedCommand.emplace(command, serviceName);
        EnsureThread();
    }
    FSignal.notify_all();
    return true;
}

bool TServiceWorker::CommandBusy() const
{
    std::lock_guard guard(FLock);
    return FQueuedCommand || FCommandRunning;
}

bool TServiceWorker::Idle() const
{
    std::lock_guard guard(FLock);
    return !FQueuedQuery && !FQueuedCommand && !FQueryRunning && !FCommandRunning;
}

std::optional<TServiceStatus> TServiceWorker::TakeStatus()
{
    std::lock_guard guard(FLock);
    // The exchange leaves the optional empty; a plain move would leave it engaged, and the next
    // call would hand out a moved-from status.
    return std::exchange(FStatus, std::nullopt);
}

std::optional<std::string> TServiceWorker::TakeCommandError()
{
    std::lock_guard guard(FLock);
    return std::exchange(FCommandError, std::nullopt);
}

void TServiceWorker::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FSignal.wait(lock, [this] { return FStopping || FQueuedQuery || FQueuedCommand; });
        if (FStopping)
            return;
        // A command goes before a query: it is what a client waits for.
        if (FQueuedCommand) {
            // The slot is emptied and the running flag raised in one hold of the lock, so
            // CommandBusy sees no gap between queued and running.
            const auto [command, name] = *std::exchange(FQueuedCommand, std::nullopt);
            FCommandRunning = true;
            lock.unlock();
            std::string error = RunCommand(command, name);
            lock.lock();
            FCommandRunning = false;
            FCommandError = std::move(error);
            continue;
        }
        const std::string name = *std::exchange(FQueuedQuery, std::nullopt);
        FQueryRunning = true;
        lock.unlock();
        TServiceStatus status = ServiceControl().QueryStatus(name);
        lock.lock();
        FQueryRunning = false;
        FStatus = std::move(status);
    }
}

bool TServiceWorker::WaitNotPending(IServiceControl& control, const std::string& serviceName,
                                    TServiceStatus& status, std::string& error)
{
    const uint64_t start = TickCount64();
    for (;;) {
        status = control.QueryStatus(serviceName);
        if (status.Result != TServiceQuery::Ok) {
            error = status.Error;
            return false;
        }
        if (status.State != TServiceState::StartPending && status.State != TServiceState::StopPending)
            return true;
        // Tested only after a query that still showed a pending state. Each call has its own
        // limit: a restart waits up to three times, so its pending waits may add up to about 180
        // s.
        if (TickCount64() - start >= kPendingWaitLimit) {
            error = "Служба " + serviceName + " не вышла из переходного состояния за " +
                    std::to_string(kPendingWaitLimit / 1000) + " с";
            return false;
        }
        std::unique_lock wait(FLock);
        // Returns true only for FStopping; the signal of a newly queued job does not cut the pause
        // short.
        if (FSignal.wait_for(wait, std::chrono::milliseconds(kPendingPollPause), [this] { return FStopping; })) {
            error = "Команда прервана";
            return false;
        }
    }
}

std::string TServiceWorker::RunCommand(TCommand command, const std::string& serviceName)
{
    IServiceControl& control = ServiceControl();
    std::string error;
    TServiceStatus status;
    // One pass; a failed step leaves it with the reason in Error.
    do {
        if (!WaitNotPending(control, serviceName, status, error))
            break;
        // The command is a bit mask: cmdRestart (3) holds both cmdStop (2) and cmdStart (1), so it
        // enters both blocks, and the start then judges the state read after the stop.
        if (command & cmdStop) {
            if (status.State == TServiceState::Running) {
                AddAppLog("Останов службы " + serviceName);
                if (!control.StopService(serviceName, error))
                    break;
            }
            if (!WaitNotPending(control, serviceName, status, error))
                break;
        }
        if (command & cmdStart) {
            if (status.State != TServiceState::Running) {
                AddAppLog("Запуск службы " + serviceName);
                if (!control.StartService(serviceName, error))
                    break;
            }
            if (!WaitNotPending(control, serviceName, status, error))
                break;
        }
    } while (false);
    if (!error.empty())
        AddAppLog(serviceName + ": " + error);
    return error;
}

} // namespace quarn
