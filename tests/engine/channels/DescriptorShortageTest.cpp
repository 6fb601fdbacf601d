/*
 * Checks how repeated failures to get a descriptor are turned into few log lines. Each channel is
 * known by an address, here that of a plain int, and the clock is passed in as milliseconds, so
 * minutes go by without waiting. Failed says whether the channel may log its own line now,
 * SummaryDue gives the number of channels still shut out or 0 when no line is due, and Forget
 * drops a channel.
 */
#include "engine/channels/DescriptorShortage.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

constexpr uint64_t kStart = 100'000'000'000ULL;
constexpr uint64_t kMinute = TDescriptorShortage::kLinePeriod;

} // namespace

TEST(DescriptorShortage, EachChannelSpeaksOnceAMinuteWhileItRetriesEverySecond)
{
    TDescriptorShortage shortage;
    int a = 0, b = 0;
    int linesA = 0, linesB = 0;
    // Two minutes and a half of retries once a second, B a little later.
    for (uint64_t second = 0; second <= 150; ++second) {
        // The bool adds 0 or 1, so the sum counts the lines that may be logged.
        linesA += shortage.Failed(&a, kStart + second * 1000);
        linesB += shortage.Failed(&b, kStart + second * 1000 + 400);
    }
    EXPECT_EQ(linesA, 3) << "at 0, 60 and 120 s";
    EXPECT_EQ(linesB, 3);
    // Once it has opened, its next failure speaks at once.
    shortage.Forget(&a);
    // This is 31 s after the line at 120 s, too early for another one unless Forget has cleared
    // the channel.
    EXPECT_TRUE(shortage.Failed(&a, kStart + 151'000));
}

TEST(DescriptorShortage, OneSummaryAMinuteCountsTheChannelsStillShutOut)
{
    TDescriptorShortage shortage;
    int channels[5] = {};
    auto failAll = [&](uint64_t at, int count) {
        for (int i = 0; i < count; ++i)
            shortage.Failed(&channels[i], at);
    };
    failAll(kStart, 5);
    EXPECT_FALSE(shortage.SummaryDue(kStart)) << "the others are still making their first attempt";
    failAll(kStart + 1000, 5);
    EXPECT_FALSE(shortage.SummaryDue(kStart + 1000));
    failAll(kStart + TDescriptorShortage::kSummaryDelay, 5);
    EXPECT_EQ(shortage.SummaryDue(kStart + TDescriptorShortage::kSummaryDelay), 5u);
    EXPECT_FALSE(shortage.SummaryDue(kStart + TDescriptorShortage::kSummaryDelay + 1000)) << "once a minute";

    // Two opened, one stopped trying (its channel stopped): two are left.
    shortage.Forget(&channels[0]);
    shortage.Forget(&channels[1]);
    const uint64_t later = kStart + TDescriptorShortage::kSummaryDelay + kMinute + 5000;
    shortage.Failed(&channels[3], later);
    shortage.Failed(&channels[4], later);
    // Channel 2 was not forgotten, but it has not failed since the last summary, so it no longer
    // counts: 5 less 2 opened less 1 silent is 2.
    EXPECT_EQ(shortage.SummaryDue(later), 2u);

    // All opened: nothing more to say.
    shortage.Forget(&channels[3]);
    shortage.Forget(&channels[4]);
    EXPECT_FALSE(shortage.SummaryDue(later + 2 * kMinute));
}

TEST(DescriptorShortage, TheSummaryLineNamesTheCountAndTheLimit)
{
    const std::string line = DescriptorShortageLine(1234, 20000);
    EXPECT_NE(line.find("1234"), std::string::npos) << line;
    EXPECT_NE(line.find("20000"), std::string::npos) << line;
    EXPECT_NE(line.find("RLIMIT_NOFILE"), std::string::npos) << line;
}

} // namespace quarn
