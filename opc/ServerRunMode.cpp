/*
 * Reads and changes how the server runs, a setting kept in two places: "RunAs" in the registration
 * store and the enabled state of the systemd unit. The readers look at one place each; SetAppMode
 * changes both, the unit first and the store last, so a refused switch leaves "RunAs" as it was.
 * The shorter overloads supply the class view, the user's store and the service control and pass
 * on to the full forms.
 */
#include "opc/ServerRunMode.h"

#include "opc/interfaces/OpcIds.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "platform/TextCase.h"

namespace quarn {

namespace {

std::string AppIdKey() { return "AppID\\" + GUIDToString(CLSID_QuarnServer); }

} // namespace

bool IsServiceModeSet(const TClassesRoot& classes)
{
    const std::optional<std::string> runAs = classes.ReadValue(AppIdKey(), "RunAs");
    // A missing value counts as the windowed mode.
    return runAs && !SameTextIgnoringCase(*runAs, kRunAsInteractive);
}

bool IsServiceModeSet() { return IsServiceModeSet(TClassesRoot()); }

TServiceStartType ReadServiceStartType(IServiceControl& control)
{
    TServiceStartType type;
    TServiceEnabled enabled = TServiceEnabled::NotInstalled;
    // On failure Start stays 3 and Installed false; Error was passed in to take the reason.
    if (!control.IsServiceEnabled(kServiceUnit, enabled, type.Error))
        return type;
    type.Installed = enabled != TServiceEnabled::NotInstalled;
    type.Start = enabled == TServiceEnabled::Enabled ? kServiceAutoStart : kServiceDemandStart;
    return type;
}

void SetAppMode(TAppMode mode, uint32_t serviceMode, TRegistry& store, IServiceControl& control)
{
    const bool service = mode == TAppMode::amService;
    const bool atBoot = service && serviceMode == kServiceAutoStart;
    TServiceEnabled enabled = TServiceEnabled::NotInstalled;
    std::string error;
    // Without a service manager there is no service to switch off: the
    // windowed mode is still registered.
    if (!control.IsServiceEnabled(kServiceUnit, enabled, error) && service)
        throw Exception(error);
    if (service && enabled == TServiceEnabled::NotInstalled)
        throw Exception(std::string("Служба ") + kServiceUnit + ".service не установлена");
    // Only a change goes to systemctl: switching a unit needs the administrator.
    const bool change = enabled != TServiceEnabled::NotInstalled && atBoot != (enabled == TServiceEnabled::Enabled);
    // With amService and start type 3 an enabled unit gives atBoot false and change true, so it is
    // disabled; one already disabled is left alone.
    if (change && !(atBoot ? control.EnableService(kServiceUnit, error) : control.DisableService(kServiceUnit, error)))
        throw Exception(error);
    store.WriteValue(AppIdKey(), "RunAs", service ? kRunAsService : kRunAsInteractive);
    store.Save();
}

void SetAppMode(TAppMode mode, uint32_t serviceMode)
{
    TRegistry store(RegistryFileName(TRegistryScope::User));
    SetAppMode(mode, serviceMode, store, ServiceControl());
}

} // namespace quarn
