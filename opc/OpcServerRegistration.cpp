/*
 * Makes the OPC server known to clients and to the D-Bus daemon, and takes that back. An identity
 * (class, executable, bus name) and a place (store file, service folder) go into
 * RegisterOpcServer, which writes the service file and then the registry keys; UnregisterOpcServer
 * works in the reverse order. The bus policy and the introspection files are installed and removed
 * by calls of their own. The lookups at the end read the keys UpdateRegistry writes, so key names
 * must change in both. Environment variables can redirect the bus folders and need the same values
 * at removal as at installation.
 */
#include "opc/OpcServerRegistration.h"

#include "opc/OpcLocale.h"
#include "opc/ServerRunMode.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/Process.h"
#include "platform/dbus/BusMarshal.h"
#include "platform/SystemInfo.h"
#include "opc/interfaces/OpcIds.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quarn {

namespace {

namespace fs = std::filesystem;

// Resolves links and dot parts even when the end of the path does not exist; on an error the path
// comes back as given, so callers always have something to compare or store.
std::string Canonical(const std::string& path)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// An unset variable and an empty one both give an empty string, so the callers' defaults apply to
// either.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string ClassKey(const TOpcServerIdentity& server) { return "CLSID\\" + GUIDToString(server.ClassId); }

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

struct TCategory {
    // A reference, so the ID must outlive the table entry; a temporary must not be put here.
    const TCATID& Id;
    const char* Description;
};
const TCategory kDaCategories[] = {
    {CATID_OPCDAServer30, "OPC Data Access Servers Version 3.0"},
    {CATID_OPCDAServer20, "OPC Data Access Servers Version 2.0"},
    {CATID_OPCDAServer10, "OPC Data Access Servers Version 1.0"},
};
const TCategory kHdaCategory{CATID_OPCHDAServer, "OPC HDA Servers"};

// A category's description is kept per locale, named by the locale in hexadecimal.
void RegisterCategory(TRegistry& store, const TCategory& category)
{
    char locale[16];
    // The Russian locale 0x0419 becomes the value name "419", without prefix or leading zero.
    std::snprintf(locale, sizeof locale, "%x", UserDefaultLCID());
    store.WriteValue("Component Categories\\" + GUIDToString(category.Id), locale, category.Description);
}

std::string CategoryMark(const TOpcServerIdentity& server, const TCategory& category)
{
    // The key's existence below the class is the whole mark; no value is stored in it.
    return ClassKey(server) + "\\Implemented Categories\\" + GUIDToString(category.Id);
}

// The shell-like quoting of the bus's Exec line, for paths with blanks and the like.
std::string QuoteExecArgument(const std::string& text)
{
    // Plain paths stay unquoted. Anything else goes into single quotes, where only the quote
    // itself needs care: /opt/it's here becomes '/opt/it'\''s here', closing the quotes, adding an
    // escaped one and opening them again.
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
        std::string::npos)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string CurrentUserName()
{
    const std::string name = GetUserName();
    return name.empty() ? "root" : name;
}

} // namespace

TOpcServerIdentity QuarnServerIdentity()
{
    TOpcServerIdentity server;
    server.ClassId = CLSID_QuarnServer;
    // Stored with links resolved, the same form IsServerRegistered brings both paths to before
    // comparing them.
    server.Executable = Canonical(ExecutablePath());
    // The name follows the executable: /opt/bin/server.bin gives "server" and so the ProgID
    // "server.QuarnServer.1". Renaming the program therefore changes the ProgID, while the class
    // ID stays.
    server.ComServerName = fs::path(server.Executable).stem().string();
    server.ClassName = "QuarnServer";
    server.Version = 1;
    server.Description = kOpcServerDescription;
    server.VendorName = kOpcVendorName;
    server.BusName = kOpcServerBusName;
    return server;
}

std::string ProgID(const TOpcServerIdentity& server)
{
    return VersionIndependentProgID(server) + "." + std::to_string(server.Version);
}

std::string VersionIndependentProgID(const TOpcServerIdentity& server)
{
    return server.ComServerName + "." + server.ClassName;
}

// Works on the given store only; the caller has to call Save to keep the changes. Both directions
// derive the key names from the identity, so unregistering reaches the keys of the same class ID,
// names and version.
void UpdateRegistry(TRegistry& store, const TOpcServerIdentity& server, bool registering)
{
    const std::string clsid = GUIDToString(server.ClassId);
    const std::string classKey = ClassKey(server);
    const std::string progId = ProgID(server);
    const std::string exeAppKey = "AppID\\" + FileNameOf(server.Executable);
    if (registering) {
        store.WriteValue(classKey, "", server.Description);
        // FindRegisteredClass and IsServerRegistered read this key again: the unnamed value is the
        // executable, BusName the address for calls.
        store.WriteValue(classKey + "\\LocalServer32", "", server.Executable);
        // Where a client calls the class; the bus starts the server from its service file.
        store.WriteValue(classKey + "\\LocalServer32", "BusName", server.BusName);
        store.WriteValue(classKey + "\\ProgID", "", progId);
        store.WriteValue(progId, "", server.Description);
        // The way from a ProgID to the class ID, and the first step of FindRegisteredClass.
        store.WriteValue(progId + "\\Clsid", "", clsid);
        store.WriteValue("AppID\\" + clsid, "", server.Description);
        // Found by the bare file name, so the folder of the executable plays no part in this key.
        store.WriteValue(exeAppKey, "AppId", clsid);
        store.WriteValue(classKey + "\\VersionIndependentProgID", "", VersionIndependentProgID(server));
        for (const TCategory& category : kDaCategories) {
            RegisterCategory(store, category);
            store.CreateKey(CategoryMark(server, category));
        }
        // An existing vendor key is the installer's or an earlier version's: kept.
        if (!store.KeyExists(progId + "\\OPC")) {
            store.CreateKey(progId + "\\OPC");
            store.WriteValue(progId + "\\OPC\\Vendor", "", server.VendorName);
        }
        RegisterCategory(store, kHdaCategory);
        store.CreateKey(CategoryMark(server, kHdaCategory));
        return;
    }
    // Nothing of the class stays; the categories themselves do, other
    // servers are marked with them.
    store.DeleteTree(classKey);
    // The OPC\Vendor key lies below the ProgID and goes with it.
    store.DeleteTree(progId);
    store.DeleteTree("AppID\\" + clsid);
    store.DeleteTree(exeAppKey);
}

std::string BusServiceFileName(const std::string& folder, const TOpcServerIdentity& server)
{
    // Registering, its rollback and unregistering all take the path from here, so they mean the
    // same file.
    return folder + "/" + server.BusName + ".service";
}

std::string BusServiceFileText(const TOpcServerIdentity& server, const std::string& user,
                               const std::string& systemdService)
{
    std::string text = "[D-BUS Service]\nName=" + server.BusName + "\nExec=" + QuoteExecArgument(server.Executable) +
                       " -embedding\n";
    // An empty user or unit leaves its line out, which is how a per-user registration gets a file
    // with only Name and Exec.
    if (!user.empty())
        text += "User=" + user + "\n";
    if (!systemdService.empty())
        text += "SystemdService=" + systemdService + "\n";
    return text;
}

namespace {

// Interfaces the server calls on objects of its clients (sinks and their
// reference counts).
constexpr const char* kSinkInterfaces[] = {"IUnknown", "IOPCShutdown", "IOPCDataCallback", "IOPCHDA_DataCallback"};

// A group name goes into an attribute: quoted so that no name can end it.
std::string XmlAttribute(const std::string& text)
{
    std::string quoted;
    // One pass over the input, so the ampersand of an inserted entity is not escaped again: a<b
    // becomes a&lt;b.
    for (const char c : text) {
        switch (c) {
        case '&': quoted += "&amp;"; break;
        case '<': quoted += "&lt;"; break;
        case '>': quoted += "&gt;"; break;
        case '"': quoted += "&quot;"; break;
        case '\'': quoted += "&apos;"; break;
        default:
            // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be
            // negative there and pass for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                throw Exception("the group name holds a control character");
            quoted += c;
        }
    }
    return quoted;
}

// Rules for the callback interfaces: Verb "allow" or "deny".
std::string SinkRules(const char* verb)
{
    std::string rules;
    // The default context and the service account get the same interface list with opposite verbs,
    // so an interface added to the list is both denied to others and allowed to the server.
    for (const char* name : kSinkInterfaces)
        rules += std::string("    <") + verb + " send_type=\"method_call\" send_interface=\"" + BusInterfaceName(name) +
                 "\"/>\n";
    return rules;
}

} // namespace

std::string BusPolicyFileName(const TOpcServerIdentity& server)
{
    std::string folder = Env("QUARN_DBUS_POLICY_DIR");
    if (folder.empty())
        folder = "/etc/dbus-1/system.d";
    return folder + "/" + server.BusName + ".conf";
}

std::string BusPolicyFileText(const TOpcServerIdentity& server, const std::string& group,
                              const std::string& serviceUser)
{
    // Both names are checked before any text is made, so a policy block never goes out with an
    // empty group or user.
    if (group.empty())
        throw Exception("the group name is empty");
    if (serviceUser.empty())
        throw Exception("the service's account is empty");
    // Shared by the group, root and service account blocks; each needs it to lift the default
    // context's denial.
    const std::string callServer = "    <allow send_destination=\"" + server.BusName + "\"/>\n";
    // The default context first, the user and group ones over it: the
    // denials stand for everybody the later contexts do not allow.
    std::string text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <policy context=\"default\">\n"
                       "    <deny own=\"" + server.BusName + "\"/>\n"
                       "    <deny send_destination=\"" + server.BusName + "\"/>\n" +
                       SinkRules("deny") +
                       "  </policy>\n"
                       // Clients: they call the server and hear from it.
                       "  <policy group=\"" + XmlAttribute(group) + "\">\n" + callServer + "  </policy>\n";
    // When the service runs as root, the last block already gives root this permission, so a
    // second one would only repeat it.
    if (serviceUser != "root")
        text += "  <policy user=\"root\">\n" + callServer + "  </policy>\n";
    // The server's own account alone owns the name and calls the clients back.
    text += "  <policy user=\"" + XmlAttribute(serviceUser) + "\">\n"
            "    <allow own=\"" + server.BusName + "\"/>\n" + callServer + SinkRules("allow") +
            "  </policy>\n"
            "</busconfig>\n";
    return text;
}

std::string InstallBusPolicy(const TOpcServerIdentity& server, const std::string& group,
                             const std::string& serviceUser)
{
    // The text comes first because it can throw on a bad name; no folder or file has been made by
    // then.
    const std::string text = BusPolicyFileText(server, group, serviceUser);
    const std::string path = BusPolicyFileName(server);
    const std::string folder = fs::path(path).parent_path().string();
    if (!ForceFolder(folder))
        throw Exception("не удалось создать папку " + folder);
    // Mode 0644 lets the bus daemon read the policy under its own account, while only the owner
    // can change it.
    SaveFileAtomically(path, text, 0644);
    return path;
}

// The path is worked out anew, so QUARN_DBUS_POLICY_DIR must be what it was at installation.
bool RemoveBusPolicy(const TOpcServerIdentity& server) { return RemoveFile(BusPolicyFileName(server)); }

std::string BusInterfacesFolder()
{
    const std::string folder = Env("QUARN_DBUS_INTERFACES_DIR");
    return folder.empty() ? std::string("/usr/share/dbus-1/interfaces") : folder;
}

namespace {

// Ours: the interfaces of the COM layer, "org.quarn.com.*".
std::vector<const TBusInterface*> OwnBusInterfaces()
{
    std::vector<const TBusInterface*> own;
    // An empty name gives the bare prefix; tables whose names start otherwise get no file and are
    // not removed either.
    for (const TBusInterface* table : BusInterfaces())
        if (table->Name.starts_with(BusInterfaceName("")))
            own.push_back(table);
    return own;
}

} // namespace

std::vector<std::string> InstallBusInterfaceFiles()
{
    const std::string folder = BusInterfacesFolder();
    if (!ForceFolder(folder))
        throw Exception("не удалось создать папку " + folder);
    std::vector<std::string> paths;
    for (const TBusInterface* table : OwnBusInterfaces()) {
        const std::string path = folder + "/" + table->Name + ".xml";
        // BusInterfaceXml supplies only the interface element, so the document type and the node
        // element around it are added here.
        SaveFileAtomically(path,
                           "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n" +
                               BusInterfaceXml(*table) + "</node>\n",
                           0644);
        paths.push_back(path);
    }
    return paths;
}

size_t RemoveBusInterfaceFiles()
{
    size_t removed = 0;
    // Walks the same tables as the installation, and counts just the files RemoveFile reports as
    // removed.
    for (const TBusInterface* table : OwnBusInterfaces())
        removed += RemoveFile(BusInterfacesFolder() + "/" + table->Name + ".xml") ? 1 : 0;
    return removed;
}

TRegistrationPlace RegistrationPlace(TRegistryScope scope)
{
    TRegistrationPlace place;
    place.StoreFile = RegistryFileName(scope);
    // A folder set here wins in both scopes; the defaults below apply only while it is empty.
    place.BusServiceFolder = Env("QUARN_DBUS_SERVICE_DIR");
    if (scope == TRegistryScope::Machine) {
        if (place.BusServiceFolder.empty())
            place.BusServiceFolder = "/usr/share/dbus-1/system-services";
        // The account that runs the registration becomes the User line. In the user scope this
        // field and the unit stay empty.
        place.SystemBusUser = CurrentUserName();
        // The bus starts the one unit, with its notify socket and limits.
        place.SystemdService = std::string(kServiceUnit) + ".service";
    } else if (place.BusServiceFolder.empty()) {
        // With XDG_DATA_HOME unset and HOME=/home/op the folder becomes
        // /home/op/.local/share/dbus-1/services.
        std::string data = Env("XDG_DATA_HOME");
        if (data.empty())
            data = Env("HOME") + "/.local/share";
        place.BusServiceFolder = data + "/dbus-1/services";
    }
    return place;
}

void RegisterOpcServer(const TOpcServerIdentity& server, const TRegistrationPlace& place)
{
    // The service file first and the keys last: the keys say the server is
    // registered, so they are written only when both halves can be.
    TRegistry store(place.StoreFile);
    if (!ForceFolder(place.BusServiceFolder))
        throw Exception("Не удалось создать папку " + place.BusServiceFolder);
    const std::string serviceFile = BusServiceFileName(place.BusServiceFolder, server);
    // The bus daemon reads it as whatever user it runs as.
    SaveFileAtomically(serviceFile, BusServiceFileText(server, place.SystemBusUser, place.SystemdService), 0644);
    try {
        UpdateRegistry(store, server, true);
        store.Save();
    } catch (...) {
        // Without the keys the registration has failed, so the service file must not stay behind
        // for the bus to start the server from. The exception then goes on to the caller.
        RemoveFile(serviceFile);
        throw;
    }
}

void UnregisterOpcServer(const TOpcServerIdentity& server, const TRegistrationPlace& place)
{
    TRegistry store(place.StoreFile);
    // The keys go first: if saving the store throws, the service file is still there and the
    // stored registration still has its other half.
    UpdateRegistry(store, server, false);
    if (store.Modified()) // nothing registered: no store made either
        store.Save();
    RemoveFile(BusServiceFileName(place.BusServiceFolder, server));
}

// Follows ProgID to class ID to LocalServer32. A missing or malformed class ID or an absent bus
// name gives no result, since the class could not be called.
std::optional<TRegisteredClass> FindRegisteredClass(const TClassesRoot& classes, std::string_view progId)
{
    if (progId.empty() || progId.find('\\') != std::string_view::npos)
        return std::nullopt; // a key path, not a name
    TRegisteredClass found;
    const std::optional<std::string> clsid = classes.ReadValue(std::string(progId) + "\\Clsid");
    if (!clsid || !TryStringToGUID(*clsid, found.ClassId))
        return std::nullopt;
    // Built from the parsed ID rather than the text read, so the key has the spelling
    // UpdateRegistry uses.
    const std::string localServer = "CLSID\\" + GUIDToString(found.ClassId) + "\\LocalServer32";
    const std::optional<std::string> busName = classes.ReadValue(localServer, "BusName");
    if (!busName || busName->empty())
        return std::nullopt;
    found.BusName = *busName;
    // A missing path is no failure, because clients reach the server by its bus name.
    found.Executable = classes.ReadValue(localServer).value_or("");
    return found;
}

bool IsServerRegistered(const TClassesRoot& classes, const TCLSID& classId, const std::string& executable)
{
    const std::string clsid = GUIDToString(classId);
    if (!classes.KeyExists("AppID\\" + clsid))
        return false;
    const std::optional<std::string> registered = classes.ReadValue("CLSID\\" + clsid + "\\LocalServer32");
    // The class may be registered for a copy elsewhere, which counts as not registered here. Both
    // sides are made canonical, so a link to the same program still matches.
    return registered && !registered->empty() && Canonical(*registered) == Canonical(executable);
}

} // namespace quarn
