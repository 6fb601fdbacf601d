/*
 * Turns requests about services into systemctl runs and reads the answers from its text output. A
 * request that names a service first passes the name through ServiceUnitName, and an empty result
 * stops it before a process is started. RunProcessOutput then runs the program with the object's
 * timeout, and the output goes to one of the Parse functions or, on failure, to FailureText for
 * the error message. The parsers are free functions that work on text alone. ServiceControl gives
 * the rest of the program one shared instance, which SetServiceControl can replace through an
 * atomic pointer.
 */
#include "platform/ServiceControl.h"

#include "platform/Process.h"

#include <atomic>
#include <cctype>
#include <map>
#include <string_view>

namespace quarn {

namespace {

constexpr size_t kUnitNameMax = 255;
constexpr std::string_view kServiceSuffix = ".service";

bool IsUnitNameByte(char c)
{
    // Isalnum is undefined for negative values, and some locales count bytes from 0x80 up as
    // letters, hence the cast and the limit.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
}

// The first line of a program's message, for the error text.
std::string FirstLine(const std::string& text)
{
    // Leading blank lines are skipped: "\n\nUnit missing\r\nmore" gives "Unit missing", and text
    // of white space alone gives an empty string.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The outcome is looked at first, because the exit code and the error stream are used only for a
// program that exited. Such a program is quoted by its first error line, or by its exit code when
// it wrote none.
std::string FailureText(const TProcessOutput& run, const std::string& program)
{
    switch (run.Result.Outcome) {
    case TProcessOutcome::NotStarted:
        return "Не удалось запустить " + program;
    case TProcessOutcome::TimedOut:
        return program + " не ответил вовремя";
    case TProcessOutcome::Exited:
        break;
    }
    std::string text = FirstLine(run.Errors);
    return text.empty() ? program + " завершился с кодом " + std::to_string(run.Result.ExitCode) : text;
}

// Null stands for the built-in systemd control. The pointer is borrowed and nothing here deletes
// the object.
std::atomic<IServiceControl*> gServiceControl{nullptr};

} // namespace

std::string ServiceUnitName(const std::string& serviceName)
{
    // A leading "-" could be taken for an option on the command line.
    if (serviceName.empty() || serviceName.front() == '-')
        return {};
    for (char c : serviceName)
        if (!IsUnitNameByte(c))
            return {};
    std::string unit = serviceName;
    // "nginx" becomes "nginx.service", "cron.service" stays, and "backup.timer" becomes
    // "backup.timer.service". The size test comes first because the subtraction would wrap for a
    // name shorter than the suffix.
    if (unit.size() < kServiceSuffix.size() ||
        std::string_view(unit).substr(unit.size() - kServiceSuffix.size()) != kServiceSuffix)
        unit += kServiceSuffix;
    // Measured with the suffix in place, so a name given without ".service" may have at most 247
    // bytes.
    if (unit.size() > kUnitNameMax)
        return {};
    const std::string_view stem = std::string_view(unit).substr(0, unit.size() - kServiceSuffix.size());
    // Catches ".service" given as the whole name.
    if (stem.empty())
        return {};
    // "getty@tty1" passes, while "@tty1", "getty@" and "a@b@c" are refused.
    const size_t at = stem.find('@');
    if (at != std::string_view::npos &&
        (at == 0 || at + 1 == stem.size() || stem.find('@', at + 1) != std::string_view::npos))
        return {};
    return unit;
}

// Collects the KEY=value lines first and judges them afterwards, so their order does not matter.
// State has a meaning only when Result is Ok; in the other results it keeps its default, Stopped.
TServiceStatus ParseSystemctlShow(const std::string& output, const std::string& unitName)
{
    // The transparent comparison lets find take a literal without building a string. Emplace keeps
    // the first value if a key comes twice.
    std::map<std::string, std::string, std::less<>> properties;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        // A last line without a newline still counts; pos then passes the end and the loop stops.
        if (end == std::string::npos)
            end = output.size();
        const std::string_view line(output.data() + pos, end - pos);
        // Split at the first "=", so a value may contain more of them. Lines without one are
        // skipped.
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            properties.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        pos = end + 1;
    }
    TServiceStatus status;
    const auto load = properties.find("LoadState");
    // Has to come before the look at ActiveState: systemctl also answers for a missing unit, with
    // "inactive", which would pass for a stopped service.
    if (load != properties.end() && load->second == "not-found") {
        status.Result = TServiceQuery::ServiceUnknown;
        status.Error = "Служба " + unitName + " не найдена";
        return status;
    }
    // A reloading unit is still up and counts as Running; a failed one is not up and counts as
    // Stopped.
    static const std::map<std::string, TServiceState, std::less<>> kStates = {
        {"active", TServiceState::Running},         {"reloading", TServiceState::Running},
        {"activating", TServiceState::StartPending}, {"deactivating", TServiceState::StopPending},
        {"inactive", TServiceState::Stopped},        {"failed", TServiceState::Stopped},
    };
    const auto active = properties.find("ActiveState");
    // A missing ActiveState and a word outside the table both end as kStates.end(), so one test
    // below covers them.
    const auto state = active == properties.end() ? kStates.end() : kStates.find(active->second);
    if (load == properties.end() || state == kStates.end()) {
        status.Result = TServiceQuery::StatusUnreadable;
        status.Error = "Не удалось прочитать состояние службы " + unitName;
        return status;
    }
    status.Result = TServiceQuery::Ok;
    status.State = state->second;
    return status;
}

TSystemdServiceControl::TSystemdServiceControl(std::string systemctl, int timeoutMs)
    : FSystemctl(std::move(systemctl)), FTimeoutMs(timeoutMs)
{
}

TServiceStatus TSystemdServiceControl::QueryStatus(const std::string& serviceName)
{
    TServiceStatus status;
    const std::string unit = ServiceUnitName(serviceName);
    if (unit.empty()) {
        status.Result = TServiceQuery::ServiceUnknown;
        status.Error = "Недопустимое имя службы";
        return status;
    }
    // The "--" ends the options, so the unit can only be read as a name.
    const TProcessOutput run = RunProcessOutput(
        FSystemctl, {"--no-pager", "show", "--property=LoadState", "--property=ActiveState", "--", unit}, FTimeoutMs);
    // A failed start, a timeout and a non-zero exit code all count as an unavailable manager. A
    // missing unit is recognised from LoadState in the parser instead.
    if (run.Result.Outcome != TProcessOutcome::Exited || run.Result.ExitCode != 0) {
        status.Result = TServiceQuery::ManagerUnavailable;
        status.Error = FailureText(run, FSystemctl);
        return status;
    }
    return ParseSystemctlShow(run.Output, unit);
}

// Shared by StartService and StopService. True means that systemctl accepted the request, not that
// the service has reached the state; QueryStatus shows that. Error is written only on failure.
bool TSystemdServiceControl::RunCommand(const char* command, const std::string& serviceName, std::string& error)
{
    const std::string unit = ServiceUnitName(serviceName);
    if (unit.empty()) {
        error = "Недопустимое имя службы";
        return false;
    }
    // Only queued: the caller watches the state itself, within its own bounds.
    const TProcessOutput run = RunProcessOutput(FSystemctl, {"--no-block", command, "--", unit}, FTimeoutMs);
    if (run.Result.Outcome == TProcessOutcome::Exited && run.Result.ExitCode == 0)
        return true;
    error = FailureText(run, FSystemctl);
    return false;
}

bool TSystemdServiceControl::StartService(const std::string& serviceName, std::string& error)
{
    return RunCommand("start", serviceName, error);
}

bool TSystemdServiceControl::StopService(const std::string& serviceName, std::string& error)
{
    return RunCommand("stop", serviceName, error);
}

bool TSystemdServiceControl::ListServices(std::vector<std::string>& names, std::string& error)
{
    const TProcessOutput run =
        RunProcessOutput(FSystemctl, {"--no-pager", "--no-legend", "list-unit-files", "--type=service"}, FTimeoutMs);
    if (run.Result.Outcome != TProcessOutcome::Exited || run.Result.ExitCode != 0) {
        error = FailureText(run, FSystemctl);
        return false;
    }
    // Names is replaced only after a good run; a failed one leaves the caller's list untouched.
    names = ParseSystemctlUnitFiles(run.Output);
    return true;
}

// Writes enabled only when it returns true. "masked" gives Disabled, while an empty output with
// some other message on errors gives false.
bool ParseSystemctlIsEnabled(const std::string& output, const std::string& errors, TServiceEnabled& enabled)
{
    const std::string state = FirstLine(output);
    // The error stream is consulted only when the output is empty, so a printed state wins over a
    // warning.
    if (state == "not-found" || (state.empty() && errors.find("No such file") != std::string::npos)) {
        enabled = TServiceEnabled::NotInstalled;
        return true;
    }
    if (state.empty())
        return false;
    enabled = state == "enabled" || state == "enabled-runtime" ? TServiceEnabled::Enabled : TServiceEnabled::Disabled;
    return true;
}

bool TSystemdServiceControl::IsServiceEnabled(const std::string& serviceName, TServiceEnabled& enabled,
                                              std::string& error)
{
    const std::string unit = ServiceUnitName(serviceName);
    if (unit.empty()) {
        error = "Недопустимое имя службы";
        return false;
    }
    // Exits with 1 for every state but enabled: the answer is the text.
    const TProcessOutput run = RunProcessOutput(FSystemctl, {"--no-pager", "is-enabled", "--", unit}, FTimeoutMs);
    // The exit code is not tested: "disabled" with code 1 is a good answer and returns true. The
    // parser runs only if the program exited, so output cut off by a timeout is not taken for a
    // state.
    if (run.Result.Outcome == TProcessOutcome::Exited && ParseSystemctlIsEnabled(run.Output, run.Errors, enabled))
        return true;
    error = FailureText(run, FSystemctl);
    return false;
}

bool TSystemdServiceControl::EnableService(const std::string& serviceName, std::string& error)
{
    return RunUnitFileCommand("enable", serviceName, error);
}

bool TSystemdServiceControl::DisableService(const std::string& serviceName, std::string& error)
{
    return RunUnitFileCommand("disable", serviceName, error);
}

// Shared by EnableService and DisableService. These commands change the links of the unit file and
// queue no job to start or stop the service, so --no-block is not passed as it is in RunCommand.
bool TSystemdServiceControl::RunUnitFileCommand(const char* command, const std::string& serviceName,
                                                std::string& error)
{
    const std::string unit = ServiceUnitName(serviceName);
    if (unit.empty()) {
        error = "Недопустимое имя службы";
        return false;
    }
    const TProcessOutput run = RunProcessOutput(FSystemctl, {"--no-pager", command, "--", unit}, FTimeoutMs);
    if (run.Result.Outcome == TProcessOutcome::Exited && run.Result.ExitCode == 0)
        return true;
    error = FailureText(run, FSystemctl);
    return false;
}

std::vector<std::string> ParseSystemctlUnitFiles(const std::string& output)
{
    static const std::string suffix = ".service";
    std::vector<std::string> names;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        // For a line with a single word find_first_of gives npos; the length is then still larger
        // than the rest and substr cuts it at the end of the line. "ssh.service enabled" gives
        // "ssh.service".
        std::string name = line.substr(first, line.find_first_of(" \t", first) - first);
        // The "<=" also drops a bare ".service", so the name keeps at least one byte after the cut
        // and back() below is valid.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        name.resize(name.size() - suffix.size());
        if (name.back() != '@')
            names.push_back(std::move(name));
    }
    return names;
}

IServiceControl& ServiceControl()
{
    // The acquire load pairs with the release store in SetServiceControl, so a thread that sees
    // the pointer also sees the object fully built.
    if (IServiceControl* control = gServiceControl.load(std::memory_order_acquire))
        return *control;
    // Built on the first call that finds no installed control; the language makes this happen once
    // even with several threads.
    static TSystemdServiceControl systemd;
    return systemd;
}

// The caller keeps ownership. The object must stay alive until it has been replaced and nobody
// still uses a reference obtained from ServiceControl.
void SetServiceControl(IServiceControl* control) { gServiceControl.store(control, std::memory_order_release); }

} // namespace quarn
