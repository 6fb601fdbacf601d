#pragma once
// The service device's own thread. It runs every status query and command
// of the service manager (systemctl may take seconds to answer, or hang
// until its time limit), so that the polling thread never waits for one:
// the polling thread hands it a job and takes the result on a later pass.
// The worker never touches the device's tags, so a device may copy or
// replace its tags while a job runs.
#include "platform/ServiceControl.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quarn {

class TServiceWorker {
public:
    // 1 start, 2 stop, 3 restart (stop, then start).
    enum TCommand { cmdStart = 1, cmdStop = 2, cmdRestart = 3 };

    static constexpr uint64_t kPendingWaitLimit = 60000; // ms a command waits for a pending state to end
    static constexpr int kPendingPollPause = 50;         // ms between queries while pending

    TServiceWorker() = default;
    // Ends a running command at its next wait and joins the thread; a call
    // into the manager that is under way ends within its own time limit.
    ~TServiceWorker();
    TServiceWorker(const TServiceWorker&) = delete;
    TServiceWorker& operator=(const TServiceWorker&) = delete;

    // Queues a status query; false while another job is queued or running.
    bool Query(const std::string& serviceName);
    // Queues a command; false while a command is queued or running. A query
    // under way finishes first.
    bool Command(TCommand command, const std::string& serviceName);
    bool CommandBusy() const;
    // Nothing queued and nothing running.
    bool Idle() const;

    // The status of the last finished query, handed out once.
    std::optional<TServiceStatus> TakeStatus();
    // The error of the last finished command (empty when every step
    // succeeded), handed out once.
    std::optional<std::string> TakeCommandError();

private:
    void Run();
    void EnsureThread(); // under FLock
    std::string RunCommand(TCommand command, const std::string& serviceName);
    // Queries until the service is in no pending state; false with Error.
    bool WaitNotPending(IServiceControl& control, const std::string& serviceName, TServiceStatus& status,
                        std::string& error);

    mutable std::mutex FLock;
    std::condition_variable FSignal;
    std::thread FThread;
    bool FStopping = false;
    std::optional<std::string> FQueuedQuery;
    std::optional<std::pair<TCommand, std::string>> FQueuedCommand;
    bool FQueryRunning = false;
    bool FCommandRunning = false;
    std::optional<TServiceStatus> FStatus;
    std::optional<std::string> FCommandError;
};

} // namespace quarn
