/*
 * Checks the locks by which running instances are seen from outside. An exclusive lock lasts as
 * long as the object CreateSecuredMutex returns, and the two query functions report whether such a
 * lock is held. Shared locks may have several holders at once.
 */
#include "foundation/InstanceLocks.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(InstanceLocks, AnInstanceShowsAsRunningWhileItHoldsItsLock)
{
    test::TempDir dir;
    // Puts the lock files in the test's own folder, so instances running on the machine cannot
    // change the result.
    test::ScopedEnv run("QUARN_RUN_DIR", dir.File("run"));
    EXPECT_FALSE(GUIInstanceRunning());
    EXPECT_FALSE(ServiceInstanceRunning());
    {
        auto service = CreateSecuredMutex(kServiceLockName);
        EXPECT_EQ(InstanceLockPath(kServiceLockName), dir.File("run/quarn_service.lock"));
        EXPECT_TRUE(ServiceInstanceRunning());
        EXPECT_FALSE(GUIInstanceRunning());
        // The first lock is still held here, and a second attempt is refused even from the same
        // process.
        try {
            CreateSecuredMutex(kServiceLockName);
            ADD_FAILURE() << "a second holder was let in";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("quarn_service.lock занята другим процессом"), std::string::npos) << e.what();
        }
        auto setup1 = CreateSharedMutex(kSetupLockName);
        auto setup2 = CreateSharedMutex(kSetupLockName);
        EXPECT_TRUE(setup1 && setup2);
    }
    EXPECT_FALSE(ServiceInstanceRunning());
    EXPECT_NO_THROW(CreateSecuredMutex(kServiceLockName));
}

TEST(InstanceLocks, ARunTimeFolderThatCannotBeMadeGivesTheReason)
{
    test::TempDir dir;
    // A plain file stands where a parent folder is needed, so the run folder cannot be created.
    test::WriteFile(dir.File("file"), "");
    test::ScopedEnv run("QUARN_RUN_DIR", dir.File("file/run"));
    try {
        CreateSecuredMutex(kAppLockName);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("file/run")), std::string::npos) << e.what();
    }
    // The shared lock reports the same failure by a null result instead of an exception.
    EXPECT_EQ(CreateSharedMutex(kSetupLockName), nullptr);
    EXPECT_FALSE(GUIInstanceRunning());
}

} // namespace quarn
