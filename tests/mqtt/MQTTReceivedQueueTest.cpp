// The received-message queue keeps what a peer sends within its bounds:
// past either bound the oldest messages go, and the taker learns how many.
#include "mqtt/MQTTReceivedQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace quarn {

namespace {

// Builds a message whose payload is size copies of fill, so a test sets the topic to tell messages
// apart and the size to press on the byte bound.
std::unique_ptr<TMQTTMessage> Message(const std::string& topic, size_t size, char fill = 'x')
{
    const std::string payload(size, fill);
    return std::make_unique<TMQTTMessage>(0, topic.c_str(), payload.data(), static_cast<int>(payload.size()), 0,
                                          false);
}

// Keeps the order of the messages, so one comparison with a list checks count, order and identity
// together.
std::vector<std::string> Topics(const std::vector<std::unique_ptr<TMQTTMessage>>& messages)
{
    std::vector<std::string> topics;
    for (const auto& message : messages)
        topics.push_back(message->Msg().topic);
    return topics;
}

} // namespace

TEST(MQTTReceivedQueue, PastTheCountTheOldestGoFirst)
{
    TMQTTReceivedQueue queue;
    const size_t extra = 5;
    // Topics are the push numbers. With five too many, "0" to "4" must go and "5" becomes the
    // oldest one kept.
    for (size_t i = 0; i < TMQTTReceivedQueue::kMaxMessages + extra; ++i)
        queue.Push(Message(std::to_string(i), 1));
    EXPECT_EQ(queue.Count(), TMQTTReceivedQueue::kMaxMessages);

    uint64_t dropped = 0;
    const auto taken = queue.TakeAll(dropped);
    EXPECT_EQ(dropped, extra);
    // Stops the test here on a wrong size, since front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(taken.size(), TMQTTReceivedQueue::kMaxMessages);
    EXPECT_EQ(taken.front()->Msg().topic, std::to_string(extra));
    EXPECT_EQ(taken.back()->Msg().topic, std::to_string(TMQTTReceivedQueue::kMaxMessages + extra - 1));

    // The count of dropped messages starts again with each take.
    queue.Push(Message("next", 1));
    EXPECT_EQ(Topics(queue.TakeAll(dropped)), std::vector<std::string>{"next"});
    // The variable still held 5 from the first take, so 0 shows that TakeAll sets it rather than
    // adding to it.
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(MQTTReceivedQueue, PastTheBytesTheOldestGoFirstAndTheNewestAlwaysStays)
{
    TMQTTReceivedQueue queue;
    const size_t big = 1u << 20;
    // Estimates how many 1 MiB messages fit, allowing 64 bytes for what the queue may count on top
    // of each payload.
    const size_t fit = TMQTTReceivedQueue::kMaxBytes / (big + 64);
    for (size_t i = 0; i < fit + 3; ++i)
        queue.Push(Message("m" + std::to_string(i), big));
    EXPECT_LE(queue.Bytes(), TMQTTReceivedQueue::kMaxBytes);
    // One message fewer is accepted, in case the queue counts more than those 64 bytes for each.
    EXPECT_GE(queue.Count(), fit - 1);

    // A message larger than the whole bound still gets through alone.
    queue.Push(Message("huge", TMQTTReceivedQueue::kMaxBytes + 1));
    uint64_t dropped = 0;
    const auto taken = queue.TakeAll(dropped);
    EXPECT_EQ(Topics(taken), std::vector<std::string>{"huge"});
    // Covers the messages pushed out in the loop and the rest, which had to make way for "huge".
    EXPECT_EQ(dropped, fit + 3);

    // Clear forgets messages and drops alike.
    queue.Push(Message("a", 1));
    queue.Clear();
    EXPECT_TRUE(queue.TakeAll(dropped).empty());
    EXPECT_EQ(dropped, 0u);
}

TEST(MQTTReceivedQueue, APusherAndATakerMeetNoLossOutsideTheBounds)
{
    TMQTTReceivedQueue queue;
    constexpr int kMessages = 50000;
    std::thread pusher([&] {
        for (int i = 0; i < kMessages; ++i)
            queue.Push(Message(std::to_string(i), 8));
    });
    int next = 0;
    uint64_t droppedTotal = 0;
    // Counting drops as progress lets the loop end even if messages are lost; the checks after it
    // then report the loss.
    while (next + static_cast<int>(droppedTotal) < kMessages) {
        uint64_t dropped = 0;
        for (const auto& message : queue.TakeAll(dropped)) {
            // next does not skip over dropped messages, so a gap fails here as well as in the
            // total.
            EXPECT_EQ(message->Msg().topic, std::to_string(next)) << "in order";
            ++next;
        }
        droppedTotal += dropped;
    }
    pusher.join();
    EXPECT_EQ(droppedTotal, 0u);
    EXPECT_EQ(next, kMessages);
}

} // namespace quarn
