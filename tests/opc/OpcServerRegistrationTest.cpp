/*
 * Exercises how the server makes itself known: registry keys by class id and ProgID, the D-Bus
 * service file that starts it, and the bus policy that says who may own its name or call it. Files
 * are written below temporary folders, whose paths are either passed in directly or set through
 * environment variables. Keys are written by UpdateRegistry or RegisterOpcServer and then read
 * back, partly through the lookups IsServerRegistered and FindRegisteredClass, which work on a
 * TClassesRoot made of two store files.
 */
#include "opc/OpcServerRegistration.h"

#include "opc/interfaces/OpcIds.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Starts from the server's real identity and fixes the executable and the COM server name, so the
// expected keys do not depend on the program that runs the tests.
TOpcServerIdentity TestServer(const std::string& executable)
{
    TOpcServerIdentity server = QuarnServerIdentity();
    server.Executable = executable;
    server.ComServerName = "Quarnhost";
    return server;
}

// The class id as text, which serves as a key name under CLSID and AppID and also as a value.
const std::string kClsid = GUIDToString(CLSID_QuarnServer);

} // namespace

TEST(OpcServerRegistration, RegistrationWritesTheKeysClientsAndBrowsersLookFor)
{
    test::TempDir dir;
    TRegistry store(dir.File("r.xml"));
    // The last argument chooses between registering (true) and removing (false).
    UpdateRegistry(store, TestServer("/opt/quarn/Quarnhost"), true);

    EXPECT_EQ(store.ReadValue("CLSID\\" + kClsid), "Quarn DA/HDA Server");
    EXPECT_EQ(store.ReadValue("CLSID\\" + kClsid + "\\LocalServer32"), "/opt/quarn/Quarnhost");
    // The key's unnamed value is the executable and BusName is a named value beside it; a client
    // gets both from FindRegisteredClass.
    EXPECT_EQ(store.ReadValue("CLSID\\" + kClsid + "\\LocalServer32", "BusName"), "org.quarn.QuarnServer");
    EXPECT_EQ(store.ReadValue("CLSID\\" + kClsid + "\\ProgID"), "Quarnhost.QuarnServer.1");
    EXPECT_EQ(store.ReadValue("CLSID\\" + kClsid + "\\VersionIndependentProgID"), "Quarnhost.QuarnServer");
    // The ProgID key leads to the class id, and the class id's ProgID key leads back, so a lookup
    // can begin from either side.
    EXPECT_EQ(store.ReadValue("Quarnhost.QuarnServer.1\\Clsid"), kClsid);
    EXPECT_EQ(store.ReadValue("AppID\\" + kClsid), "Quarn DA/HDA Server");
    EXPECT_EQ(store.ReadValue("AppID\\Quarnhost", "AppId"), kClsid);
    EXPECT_EQ(store.ReadValue("Quarnhost.QuarnServer.1\\OPC\\Vendor"), "Quarn");
    const struct {
        TCATID Id;
        const char* Description;
    } categories[] = {{CATID_OPCDAServer30, "OPC Data Access Servers Version 3.0"},
                      {CATID_OPCDAServer20, "OPC Data Access Servers Version 2.0"},
                      {CATID_OPCDAServer10, "OPC Data Access Servers Version 1.0"},
                      {CATID_OPCHDAServer, "OPC HDA Servers"}};
    // Each category must appear twice: its description in a value named 419 under Component
    // Categories, and its id as a key below the class.
    for (const auto& category : categories) {
        SCOPED_TRACE(category.Description);
        const std::string id = GUIDToString(category.Id);
        EXPECT_EQ(store.ReadValue("Component Categories\\" + id, "419"), category.Description);
        EXPECT_TRUE(store.KeyExists("CLSID\\" + kClsid + "\\Implemented Categories\\" + id));
    }
}

TEST(OpcServerRegistration, AnExistingVendorKeyStaysAndRemovalLeavesOnlyTheCategories)
{
    test::TempDir dir;
    TRegistry store(dir.File("r.xml"));
    // Written before registration, so UpdateRegistry meets a vendor that is already there.
    // Registering twice shows that a repeat does not replace it either.
    store.WriteValue("Quarnhost.QuarnServer.1\\OPC\\Vendor", "", "Installer's vendor");
    const TOpcServerIdentity server = TestServer("/opt/quarn/Quarnhost");
    UpdateRegistry(store, server, true);
    UpdateRegistry(store, server, true);
    EXPECT_EQ(store.ReadValue("Quarnhost.QuarnServer.1\\OPC\\Vendor"), "Installer's vendor");

    // Removal takes the whole ProgID key, and with it the vendor text that registration had
    // respected.
    UpdateRegistry(store, server, false);
    for (const std::string& key : {"CLSID\\" + kClsid, "AppID\\" + kClsid, std::string("AppID\\Quarnhost"),
                                  std::string("Quarnhost.QuarnServer.1")})
        EXPECT_FALSE(store.KeyExists(key)) << key;
    // Component categories are shared among servers, so they outlive this one. Four remain: three
    // versions of Data Access and one of HDA.
    EXPECT_EQ(store.SubKeys("Component Categories").size(), 4u);
}

TEST(OpcServerRegistration, IsServerRegisteredComparesCanonicalPathsAndNeedsTheAppId)
{
    test::TempDir dir;
    // Links and dots are resolved on disk, so the folder, an empty executable and the link must
    // exist before any paths are compared.
    std::filesystem::create_directories(dir.File("bin"));
    test::WriteFile(dir.File("bin/Quarnhost"), "");
    std::filesystem::create_directory_symlink(dir.File("bin"), dir.File("link"));
    const std::string exe = dir.File("bin/Quarnhost");
    // In the second row link leads to bin, the two dots lead back to the temporary folder, and
    // bin/./Quarnhost is then the very file named by exe. Letter case counts, and an empty path
    // matches nothing.
    const struct {
        const char* Name;
        std::string Registered;
        bool WithAppId;
        bool Expected;
    } cases[] = {
        {"the same path", exe, true, true},
        {"through a link and a dot-dot", dir.File("link/../bin/./Quarnhost"), true, true},
        {"the same name in another folder", dir.File("other/Quarnhost"), true, false},
        {"another letter case", dir.File("bin/quarnhost"), true, false},
        {"no AppID key", exe, false, false},
        {"an empty local server", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // One store per row, named after the row, so keys left by an earlier row cannot decide a
        // later one.
        const std::string file = dir.File(std::string(c.Name) + ".xml");
        TRegistry store(file);
        UpdateRegistry(store, TestServer(c.Registered), true);
        // Only the AppID key named by the class id goes. The one named Quarnhost stays, which
        // shows that it is not enough by itself.
        if (!c.WithAppId)
            store.DeleteTree("AppID\\" + kClsid);
        // TClassesRoot is given a file name and not this object, so the changes must be on disk
        // before the lookup.
        store.Save();
        EXPECT_EQ(IsServerRegistered(TClassesRoot(dir.File("none.xml"), file), CLSID_QuarnServer, exe), c.Expected);
    }
    // With neither store file present the answer is false and not an exception.
    EXPECT_FALSE(IsServerRegistered(TClassesRoot(dir.File("none.xml"), dir.File("none2.xml")), CLSID_QuarnServer, exe));
}

TEST(OpcServerRegistration, AClientFindsTheClassAndItsBusNameByProgId)
{
    test::TempDir dir;
    TRegistry store(dir.File("r.xml"));
    UpdateRegistry(store, TestServer("/opt/quarn/Quarnhost"), true);
    // This value cannot be read as a GUID. The next one is well formed, but no CLSID key exists
    // for it. Neither may yield a class.
    store.WriteValue("Broken.Guid\\Clsid", "", "{not a guid}");
    store.WriteValue("No.Class\\Clsid", "", "{00000000-0000-0000-0000-000000000001}");
    store.Save();
    const TClassesRoot classes(dir.File("none.xml"), dir.File("r.xml"));

    // Registered with capitals and asked for in lower case: ProgIDs match without regard to case,
    // unlike the executable paths compared in the test before.
    const std::optional<TRegisteredClass> found = FindRegisteredClass(classes, "quarnhost.quarnserver.1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ClassId, CLSID_QuarnServer);
    EXPECT_EQ(found->BusName, "org.quarn.QuarnServer");
    EXPECT_EQ(found->Executable, "/opt/quarn/Quarnhost");
    // The last name is the path of a key that exists, since Vendor lies below it, but it is no
    // registered class and must not be found.
    for (const char* progId : {"Unknown.Server.1", "Broken.Guid", "No.Class", "", "CLSID\\" /* a path */,
                               "Quarnhost.QuarnServer.1\\OPC"})
        EXPECT_FALSE(FindRegisteredClass(classes, progId)) << progId;
}

TEST(OpcServerRegistration, TheBusServiceFileStartsThisExecutableWithEmbedding)
{
    TOpcServerIdentity server = TestServer("/opt/quarn/Quarnhost");
    // The second argument is the account to run under. When it is empty the User line is left out,
    // and the SystemdService line likewise appears only when a unit is named.
    EXPECT_EQ(BusServiceFileText(server, ""),
              "[D-BUS Service]\nName=org.quarn.QuarnServer\nExec=/opt/quarn/Quarnhost -embedding\n");
    EXPECT_EQ(BusServiceFileText(server, "root"),
              "[D-BUS Service]\nName=org.quarn.QuarnServer\nExec=/opt/quarn/Quarnhost -embedding\nUser=root\n");
    // The system bus asks systemd for the one unit instead of starting a second program.
    EXPECT_EQ(BusServiceFileText(server, "root", "quarnservice.service"),
              "[D-BUS Service]\nName=org.quarn.QuarnServer\nExec=/opt/quarn/Quarnhost -embedding\nUser=root\n"
              "SystemdService=quarnservice.service\n");
    // A path the bus would split is quoted as a shell would.
    server.Executable = "/opt/my quarn/it's/Quarnhost";
    EXPECT_EQ(BusServiceFileText(server, ""), "[D-BUS Service]\nName=org.quarn.QuarnServer\n"
                                              "Exec='/opt/my quarn/it'\\''s/Quarnhost' -embedding\n");
}

TEST(OpcServerRegistration, RegisterAndUnregisterWriteAndRemoveBothHalves)
{
    test::TempDir dir;
    // Neither the store's folder nor the services folder exists yet, so registration has to create
    // both.
    const TRegistrationPlace place{dir.File("config/quarn/registry.xml"), dir.File("services"), "", ""};
    const TOpcServerIdentity server = TestServer(dir.File("Quarnhost"));
    RegisterOpcServer(server, place);
    const std::string serviceFile = dir.File("services/org.quarn.QuarnServer.service");
    EXPECT_EQ(test::ReadFile(serviceFile), BusServiceFileText(server, ""));
    // Readable by everybody, because the bus that reads it may run under another account, and
    // writable by the owner alone.
    EXPECT_EQ(test::FileMode(serviceFile), 0644);
    EXPECT_TRUE(IsServerRegistered(TClassesRoot(dir.File("none.xml"), place.StoreFile), CLSID_QuarnServer,
                                   server.Executable));
    UnregisterOpcServer(server, place);
    EXPECT_FALSE(std::filesystem::exists(serviceFile));
    EXPECT_FALSE(TRegistry(place.StoreFile).KeyExists("CLSID\\" + kClsid));

    // A half that cannot be written leaves the other unwritten too.
    test::WriteFile(dir.File("file"), "");
    // The path named file is an ordinary file, so no folder can be made below it and the write
    // must fail. The first place breaks the service folder, the second the registry store.
    for (const TRegistrationPlace& broken : {TRegistrationPlace{place.StoreFile, dir.File("file/services"), "", ""},
                                             TRegistrationPlace{dir.File("file/registry.xml"), place.BusServiceFolder, "", ""}}) {
        EXPECT_THROW(RegisterOpcServer(server, broken), Exception);
        // The intact half is looked for at its usual path, so nothing written before the failure
        // may remain there.
        EXPECT_FALSE(std::filesystem::exists(serviceFile));
        EXPECT_FALSE(TRegistry(place.StoreFile).KeyExists("CLSID\\" + kClsid));
    }

    // Removing what was never registered makes no files.
    const TRegistrationPlace empty{dir.File("empty/registry.xml"), dir.File("empty-services"), "", ""};
    // Unregistering has to look without creating: neither a store nor even its folder may appear
    // just because it was asked for.
    UnregisterOpcServer(server, empty);
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty-services")));
}

TEST(OpcServerRegistration, ThePlaceFollowsTheScopeUnlessTheServiceFolderIsNamed)
{
    // The empty XDG variables count as unset, so the user's folders are derived from HOME: /h
    // gives /h/.config and /h/.local/share.
    test::ScopedEnv home("HOME", "/h");
    test::ScopedEnv data("XDG_DATA_HOME", "");
    test::ScopedEnv config("XDG_CONFIG_HOME", "");
    test::ScopedEnv dataDir("QUARN_DATA_DIR", "/var/q");
    {
        // Confined to this block, so that the defaults are checked before the service folder is
        // named further down.
        test::ScopedEnv services("QUARN_DBUS_SERVICE_DIR", "");
        const TRegistrationPlace user = RegistrationPlace(TRegistryScope::User);
        EXPECT_EQ(user.StoreFile, "/h/.config/quarn/registry.xml");
        EXPECT_EQ(user.BusServiceFolder, "/h/.local/share/dbus-1/services");
        EXPECT_EQ(user.SystemBusUser, "");
        EXPECT_EQ(user.SystemdService, "");
        const TRegistrationPlace machine = RegistrationPlace(TRegistryScope::Machine);
        EXPECT_EQ(machine.StoreFile, "/var/q/registry.xml");
        EXPECT_EQ(machine.BusServiceFolder, "/usr/share/dbus-1/system-services");
        // The account is not fixed here; the test only asks that there is one, since a service
        // file of the system bus needs a User line.
        EXPECT_FALSE(machine.SystemBusUser.empty());
        EXPECT_EQ(machine.SystemdService, "quarnservice.service");
    }
    // A named folder replaces the default in both scopes.
    test::ScopedEnv services("QUARN_DBUS_SERVICE_DIR", "/s");
    EXPECT_EQ(RegistrationPlace(TRegistryScope::User).BusServiceFolder, "/s");
    EXPECT_EQ(RegistrationPlace(TRegistryScope::Machine).BusServiceFolder, "/s");
}

} // namespace quarn

namespace quarn {

// Only the service's account owns the name and calls the clients' sinks;
// the group's members (and root) only call the server.
TEST(OpcServerRegistration, TheBusPolicyLetsOnlyTheServiceOwnTheNameAndCallTheSinks)
{
    const TOpcServerIdentity server = TestServer("/opt/quarn/Quarnhost");
    // When the service runs as root, the searches for its section and for root's section find the
    // same one, which must then hold both sets of rules.
    for (const std::string account : {std::string("root"), std::string("quarnsvc")}) {
        SCOPED_TRACE(account);
        const std::string text = BusPolicyFileText(server, "quarn", account);
        // The bus applies the default context first and the user and group
        // ones over it: denials belong in the default context only.
        const size_t others = text.find("<policy context=\"default\">");
        const size_t group = text.find("<policy group=\"quarn\">");
        const size_t service = text.find("<policy user=\"" + account + "\">");
        ASSERT_NE(others, std::string::npos) << text;
        ASSERT_NE(group, std::string::npos) << text;
        ASSERT_NE(service, std::string::npos) << text;
        EXPECT_LT(others, group);
        EXPECT_LT(group, service);
        // The first denial in the whole text is also the first after the default section opens, so
        // none stands before it. The next check puts the last denial before the group's section,
        // which leaves the default section as the only place.
        EXPECT_EQ(text.find("<deny"), text.find("<deny", others)) << "a denial outside the default context";
        EXPECT_LT(text.rfind("<deny"), group);
        // Searching from the default section and from the group's section gives the same position
        // only if the default section holds no allowance.
        EXPECT_EQ(text.find("<allow", others), text.find("<allow", group)) << "an allowance for everybody";
        // The group: only calls to the server.
        const std::string groupRules = text.substr(group, text.find("</policy>", group) - group);
        EXPECT_EQ(groupRules.find("own="), std::string::npos) << groupRules;
        EXPECT_EQ(groupRules.find("send_interface="), std::string::npos) << groupRules;
        EXPECT_NE(groupRules.find("<allow send_destination=\"org.quarn.QuarnServer\"/>"), std::string::npos);
        // The service's account: the name and the sinks.
        const std::string serviceRules = text.substr(service, text.find("</policy>", service) - service);
        EXPECT_NE(serviceRules.find("<allow own=\"org.quarn.QuarnServer\"/>"), std::string::npos) << serviceRules;
        // These calls go from the service to its clients, so each is denied in the default section
        // and allowed again for the service's account. IUnknown is among them because a sink's
        // references and interfaces are handled through it.
        for (const char* sink : {"IUnknown", "IOPCShutdown", "IOPCDataCallback", "IOPCHDA_DataCallback"}) {
            const std::string rule = std::string("send_interface=\"org.quarn.com.") + sink + "\"";
            EXPECT_NE(serviceRules.find("<allow send_type=\"method_call\" " + rule), std::string::npos) << sink;
            EXPECT_NE(text.find("<deny send_type=\"method_call\" " + rule, others), std::string::npos) << sink;
        }
        // Root calls the server when it is not the service's account itself.
        const size_t root = text.find("<policy user=\"root\">");
        ASSERT_NE(root, std::string::npos);
        const std::string rootRules = text.substr(root, text.find("</policy>", root) - root);
        EXPECT_NE(rootRules.find("<allow send_destination=\"org.quarn.QuarnServer\"/>"), std::string::npos);
        // A root that is not the service's account may call the server but must not own its name.
        if (account != "root")
            EXPECT_EQ(rootRules.find("own="), std::string::npos) << rootRules;
    }

    // The group name goes into an XML attribute, so its special characters must be escaped. Left
    // as it is, the second name would end the attribute early and add a rule letting the group own
    // any name.
    struct TCase {
        std::string Group;
        std::string Attribute;
    } cases[] = {{"plant-ops", "group=\"plant-ops\""},
                 {"a\"/><allow own=\"*", "group=\"a&quot;/&gt;&lt;allow own=&quot;*\""},
                 {"x&'y", "group=\"x&amp;&apos;y\""}};
    for (const TCase& c : cases) {
        const std::string quoted = BusPolicyFileText(server, c.Group);
        EXPECT_NE(quoted.find(c.Attribute), std::string::npos) << quoted;
        EXPECT_EQ(quoted.find("own=\"*\""), std::string::npos) << quoted;
    }
    // An empty name and one with a line break are refused with an exception instead of being
    // written.
    for (const std::string bad : {std::string(), std::string("a\nb")})
        EXPECT_THROW(BusPolicyFileText(server, bad), Exception) << bad;
}

TEST(OpcServerRegistration, TheBusPolicyIsWrittenToItsFolderAndRemoved)
{
    test::TempDir dir;
    const TOpcServerIdentity server = TestServer("/opt/quarn/Quarnhost");
    {
        // An empty variable counts as unset and gives the system's folder. Only the name is asked
        // for here, so nothing is written there.
        test::ScopedEnv none("QUARN_DBUS_POLICY_DIR", "");
        EXPECT_EQ(BusPolicyFileName(server), "/etc/dbus-1/system.d/org.quarn.QuarnServer.conf");
    }
    test::ScopedEnv folder("QUARN_DBUS_POLICY_DIR", dir.File("system.d"));
    // The system.d folder does not exist yet; installing creates it and returns the path of the
    // file.
    const std::string path = InstallBusPolicy(server, "quarn");
    EXPECT_EQ(path, dir.File("system.d/org.quarn.QuarnServer.conf"));
    EXPECT_EQ(test::ReadFile(path), BusPolicyFileText(server, "quarn"));
    EXPECT_EQ(test::FileMode(path), 0644);
    EXPECT_TRUE(RemoveBusPolicy(server));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The result tells whether there was a file to remove, so a second removal answers false and
    // is no error.
    EXPECT_FALSE(RemoveBusPolicy(server));

    test::WriteFile(dir.File("file"), "");
    // Again a folder below an ordinary file, which cannot be created, so installing has to report
    // the failure.
    test::ScopedEnv broken("QUARN_DBUS_POLICY_DIR", dir.File("file/system.d"));
    EXPECT_THROW(InstallBusPolicy(server, "quarn"), Exception);
}

} // namespace quarn
