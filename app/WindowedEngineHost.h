#pragma once
// The windowed program's engine host until its main window takes the job:
// the guarded start and stop of polling on the main thread, so that the
// OPC server can run the engine for its clients. A start on demand (the
// first client) is stopped when the last client has left; a manual start
// is stopped only by its owner.
#include "engine/AppState.h"
#include "engine/EngineHost.h"

namespace quarn {

class TWindowedEngineHost final : public IEngineHost {
public:
    // Becomes the process's engine host; stops polling and leaves at its end.
    explicit TWindowedEngineHost(TAppState& state);
    ~TWindowedEngineHost();
    TWindowedEngineHost(const TWindowedEngineHost&) = delete;
    TWindowedEngineHost& operator=(const TWindowedEngineHost&) = delete;

    void StartPolling(bool manual) override;
    void StopPolling() override;

private:
    // Runs the stop sequence and clears the run marks; failures are logged.
    void Stop();

    TAppState& FState;
    bool FBusy = false;          // a start or stop is under way
    bool FStartedManually = false;
};

} // namespace quarn
