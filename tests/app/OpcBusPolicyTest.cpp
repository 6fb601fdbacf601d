// The bus policy "-INSTALL" writes, on a bus as strict as a system bus: root
// owns and calls the server's name, another user is refused by the bus
// itself before anything reaches the server.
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

    test::TempDir FRoot;
    std::unique_ptr<test::TDbusDaemon> FDaemon;
};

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
