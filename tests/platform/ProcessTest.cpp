#include "platform/Process.h"

#include "tests/support/TempDir.h"

#include <chrono>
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

TEST(Process, OutputAndErrorsAreCollectedApart)
{
    const TProcessOutput run =
        RunProcessOutput("/bin/sh", {"-c", "cat; printf out; printf err >&2; exit 3"}, 5000);
    ASSERT_EQ(run.Result.Outcome, TProcessOutcome::Exited);
    EXPECT_EQ(run.Result.ExitCode, 3);
    EXPECT_EQ(run.Output, "out"); // nothing on standard input: cat ends at once
    EXPECT_EQ(run.Errors, "err");
}

TEST(Process, CollectedOutputIsBoundedAndSoIsTheWait)
{
    const TProcessOutput big = RunProcessOutput("/bin/sh", {"-c", "head -c 200000 /dev/zero"}, 5000, 1000);
    ASSERT_EQ(big.Result.Outcome, TProcessOutcome::Exited);
    EXPECT_EQ(big.Result.ExitCode, 0);
    EXPECT_EQ(big.Output.size(), 1000u);

    const auto start = std::chrono::steady_clock::now();
    const TProcessOutput slow = RunProcessOutput("sleep", {"10"}, 100);
    EXPECT_EQ(slow.Result.Outcome, TProcessOutcome::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(RunProcessOutput("/nonexistent/program", {}, 1000).Result.Outcome, TProcessOutcome::NotStarted);
}

TEST(Process, ExecutablePathNamesThisTestProgram)
{
    EXPECT_EQ(std::filesystem::path(ExecutablePath()).filename(), "quarn_platform_tests");
}

} // namespace quarn
