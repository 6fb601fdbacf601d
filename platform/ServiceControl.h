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

// Whether the manager starts the service with the machine.
enum class TServiceEnabled {
    Enabled,      // started at boot
    Disabled,     // only on request
    NotInstalled, // the manager knows no such service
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
    // The start at boot: read, switched on, switched off. False with the
    // reason in Error.
    virtual bool IsServiceEnabled(const std::string& serviceName, TServiceEnabled& enabled, std::string& error)
    {
        (void)serviceName;
        (void)enabled;
        error = "Тип запуска службы недоступен";
        return false;
    }
    virtual bool EnableService(const std::string& serviceName, std::string& error)
    {
        (void)serviceName;
        error = "Тип запуска службы недоступен";
        return false;
    }
    virtual bool DisableService(const std::string& serviceName, std::string& error)
    {
        (void)serviceName;
        error = "Тип запуска службы недоступен";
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
    bool IsServiceEnabled(const std::string& serviceName, TServiceEnabled& enabled, std::string& error) override;
    bool EnableService(const std::string& serviceName, std::string& error) override;
    bool DisableService(const std::string& serviceName, std::string& error) override;

private:
    bool RunCommand(const char* command, const std::string& serviceName, std::string& error);
    bool RunUnitFileCommand(const char* command, const std::string& serviceName, std::string& error);

    std::string FSystemctl;
    int FTimeoutMs;
};

// The answer of "systemctl show --property=LoadState --property=ActiveState"
// as a status (the unit's name only goes into the error text).
TServiceStatus ParseSystemctlShow(const std::string& output, const std::string& unitName);

// The answer of "systemctl is-enabled": "enabled" and "enabled-runtime"
// start at boot; "not-found" (or systemd's "No such file" message on
// Errors) is no installed service; every other state (disabled, static,
// masked, indirect...) starts only on request. False for an empty answer.
bool ParseSystemctlIsEnabled(const std::string& output, const std::string& errors, TServiceEnabled& enabled);

// The service names of "systemctl list-unit-files --type=service" output:
// the first word of each line without ".service"; template units ("x@")
// are no services of their own and are left out.
std::vector<std::string> ParseSystemctlUnitFiles(const std::string& output);

// The process-wide service control: systemd unless a test installed another.
IServiceControl& ServiceControl();
void SetServiceControl(IServiceControl* control); // nullptr restores systemd

} // namespace quarn
