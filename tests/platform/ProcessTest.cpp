/*
 * Starts real programs and checks what comes back from them: the outcome, the exit code, the
 * collected output and the descriptors they inherit. RunProcess hands back no output, so its
 * children write to a file in a temporary directory that the test reads afterwards. The timeouts
 * are in milliseconds; for programs that end by themselves they are only an upper bound.
 */
#include "platform/Process.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

TEST(Process, ArgumentsReachTheProgramUnchanged)
{
    test::TempDir dir;
    // A shell would expand these; an argument vector passes them as they are.
    const std::string file = dir.File("out.txt");
    // With sh -c the word after the script becomes $0, so the odd text arrives as $1 and the file
    // as $2. The script quotes both, which leaves the launcher as the only place where they could
    // be altered.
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
    // The program would need 5 s and gets 100 ms.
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
    // The last argument keeps 1000 bytes at most. The exit code 0 shows that the rest was read and
    // dropped: 200000 bytes exceed a pipe's usual 64 KiB, so an unread pipe would block head until
    // the timeout, and a closed one would end it with SIGPIPE.
    const TProcessOutput big = RunProcessOutput("/bin/sh", {"-c", "head -c 200000 /dev/zero"}, 5000, 1000);
    ASSERT_EQ(big.Result.Outcome, TProcessOutcome::Exited);
    EXPECT_EQ(big.Result.ExitCode, 0);
    EXPECT_EQ(big.Output.size(), 1000u);

    const auto start = std::chrono::steady_clock::now();
    const TProcessOutput slow = RunProcessOutput("sleep", {"10"}, 100);
    EXPECT_EQ(slow.Result.Outcome, TProcessOutcome::TimedOut);
    // Five seconds lie well between the timeout of 100 ms and the 10 s that sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(RunProcessOutput("/nonexistent/program", {}, 1000).Result.Outcome, TProcessOutcome::NotStarted);
}

TEST(Process, ExecutablePathNamesThisTestProgram)
{
    // The expected name is that of the built test program and has to change along with it.
    EXPECT_EQ(std::filesystem::path(ExecutablePath()).filename(), "quarn_platform_tests");
}

// A descriptor opened without close-on-exec (as libraries do) does not
// reach a program started here, whichever way it is started.
TEST(Process, AStartedProgramGetsNoDescriptorButItsStandardThree)
{
    const int leaked = open("/dev/null", O_RDONLY); // no O_CLOEXEC
    // A number below 3 would be a standard stream, which a child does keep.
    ASSERT_GE(leaked, 3);
    // /proc/self leads to the process that looks, so the started program sees its own descriptors
    // here and not the test's.
    const std::string fd = "/proc/self/fd/" + std::to_string(leaked);
    const TProcessOutput output = RunProcessOutput("/bin/sh", {"-c", "test -e " + fd + " && echo open || echo closed"}, 5000);
    EXPECT_EQ(output.Output, "closed\n");
    test::TempDir dir;
    const std::string file = dir.File("seen");
    // The same check through RunProcess, with the answer going through a file.
    ASSERT_EQ(RunProcess("/bin/sh", {"-c", "test -e " + fd + " && echo open > " + file + " || echo closed > " + file}, 5000)
                  .ExitCode,
              0);
    EXPECT_EQ(test::ReadFile(file), "closed\n");
    close(leaked);
}

TEST(Process, WhatThisProcessWasHandedClosesOnExec)
{
    const int handed = open("/dev/null", O_RDONLY);
    ASSERT_GE(handed, 3);
    CloseInheritedOnExec();
    // The flag acts only at exec, so the descriptor stays open and usable in this process.
    EXPECT_TRUE(fcntl(handed, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC) << "standard error stays for children";
    close(handed);
}

} // namespace quarn
