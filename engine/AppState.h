#pragma once
// The one object that starts and stops the engine of the loaded
// configuration in stages and remembers which stages ran, so that a stop,
// also after a start that failed half-way, undoes exactly what was done.
// It also owns the log stream's server.
#include "engine/EngineStages.h"
#include "foundation/Locks.h"
#include "foundation/LogsPipeServer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace quarn {

// The stage bits of StartStages. The window's own bits (0x01, 0x40) are set
// and cleared by the main window.
enum TStartStage : uint8_t {
    ssWindowRunMode = 0x01,    // the window has switched to run mode
    ssChannelsDevices = 0x02,  // channel-settings devices added
    ssGlobalTagsList = 0x04,   // global tag list built
    ssMQTTTopics = 0x08,       // MQTT topics and publish list prepared
    ssChannels = 0x10,         // channels started
    ssDevices = 0x20,          // devices started
    ssWindowTimer = 0x40,      // the window's refresh timer runs
    ssProcessThread = 0x80,    // polling thread created and started
};

class TAppState {
public:
    // The log stream's server is made with the state object; it listens only
    // once StartListening is called (by the instance that holds its lock).
    explicit TAppState(TMainThreadQueue& queue);
    ~TAppState();
    TAppState(const TAppState&) = delete;
    TAppState& operator=(const TAppState&) = delete;

    // The engine has been started; set and cleared by the callers of the
    // sequences, never by the sequences themselves.
    bool Running() const { return FRunning.load(); }
    void SetRunning(bool running) { FRunning = running; }
    // Held by the main window for the whole of its guarded start and stop.
    TCriticalSection& StartStopCrSect() { return FStartStopCrSect; }

    TLogsPipeServer& PipeProtocolServer() { return *FPipeServer; }
    void StartListening();

    uint8_t StartStages() const { return FStartStages.load(); }
    void SetStartStages(uint8_t stages) { FStartStages = stages; }
    void IncludeStage(uint8_t bit) { FStartStages.fetch_or(bit); }
    void ExcludeStage(uint8_t bit) { FStartStages.fetch_and(static_cast<uint8_t>(~bit)); }

    // What the stages act on: the loaded configuration. Not owned.
    void SetEngine(IEngineStages* engine) { FEngine = engine; }

    // Runs the start stages on the calling thread, each recorded in its bit.
    // A stage that raises first undoes its own partial work; the error then
    // passes on with the bits of the finished stages set.
    void StartSequence(bool manual);
    // Undoes the recorded stages: polling thread, channels, devices, global
    // tag list (always), channel-settings devices, tag names. Every step
    // runs even when one fails and clears its bit first, so a second stop
    // does nothing; the first error is raised at the end.
    void StopSequence();

    bool ProcessThreadRunning() const { return FProcessThread != nullptr; }

private:
    IEngineStages& Engine() const;

    std::atomic<bool> FRunning{false};
    std::atomic<uint8_t> FStartStages{0};
    TCriticalSection FStartStopCrSect;
    std::unique_ptr<TLogsPipeServer> FPipeServer;
    IEngineStages* FEngine = nullptr;
    std::unique_ptr<TAuxilThread> FProcessThread;
};

// The process's state object, made by the program's entry. Raises
// Exception when there is none.
TAppState& AppState();
void SetAppState(TAppState* state);
// The same, or nullptr when there is none.
TAppState* FindAppState();

} // namespace quarn
