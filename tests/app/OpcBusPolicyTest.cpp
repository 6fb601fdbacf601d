// The bus policy "-INSTALL" writes, on a bus as strict as a system bus: root
// owns and calls the server's name, another user is refused by the bus
// itself before anything reaches the server.
#include "platform/dbus/BusConnection.h"
#include "tests/app/HostProcess.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

using test::TEnvironment;
using test::THostProcess;

constexpr int kWaitMs = 20000;
constexpr const char* kBusName = "org.quarn.QuarnServer";
constexpr uid_t kNobody = 65534;

class OpcBusPolicyTest : public ::testing::Test {
protected:
    OpcBusPolicyTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        std::filesystem::create_directories(FRoot.File("data"));
    }

    TEnvironment Env() const
    {
        const struct group* users = getgrnam("users");
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", FRoot.Path()},
                {"QUARN_DATA_DIR", FRoot.File("data")},
                {"QUARN_RUN_DIR", FRoot.File("run")},
                {"QUARN_UNIT_DIR", FRoot.File("units")},
                {"QUARN_TMPFILES_DIR", FRoot.File("tmpfiles.d")},
                {"QUARN_DBUS_POLICY_DIR", FRoot.File("system.d")},
                {"QUARN_DBUS_INTERFACES_DIR", FRoot.File("interfaces")},
                {"QUARN_GROUP", users ? "users" : getgrgid(0)->gr_name},
                {"QUARN_GROUPADD", "/bin/false"},
                {"XDG_RUNTIME_DIR", FRoot.File("xdg")},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }

    // A ping of the server's name by dbus-send; the bus starts the server
    // for a caller it lets through.
    std::unique_ptr<THostProcess> Ping(const std::string& name, const std::optional<test::TRunAs>& runAs)
    {
        return std::make_unique<THostProcess>(
            "/usr/bin/dbus-send",
            std::vector<std::string>{"--bus=" + FDaemon->Address(), "--print-reply", "--reply-timeout=15000",
                                     std::string("--dest=") + kBusName, "/", "org.freedesktop.DBus.Peer.Ping"},
            TEnvironment{{"PATH", "/usr/bin:/bin"}}, FRoot.File(name), runAs);
    }

    // A dbus-send of Args by RunAs (root when none).
    std::unique_ptr<THostProcess> Send(const std::string& name, std::vector<std::string> args,
                                       const std::optional<test::TRunAs>& runAs)
    {
        args.insert(args.begin(), {"--bus=" + FDaemon->Address(), "--print-reply", "--reply-timeout=15000"});
        return std::make_unique<THostProcess>("/usr/bin/dbus-send", args, TEnvironment{{"PATH", "/usr/bin:/bin"}},
                                              FRoot.File(name), runAs);
    }
    // Installs the policy and starts a bus as strict as a system bus with it.
    void InstallAndStartBus()
    {
        THostProcess install(QUARNHOST_PATH, {"-INSTALL"}, Env(), FRoot.File("install"));
        ASSERT_EQ(install.Wait(kWaitMs), 0) << install.Stderr();
        ASSERT_TRUE(std::filesystem::exists(FRoot.File("system.d/") + kBusName + ".conf"));
        std::vector<std::string> busEnv;
        for (const auto& [name, value] : Env())
            busEnv.push_back(name + "=" + value);
        FDaemon = std::make_unique<test::TDbusDaemon>(busEnv, FRoot.File("system.d"));
        // Other users must reach the socket, so that only the policy can refuse them.
        const std::string socket = FDaemon->Address().substr(std::string("unix:path=").size());
        ASSERT_EQ(chmod(std::filesystem::path(socket).parent_path().c_str(), 0711), 0);
    }
    // A member of the group that the policy names (but not root).
    test::TRunAs Member() const
    {
        const struct group* users = getgrnam(Env().at("QUARN_GROUP").c_str());
        return test::TRunAs{kNobody, kNobody, {users ? users->gr_gid : gid_t{0}}};
    }

    test::TempDir FRoot;
    std::unique_ptr<test::TDbusDaemon> FDaemon;
};

// Only the account the service runs as (root) may own the server's name
// and call the callback interfaces of the clients; a member of the group
// may call the server, not stand in for it nor call another client's sinks.
TEST_F(OpcBusPolicyTest, OnlyTheServiceOwnsTheNameAndCallsTheClientsSinks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's call needs a test run as root";
    if (!getgrnam("users"))
        GTEST_SKIP() << "no group \"users\" to make a member of";
    InstallAndStartBus();
    const std::vector<std::string> own = {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.RequestName", std::string("string:") + kBusName,
                                          "uint32:0"};
    auto memberOwns = Send("member-owns", own, Member());
    EXPECT_NE(memberOwns->Wait(kWaitMs), 0);
    EXPECT_NE(memberOwns->Stderr().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << memberOwns->Stdout() << memberOwns->Stderr();
    auto rootOwns = Send("root-owns", own, std::nullopt);
    EXPECT_EQ(rootOwns->Wait(kWaitMs), 0) << rootOwns->Stderr();
    EXPECT_NE(rootOwns->Stdout().find("uint32 1"), std::string::npos) << rootOwns->Stdout();

    // A client's connection and a callback sent to it.
    TBusConnection client(FDaemon->Address());
    const std::vector<std::string> callback = {"--dest=" + client.UniqueName(), "/org/quarn/obj/1",
                                               "org.quarn.com.IOPCShutdown.ShutdownRequest", "string:bye"};
    auto memberCalls = Send("member-calls", callback, Member());
    EXPECT_NE(memberCalls->Wait(kWaitMs), 0);
    EXPECT_NE(memberCalls->Stderr().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << memberCalls->Stderr();
    auto rootCalls = Send("root-calls", callback, std::nullopt);
    rootCalls->Wait(kWaitMs);
    EXPECT_EQ(rootCalls->Stderr().find("AccessDenied"), std::string::npos) << rootCalls->Stderr();

    // The member calls the server (the bus starts it for the call).
    TEnvironment reg = Env();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    auto memberPings = Ping("member-pings", Member());
    EXPECT_EQ(memberPings->Wait(kWaitMs), 0) << memberPings->Stderr() << FDaemon->LogText();
    THostProcess owner("/usr/bin/dbus-send",
                       {"--bus=" + FDaemon->Address(), "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        std::string("string:") + kBusName},
                       TEnvironment{{"PATH", "/usr/bin:/bin"}}, FRoot.File("owner"));
    ASSERT_EQ(owner.Wait(kWaitMs), 0) << owner.Stderr();
    const std::string text = owner.Stdout();
    const size_t at = text.find("uint32 ");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t server = static_cast<pid_t>(std::stol(text.substr(at + 7)));
    // While it runs, the member cannot take its name either.
    auto memberTakes = Send("member-takes", own, Member());
    EXPECT_NE(memberTakes->Wait(kWaitMs), 0);
    EXPECT_NE(memberTakes->Stderr().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos);
    ASSERT_EQ(kill(server, SIGTERM), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return kill(server, 0) != 0; }, kWaitMs));
}

TEST_F(OpcBusPolicyTest, TheInstalledPolicyAdmitsRootAndRefusesOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's call needs a test run as root";
    THostProcess install(QUARNHOST_PATH, {"-INSTALL"}, Env(), FRoot.File("install"));
    ASSERT_EQ(install.Wait(kWaitMs), 0) << install.Stderr();
    ASSERT_TRUE(std::filesystem::exists(FRoot.File("system.d/") + kBusName + ".conf"));

    std::vector<std::string> busEnv;
    for (const auto& [name, value] : Env())
        busEnv.push_back(name + "=" + value);
    FDaemon = std::make_unique<test::TDbusDaemon>(busEnv, FRoot.File("system.d"));
    TEnvironment reg = Env();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    // The other user must reach the socket, so that only the policy can refuse it.
    const std::string socket = FDaemon->Address().substr(std::string("unix:path=").size());
    ASSERT_EQ(chmod(std::filesystem::path(socket).parent_path().c_str(), 0711), 0);

    auto root = Ping("root", std::nullopt);
    ASSERT_EQ(root->Wait(kWaitMs), 0) << root->Stderr() << FDaemon->LogText();
    EXPECT_NE(root->Stdout().find("method return"), std::string::npos) << root->Stdout();

    auto outsider = Ping("outsider", test::TRunAs{kNobody, kNobody, {}});
    EXPECT_NE(outsider->Wait(kWaitMs), 0);
    EXPECT_NE(outsider->Stderr().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << outsider->Stderr();

    // The server the bus started ends with the test, not with the bus (it
    // would wait for the bus to come back).
    THostProcess owner("/usr/bin/dbus-send",
                       {"--bus=" + FDaemon->Address(), "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        std::string("string:") + kBusName},
                       TEnvironment{{"PATH", "/usr/bin:/bin"}}, FRoot.File("owner"));
    ASSERT_EQ(owner.Wait(kWaitMs), 0) << owner.Stderr();
    const std::string text = owner.Stdout();
    const size_t at = text.find("uint32 ");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t server = static_cast<pid_t>(std::stol(text.substr(at + 7)));
    ASSERT_EQ(kill(server, SIGTERM), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return kill(server, 0) != 0; }, kWaitMs));
}

} // namespace
} // namespace quarn
