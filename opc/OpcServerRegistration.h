#pragma once
// How OPC clients find this server: the keys "-REGSERVER" writes into the
// registration store and "-UNREGSERVER" removes, and the bus service file
// that lets the bus start the server ("Quarnhost -embedding") for a client.
#include "platform/com/Unknown.h"
#include "foundation/Registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct TOpcServerIdentity {
    TCLSID ClassId;            // also the AppID
    std::string ComServerName; // the executable's name without extension
    std::string ClassName;     // the item server's class name
    uint32_t Version = 1;
    std::string Description;
    std::string VendorName;
    std::string BusName;    // what clients call on the bus
    std::string Executable; // canonical path
};

constexpr const char* kOpcServerDescription = "Quarn DA/HDA Server";
constexpr const char* kOpcVendorName = "Quarn";
constexpr const char* kOpcServerBusName = "org.quarn.QuarnServer";

// This executable's server.
TOpcServerIdentity QuarnServerIdentity();

std::string ProgID(const TOpcServerIdentity& server);                   // "Quarnhost.QuarnServer.1"
std::string VersionIndependentProgID(const TOpcServerIdentity& server); // "Quarnhost.QuarnServer"

// Writes (Register) or removes the server's keys in Store; Store is not saved.
void UpdateRegistry(TRegistry& store, const TOpcServerIdentity& server, bool registering);

// The bus service file of the server in Folder: "<bus name>.service".
std::string BusServiceFileName(const std::string& folder, const TOpcServerIdentity& server);
// Its text: the bus name, and this executable with "-embedding". A
// system bus starts a service only as a named user: User is written when
// not empty; SystemdService (a unit's name) when not empty, so that a
// system bus with systemd asks systemd to start that unit instead of
// starting the program itself.
std::string BusServiceFileText(const TOpcServerIdentity& server, const std::string& user,
                               const std::string& systemdService = {});

// Where one registration goes: the store's file, the folder of bus
// service files and the user a system bus starts the server as.
struct TRegistrationPlace {
    std::string StoreFile;
    std::string BusServiceFolder;
    std::string SystemBusUser;  // empty for a session bus
    std::string SystemdService; // the unit a system bus starts; empty for a session bus
};
// The service registers for the machine and the system bus; the windowed
// program for its user and the session bus. QUARN_DBUS_SERVICE_DIR names
// the service folder instead of the bus's own.
TRegistrationPlace RegistrationPlace(TRegistryScope scope);

// The system bus's policy for the server: only ServiceUser, the account
// the service runs as, may own the server's bus name and call the clients'
// sinks (the callback interfaces); root and the members of Group may call
// the server and hear from it; nobody else may. Its folder is
// QUARN_DBUS_POLICY_DIR when set, else /etc/dbus-1/system.d.
std::string BusPolicyFileName(const TOpcServerIdentity& server);
std::string BusPolicyFileText(const TOpcServerIdentity& server, const std::string& group,
                              const std::string& serviceUser = "root");
// Writes the policy file and gives its path; raises Exception with the reason.
std::string InstallBusPolicy(const TOpcServerIdentity& server, const std::string& group,
                             const std::string& serviceUser = "root");
// Removes it; false when there was none.
bool RemoveBusPolicy(const TOpcServerIdentity& server);

// The descriptions of the server's bus interfaces for client authors, one
// "<interface name>.xml" each, in QUARN_DBUS_INTERFACES_DIR when set, else
// /usr/share/dbus-1/interfaces: written (the folder and the files' paths)
// and removed (how many were there). Raise Exception with the reason.
std::string BusInterfacesFolder();
std::vector<std::string> InstallBusInterfaceFiles();
size_t RemoveBusInterfaceFiles();

// Both halves; raise Exception with the reason when a file cannot be written.
void RegisterOpcServer(const TOpcServerIdentity& server, const TRegistrationPlace& place);
void UnregisterOpcServer(const TOpcServerIdentity& server, const TRegistrationPlace& place);

// What a client needs to activate a class by its ProgID: the class and the
// bus name to call (the bus starts the server when none runs).
struct TRegisteredClass {
    TCLSID ClassId;
    std::string BusName;
    std::string Executable;
};
// Nothing when the ProgID, its class or the class's bus name is not registered.
std::optional<TRegisteredClass> FindRegisteredClass(const TClassesRoot& classes, std::string_view progId);

// The class's AppID key exists and its local server is Executable
// (both paths taken in canonical form).
bool IsServerRegistered(const TClassesRoot& classes, const TCLSID& classId, const std::string& executable);

} // namespace quarn
