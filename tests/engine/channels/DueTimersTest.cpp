// The TCP thread's per-channel due times: whatever order channels are
// scheduled, moved earlier or later and dropped in, the earliest time and
// the channels taken as due are those of a plain list of the same times.
#include "engine/channels/DueTimers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quarn {

namespace {

// The channels due by Now in a plain list of times, in index order.
std::vector<size_t> DueIn(const std::vector<uint64_t>& due, uint64_t now)
{
    std::vector<size_t> result;
    for (size_t channel = 0; channel < due.size(); ++channel)
        if (due[channel] && due[channel] <= now)
            result.push_back(channel);
    return result;
}

} // namespace

TEST(DueTimers, MovedAndDroppedTimesLeaveNothingBehind)
{
    TDueTimers timers;
    for (int i = 0; i < 4; ++i)
        timers.Grow();
    timers.Set(0, 1000); // a time-out after a request
    timers.Set(1, 500);
    timers.Set(2, 700);
    timers.Set(0, 105); // the answer came: the interval is earlier
    EXPECT_EQ(timers.Earliest(), 105u);
    timers.Set(0, 0); // the exchange ended before
    EXPECT_EQ(timers.Earliest(), 500u);
    timers.Set(1, 900); // moved later
    EXPECT_EQ(timers.Earliest(), 700u);

    std::vector<size_t> ready;
    timers.TakeDue(800, ready);
    EXPECT_EQ(ready, std::vector<size_t>{2});
    EXPECT_EQ(timers.Due(2), 0u);
    timers.TakeDue(2000, ready);
    EXPECT_EQ(ready, (std::vector<size_t>{2, 1}));
    EXPECT_TRUE(timers.Empty());
    // A channel taken as due is scheduled anew like any other.
    timers.Set(2, 3000);
    EXPECT_EQ(timers.Earliest(), 3000u);
}

TEST(DueTimers, AgreesWithAPlainListUnderRandomChanges)
{
    constexpr size_t kChannels = 300;
    std::mt19937 random(71);
    TDueTimers timers;
    std::vector<uint64_t> due(kChannels, 0);
    for (size_t i = 0; i < kChannels; ++i)
        timers.Grow();
    uint64_t now = 1000;
    for (int step = 0; step < 20000; ++step) {
        const size_t channel = random() % kChannels;
        // Mostly times ahead of now, some dropped, many equal ones.
        const uint64_t value = random() % 5 == 0 ? 0 : now + random() % 50;
        timers.Set(channel, value);
        due[channel] = value;
        EXPECT_EQ(timers.Due(channel), value);
        if (step % 7 == 0) {
            now += random() % 20;
            std::vector<size_t> ready;
            timers.TakeDue(now, ready);
            std::sort(ready.begin(), ready.end());
            ASSERT_EQ(ready, DueIn(due, now)) << "step " << step;
            for (const size_t taken : ready)
                due[taken] = 0;
        }
        const auto earliest = std::min_element(due.begin(), due.end(), [](uint64_t a, uint64_t b) {
            return a && (!b || a < b);
        });
        ASSERT_EQ(timers.Empty(), *earliest == 0);
        if (*earliest)
            ASSERT_EQ(timers.Earliest(), *earliest) << "step " << step;
    }
}

} // namespace quarn
