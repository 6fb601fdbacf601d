#pragma once
// The service: a foreground process under systemd (or started without a
// display). Its start and stop handlers run on a service thread while the
// main thread serves the main-thread queue; systemd hears "READY=1" after
// the start handler and "STOPPING=1" when SIGTERM or SIGINT asks for the
// stop. "-INSTALL" and "-UNINSTALL" write and remove the unit file instead.
#include "app/AppRunner.h"
#include "app/ServerRegistration.h"
#include "opc/ServerRunMode.h"

namespace quarn {

constexpr const char* kServiceName = "QuarnService";
constexpr const char* kServiceUnitName = kServiceUnit; // the one the settings dialog switches
constexpr const char* kServiceDisplayName = "Quarn Server";

class TServiceRunner : public TAppRunner {
public:
    using TAppRunner::TAppRunner;

    // 0 after a clean stop, non-zero when the service did not start.
    int Run() override;
    bool InitApp() override;
    void CreateAppMutex() override; // "quarn_service"

    // The command line asks to install or remove the service.
    static bool IsCommandForSCM();

    // What "-REGSERVER" and "-UNREGSERVER" do in this mode.
    void SetServerRegistration(TServerRegistration registration) { FRegistration = std::move(registration); }

private:
    int InstallOrRemove();
    int RegisterOnly();

    TServerRegistration FRegistration;
};

// The service module: its handlers run on the service thread.
class TOPCService {
public:
    explicit TOPCService(TServiceRunner& runner) : FRunner(runner) {}

    // The runner's start checks and configuration, then the engine with
    // every tag referenced. A start that fails undoes what it did.
    bool ServiceStart(TAppState& state);
    void ServiceStop(TAppState& state);

    TServiceRunner& Runner() const { return FRunner; }

private:
    TServiceRunner& FRunner;
};

} // namespace quarn
