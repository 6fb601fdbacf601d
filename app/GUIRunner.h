#pragma once
// The windowed program: a windowed instance, an observer of a running
// service, a registration-only run, or an instance started by COM.
#include "app/AppRunner.h"
#include "app/ServerRegistration.h"
#include "foundation/CrashReports.h"

namespace quarn {

class TGUIRunner : public TAppRunner {
public:
    TGUIRunner(TAppState& state, TServerRegistration registration);

    int Run() override;
    bool InitApp() override;
    void CreateAppMutex() override; // "quarn"

    bool Observer() const { return FObserver; }

private:
    bool BecomeObserver();

    TServerRegistration FRegistration;
    TCrashReportSender FCrashReportSender;
    bool FObserver = false;
    bool FRegistrationOnly = false;
    bool FRegistrationDone = false; // the registration-only run did its work
};

} // namespace quarn
