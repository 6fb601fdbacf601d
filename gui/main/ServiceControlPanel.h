#pragma once
// Starting and stopping the system service from the windowed program. The
// service refuses to start while the windowed instance's lock is held, so
// the lock is released for the command and always taken back; the runner
// that owns the lock installs the two hooks. The state is polled until it
// is reached or the bound has passed.
#include "platform/ServiceControl.h"

#include <functional>
#include <string>

namespace quarn {

struct TWindowedLockHooks {
    std::function<void()> Release;
    std::function<void()> Take; // raises when the lock cannot be had
};
// Installed by the windowed runner for its run; empty hooks do nothing.
void SetWindowedLockHooks(TWindowedLockHooks hooks);

struct TServiceWaitOptions {
    int PollMs = 50;
    int BoundMs = 30000;
    // The service instance still holds its lock: a stop waits for it too.
    std::function<bool()> InstanceRunning;
};
// The bound the settings dialog waits with; tests shorten it.
TServiceWaitOptions& ServiceWaitOptions();

struct TServiceCommandResult {
    bool Reached = false;
    TServiceState State = TServiceState::Stopped; // the last state read
    std::string Error; // for the user when not reached
};

// "остановлена", "запускается", "останавливается", "работает".
std::string ServiceStateText(TServiceState state);

// Asks Control to start (or stop) the unit and waits for the state.
// Failures of the manager give its text; a start that settles stopped or
// a wait past the bound tells the state reached. The lock hooks run around
// it whatever happens.
TServiceCommandResult RunServiceCommand(bool start, const std::string& unit, IServiceControl& control,
                                        const TServiceWaitOptions& options);

} // namespace quarn
