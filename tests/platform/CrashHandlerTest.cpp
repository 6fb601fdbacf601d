#include "platform/CrashHandler.h"
#include "platform/Thread.h"

#include "tests/support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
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

// The one report a crash left in Folder.
std::string OnlyReport(const std::string& folder)
{
    std::vector<std::string> reports;
    for (const std::string& name : Reports(folder))
        if (name.starts_with(kCrashReportPrefix))
            reports.push_back(name);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? std::string() : test::ReadFile(folder + "/" + reports[0]);
}

// The bytes a report carries of one attachment, between its two lines;
// nothing when it carries none.
std::optional<std::string> Attached(const std::string& report, const std::string& label)
{
    const std::string head = "\nВложение (" + label + "): ";
    const size_t at = report.find(head);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t start = report.find('\n', at + head.size());
    const std::string end = "\nКонец вложения (" + label + "): ";
    const size_t stop = report.find(end, start);
    if (start == std::string::npos || stop == std::string::npos)
        return std::nullopt;
    return report.substr(start + 1, stop - start - 1);
}

// The line that names an attachment, without its label.
std::string AttachmentLine(const std::string& report, const std::string& label)
{
    const std::string head = "\nВложение (" + label + "): ";
    const size_t at = report.find(head);
    if (at == std::string::npos)
        return "<none>";
    return report.substr(at + head.size(), report.find('\n', at + head.size()) - at - head.size());
}

[[noreturn]] void CrashWith(const std::string& folder, const std::string& configuration, const std::string& log)
{
    InstallCrashHandler(folder, "Quarn test\n");
    SetCrashAttachment(TCrashAttachment::Configuration, configuration);
    SetCrashAttachment(TCrashAttachment::LogFile, log);
    raise(SIGSEGV);
    std::abort();
}

} // namespace

TEST(CrashHandler, AReportCarriesTheConfigurationAndTheLogFileAsTheyAreOnDisk)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    std::filesystem::create_directory(dir.File("logs"));
    // An enciphered configuration is bytes, not text.
    std::string configuration = "<root><channels/>";
    for (int i = 0; i < 3000; ++i)
        configuration += static_cast<char>(i % 256);
    test::WriteFile(dir.File("plant.cfx"), configuration);
    std::string log;
    for (int i = 0; log.size() < 200000; ++i)
        log += "05.03.2024 12:00:00.000;APPLICATION;строка " + std::to_string(i) + "\r\n";
    test::WriteFile(dir.File("logs/quarn_05.03.2024_1.txt"), log);

    EXPECT_EXIT(CrashWith(dir.File("logs"), dir.File("plant.cfx"), dir.File("logs/quarn_05.03.2024_1.txt")),
                ::testing::KilledBySignal(SIGSEGV), "");
    const std::string report = OnlyReport(dir.File("logs"));
    EXPECT_NE(report.find("Стек вызовов:\n"), std::string::npos);
    EXPECT_LT(report.find("Стек вызовов:\n"), report.find("\nВложение (")) << "the backtrace comes first";
    EXPECT_EQ(AttachmentLine(report, "конфигурация"),
              dir.File("plant.cfx") + ", " + std::to_string(configuration.size()) + " байт");
    EXPECT_EQ(Attached(report, "конфигурация"), configuration);
    EXPECT_EQ(Attached(report, "файл журнала"), log);
}

// What is not there, or is no file to read, is named and left; the report
// is written all the same (a crash while the log rolls over, before a
// configuration is open, with a pipe where a file should be).
TEST(CrashHandler, AReportIsWrittenWithWhatExists)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.cfx").c_str(), 0600), 0);
    test::WriteFile(dir.File("large.cfx"), "");
    std::filesystem::resize_file(dir.File("large.cfx"), kMaxCrashConfiguration + 1);
    const std::string gone = dir.File("quarn_05.03.2024_2.txt");
    const struct {
        std::string Configuration;
        std::string ConfigurationLine;
        std::string Log;
        std::string LogLine;
    } cases[] = {
        {"", "нет", gone, gone + ", не открывается (ошибка " + std::to_string(ENOENT) + ")"},
        {dir.File("fifo.cfx"), dir.File("fifo.cfx") + ", не обычный файл", "", "нет"},
        {dir.File("large.cfx"),
         dir.File("large.cfx") + ", " + std::to_string(kMaxCrashConfiguration + 1) + " байт, больше " +
             std::to_string(kMaxCrashConfiguration) + " байт: не приложен",
         "", "нет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ConfigurationLine);
        test::TempDir reports;
        EXPECT_EXIT(CrashWith(reports.Path(), c.Configuration, c.Log), ::testing::KilledBySignal(SIGSEGV), "");
        const std::string report = OnlyReport(reports.Path());
        EXPECT_NE(report.find("Стек вызовов:\n"), std::string::npos);
        EXPECT_EQ(AttachmentLine(report, "конфигурация"), c.ConfigurationLine);
        EXPECT_EQ(AttachmentLine(report, "файл журнала"), c.LogLine);
        EXPECT_FALSE(Attached(report, "конфигурация"));
        EXPECT_FALSE(Attached(report, "файл журнала"));
    }
}

TEST(CrashHandler, OfALongLogFileTheReportCarriesItsEnd)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    std::string log(kMaxCrashLogTail + 1000, 'a');
    log.replace(log.size() - 5, 5, "конец"); // not all ASCII: the cut is by bytes
    log.replace(0, 6, "начало");
    test::WriteFile(dir.File("quarn.txt"), log);
    test::TempDir reports;
    EXPECT_EXIT(CrashWith(reports.Path(), "", dir.File("quarn.txt")), ::testing::KilledBySignal(SIGSEGV), "");
    const std::string report = OnlyReport(reports.Path());
    EXPECT_EQ(AttachmentLine(report, "файл журнала"), dir.File("quarn.txt") + ", " + std::to_string(log.size()) +
                                                          " байт, приложены последние " +
                                                          std::to_string(kMaxCrashLogTail) + " байт");
    EXPECT_EQ(Attached(report, "файл журнала"), log.substr(log.size() - kMaxCrashLogTail));
}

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
