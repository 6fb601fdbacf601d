#include "platform/CrashHandler.h"

#include "tests/support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mman.h>

namespace quarn {

namespace {

std::vector<std::string> Reports(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

[[noreturn]] void Crash(int signalNumber, const std::string& folder)
{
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
        const std::string text = test::ReadFile(dir.File(reports[0]));
        EXPECT_TRUE(text.starts_with("Quarn test\n")) << text;
        EXPECT_NE(text.find(std::string("(") + c.Name + ")"), std::string::npos) << text;
        const size_t stack = text.find("Стек вызовов:\n");
        ASSERT_NE(stack, std::string::npos) << text;
        EXPECT_GT(text.size(), stack + 20) << "no frames:\n" << text;
    }
}

TEST(CrashHandler, AFolderThatCannotBeOpenedIsReported)
{
    test::TempDir dir;
    EXPECT_FALSE(InstallCrashHandler(dir.File("missing"), ""));
    EXPECT_TRUE(InstallCrashHandler(dir.Path(), ""));
}

} // namespace quarn
