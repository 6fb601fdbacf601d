#pragma once
// How the OPC server is registered to run: as the user's windowed program
// or as the system service. The mode is the AppID value "RunAs" in the
// registration store; the service's start type (2 at boot, 3 on request)
// is whether its systemd unit is enabled.
#include "platform/ServiceControl.h"
#include "foundation/Registry.h"

#include <cstdint>
#include <string>

namespace quarn {

enum class TAppMode { amGUI, amService };

// The service's unit, as "-INSTALL" writes it.
constexpr const char* kServiceUnit = "quarnservice";
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;

constexpr const char* kRunAsInteractive = "Interactive User";
constexpr const char* kRunAsService = "nt authority\\system";

// "RunAs" of the server's AppID is there and is not "Interactive User"
// (any case). Classes: what clients see, the user's keys over the machine's.
bool IsServiceModeSet(const TClassesRoot& classes);
bool IsServiceModeSet();

// The start type as the settings dialog shows it; a unit that is not
// installed, or whose state cannot be read, starts on request.
struct TServiceStartType {
    uint32_t Start = kServiceDemandStart;
    bool Installed = false;
    std::string Error; // why the state could not be read
};
TServiceStartType ReadServiceStartType(IServiceControl& control);

// amService: "RunAs" := "nt authority\system" and the unit enabled for
// start type 2, disabled for any other. amGUI: "RunAs" := "Interactive
// User" and the unit disabled when it is installed (nothing to switch
// without a service manager). "RunAs" goes into Store (saved). Raises
// Exception with the reason: the store cannot be written, the unit is
// missing or the manager unreachable for the service mode, or systemctl
// refused a switch.
void SetAppMode(TAppMode mode, uint32_t serviceMode, TRegistry& store, IServiceControl& control);
// The same on the user's store and the program's service control.
void SetAppMode(TAppMode mode, uint32_t serviceMode);

} // namespace quarn
