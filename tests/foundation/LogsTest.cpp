/*
 * Sends log records through a TLogs broker and checks what its consumers receive. A record is
 * handed to a TLogsSource, which passes it to the broker it is registered with, and the broker
 * calls AddLog of the consumers that match the record's source name. Consumers write to a journal
 * or counter owned by the test, which is then compared with the expected order or amount. Some
 * tests run on one thread, others log from four, two of them while brokers are being destroyed.
 * The broker gets plain pointers to consumers, so each test declares them ahead of it and they
 * outlive it.
 */
#include "foundation/Logs.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quarn {

namespace {

// Records what it gets, as "consumer:source:text".
class TRecordingConsumer : public ILogsConsumer {
public:
    // The journal is held by reference and must outlive the consumer. Several consumers may share
    // one, and the order of its entries then shows in which order the broker called them.
    TRecordingConsumer(std::string name, std::vector<std::string> sources, std::vector<std::string>& journal)
        : FName(std::move(name)), FSources(std::move(sources)), FJournal(journal)
    {
    }
    std::vector<std::string> GetSources() const override { return FSources; }
    // Appends without a lock, so the tests with several logging threads rely on the broker calling
    // its consumers one at a time.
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

// Asks for every source and fails on each record, to show what the broker does with an exception
// from a consumer.
class TThrowingConsumer : public ILogsConsumer {
public:
    std::vector<std::string> GetSources() const override { return {"*"}; }
    void AddLog(const ILogRecordPtr&) override { throw std::runtime_error("consumer broke"); }
    void ClearLogs() override {}
    std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }
};

// Builds a record whose source name is passed as a plain string, not as the text the source
// shares. The 1.0 is the same throughout, as no test looks at it.
ILogRecordPtr Record(const std::string& source, const std::string& text)
{
    return std::make_shared<TLogRecord>(source, 1.0, text);
}

// A record under the name as its source shares it, as a channel logs.
class TSharedNameRecord : public TLogRecord {
public:
    TSharedNameRecord(const ILogsSource& source, std::string text)
        : TLogRecord(source.GetSharedName(), 1.0, std::move(text), lskChannel)
    {
    }
};

} // namespace

TEST(Logs, DeliversBySourceNameAndConsumersOfEverySourceComeFirst)
{
    std::vector<std::string> journal;
    TRecordingConsumer named("named", {"COM1"}, journal);
    TRecordingConsumer lower("lower", {"com1"}, journal);
    TRecordingConsumer all1("all1", {"*"}, journal);
    TRecordingConsumer all2("all2", {"*"}, journal);
    // A star listed beside a name does not work as a wildcard: this consumer gets the APPLICATION
    // record but neither of those under COM1.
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
    // The consumers of every source come first, in the order they were added, although named was
    // added before them. Names match exactly, so lower, which asked for "com1", does not appear at
    // all.
    const std::vector<std::string> expected{
        "all1:COM1:r1",          "all2:COM1:r1",          "named:COM1:r1",
        "all1:APPLICATION:a1",   "all2:APPLICATION:a1",   "starapp:APPLICATION:a1",
        "all1:COM1:via-app",     "all2:COM1:via-app",     "named:COM1:via-app",
    };
    EXPECT_EQ(journal, expected);

    journal.clear();
    logs.RemoveConsumer(&all1);
    logs.RemoveConsumer(&starAndApp);
    // A null consumer is accepted and changes nothing: all2 still gets the next record.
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
    // The throwing consumer is added first, so its exception comes before the other one has had
    // its turn. The journal entry proves that the broker carried on with the next consumer.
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
        // This broker ends with the block while kept is still registered and still held by the
        // test, so its end has to detach the source.
        TLogs logs;
        logs.AddConsumer(&all);
        logs.AddSource(kept);
        logs.AddSource(removed);
        // The broker is still alive at this point, so the drop of the next record is due to the
        // removal alone.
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
        // A local class cannot use the test's local variables directly, so the counter comes in by
        // reference. It is atomic because the test reads it while other threads log.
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
            // The threads also log between two rounds, when the source has no broker; those
            // records are dropped and not counted.
            while (!stop)
                source->AddLog(Record("COM1", "x"));
        });
    for (int round = 0; round < 20; ++round) {
        auto logs = std::make_unique<TLogs>();
        logs->AddConsumer(&counting);
        logs->AddSource(source);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        logs.reset();
        // Read after reset has returned, while four threads still log through the source. A
        // delivery that was still running or began later would raise the counter during the sleep
        // and fail the comparison.
        const int atEnd = delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(delivered, atEnd) << "a record reached a broker that had gone";
    }
    stop = true;
    for (auto& thread : loggers)
        thread.join();
    // Without this the test would also pass if no record were ever delivered, since the counter
    // would then stay equal in each round.
    EXPECT_GT(delivered, 0);
}

TEST(Logs, RecordsOfManyThreadsReachEveryConsumerInOneOrderThatKeepsEachThreadsOwn)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20'000;
    // The first consumer is slow, so that records pile up behind it; the
    // logging threads must then wait instead of piling up without end.
    std::atomic<int64_t> delivered{0};
    class TSlow : public ILogsConsumer {
    public:
        explicit TSlow(std::atomic<int64_t>& count) : FCount(count) {}
        std::vector<std::string> GetSources() const override { return {"*"}; }
        // Order is a plain vector filled from whichever thread delivers, so this needs a broker
        // that makes one call at a time. The test reads it only after joining the loggers.
        void AddLog(const ILogRecordPtr& record) override
        {
            Order.push_back(record->GetLogString());
            // The volatile variable keeps the compiler from removing a loop that is there only to
            // take time.
            volatile unsigned sum = 0;
            for (unsigned i = 0; i < 200; ++i)
                sum = sum + i;
            ++FCount;
        }
        void ClearLogs() override {}
        std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }
        std::vector<std::string> Order;

    private:
        std::atomic<int64_t>& FCount;
    } slow(delivered);
    std::vector<std::string> journal;
    TRecordingConsumer second("second", {"*"}, journal);
    TLogs logs;
    logs.AddConsumer(&slow);
    logs.AddConsumer(&second);
    auto source = std::make_shared<TLogsSource>("COM1");
    logs.AddSource(source);

    std::atomic<int64_t> returned{0};
    std::atomic<int64_t> mostBehind{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                source->AddLog(Record("COM1", std::to_string(t) + " " + std::to_string(i)));
                // The difference is the number of accepted records the slow consumer has not
                // finished: with 10 calls returned and 7 records delivered, 3 are behind.
                const int64_t behind = ++returned - delivered;
                int64_t most = mostBehind;
                // Raises the shared maximum without a lock. A failed exchange reloads most with
                // the current value, so the loop ends once this value is stored or another thread
                // has stored one at least as large.
                while (behind > most && !mostBehind.compare_exchange_weak(most, behind)) {
                }
            }
        });
    for (auto& logger : loggers)
        logger.join();
    // Every call has returned, and with that every record is delivered: a
    // call returns early only while another thread delivers, which goes on
    // until nothing waits.
    ASSERT_EQ(slow.Order.size(), static_cast<size_t>(kThreads * kPerThread));
    ASSERT_EQ(journal.size(), slow.Order.size());
    // Starting at -1 makes 0 the first number expected from each thread. The list has one entry
    // per thread and must be extended along with kThreads.
    int last[kThreads] = {-1, -1, -1, -1};
    for (size_t i = 0; i < slow.Order.size(); ++i) {
        ASSERT_EQ(journal[i], "second:COM1:" + slow.Order[i]) << "the consumers saw different orders at " << i;
        // The text "2 17" gives t = 2 and n = 17, which passes only if last[2] is 16. A lost,
        // repeated or overtaken record breaks this chain.
        const size_t blank = slow.Order[i].find(' ');
        const int t = std::stoi(slow.Order[i].substr(0, blank));
        const int n = std::stoi(slow.Order[i].substr(blank + 1));
        ASSERT_EQ(n, last[t] + 1) << "thread " << t << " out of order";
        last[t] = n;
    }
    EXPECT_LE(mostBehind, static_cast<int64_t>(TLogs::kMaxWaiting));
}

// Threads log through many sources of their own, as the channels of a plant
// do, records under the shared name and under a copy of it mixed: every
// consumer sees the records in one order, each source's in the order logged,
// and a consumer of named sources exactly the records of those.
TEST(Logs, RecordsOfManySourcesReachEveryConsumerInOneOrderThatKeepsEachSourcesOwn)
{
    constexpr int kThreads = 4;
    constexpr int kSourcesPerThread = 50;
    constexpr int kRounds = 40;
    // The names follow the pattern S, thread, dot, source, so S0.7 belongs to thread 0. The three
    // come from different threads and their records can interleave in any way.
    const std::vector<std::string> wanted{"S0.7", "S3.49", "S2.0"};
    struct TCase {
        const char* Title;
        bool NamedConsumer;
    };
    for (const TCase& c : {TCase{"every consumer takes every source", false}, TCase{"one takes named sources", true}}) {
        SCOPED_TRACE(c.Title);
        std::vector<std::string> journal; // consumers are called one at a time
        TRecordingConsumer all("all", {"*"}, journal);
        TRecordingConsumer named("named", wanted, journal);
        TLogs logs;
        logs.AddConsumer(&all);
        if (c.NamedConsumer)
            logs.AddConsumer(&named);
        std::vector<std::vector<std::shared_ptr<TLogsSource>>> sources(kThreads);
        for (int t = 0; t < kThreads; ++t)
            for (int k = 0; k < kSourcesPerThread; ++k) {
                sources[t].push_back(std::make_shared<TLogsSource>("S" + std::to_string(t) + "." + std::to_string(k)));
                logs.AddSource(sources[t].back());
            }
        std::vector<std::thread> loggers;
        for (int t = 0; t < kThreads; ++t)
            loggers.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round)
                    for (const auto& source : sources[t]) {
                        const std::string text = std::to_string(round);
                        // Thread 0 uses the shared name in even rounds and thread 1 in odd ones.
                        // Each source thus switches between both forms of its name, and its order
                        // must survive the switch.
                        if ((round + t) % 2 == 0)
                            source->AddLog(std::make_shared<TSharedNameRecord>(*source, text));
                        else
                            source->AddLog(Record(source->GetName(), text));
                    }
            });
        for (auto& logger : loggers)
            logger.join();

        std::map<std::string, int> next; // per source
        std::vector<std::string> wantedSeenByAll, seenByNamed;
        size_t delivered = 0;
        for (const std::string& entry : journal) {
            // In "all:S0.7:12" the colons are at 3 and 8, which gives the consumer all, the source
            // S0.7, the rest "S0.7:12" and the text 12. This works because the source names hold
            // no colon.
            const size_t first = entry.find(':');
            const size_t second = entry.find(':', first + 1);
            const std::string consumer = entry.substr(0, first);
            const std::string source = entry.substr(first + 1, second - first - 1);
            const std::string rest = entry.substr(first + 1);
            if (consumer == "named") {
                seenByNamed.push_back(rest);
                continue;
            }
            ASSERT_EQ(consumer, "all");
            ++delivered;
            // A source seen for the first time starts at 0 in the map, and the text is the round
            // number, so each source must show 0 to 39 without a gap or repeat.
            ASSERT_EQ(entry.substr(second + 1), std::to_string(next[source]++)) << source << " out of order";
            if (std::find(wanted.begin(), wanted.end(), source) != wanted.end())
                wantedSeenByAll.push_back(rest);
        }
        // 4 threads with 50 sources each and 40 rounds make 8000 records from 200 sources; the 3
        // wanted sources account for 120 of them.
        EXPECT_EQ(delivered, size_t{kThreads} * kSourcesPerThread * kRounds);
        EXPECT_EQ(next.size(), size_t{kThreads} * kSourcesPerThread);
        for (const auto& [source, count] : next)
            EXPECT_EQ(count, kRounds) << source;
        EXPECT_EQ(wantedSeenByAll.size(), wanted.size() * kRounds);
        // Whole sequences are compared, so both consumers must have seen the three sources
        // interleaved in the same way, not merely the same records.
        if (c.NamedConsumer)
            EXPECT_EQ(seenByNamed, wantedSeenByAll);
        else
            EXPECT_TRUE(seenByNamed.empty());
    }
}

TEST(Logs, AConsumerThatLogsHasItsLineDeliveredAfterTheOneItWasGiven)
{
    std::vector<std::string> journal;
    auto source = std::make_shared<TLogsSource>("APPLICATION");
    // Answers every record with a line of its own, as a consumer that
    // reports its trouble in the log would.
    class TEcho : public ILogsConsumer {
    public:
        TEcho(std::vector<std::string>& journal, ILogsSource& source) : FJournal(journal), FSource(source) {}
        std::vector<std::string> GetSources() const override { return {"*"}; }
        void AddLog(const ILogRecordPtr& record) override
        {
            FJournal.push_back("echo:" + record->GetLogString());
            // Answers are not answered again: "a" leads to "about a" and the chain stops there.
            // Without the check it would never end.
            if (!record->GetLogString().starts_with("about "))
                FSource.AddLog(Record("APPLICATION", "about " + record->GetLogString()));
        }
        void ClearLogs() override {}
        std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }

    private:
        std::vector<std::string>& FJournal;
        ILogsSource& FSource;
    } echo(journal, *source);
    TRecordingConsumer after("after", {"*"}, journal);
    TLogs logs;
    logs.AddConsumer(&echo);
    logs.AddConsumer(&after);
    logs.AddSource(source);

    source->AddLog(Record("APPLICATION", "a"));
    source->AddLog(Record("APPLICATION", "b"));
    // The answer is logged from inside AddLog, yet the second consumer gets "a" before either sees
    // "about a", so a nested call must not deliver on the spot. The last answer must also be there
    // as soon as the outer call returns.
    const std::vector<std::string> expected{
        "echo:a",       "after:APPLICATION:a",       "echo:about a", "after:APPLICATION:about a",
        "echo:b",       "after:APPLICATION:b",       "echo:about b", "after:APPLICATION:about b",
    };
    EXPECT_EQ(journal, expected);
}

TEST(Logs, EveryCallThatReturnedBeforeTheBrokerWentHasItsRecordDelivered)
{
    std::atomic<int64_t> delivered{0};
    class TCounting : public ILogsConsumer {
    public:
        explicit TCounting(std::atomic<int64_t>& count) : FCount(count) {}
        std::vector<std::string> GetSources() const override { return {"*"}; }
        void AddLog(const ILogRecordPtr&) override { ++FCount; }
        void ClearLogs() override {}
        std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }

    private:
        std::atomic<int64_t>& FCount;
    } counting(delivered);
    // Each round logs through a source of its own, registered before the
    // threads see it, and counts the calls that returned on it.
    struct TRound {
        std::shared_ptr<TLogsSource> Source = std::make_shared<TLogsSource>("COM1");
        std::atomic<int64_t> Returned{0};
    };
    std::vector<std::unique_ptr<TRound>> rounds;
    rounds.push_back(std::make_unique<TRound>());
    // The first round's source never gets a broker; it only gives the threads a valid target until
    // the loop below publishes a registered one.
    std::atomic<TRound*> current{rounds.back().get()};
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            while (!stop) {
                // Read once per pass, so the record and its count go to the same round even if
                // current changes in between.
                TRound* round = current;
                round->Source->AddLog(Record("COM1", "x"));
                ++round->Returned;
            }
        });
    for (int number = 0; number < 20; ++number) {
        // No broker exists at this moment, so a late call on an older source cannot add to the new
        // round's count.
        delivered = 0;
        auto logs = std::make_unique<TLogs>();
        logs->AddConsumer(&counting);
        // Old rounds stay until the test ends, because a thread may still hold a pointer to one.
        // The unique_ptr keeps each round at its address while the vector grows.
        rounds.push_back(std::make_unique<TRound>());
        TRound& round = *rounds.back();
        logs->AddSource(round.Source);
        // Published only after the source is registered. Otherwise a call could return with its
        // record dropped and still be counted as one that must be delivered.
        current = &round;
        while (round.Returned < 2000)
            std::this_thread::yield();
        // Calls that end meanwhile may or may not count; these must.
        const int64_t before = round.Returned;
        logs.reset();
        // Calls can finish between reading the count and the end of the broker, so more deliveries
        // are fine. With 2100 calls counted, 2099 deliveries would mean a lost record.
        EXPECT_GE(delivered, before) << "round " << number;
    }
    stop = true;
    for (auto& logger : loggers)
        logger.join();
}

} // namespace quarn
