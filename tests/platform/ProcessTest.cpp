#include "platform/Process.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

TEST(Process, ArgumentsReachTheProgramUnchanged)
{
    test::TempDir dir;
    // A shell would expand these; an argument vector passes them as they are.
    const std::string file = dir.File("out.txt");
    const TProcessResult result =
        RunProcess("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "$HOME; rm -rf *", file}, 5000);
    ASSERT_EQ(result.Outcome, TProcessOutcome::Exited);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(test::ReadFile(file), "$HOME; rm -rf *");
}

TEST(Process, ReportsExitCodesMissingProgramsAndTimeouts)
{
    EXPECT_EQ(RunProcess("false", {}, 5000).ExitCode, 1);
    EXPECT_EQ(RunProcess("/nonexistent/program", {}, 5000).Outcome, TProcessOutcome::NotStarted);
    EXPECT_FALSE(ShellExecuteWait("/nonexistent/program", {}, true));
    EXPECT_TRUE(ShellExecuteWait("true", {}, true));
    EXPECT_EQ(RunProcess("sleep", {"5"}, 100).Outcome, TProcessOutcome::TimedOut);
}

TEST(Process, ExecutablePathNamesThisTestProgram)
{
    EXPECT_EQ(std::filesystem::path(ExecutablePath()).filename(), "quarn_platform_tests");
}

} // namespace quarn
