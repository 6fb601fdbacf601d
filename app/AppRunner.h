#pragma once
// The runner that owns the process's start-up and shut-down in one mode:
// the service (TServiceRunner) or the windowed program (TGUIRunner).
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "platform/LockedFile.h"

#include <memory>

namespace quarn {

class TAppRunner {
public:
    explicit TAppRunner(TAppState& state);
    // Frees the configuration, writes "Останов Quarn сервер" and ends
    // logging. The instance lock goes with the process.
    virtual ~TAppRunner();
    TAppRunner(const TAppRunner&) = delete;
    TAppRunner& operator=(const TAppRunner&) = delete;

    // The mode's main loop; gives the process's exit status.
    virtual int Run() = 0;
    // The mode's start checks, then the configuration made and loaded.
    virtual bool InitApp();
    // Takes the mode's instance lock; raises Exception when it cannot.
    virtual void CreateAppMutex() = 0;
    void CloseAppMutex();

    // The start-up both modes share: the setup lock, fixed formats,
    // settings and the configuration path, logging, the start-up log lines,
    // the system test. False ends the start.
    bool InitCommon();

    // The command line holds "-REGSERVER" or "-UNREGSERVER".
    static bool IsRegServerCommand();

    TConfiguration* Configuration() const { return FConfiguration.get(); }

protected:
    TAppState& FState;
    std::unique_ptr<TInstanceLock> FMutex;

private:
    void WriteStartupLines();

    std::unique_ptr<TInstanceLock> FSetupMutex;
    std::unique_ptr<TConfiguration> FConfiguration;
};

// The kernel offers what the program needs of it (open-file-description
// locks came with Linux 3.15).
bool IsSupportedKernel(int major, int minor);

} // namespace quarn
