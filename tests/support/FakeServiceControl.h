#pragma once
// A service manager for tests: services with a state, commands that move
// them (at once or through a pending state that lasts a number of
// queries), and failures on demand. It installs itself as the process's
// service control for its lifetime. Any thread may call it.
#include "platform/ServiceControl.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class TFakeServiceControl : public IServiceControl {
public:
    TFakeServiceControl() { SetServiceControl(this); }
    ~TFakeServiceControl() override { SetServiceControl(nullptr); }
    TFakeServiceControl(const TFakeServiceControl&) = delete;
    TFakeServiceControl& operator=(const TFakeServiceControl&) = delete;

    // ---- the machine ----
    void AddService(const std::string& name, TServiceState state)
    {
        std::lock_guard guard(FLock);
        FServices[name] = {state, 0, state};
    }
    // Commands pass through a pending state for this many queries first;
    // a negative count keeps the service pending for good.
    void SetPendingQueries(int count)
    {
        std::lock_guard guard(FLock);
        FPendingQueries = count;
    }
    void SetManagerAvailable(bool available)
    {
        std::lock_guard guard(FLock);
        FManagerAvailable = available;
    }
    void SetStatusReadable(bool readable)
    {
        std::lock_guard guard(FLock);
        FStatusReadable = readable;
    }
    // Every query takes this long before it answers (a slow manager).
    void SetQueryDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard guard(FLock);
        FQueryDelay = delay;
    }
    void SetCommandsFail(bool fail)
    {
        std::lock_guard guard(FLock);
        FCommandsFail = fail;
    }
    TServiceState State(const std::string& name)
    {
        std::lock_guard guard(FLock);
        return FServices.at(name).State;
    }
    // "query X", "start X", "stop X" in call order.
    std::vector<std::string> Calls()
    {
        std::lock_guard guard(FLock);
        return FCalls;
    }

    // ---- IServiceControl ----
    TServiceStatus QueryStatus(const std::string& name) override
    {
        std::chrono::milliseconds delay;
        {
            std::lock_guard guard(FLock);
            FCalls.push_back("query " + name);
            delay = FQueryDelay;
        }
        std::this_thread::sleep_for(delay);
        std::lock_guard guard(FLock);
        TServiceStatus status;
        if (!FManagerAvailable) {
            status.Error = "Failed to connect to bus: Host is down";
            return status;
        }
        const auto it = FServices.find(name);
        if (it == FServices.end()) {
            status.Result = TServiceQuery::ServiceUnknown;
            status.Error = "Unit " + name + ".service could not be found.";
            return status;
        }
        if (!FStatusReadable) {
            status.Result = TServiceQuery::StatusUnreadable;
            status.Error = "Access denied";
            return status;
        }
        TService& service = it->second;
        if (service.PendingLeft > 0 && --service.PendingLeft == 0)
            service.State = service.Target;
        status.Result = TServiceQuery::Ok;
        status.State = service.State;
        return status;
    }
    bool StartService(const std::string& name, std::string& error) override
    {
        return Command("start", name, TServiceState::StartPending, TServiceState::Running, error);
    }
    bool StopService(const std::string& name, std::string& error) override
    {
        return Command("stop", name, TServiceState::StopPending, TServiceState::Stopped, error);
    }
    // The services by name; refused like a query while the manager is away.
    bool ListServices(std::vector<std::string>& names, std::string& error) override
    {
        std::lock_guard guard(FLock);
        ++ListCalls;
        if (!FManagerAvailable) {
            error = "Failed to connect to bus";
            return false;
        }
        for (const auto& entry : FServices)
            names.push_back(entry.first);
        return true;
    }
    int ListCalls = 0;
    // The start at boot of a known service (disabled until set); "is-enabled
    // X", "enable X" and "disable X" are recorded among the calls.
    void SetEnabled(const std::string& name, bool enabled)
    {
        std::lock_guard guard(FLock);
        FEnabled[name] = enabled;
    }
    bool Enabled(const std::string& name)
    {
        std::lock_guard guard(FLock);
        return FEnabled[name];
    }
    bool IsServiceEnabled(const std::string& name, TServiceEnabled& enabled, std::string& error) override
    {
        std::lock_guard guard(FLock);
        FCalls.push_back("is-enabled " + name);
        if (!FManagerAvailable) {
            error = "Failed to connect to bus";
            return false;
        }
        enabled = !FServices.count(name) ? TServiceEnabled::NotInstalled
                  : FEnabled[name]       ? TServiceEnabled::Enabled
                                         : TServiceEnabled::Disabled;
        return true;
    }
    bool EnableService(const std::string& name, std::string& error) override { return Switch("enable", name, true, error); }
    bool DisableService(const std::string& name, std::string& error) override
    {
        return Switch("disable", name, false, error);
    }

private:
    bool Switch(const char* what, const std::string& name, bool enabled, std::string& error)
    {
        std::lock_guard guard(FLock);
        FCalls.push_back(std::string(what) + " " + name);
        if (FCommandsFail || !FServices.count(name)) {
            error = "Access denied";
            return false;
        }
        FEnabled[name] = enabled;
        return true;
    }

    struct TService {
        TServiceState State;
        int PendingLeft;
        TServiceState Target;
    };

    bool Command(const char* what, const std::string& name, TServiceState pending, TServiceState target,
                 std::string& error)
    {
        std::lock_guard guard(FLock);
        FCalls.push_back(std::string(what) + " " + name);
        const auto it = FServices.find(name);
        if (FCommandsFail || it == FServices.end()) {
            error = "Access denied";
            return false;
        }
        TService& service = it->second;
        service.Target = target;
        if (FPendingQueries == 0) {
            service.State = target;
            return true;
        }
        service.State = pending;
        service.PendingLeft = FPendingQueries < 0 ? -1 : FPendingQueries;
        return true;
    }

    std::mutex FLock;
    std::map<std::string, TService> FServices;
    std::map<std::string, bool> FEnabled;
    std::vector<std::string> FCalls;
    int FPendingQueries = 0;
    bool FManagerAvailable = true;
    bool FStatusReadable = true;
    bool FCommandsFail = false;
    std::chrono::milliseconds FQueryDelay{0};
};

} // namespace quarn::test
