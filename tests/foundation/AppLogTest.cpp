/*
 * Runs the application log against real files: a test sets the settings, starts logging with
 * InitLogs, adds lines directly or through a channel's TLogsSource, and reads the files back with
 * AllLines. Lines reach a file from a writer that works beside the test, so a test waits with
 * WaitFor or calls DoneLogs before it counts them. The settings and the log are shared by the
 * whole process, which is why the fixture ends logging after each test. The last two tests log
 * from several threads while the log is started or ended under them.
 */
#include "foundation/AppLog.h"

#include "foundation/AuxilThread.h"
#include "tests/foundation/LogTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace quarn {

namespace {

// A record of the channel kind. The source becomes the field before the text: source "COM7" with
// text "traffic" is written as ";COM7;traffic" after the time.
class TChannelRecord : public TLogRecord {
public:
    TChannelRecord(std::string source, std::string text) : TLogRecord(std::move(source), 0, std::move(text), lskChannel) {}
};

class AppLogTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    // Runs even when an ASSERT has left the test early, so the next test does not begin with a log
    // still running.
    ~AppLogTest() override { DoneLogs(); }
};

// The time takes 23 characters: 10 for the date, a space and 12 for the time of day. A later test
// relies on this when it looks for the source at position 23.
const std::regex kAppLine(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3};APPLICATION;.*)");

} // namespace

TEST_F(AppLogTest, ApplicationLinesGoToTheLogFile)
{
    InitLogs();
    ASSERT_TRUE(LogsRunning());
    AddAppLog("Запуск Quarn сервер");
    // A time passed in is written in place of the current one, and its 7 ms are padded to ".007".
    AddAppLog("given time", EncodeDateTime({2023, 12, 31, 23, 59, 58, 7}));
    ASSERT_TRUE(WaitFor([&] { return AllLines().size() == 2; }));
    const std::string path = CloseCurrentLogFile();
    const std::vector<std::string> lines = AllLines();
    EXPECT_TRUE(std::regex_match(lines[0], kAppLine)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(";APPLICATION;Запуск Quarn сервер"));
    EXPECT_EQ(lines[1], "31.12.2023 23:59:58.007;APPLICATION;given time");
    EXPECT_TRUE(path.find("/logs/quarn_") != std::string::npos) << path;
    EXPECT_NE(test::ReadFile(path).substr(0, 3), "\xEF\xBB\xBF"); // no byte-order mark
}

TEST_F(AppLogTest, NothingIsKeptWhileLoggingIsOff)
{
    AppSettings().enablelogs = false;
    InitLogs();
    EXPECT_FALSE(LogsRunning());
    AddAppLog("dropped");
    EXPECT_EQ(CloseCurrentLogFile(), "");
    EXPECT_TRUE(LogFiles().empty());

    // Switching the setting off silences application lines at once.
    AppSettings().enablelogs = true;
    // The setting is looked at for each line, not only in InitLogs: "silenced" is dropped while
    // the log runs, and "heard" gets through without another InitLogs.
    InitLogs();
    AppSettings().enablelogs = false;
    AddAppLog("silenced");
    AppSettings().enablelogs = true;
    AddAppLog("heard");
    DoneLogs();
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(";heard"));
}

TEST_F(AppLogTest, SourcesOfChannelsAreWrittenWithSavePollAndDropRecordsOnceRemoved)
{
    AppSettings().savepoll = true;
    auto channel = std::make_shared<TLogsSource>("COM1");
    AddLogsSource(channel); // logging off: nothing
    InitLogs();
    // The earlier AddLogsSource came before logging ran and had no effect, and InitLogs does not
    // make up for it. The source has to be added again while the log runs.
    channel->AddLog(std::make_shared<TChannelRecord>("COM1", "not registered"));
    AddLogsSource(channel);
    channel->AddLog(std::make_shared<TChannelRecord>("COM1", "COM1;SEND;2;01 03"));
    RemoveLogsSource(channel);
    channel->AddLog(std::make_shared<TChannelRecord>("COM1", "after removal"));
    DoneLogs();
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(";COM1;COM1;SEND;2;01 03")) << lines[0];
}

TEST_F(AppLogTest, InitLogsWhileRunningOnlyAppliesTheSizeCapAgain)
{
    InitLogs();
    AddAppLog("one");
    ASSERT_TRUE(WaitFor([&] { return AllLines().size() == 1; }));
    InitLogs(); // logging goes on as it was: the same writer, the same file
    AddAppLog("two");
    ASSERT_TRUE(WaitFor([&] { return AllLines().size() == 2; }));
    EXPECT_EQ(LogFiles().size(), 1u);
    // Waits for the batch under way, so the new cap cannot reach a batch
    // that started before it.
    CloseCurrentLogFile();
    AppSettings().maxlogsize = 0; // every batch fills its file from now on
    // With a quota of 0 the full files are not removed, so all three can be counted below.
    AppSettings().diskquota = 0;
    InitLogs();
    AddAppLog("three");
    // Each line is awaited before the next is added. Added together, "three" and "four" could
    // share a batch and so a file, and the count of files would vary.
    ASSERT_TRUE(WaitFor([&] { return AllLines().size() == 3; }));
    AddAppLog("four");
    ASSERT_TRUE(WaitFor([&] { return AllLines().size() == 4; }));
    EXPECT_EQ(LogFiles().size(), 3u); // "one" and "two", then one file each
}

TEST_F(AppLogTest, ErrorsThatEndAWorkerThreadAreLogged)
{
    class TFailing : public TAuxilThread {
    public:
        TFailing() : TAuxilThread("Failing") {}
        // The most derived class has to stop the thread: once its destructor is over, the Execute
        // override no longer exists for a thread still running.
        ~TFailing() override { StopThread(); }

    protected:
        void Execute() override { throw std::runtime_error("worker broke"); }
    };
    InitLogs();
    {
        TFailing thread;
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return thread.Finished(); }));
    }
    DoneLogs();
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failing"), std::string::npos);
    EXPECT_NE(lines[0].find("worker broke"), std::string::npos);
}

TEST_F(AppLogTest, LoggingCanBeSwitchedOnAndOffWhileThreadsLog)
{
    AppSettings().savepoll = true;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                // The text holds a real line break. It must be written as the visible characters
                // \r\n, or "forged" would begin a line of its own and fail the check at the end.
                AddAppLog("thread " + std::to_string(t) + " line " + std::to_string(i) + "\r\nforged");
                if (i % 20 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    threads.emplace_back([&] {
        // A channel that starts and stops while logging goes on and off.
        while (!stop) {
            auto channel = std::make_shared<TLogsSource>("COM7");
            AddLogsSource(channel);
            for (int i = 0; i < 50; ++i)
                channel->AddLog(std::make_shared<TChannelRecord>("COM7", "traffic"));
            RemoveLogsSource(channel);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Lines logged between two rounds are dropped, so the number of lines cannot be foretold. The
    // test asks only that there are some and that each is whole.
    for (int round = 0; round < 15; ++round) {
        InitLogs();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CloseCurrentLogFile();
        DoneLogs();
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    const std::vector<std::string> lines = AllLines();
    EXPECT_GT(lines.size(), 0u);
    for (const std::string& line : lines) {
        const bool app = line.find(";APPLICATION;thread ") == 23 && line.ends_with("\\r\\nforged");
        const bool channel = line.ends_with(";COM7;traffic");
        const bool lossReport = line.find(";APPLICATION;Не записано в файл записей журнала: ") != std::string::npos;
        ASSERT_TRUE(app || channel || lossReport) << line;
    }
}

TEST_F(AppLogTest, ThreadsThatNeverPauseNeitherHoldOffTheEndOfLoggingNorLoseTheirOrder)
{
    InitLogs();
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> calls[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int64_t i = 0; !stop; ++i) {
                AddAppLog("busy " + std::to_string(t) + " " + std::to_string(i));
                // Set after the call has returned, so a thread held up inside AddAppLog shows as a
                // count that stands still.
                calls[t] = i + 1;
            }
        });
    auto allLogged = [&](int64_t count) {
        for (const auto& c : calls)
            if (c < count)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return allLogged(2000); }));
    DoneLogs(); // returns although every thread keeps logging
    int64_t after[kThreads];
    for (int t = 0; t < kThreads; ++t)
        after[t] = calls[t] + 1000;
    // Still logging after the end: the end did not wait for them to stop.
    const bool stillBusy = WaitFor([&] {
        for (int t = 0; t < kThreads; ++t)
            if (calls[t] < after[t])
                return false;
        return true;
    });
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(stillBusy);

    // Each thread's lines are in the order it logged them; a full queue may
    // leave gaps, which its loss report accounts for.
    int64_t last[kThreads] = {-1, -1, -1, -1};
    size_t busyLines = 0;
    const std::regex busy(R"(;APPLICATION;busy (\d) (\d+)$)");
    for (const std::string& line : AllLines()) {
        std::smatch match;
        if (!std::regex_search(line, match, busy))
            continue;
        const int t = std::stoi(match[1]);
        const int64_t i = std::stoll(match[2]);
        // Strictly greater, so a repeated line fails like one out of order, while a jump from 5 to
        // 9 passes as a gap. Starting at -1 lets index 0 through.
        ASSERT_GT(i, last[t]) << line;
        last[t] = i;
        ++busyLines;
    }
    EXPECT_GE(busyLines, 1u);
}

} // namespace quarn
