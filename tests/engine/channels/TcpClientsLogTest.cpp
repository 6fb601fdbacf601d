// The lines about a TCP server channel's clients, on a clock the test moves:
// a client that stays is told once with the time it came, short-lived ones
// only as a burst.
#include "engine/channels/TcpClientsLog.h"

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "tests/engine/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

class TcpClientsLogTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    TcpClientsLogTest() : FClockScope(Clock) {}

    // The application lines written since the last call, without their time and source.
    std::vector<std::string> Told()
    {
        std::vector<std::string> texts;
        for (const std::string& line : FinishLogs()) {
            const std::string marker = ";APPLICATION;";
            if (const size_t at = line.find(marker); at != std::string::npos)
                texts.push_back(line.substr(at + marker.size()));
        }
        InitLogs();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(FToldBefore));
        FToldBefore += texts.size();
        return texts;
    }
    size_t FToldBefore = 0;

    ManualClock Clock;
    ScopedProcessClock FClockScope;
    TTcpClientsLog Log{"Модемы"};
};

} // namespace

TEST_F(TcpClientsLogTest, AClientThatStaysIsToldOnceWithTheTimeItCame)
{
    const int64_t came = Clock.UnixTimeMs();
    Log.Connected(1, "10.0.0.1:4000");
    EXPECT_EQ(Log.Flush(), Clock.TickCount64() + TTcpClientsLog::kShortLivedMs);
    Clock.Advance(TTcpClientsLog::kShortLivedMs - 1);
    Log.Flush();
    EXPECT_TRUE(Told().empty());
    Clock.Advance(1);
    EXPECT_EQ(Log.Flush(), 0u) << "nothing more waits";
    Log.Disconnected(1); // its going is not told
    Clock.Advance(TTcpClientsLog::kBurstLongestMs);
    EXPECT_EQ(Log.Flush(), 0u);
    const std::vector<std::string> lines = FinishLogs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], LogLineText(UnixMsToDateTime(came), "APPLICATION",
                                    "Подключение TCP клиента \"10.0.0.1:4000\" к каналу \"Модемы\""));
}

TEST_F(TcpClientsLogTest, ShortLivedClientsAreOneLinePerBurstAndALongFloodIsToldAsItGoes)
{
    const std::string burst = "Канал \"Модемы\": кратковременных подключений TCP клиентов (короче 2 с): ";
    // A burst of 100, a pause of the quiet time, then one more.
    for (uint64_t key = 1; key <= 100; ++key) {
        Log.Connected(key, "10.0.0." + std::to_string(key) + ":1");
        Clock.Advance(10);
        Log.Disconnected(key);
    }
    const uint64_t due = Log.Flush();
    EXPECT_EQ(due, Clock.TickCount64() + TTcpClientsLog::kBurstQuietMs);
    Clock.Advance(TTcpClientsLog::kBurstQuietMs);
    EXPECT_EQ(Log.Flush(), 0u);
    Log.Connected(101, "10.0.0.101:1");
    Log.Disconnected(101);
    Clock.Advance(TTcpClientsLog::kBurstQuietMs);
    Log.Flush();
    EXPECT_EQ(Told(), (std::vector<std::string>{burst + "100, последний \"10.0.0.100:1\"",
                                                burst + "1, последний \"10.0.0.101:1\""}));

    // Without a pause: a line each time the longest burst is over.
    uint64_t key = 200;
    for (int second = 0; second < 150; ++second) {
        Log.Connected(key, "10.0.1.1:1");
        Log.Disconnected(key++);
        Clock.Advance(1000);
        Log.Flush();
    }
    EXPECT_EQ(Told(), (std::vector<std::string>{burst + "60, последний \"10.0.1.1:1\"",
                                                burst + "60, последний \"10.0.1.1:1\""}));
}

TEST_F(TcpClientsLogTest, AStopTellsWhatWasHeldBack)
{
    Log.Connected(1, "10.0.0.1:1");
    Log.Connected(2, "10.0.0.2:1");
    Log.Disconnected(2);
    Log.FlushAll();
    EXPECT_EQ(Told(), (std::vector<std::string>{
                          "Подключение TCP клиента \"10.0.0.1:1\" к каналу \"Модемы\"",
                          "Канал \"Модемы\": кратковременных подключений TCP клиентов (короче 2 с): 1, последний "
                          "\"10.0.0.2:1\""}));
    EXPECT_EQ(Log.Flush(), 0u);
}

} // namespace quarn
