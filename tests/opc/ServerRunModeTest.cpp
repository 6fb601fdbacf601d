/*
 * Checks how the choice between service and windowed program is stored and carried over to the
 * service manager. The mode is the RunAs value under the server's AppID key: SetAppMode first
 * deals with the unit through the manager and then writes RunAs, and IsServiceModeSet reads it
 * back from the machine's and the user's files. That order matters, because a refused switch must
 * leave the stored mode alone. The tests work on XML files in a temporary directory and on a fake
 * service manager.
 */
#include "opc/ServerRunMode.h"

#include "opc/interfaces/OpcIds.h"
#include "platform/Guid.h"
#include "tests/support/FakeServiceControl.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

namespace {

class ServerRunModeTest : public ::testing::Test {
protected:
    // The unit starts out installed, stopped and not enabled; tests that need it missing make a
    // manager of their own.
    ServerRunModeTest() { FManager.AddService(kServiceUnit, TServiceState::Stopped); }

    std::string AppIdKey() const { return "AppID\\" + GUIDToString(CLSID_QuarnServer); }
    // Opens both files anew on each call, so it sees only what has been saved and not what a
    // TRegistry still holds in memory.
    bool ServiceModeSet() const { return IsServiceModeSet(TClassesRoot(FDir.File("machine.xml"), FDir.File("user.xml"))); }

    test::TempDir FDir;
    test::TFakeServiceControl FManager;
};

} // namespace

TEST_F(ServerRunModeTest, RunAsDecidesTheModeWithTheUsersKeysOverTheMachines)
{
    EXPECT_FALSE(ServiceModeSet()) << "nothing registered";
    // A user's value wins over the machine's in both directions. The windowed mode is recognised
    // by "Interactive User" without regard to letter case.
    struct {
        const char* Machine; // nullptr: no value
        const char* User;
        bool Service;
    } cases[] = {
        {"nt authority\\system", nullptr, true},
        {"Interactive User", nullptr, false},
        {"INTERACTIVE USER", nullptr, false},
        {"nt authority\\system", "interactive user", false},
        {"Interactive User", "nt authority\\system", true},
        {"", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Machine) + " / " + (c.User ? c.User : "-"));
        // Both files are removed so that nothing carries over; otherwise a user value from an
        // earlier case would still win in a case that has none.
        std::filesystem::remove(FDir.File("machine.xml"));
        std::filesystem::remove(FDir.File("user.xml"));
        TRegistry machine(FDir.File("machine.xml"));
        machine.WriteValue(AppIdKey(), "RunAs", c.Machine);
        machine.Save();
        TRegistry user(FDir.File("user.xml"));
        if (c.User)
            user.WriteValue(AppIdKey(), "RunAs", c.User);
        user.Save();
        EXPECT_EQ(ServiceModeSet(), c.Service);
    }
}

TEST_F(ServerRunModeTest, TheServiceModeWritesRunAsAndItsStartTypeSwitchesTheUnit)
{
    TRegistry store(FDir.File("user.xml"));
    // The unit is already disabled, so a start on demand needs only the query. The single recorded
    // call below proves that no disable command was sent.
    SetAppMode(TAppMode::amService, kServiceDemandStart, store, FManager);
    EXPECT_TRUE(ServiceModeSet());
    EXPECT_EQ(store.ReadValue(AppIdKey(), "RunAs"), "nt authority\\system");
    EXPECT_FALSE(FManager.Enabled(kServiceUnit));
    EXPECT_EQ(FManager.Calls(), (std::vector<std::string>{"is-enabled quarnservice"})) << "already disabled";
    EXPECT_EQ(ReadServiceStartType(FManager).Start, kServiceDemandStart);

    SetAppMode(TAppMode::amService, kServiceAutoStart, store, FManager);
    EXPECT_TRUE(FManager.Enabled(kServiceUnit));
    const TServiceStartType type = ReadServiceStartType(FManager);
    EXPECT_EQ(type.Start, kServiceAutoStart);
    EXPECT_TRUE(type.Installed);

    // Leaving the service mode also disables the unit that the step before had enabled.
    SetAppMode(TAppMode::amGUI, kServiceDemandStart, store, FManager);
    EXPECT_FALSE(ServiceModeSet());
    EXPECT_EQ(store.ReadValue(AppIdKey(), "RunAs"), "Interactive User");
    EXPECT_FALSE(FManager.Enabled(kServiceUnit)) << "the windowed mode leaves the service to requests";
}

TEST_F(ServerRunModeTest, AMissingUnitOrARefusingManagerIsReportedAndNothingIsWritten)
{
    test::TFakeServiceControl bare; // no unit installed
    EXPECT_EQ(ReadServiceStartType(bare).Installed, false);
    EXPECT_EQ(ReadServiceStartType(bare).Start, kServiceDemandStart) << "reads as on request";
    TRegistry store(FDir.File("user.xml"));
    // Written out instead of using EXPECT_THROW because the message itself is compared.
    try {
        SetAppMode(TAppMode::amService, kServiceAutoStart, store, bare);
        ADD_FAILURE() << "no unit, no service mode";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Служба quarnservice.service не установлена");
    }
    EXPECT_FALSE(ServiceModeSet());
    EXPECT_NO_THROW(SetAppMode(TAppMode::amGUI, kServiceDemandStart, store, bare)) << "nothing to switch off";
    EXPECT_FALSE(ServiceModeSet());

    // The unit exists this time, but enabling it is refused. The exception has to come before
    // RunAs is written.
    FManager.SetCommandsFail(true);
    TRegistry other(FDir.File("user.xml"));
    EXPECT_THROW(SetAppMode(TAppMode::amService, kServiceAutoStart, other, FManager), std::exception);
    EXPECT_FALSE(ServiceModeSet()) << "RunAs follows only a switched unit";
    FManager.SetManagerAvailable(false);
    EXPECT_FALSE(ReadServiceStartType(FManager).Error.empty());
    FManager.SetCommandsFail(false);
    // Commands would work again, but the manager is still away. Even a start on demand, which has
    // nothing to switch on a disabled unit, is then refused for the service mode.
    EXPECT_THROW(SetAppMode(TAppMode::amService, kServiceDemandStart, other, FManager), std::exception);
    EXPECT_FALSE(ServiceModeSet());
    // Without a manager the windowed mode is still registered.
    TRegistry service(FDir.File("user.xml"));
    // RunAs is written directly because SetAppMode would throw for the service mode while the
    // manager is away.
    service.WriteValue(AppIdKey(), "RunAs", kRunAsService);
    service.Save();
    ASSERT_TRUE(ServiceModeSet());
    TRegistry back(FDir.File("user.xml"));
    EXPECT_NO_THROW(SetAppMode(TAppMode::amGUI, kServiceDemandStart, back, FManager));
    EXPECT_FALSE(ServiceModeSet());
}

} // namespace quarn
