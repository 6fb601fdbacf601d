#include "platform/CrashHandler.h"
#include "platform/Thread.h"

#include "tests/support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

std::vector<std::string> Reports(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Overflows the stack of a new thread, started the program's way or as a
// bare std::thread.
[[noreturn]] void OverflowOnThread(bool programThread, const std::string& folder)
{
    InstallCrashHandler(folder, "Quarn test\n");
    std::thread thread = programThread ? StartThread(OverflowStack) : std::thread(OverflowStack);
    thread.join();
    std::abort();
}

[[noreturn]] void Crash(int signalNumber, const std::string& folder)
{
    umask(0); // the report must not be readable by others all the same
    InstallCrashHandler(folder, "Quarn test\n");
    if (signalNumber == SIGSEGV) {
        // A real fault, not a signal sent: a write to a page that allows none.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    }
    raise(signalNumber);
    std::abort();
}

} // namespace

TEST(CrashHandler, AFatalSignalLeavesAReportWithABacktraceAndStillEndsTheProcess)
{
    // The child must write into this test's folder: fork without running the test again.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct TCase {
        int Signal;
        const char* Name;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        EXPECT_EXIT(Crash(c.Signal, dir.Path()), ::testing::KilledBySignal(c.Signal), "");
        const std::vector<std::string> reports = Reports(dir.Path());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].starts_with("crash_") && reports[0].ends_with(".txt")) << reports[0];
        EXPECT_EQ(test::FileMode(dir.File(reports[0])), 0640);
        const std::string text = test::ReadFile(dir.File(reports[0]));
        EXPECT_TRUE(text.starts_with("Quarn test\n")) << text;
        EXPECT_NE(text.find(std::string("(") + c.Name + ")"), std::string::npos) << text;
        const size_t stack = text.find("Стек вызовов:\n");
        ASSERT_NE(stack, std::string::npos) << text;
        EXPECT_GT(text.size(), stack + 20) << "no frames:\n" << text;
    }
}

TEST(CrashHandler, AStackOverflowOnAProgramThreadLeavesAReport)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // A sanitizer gives every thread a signal stack of its own.
#if !defined(__SANITIZE_ADDRESS__)
    {
        // Without a stack of its own the handler cannot run: the thread's
        // overflow ends the process with no report.
        test::TempDir dir;
        EXPECT_EXIT(OverflowOnThread(false, dir.Path()), ::testing::KilledBySignal(SIGSEGV), "");
        EXPECT_TRUE(Reports(dir.Path()).empty());
    }
#endif
    test::TempDir dir;
    EXPECT_EXIT(OverflowOnThread(true, dir.Path()), ::testing::KilledBySignal(SIGSEGV), "");
    const std::vector<std::string> reports = Reports(dir.Path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = test::ReadFile(dir.File(reports[0]));
    EXPECT_NE(text.find("(SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Стек вызовов:\n"), std::string::npos) << text;
}

TEST(CrashHandler, AFolderThatCannotBeOpenedIsReported)
{
    test::TempDir dir;
    EXPECT_FALSE(InstallCrashHandler(dir.File("missing"), ""));
    EXPECT_TRUE(InstallCrashHandler(dir.Path(), ""));
}

} // namespace quarn
