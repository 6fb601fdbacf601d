/*
 * Runs the sending of crash reports against a local FTP server whose root is a temporary folder,
 * so a test can see both what arrived and what is still pending. The fixture lays out report files
 * in the logs folder, writes a settings file that points at the server and loads it. The tests
 * then send, directly or through the background thread, and compare the server's files, the
 * pending list and the log lines. Settings have to be written before sending, and logs opened
 * before lines are expected.
 */
#include "foundation/CrashReports.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/FtpServer.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

namespace {

class CrashReportsTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    // Starts out as an interactive run: a Qt platform is named, and the two variables systemd sets
    // for its services are emptied. FHome is declared before FServer because the server is given
    // its path, and it also outlives the server.
    CrashReportsTest()
        : FDisplay("QT_QPA_PLATFORM", "offscreen"), FInvocation("INVOCATION_ID", ""), FNotify("NOTIFY_SOCKET", ""),
          FServer("reports", "пароль", FHome.Path())
    {
        // Two reports are pending. The one ending in .sent and the ordinary log file must be
        // passed over.
        std::filesystem::create_directories(LogsDir());
        test::WriteFile(LogsDir() + "/crash_2026-01-01_10-00-00_12.txt", "first report");
        test::WriteFile(LogsDir() + "/crash_2026-01-02_10-00-00_34.txt", "second report");
        test::WriteFile(LogsDir() + "/crash_2025-12-31_10-00-00_56.txt.sent", "sent before");
        test::WriteFile(LogsDir() + "/quarn_01.01.2026_1.txt", "a log file");
    }
    // The settings object outlives the fixture, so the endpoint is cleared here or it would carry
    // over into later tests.
    ~CrashReportsTest() override
    {
        DoneLogs();
        TAppSettings& s = AppSettings();
        s.senderrors = true;
        s.crashreporthost.set("");
        s.crashreportport = 21;
        s.crashreportuser.set("");
        s.crashreportpassword.set("");
        SetupCrashReporter();
    }

    void WriteSettings(const std::string& host, int port, const std::string& password, bool sendErrors)
    {
        // The settings file goes one level above the logs: cutting five characters leaves the
        // parent folder as long as the last folder name has four letters. The password is stored
        // enciphered, as the loader expects.
        test::WriteFile(LogsDir().substr(0, LogsDir().size() - 5) + "/settings.xml",
                        "<root><senderrors>" + std::string(sendErrors ? "-1" : "0") + "</senderrors>"
                        "<crashreporthost>" + host + "</crashreporthost>"
                        "<crashreportport>" + std::to_string(port) + "</crashreportport>"
                        "<crashreportuser>reports</crashreportuser>"
                        "<crashreportpassword>" + EncryptPassword(password) + "</crashreportpassword></root>");
        LoadAppSettings();
        TakeSettingsWarnings();
    }

    std::vector<std::string> Texts()
    {
        // The logs are closed before their files are read, and the destructor closes them again,
        // so DoneLogs has to stand a second call. The 13 is the length of ";APPLICATION;".
        DoneLogs();
        std::vector<std::string> texts;
        for (const std::string& line : AllLines())
            texts.push_back(line.substr(line.find(";APPLICATION;") + 13));
        return texts;
    }

    test::ScopedEnv FDisplay;
    test::ScopedEnv FInvocation;
    test::ScopedEnv FNotify;
    test::TempDir FHome;
    test::TFtpServer FServer;
};

} // namespace

TEST_F(CrashReportsTest, PendingReportsGoToTheEndpointOnceAndAreMarkedSent)
{
    WriteSettings("127.0.0.1", FServer.Port(), "пароль", true);
    ASSERT_TRUE(CrashReportSendingEnabled());
    ASSERT_EQ(PendingCrashReports().size(), 2u);
    InitLogs();
    EXPECT_EQ(SendPendingCrashReports(), 2);
    EXPECT_EQ(test::ReadFile(FHome.File("crash_2026-01-01_10-00-00_12.txt")), "first report");
    EXPECT_EQ(test::ReadFile(FHome.File("crash_2026-01-02_10-00-00_34.txt")), "second report");
    EXPECT_FALSE(std::filesystem::exists(FHome.File("quarn_01.01.2026_1.txt")));
    EXPECT_TRUE(PendingCrashReports().empty());
    EXPECT_TRUE(std::filesystem::exists(LogsDir() + "/crash_2026-01-01_10-00-00_12.txt.sent"));
    // Sent files have been renamed, so a second pass finds none and adds no log lines to the two
    // expected below.
    EXPECT_EQ(SendPendingCrashReports(), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Отчёт о сбое crash_2026-01-01_10-00-00_12.txt отправлен",
                                                 "Отчёт о сбое crash_2026-01-02_10-00-00_34.txt отправлен"}));
}

TEST_F(CrashReportsTest, NothingLeavesTheMachineUnlessAnInteractiveRunAllowsItAndNamesAnEndpoint)
{
    // Each case takes away one condition and keeps the other two, so each is shown to stop the
    // sending by itself.
    struct TCase {
        const char* What;
        std::string Host;
        bool SendErrors;
        bool Interactive;
    } cases[] = {
        {"no endpoint", "", true, true},
        {"senderrors off", "127.0.0.1", false, true},
        {"the service", "127.0.0.1", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        test::ScopedEnv display("QT_QPA_PLATFORM", c.Interactive ? "offscreen" : "");
        // Emptied in all cases, or a desktop session running the tests would make the service case
        // look interactive.
        test::ScopedEnv x("DISPLAY", "");
        test::ScopedEnv wayland("WAYLAND_DISPLAY", "");
        WriteSettings(c.Host, FServer.Port(), "пароль", c.SendErrors);
        EXPECT_FALSE(CrashReportSendingEnabled());
        EXPECT_EQ(SendPendingCrashReports(), 0);
        EXPECT_EQ(PendingCrashReports().size(), 2u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(FHome.Path()));
}

TEST_F(CrashReportsTest, AReportThatCannotBeSentStaysPendingWithALogLine)
{
    WriteSettings("127.0.0.1", FServer.Port(), "wrong", true);
    InitLogs();
    EXPECT_EQ(SendPendingCrashReports(), 0);
    EXPECT_EQ(PendingCrashReports().size(), 2u);
    const std::vector<std::string> texts = Texts();
    // Each report is tried and logged by itself; the first failure does not end the pass.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("Не удалось отправить отчёт о сбое crash_2026-01-01_10-00-00_12.txt: ")) << texts[0];
    EXPECT_EQ(texts[0].find("wrong"), std::string::npos); // the password stays out of the log
}

TEST_F(CrashReportsTest, TheSenderThreadSendsInTheBackground)
{
    WriteSettings("127.0.0.1", FServer.Port(), "пароль", true);
    TCrashReportSender sender;
    sender.Start();
    // The thread has to finish first, as the pending list changes while it works.
    ASSERT_TRUE(WaitFor([&] { return sender.Finished(); }, 20000));
    EXPECT_TRUE(PendingCrashReports().empty());
}

} // namespace quarn
