#pragma once
// Watching, starting and stopping other services of the machine. The
// program asks through IServiceControl; on Linux the services are systemd
// units and TSystemdServiceControl runs systemctl with an argument vector,
// never through a shell, and only for names that the unit-name grammar
// allows.
#include <string>
#include <vector>

namespace quarn {

enum class TServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
};

enum class TServiceQuery {
    Ok,
    ManagerUnavailable, // the service manager cannot be reached
    ServiceUnknown,     // no such service, or a name no service can have
    StatusUnreadable,   // the service exists but its state cannot be read
};

struct TServiceStatus {
    TServiceQuery Result = TServiceQuery::ManagerUnavailable;
    TServiceState State = TServiceState::Stopped;
    std::string Error; // the reason, for every result but Ok
};

class IServiceControl {
public:
    virtual ~IServiceControl() = default;
    virtual TServiceStatus QueryStatus(const std::string& serviceName) = 0;
    // Ask the manager to start or stop the service, without waiting for it
    // to get there. False with the reason in Error.
    virtual bool StartService(const std::string& serviceName, std::string& error) = 0;
    virtual bool StopService(const std::string& serviceName, std::string& error) = 0;
    // The names of the machine's services in any state, in the manager's
    // order. False with the reason in Error (Names keeps what was found).
    virtual bool ListServices(std::vector<std::string>& names, std::string& error)
    {
        (void)names;
        error = "Список служб недоступен";
        return false;
    }
};

// The unit a service name stands for (".service" added when it is not
// there), or empty for a name outside the unit-name grammar: empty, longer
// than 255 bytes, a byte other than letters, digits and ":-_.\@", a leading
// "-", or an "@" that is not one between a prefix and an instance.
std::string ServiceUnitName(const std::string& serviceName);

class TSystemdServiceControl : public IServiceControl {
public:
    // Systemctl: the program to run (searched on PATH without a "/");
    // TimeoutMs bounds every call.
    explicit TSystemdServiceControl(std::string systemctl = "systemctl", int timeoutMs = 5000);

    TServiceStatus QueryStatus(const std::string& serviceName) override;
    bool StartService(const std::string& serviceName, std::string& error) override;
    bool StopService(const std::string& serviceName, std::string& error) override;
    bool ListServices(std::vector<std::string>& names, std::string& error) override;

private:
    bool RunCommand(const char* command, const std::string& serviceName, std::string& error);

    std::string FSystemctl;
    int FTimeoutMs;
};

// The answer of "systemctl show --property=LoadState --property=ActiveState"
// as a status (the unit's name only goes into the error text).
TServiceStatus ParseSystemctlShow(const std::string& output, const std::string& unitName);

// The service names of "systemctl list-unit-files --type=service" output:
// the first word of each line without ".service"; template units ("x@")
// are no services of their own and are left out.
std::vector<std::string> ParseSystemctlUnitFiles(const std::string& output);

// The process-wide service control: systemd unless a test installed another.
IServiceControl& ServiceControl();
void SetServiceControl(IServiceControl* control); // nullptr restores systemd

} // namespace quarn
