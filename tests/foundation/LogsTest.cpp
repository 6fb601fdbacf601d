#include "foundation/Logs.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace quarn {

namespace {

// Records what it gets, as "consumer:source:text".
class TRecordingConsumer : public ILogsConsumer {
public:
    TRecordingConsumer(std::string name, std::vector<std::string> sources, std::vector<std::string>& journal)
        : FName(std::move(name)), FSources(std::move(sources)), FJournal(journal)
    {
    }
    std::vector<std::string> GetSources() const override { return FSources; }
    void AddLog(const ILogRecordPtr& record) override
    {
        FJournal.push_back(FName + ":" + record->GetSourceName() + ":" + record->GetLogString());
    }
    void ClearLogs() override {}
    std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }

private:
    std::string FName;
    std::vector<std::string> FSources;
    std::vector<std::string>& FJournal;
};

class TThrowingConsumer : public ILogsConsumer {
public:
    std::vector<std::string> GetSources() const override { return {"*"}; }
    void AddLog(const ILogRecordPtr&) override { throw std::runtime_error("consumer broke"); }
    void ClearLogs() override {}
    std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }
};

ILogRecordPtr Record(const std::string& source, const std::string& text)
{
    return std::make_shared<TLogRecord>(source, 1.0, text);
}

} // namespace

TEST(Logs, DeliversBySourceNameAndConsumersOfEverySourceComeFirst)
{
    std::vector<std::string> journal;
    TRecordingConsumer named("named", {"COM1"}, journal);
    TRecordingConsumer lower("lower", {"com1"}, journal);
    TRecordingConsumer all1("all1", {"*"}, journal);
    TRecordingConsumer all2("all2", {"*"}, journal);
    TRecordingConsumer starAndApp("starapp", {"*", "APPLICATION"}, journal);
    TLogs logs;
    for (ILogsConsumer* consumer : std::initializer_list<ILogsConsumer*>{&named, &lower, &all1, &all2, &starAndApp})
        logs.AddConsumer(consumer);
    auto com1 = std::make_shared<TLogsSource>("COM1");
    auto app = std::make_shared<TLogsSource>("APPLICATION");
    logs.AddSource(com1);
    logs.AddSource(app);

    com1->AddLog(Record("COM1", "r1"));
    app->AddLog(Record("APPLICATION", "a1"));
    // Delivery follows the record's source name, not the source object.
    app->AddLog(Record("COM1", "via-app"));
    const std::vector<std::string> expected{
        "all1:COM1:r1",          "all2:COM1:r1",          "named:COM1:r1",
        "all1:APPLICATION:a1",   "all2:APPLICATION:a1",   "starapp:APPLICATION:a1",
        "all1:COM1:via-app",     "all2:COM1:via-app",     "named:COM1:via-app",
    };
    EXPECT_EQ(journal, expected);

    journal.clear();
    logs.RemoveConsumer(&all1);
    logs.RemoveConsumer(&starAndApp);
    logs.RemoveConsumer(nullptr);
    app->AddLog(Record("APPLICATION", "a2"));
    EXPECT_EQ(journal, (std::vector<std::string>{"all2:APPLICATION:a2"}));
}

TEST(Logs, AConsumerErrorNeverReachesTheCodeThatLogged)
{
    std::vector<std::string> journal;
    TThrowingConsumer broken;
    TRecordingConsumer after("after", {"*"}, journal);
    TLogs logs;
    logs.AddConsumer(&broken);
    logs.AddConsumer(&after);
    auto source = std::make_shared<TLogsSource>("COM1");
    logs.AddSource(source);
    EXPECT_NO_THROW(source->AddLog(Record("COM1", "x")));
    EXPECT_EQ(journal, (std::vector<std::string>{"after:COM1:x"}));
}

TEST(Logs, SourcesDropRecordsOnceDetached)
{
    std::vector<std::string> journal;
    TRecordingConsumer all("all", {"*"}, journal);
    auto kept = std::make_shared<TLogsSource>("KEPT");
    auto removed = std::make_shared<TLogsSource>("REMOVED");
    kept->AddLog(Record("KEPT", "before any broker")); // no handler: dropped
    {
        TLogs logs;
        logs.AddConsumer(&all);
        logs.AddSource(kept);
        logs.AddSource(removed);
        logs.RemoveSource(removed);
        removed->AddLog(Record("REMOVED", "after removal"));
        kept->AddLog(Record("KEPT", "while registered"));
    }
    // The broker is gone; its sources must not reach it.
    kept->AddLog(Record("KEPT", "after the broker"));
    removed->AddLog(Record("REMOVED", "after the broker"));
    EXPECT_EQ(journal, (std::vector<std::string>{"all:KEPT:while registered"}));
}

TEST(Logs, ABrokerGoingAwayWhileThreadsLogIsSafe)
{
    std::atomic<int> delivered{0};
    class TCounting : public ILogsConsumer {
    public:
        explicit TCounting(std::atomic<int>& count) : FCount(count) {}
        std::vector<std::string> GetSources() const override { return {"*"}; }
        void AddLog(const ILogRecordPtr&) override { ++FCount; }
        void ClearLogs() override {}
        std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }

    private:
        std::atomic<int>& FCount;
    } counting(delivered);

    auto source = std::make_shared<TLogsSource>("COM1");
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i)
        loggers.emplace_back([&] {
            while (!stop)
                source->AddLog(Record("COM1", "x"));
        });
    for (int round = 0; round < 20; ++round) {
        auto logs = std::make_unique<TLogs>();
        logs->AddConsumer(&counting);
        logs->AddSource(source);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        logs.reset();
        const int atEnd = delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(delivered, atEnd) << "a record reached a broker that had gone";
    }
    stop = true;
    for (auto& thread : loggers)
        thread.join();
    EXPECT_GT(delivered, 0);
}

} // namespace quarn
