// A wake-up signal in a readiness set: level-triggered it is reported until
// cleared; edge-triggered once per signal, with no read in between, or once
// more when it is modified while still ready.
#include "platform/Epoll.h"
#include "platform/Wakeup.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {

namespace {

int Reports(TEpoll& poller)
{
    std::vector<TEpoll::TEvent> events;
    EXPECT_TRUE(poller.Wait(events, 0));
    int count = 0;
    for (const TEpoll::TEvent& event : events) {
        EXPECT_EQ(event.Key, 3u);
        EXPECT_NE(event.Events & seReadable, 0u);
        ++count;
    }
    return count;
}

} // namespace

TEST(Epoll, AWakeupIsReportedUntilClearedOrOncePerSignal)
{
    struct TCase {
        TEpoll::TTrigger Trigger;
        int SecondLook; // reports for a signal already reported once
    };
    for (const TCase& c : {TCase{TEpoll::TTrigger::Level, 1}, TCase{TEpoll::TTrigger::Edge, 0}}) {
        SCOPED_TRACE(c.Trigger == TEpoll::TTrigger::Edge ? "edge" : "level");
        TWakeup wake;
        TEpoll poller;
        ASSERT_TRUE(poller.Add(wake.Handle(), seReadable, 3, c.Trigger));
        EXPECT_EQ(Reports(poller), 0);
        for (int round = 0; round < 3; ++round) {
            wake.Signal();
            wake.Signal(); // two signals before a look: one report
            EXPECT_EQ(Reports(poller), 1);
            EXPECT_EQ(Reports(poller), c.SecondLook);
            // Waiting on the signal itself sees it whatever the set does.
            EXPECT_TRUE(wake.Wait(0));
            if (c.Trigger == TEpoll::TTrigger::Level) {
                wake.Clear();
                EXPECT_FALSE(wake.Wait(0));
                EXPECT_EQ(Reports(poller), 0);
            }
        }
    }
}

TEST(Epoll, ModifyingAnEdgeTriggeredHandleThatIsStillReadyReportsItOnceMore)
{
    TWakeup wake;
    TEpoll poller;
    ASSERT_TRUE(poller.Add(wake.Handle(), seReadable, 3, TEpoll::TTrigger::Edge));
    wake.Signal();
    EXPECT_EQ(Reports(poller), 1);
    EXPECT_EQ(Reports(poller), 0);
    ASSERT_TRUE(poller.Modify(wake.Handle(), seReadable, 3, TEpoll::TTrigger::Edge));
    EXPECT_EQ(Reports(poller), 1);
    EXPECT_EQ(Reports(poller), 0) << "still edge-triggered after the change";
    wake.Clear();
    ASSERT_TRUE(poller.Modify(wake.Handle(), seReadable, 3, TEpoll::TTrigger::Edge));
    EXPECT_EQ(Reports(poller), 0) << "nothing ready, nothing reported";
}

} // namespace quarn
