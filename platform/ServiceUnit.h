#pragma once
// The program's service as a systemd unit: a foreground process that tells
// systemd when it is ready (Type=notify) and stops on SIGTERM.
#include <string>

namespace quarn {

struct TServiceUnit {
    std::string Name;        // the unit's name without ".service"
    std::string Description; // shown by systemctl
    std::string ExecPath;    // the program to run, an absolute path
    std::string BusName;     // the name it owns on the system bus; empty: none
};

// QUARN_UNIT_DIR when set; else /etc/systemd/system.
std::string ResolveUnitFolder();
std::string ServiceUnitPath(const std::string& name);

// The unit file's text. Raises Exception for a path that a unit file
// cannot carry (not absolute, or holding control characters).
std::string ServiceUnitText(const TServiceUnit& unit);

// Writes the unit file (replacing an older one) and gives its path.
// Raises Exception with the reason when it cannot be written.
std::string InstallServiceUnit(const TServiceUnit& unit);
// Removes the unit file; false when there was none. Raises Exception with
// the reason when it cannot be removed.
bool RemoveServiceUnit(const std::string& name);

} // namespace quarn
