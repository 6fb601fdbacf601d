/*
 * Checks the background thread that writes log records to numbered daily text files. Records go in
 * through AddLog, the thread takes them from its queue in batches, and each becomes a line of
 * time, source and text separated by semicolons. As the writing happens on another thread, a test
 * either polls the folder until enough lines are there or destroys the writer, which first writes
 * what it still holds. A manual clock fixes the date in file names and lines. The remaining tests
 * cover changing files at the size cap, removing old files for the quota, and counting records
 * that could not be written.
 */
#include "foundation/SaveLogThread.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/LockedFile.h"
#include "tests/foundation/LogTestSupport.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>

namespace quarn {

namespace {

namespace fs = std::filesystem;

// Lets a test choose the record's kind freely, since the kind decides whether the writer saves a
// record.
class TKindRecord : public TLogRecord {
public:
    TKindRecord(uint32_t kind, std::string source, std::string text) : TLogRecord(std::move(source), 0, std::move(text), kind) {}
};

ILogRecordPtr App(const std::string& text) { return std::make_shared<TAppLogRecord>("APPLICATION", text); }

// The result, set on the manual clock, shows up in file names and lines as the same date and time
// that was passed in.
int64_t LocalMs(int y, int mo, int d, int h, int mi) { return DateTimeToUnixMs(EncodeDateTime({y, mo, d, h, mi, 0, 0})); }

class SaveLogThreadTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    SaveLogThreadTest() : FClockScope(FClock) { FClock.SetUnixTimeMs(LocalMs(2024, 3, 5, 12, 0)); }

    // Returns a pointer so that a test can end the writer at a chosen point with reset(), and so
    // flush its queue before the files are read.
    std::unique_ptr<TSaveLogThread> StartWriter(size_t maxQueued = TSaveLogThread::kDefaultMaxQueued)
    {
        auto writer = std::make_unique<TSaveLogThread>(maxQueued);
        writer->Start();
        return writer;
    }
    // Waits for at least this many lines across the log files and returns false if they don't come
    // in time. Tests that need an exact number compare it afterwards.
    bool WaitLines(size_t count) { return WaitFor([&] { return AllLines().size() >= count; }); }
    void Touch(const std::string& name, size_t size, int ageSeconds)
    {
        fs::create_directories(LogsDir());
        const std::string path = LogsDir() + "/" + name;
        test::WriteFile(path, std::string(size, 'x'));
        // Set after the write, which would otherwise renew the time. File ages are measured by the
        // real file clock and not by FClock.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }

    ManualClock FClock;
    // Declared after FClock and so destroyed before it: the clock is out of use by the time it
    // goes.
    ScopedProcessClock FClockScope;
};

} // namespace

TEST_F(SaveLogThreadTest, WritesUtf8LinesWithCrLfIntoTheFirstFreeNumberOfTheDay)
{
    struct Case {
        std::vector<std::string> Existing;
        std::string Expected;
    };
    const Case cases[] = {
        {{}, "quarn_05.03.2024_1.txt"},
        {{"quarn_05.03.2024_1.txt", "quarn_05.03.2024_2.txt"}, "quarn_05.03.2024_3.txt"},
        // The quota removed number 1: it is free again.
        {{"quarn_05.03.2024_2.txt", "quarn_05.03.2024_3.txt"}, "quarn_05.03.2024_1.txt"},
        {{"quarn_04.03.2024_1.txt"}, "quarn_05.03.2024_1.txt"},
    };
    for (const Case& c : cases) {
        // Also removes the folder itself. In the first case nothing makes it again, so the writer
        // has to create it.
        fs::remove_all(LogsDir());
        for (const std::string& name : c.Existing)
            Touch(name, 0, 10);
        auto writer = StartWriter();
        // The text contains a semicolon, which is written as it is; only the first two semicolons
        // of a line are sure to be separators.
        writer->AddLog(App("Старт;сервера"));
        writer.reset(); // writes what it holds before it goes
        const std::string path = LogsDir() + "/" + c.Expected;
        ASSERT_TRUE(fs::exists(path)) << c.Expected;
        const std::string text = test::ReadFile(path);
        EXPECT_EQ(text, "05.03.2024 12:00:00.000;APPLICATION;Старт;сервера\r\n") << c.Expected;
    }
}

TEST_F(SaveLogThreadTest, EveryLineOfABatchCarriesItsOwnRecordsTime)
{
    // Runs of records of one millisecond, broken by others, in one batch.
    const TDateTime a = EncodeDateTime({2024, 3, 5, 12, 0, 0, 1});
    const TDateTime b = EncodeDateTime({2024, 3, 5, 12, 0, 0, 2});
    const TDateTime c = EncodeDateTime({2023, 12, 31, 23, 59, 59, 999});
    // Repeats a time, returns to an earlier one and steps back into another year, so a time text
    // kept from the record before would show up as a wrong line.
    const TDateTime times[] = {a, a, b, a, c, c, b};
    TSaveLogThread writer;
    for (size_t i = 0; i < std::size(times); ++i)
        writer.AddLog(std::make_shared<TAppLogRecord>("APPLICATION", std::to_string(i), times[i]));
    writer.Start(); // all of them queued before its first pass
    // Returns only after the queue is written, so the lines can be read without polling.
    writer.StopThread();
    const std::vector<std::string> expected{
        "05.03.2024 12:00:00.001;APPLICATION;0", "05.03.2024 12:00:00.001;APPLICATION;1",
        "05.03.2024 12:00:00.002;APPLICATION;2", "05.03.2024 12:00:00.001;APPLICATION;3",
        "31.12.2023 23:59:59.999;APPLICATION;4", "31.12.2023 23:59:59.999;APPLICATION;5",
        "05.03.2024 12:00:00.002;APPLICATION;6",
    };
    EXPECT_EQ(AllLines(), expected);
}

TEST_F(SaveLogThreadTest, OnlyApplicationRecordsUnlessPollAndMqttAreSaved)
{
    struct Case {
        bool SavePoll, SaveMqtt;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {false, false, {"app"}},
        {true, false, {"app", "channel"}},
        {false, true, {"app", "mqtt"}},
        {true, true, {"app", "channel", "mqtt"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(LogsDir());
        // Set before the writer starts and before any record is queued, so the whole case runs
        // under one choice.
        AppSettings().savepoll = c.SavePoll;
        AppSettings().savemqtt = c.SaveMqtt;
        auto writer = StartWriter();
        writer->AddLog(std::make_shared<TKindRecord>(lskApplication, "APPLICATION", "app"));
        writer->AddLog(std::make_shared<TKindRecord>(lskChannel, "COM1", "channel"));
        writer->AddLog(std::make_shared<TKindRecord>(lskMQTT, "broker", "mqtt"));
        // Expected in none of the four cases, so neither setting lets a record without a kind
        // through.
        writer->AddLog(std::make_shared<TKindRecord>(lskNone, "other", "no kind"));
        writer.reset();
        std::vector<std::string> texts;
        for (const std::string& line : AllLines())
            texts.push_back(line.substr(line.rfind(';') + 1));
        EXPECT_EQ(texts, c.Expected) << c.SavePoll << c.SaveMqtt;
    }
}

TEST_F(SaveLogThreadTest, ACapOfZeroPutsEveryBatchIntoANewFile)
{
    auto writer = StartWriter();
    writer->SetMaxSize(0);
    writer->AddLog(App("one"));
    // Waiting here puts the two records into separate batches. Queued together they could share
    // one batch and so one file.
    ASSERT_TRUE(WaitLines(1));
    writer->AddLog(App("two"));
    ASSERT_TRUE(WaitLines(2));
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"quarn_05.03.2024_1.txt", "quarn_05.03.2024_2.txt"}));
}

TEST_F(SaveLogThreadTest, TheCapCountsCharactersNotBytes)
{
    // The cap is looked at after each batch, however the writer cuts the
    // queue into batches: every step below waits until its lines are out.
    auto writer = StartWriter();
    // The cap is in MiB: 1 means 1,048,576 characters.
    writer->SetMaxSize(1);
    std::string cyrillic;
    for (int i = 0; i < 100'000; ++i)
        cyrillic += "ж"; // two bytes, one character
    // Adds count long lines, then waits until total lines are on disk; total counts everything
    // written so far, not just this call's lines.
    auto add = [&](int count, size_t total) {
        for (int i = 0; i < count; ++i)
            writer->AddLog(App(cyrillic));
        return WaitLines(total);
    };
    // 600,000 characters in 1.2 MB: past the cap in bytes, not in characters.
    ASSERT_TRUE(add(6, 6));
    writer->AddLog(App("still the first file"));
    ASSERT_TRUE(WaitLines(7));
    EXPECT_EQ(LogFiles().size(), 1u);
    // 1.1 million characters: past the cap, so the file is closed.
    ASSERT_TRUE(add(5, 12));
    writer->AddLog(App("after the cap"));
    ASSERT_TRUE(WaitLines(13));
    writer.reset();
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 2u);
    const std::string first = test::ReadFile(LogsDir() + "/" + files[0]);
    EXPECT_GT(first.size(), 2u * 1'048'576u); // 1 MiB of Cyrillic characters is over 2 MiB
    EXPECT_NE(first.find("still the first file"), std::string::npos);
    EXPECT_EQ(first.find("after the cap"), std::string::npos);
    EXPECT_NE(test::ReadFile(LogsDir() + "/" + files[1]).find("after the cap"), std::string::npos);
}

TEST_F(SaveLogThreadTest, SizesAreWholeMebibytesWithoutOverflow)
{
    TSaveLogThread writer;
    EXPECT_EQ(writer.MaxSize(), 1);
    // 5000 MiB is 5,242,880,000 bytes, more than 32 bits can hold.
    writer.SetMaxSize(5000); // over 4 GB
    EXPECT_EQ(writer.MaxSize(), 5000);
    writer.SetMaxSize(std::numeric_limits<int64_t>::max());
    // Reduced to the most whole MiB whose byte count still fits in int64_t, 8,796,093,022,207.
    // Multiplying the requested number unchecked would overflow.
    EXPECT_EQ(writer.MaxSize(), std::numeric_limits<int64_t>::max() / 1'048'576);
    writer.SetMaxSize(-3);
    // A negative size becomes 0, which gives each batch its own file, as tested above.
    EXPECT_EQ(writer.MaxSize(), 0);
    writer.SetDiskQuota(100);
    EXPECT_EQ(writer.DiskQuota(), 100);
}

TEST_F(SaveLogThreadTest, TheQuotaRemovesTheOldestFilesButNotOnesInUseElsewhere)
{
    fs::create_directories(LogsDir());
    // Held open (and locked) by "another process".
    TLockedFile otherProcess;
    ASSERT_EQ(otherProcess.CreateExclusive(LogsDir() + "/quarn_01.01.2020_1.txt"), TLockedFile::TCreateResult::Created);
    const std::string block(700'000, 'x');
    ASSERT_TRUE(otherProcess.Append(block.data(), block.size()));
    // Backdated after the append, so this is the oldest log file and the first candidate for
    // removal.
    fs::last_write_time(LogsDir() + "/quarn_01.01.2020_1.txt", fs::file_time_type::clock::now() - std::chrono::seconds(300));
    Touch("quarn_01.01.2020_2.txt", 700'000, 200);
    Touch("quarn_01.01.2020_3.txt", 200'000, 100);
    // Larger and older than the rest, but not named like a log: it must neither be removed nor
    // count towards the quota.
    Touch("notes.txt", 3'000'000, 400);

    auto writer = StartWriter();
    writer->SetMaxSize(0); // every batch fills its file, and the quota runs
    writer->SetDiskQuota(1);
    writer->AddLog(App("x"));
    // Waits for the removal and not for the line, because the quota runs only after the batch has
    // been written.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(LogsDir() + "/quarn_01.01.2020_2.txt"); }));
    writer.reset();
    // The logs hold 1,600,000 bytes and a short line against a quota of 1,048,576. The oldest is
    // locked and is passed over; removing number 2 leaves about 900,000, so number 3 may stay. Had
    // notes.txt been counted, number 3 would have gone as well.
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"notes.txt", "quarn_01.01.2020_1.txt", "quarn_01.01.2020_3.txt",
                                                     "quarn_05.03.2024_1.txt"}));
}

TEST_F(SaveLogThreadTest, AFileOpenedBeforeMidnightKeepsItsNameUntilItIsClosed)
{
    FClock.SetUnixTimeMs(LocalMs(2024, 3, 5, 23, 59));
    auto writer = StartWriter();
    writer->AddLog(App("before"));
    ASSERT_TRUE(WaitLines(1));
    // Moves past midnight while the file is open. Its name was fixed when it was opened, so
    // "after" still goes to the file of the 5th.
    FClock.SetUnixTimeMs(LocalMs(2024, 3, 6, 0, 1));
    writer->AddLog(App("after"));
    ASSERT_TRUE(WaitLines(2));
    // Returns the path of the file it closed. The next record has to open a new one, which takes
    // its date from the clock at that moment.
    EXPECT_EQ(writer->SaveCurrentFileAndClose(), LogsDir() + "/quarn_05.03.2024_1.txt");
    writer->AddLog(App("next file"));
    ASSERT_TRUE(WaitLines(3));
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"quarn_05.03.2024_1.txt", "quarn_06.03.2024_1.txt"}));
}

TEST_F(SaveLogThreadTest, AnUnusableFolderBoundsTheQueueAndTheLossIsReportedLater)
{
    // A regular file holds the folder's name, so the folder can't be created and the writer has
    // nowhere to write.
    test::WriteFile(LogsDir(), "a file where the folder should be");
    auto writer = StartWriter(5);
    for (int i = 0; i < 8; ++i)
        writer->AddLog(App("line " + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(writer->DroppedCount(), 3u);
    fs::remove(LogsDir());
    // The writer tries again by itself, without a new record.
    ASSERT_TRUE(WaitLines(6));
    const std::vector<std::string> lines = AllLines();
    EXPECT_NE(lines[0].find(";APPLICATION;Не записано в файл записей журнала: 3"), std::string::npos) << lines[0];
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(lines[1 + i].find("line " + std::to_string(i)), std::string::npos);
}

namespace {

// A writer whose appends fail while told to, as on a full disk.
class TFailingWriter : public TSaveLogThread {
public:
    // The thread calls the overridden AppendToFile and reads Failing, so it has to end here. By
    // the time the base destructor runs, both are already gone.
    ~TFailingWriter() override { StopThread(); }
    // Atomic because the test sets it while the writer's thread reads it.
    std::atomic<bool> Failing{false};

protected:
    bool AppendToFile(const char* data, size_t size) override
    {
        return !Failing && TSaveLogThread::AppendToFile(data, size);
    }
};

// Returns the loss reports from their message onwards, without time and source, so a test can
// compare both their number and the count they give.
std::vector<std::string> LossLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (const size_t at = line.find("Не записано в файл записей журнала: "); at != std::string::npos)
            found.push_back(line.substr(at));
    return found;
}

} // namespace

TEST_F(SaveLogThreadTest, RecordsLostToFailedWritesAddUpAcrossBatchesAndAreToldOnce)
{
    TFailingWriter writer;
    writer.Start();
    writer.AddLog(App("before"));
    ASSERT_TRUE(WaitLines(1));
    writer.Failing = true;
    // Batches that fail one after another, each carrying the loss of the ones before.
    uint64_t sent = 0;
    for (const int batch : {5, 7, 3}) {
        for (int i = 0; i < batch; ++i)
            writer.AddLog(App("lost " + std::to_string(sent + i)));
        sent += static_cast<uint64_t>(batch);
        // The total has to reach 5, then 12, then 15. Waiting for each makes one group fail
        // completely before the next is queued.
        ASSERT_TRUE(WaitFor([&] { return writer.DroppedCount() == sent; })) << writer.DroppedCount();
    }
    writer.Failing = false;
    writer.AddLog(App("after"));
    // Three lines: "before", one report for all 15 lost records, and "after".
    ASSERT_TRUE(WaitLines(3));
    const std::vector<std::string> lines = AllLines();
    EXPECT_EQ(LossLines(lines), std::vector<std::string>{"Не записано в файл записей журнала: 15"});
    EXPECT_NE(lines.back().find("after"), std::string::npos);
    // Telling the loss clears the count, so the same records are not reported a second time.
    EXPECT_EQ(writer.DroppedCount(), 0u);
}

TEST_F(SaveLogThreadTest, AFileTheSystemRefusesToGrowLosesRecordsThatAreCountedWhenItTakesLinesAgain)
{
    auto writer = StartWriter();
    writer->AddLog(App("before"));
    ASSERT_TRUE(WaitLines(1));
    const std::string file = LogsDir() + "/" + LogFiles().at(0);
    // The kernel refuses every write past the file's present size, as a full disk does.
    struct sigaction ignore{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // writer can handle.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous{};
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Lowers only the soft limit. An unprivileged process could not raise a lowered hard limit
    // again.
    const rlimit full{static_cast<rlim_t>(fs::file_size(file)), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    constexpr uint64_t kLost = 2500;
    for (uint64_t i = 0; i < kLost; ++i) {
        writer->AddLog(App("lost " + std::to_string(i)));
        if (i % 500 == 499) // in several batches
            ASSERT_TRUE(WaitFor([&] { return writer->QueuedCount() == 0; }));
    }
    // Kept in a variable and asserted only after the limit and the signal handler are restored: a
    // failed ASSERT returns at once and would leave the whole test process unable to grow files.
    const bool allLost = WaitFor([&] { return writer->DroppedCount() == kLost; });
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_TRUE(allLost) << writer->DroppedCount();
    // Told once there is room again, with no new record to wake the writer.
    ASSERT_TRUE(WaitLines(2));
    const std::vector<std::string> lines = AllLines();
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(LossLines(lines), std::vector<std::string>{"Не записано в файл записей журнала: 2500"});
}

TEST_F(SaveLogThreadTest, AFolderRemovedUnderAnOpenFileIsMadeAgain)
{
    auto writer = StartWriter();
    writer->AddLog(App("first"));
    ASSERT_TRUE(WaitLines(1));
    // Linux still accepts writes to a file that has been deleted while open, so a successful write
    // alone does not tell the writer that its line is lost to readers.
    fs::remove_all(LogsDir());
    writer->AddLog(App("second"));
    // One line is enough here, as the first went with the folder.
    ASSERT_TRUE(WaitLines(1));
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("second"), std::string::npos);
}

TEST_F(SaveLogThreadTest, TwoWritersSharingTheFolderNeverShareAFile)
{
    AppSettings().savepoll = true;
    auto first = StartWriter();
    auto second = StartWriter();
    // With both caps at 0 each batch needs a new file, so the two writers keep competing for the
    // next free number.
    first->SetMaxSize(0);
    second->SetMaxSize(0);
    std::thread a([&] {
        for (int i = 0; i < 300; ++i)
            first->AddLog(App("first " + std::to_string(i)));
    });
    std::thread b([&] {
        for (int i = 0; i < 300; ++i)
            second->AddLog(App("second " + std::to_string(i)));
    });
    a.join();
    b.join();
    // Both writers have to finish before the files are counted, as destroying them writes the rest
    // of their queues.
    first.reset();
    second.reset();
    // Every line is in exactly one file; a file holds one writer's lines only.
    const std::vector<std::string> lines = AllLines();
    EXPECT_EQ(lines.size(), 600u);
    for (const std::string& name : LogFiles()) {
        const std::string text = test::ReadFile(LogsDir() + "/" + name);
        EXPECT_FALSE(text.find("first ") != std::string::npos && text.find("second ") != std::string::npos) << name;
    }
}

TEST_F(SaveLogThreadTest, StoppingWritesEveryQueuedLine)
{
    auto writer = StartWriter();
    for (int i = 0; i < 20'000; ++i)
        writer->AddLog(App(std::to_string(i)));
    // Most of the lines may still be queued at this point; none may be lost, and the last one
    // added must also be the last in the file.
    writer.reset();
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 20'000u);
    EXPECT_EQ(lines.back().substr(lines.back().rfind(';') + 1), "19999");
}

TEST_F(SaveLogThreadTest, ExtractAndClearTakeWhatIsQueued)
{
    TSaveLogThread writer; // not started: records stay queued
    writer.AddLog(App("a"));
    writer.AddLog(App("b"));
    const auto taken = writer.ExtractLogs();
    ASSERT_EQ(taken.size(), 2u);
    // Records come out in the order they were added, and GetLogString gives the text without time
    // or source.
    EXPECT_EQ(taken[1]->GetLogString(), "b");
    EXPECT_TRUE(writer.ExtractLogs().empty());
    writer.AddLog(App("c"));
    writer.ClearLogs();
    EXPECT_TRUE(writer.ExtractLogs().empty());
    EXPECT_EQ(writer.GetSources(), (std::vector<std::string>{"*"}));
}

} // namespace quarn
