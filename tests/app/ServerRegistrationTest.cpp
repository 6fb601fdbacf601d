/*
 * Runs RegisterServerInChild on throwaway shell scripts and checks its three outcomes: a child
 * that outlives the limit, one that ends in time and one that cannot be started.
 */
#include "app/ServerRegistration.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quarn {

TEST(ServerRegistration, TheWaitForTheRegistrationChildHasALimit)
{
    test::TempDir dir;
    const std::string hanging = dir.File("hanging");
    // With exec the sleep takes over the shell's process, so the child's pid is the sleep itself.
    test::WriteFile(hanging, "#!/bin/sh\nexec sleep 30\n");
    const std::string quick = dir.File("quick");
    test::WriteFile(quick, "#!/bin/sh\n[ \"$1\" = -REGSERVER ] && exit 0\nexit 3\n");
    chmod(hanging.c_str(), 0755);
    chmod(quick.c_str(), 0755);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RegisterServerInChild(hanging, 200), TProcessOutcome::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(RegisterServerInChild(quick, 10000), TProcessOutcome::Exited);
    EXPECT_EQ(RegisterServerInChild(dir.File("missing"), 10000), TProcessOutcome::NotStarted);
}

} // namespace quarn
