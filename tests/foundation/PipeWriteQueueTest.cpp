#include "foundation/PipeWriteQueue.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// Sends every taken message, PerCall at a time, and gives them back.
std::vector<std::vector<uint8_t>> SendAll(TWriteQueue& queue, TWriteBatch& batch, size_t perCall)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::span<const uint8_t>> messages;
    while (!batch.Empty() || queue.Take(batch)) {
        batch.Peek(messages, perCall);
        EXPECT_FALSE(messages.empty());
        for (const auto& message : messages)
            out.emplace_back(message.begin(), message.end());
        queue.Sent(batch.Advance(messages.size()));
    }
    return out;
}

} // namespace

TEST(PipeWriteQueue, ReusedStorageCarriesExactlyTheNewMessagesInOrder)
{
    // Taken a few at a time or all at once.
    for (const size_t perCall : {size_t{2}, size_t{1000}}) {
        SCOPED_TRACE(perCall);
        auto budget = std::make_shared<TQueuedBytesBudget>(1u << 20);
        TWriteQueue queue(1u << 20, budget);
        TWriteBatch batch;
        // Long messages first, so that the short ones after them land in
        // storage that held more; then a large one that goes in pieces, and
        // short ones again; then more than one chunk holds.
        std::vector<std::vector<uint8_t>> many;
        for (uint8_t i = 0; i < 200; ++i)
            many.push_back(Bytes(170 + i % 7, i));
        const std::vector<std::vector<uint8_t>> rounds[] = {
            {Bytes(300, 1), Bytes(200, 2), Bytes(250, 3)},
            {Bytes(5, 4), Bytes(0, 5), Bytes(120, 6), Bytes(2, 7)},
            {Bytes(70'000, 8)},
            {Bytes(1, 9), Bytes(400, 10), Bytes(3, 11)},
            many,
        };
        for (const auto& round : rounds) {
            for (const auto& message : round)
                queue.Enqueue(message.data(), message.size());
            const std::vector<std::vector<uint8_t>> out = SendAll(queue, batch, perCall);
            std::vector<std::vector<uint8_t>> expected;
            for (const auto& message : round) {
                if (message.size() < kPipeLargeMessage) {
                    expected.push_back(message);
                    continue;
                }
                expected.push_back(PipeControlMessage("STMB"));
                expected.emplace_back(message.begin(), message.begin() + kPipeMaxPiece);
                expected.emplace_back(message.begin() + kPipeMaxPiece, message.end());
                expected.push_back(PipeControlMessage("ETMB"));
            }
            EXPECT_EQ(out, expected);
            EXPECT_EQ(queue.DataSize(), 0u);
            EXPECT_EQ(budget->Used(), 0u);
        }
    }
}

TEST(PipeWriteQueue, MessagesLeftAfterAPartialSendGoFirstAndCountUntilSent)
{
    auto budget = std::make_shared<TQueuedBytesBudget>(1u << 20);
    TWriteQueue queue(1u << 20, budget);
    const std::vector<uint8_t> a = Bytes(10, 1), b = Bytes(20, 2), c = Bytes(30, 3), d = Bytes(40, 4);
    for (const auto* message : {&a, &b, &c})
        queue.Enqueue(message->data(), message->size());
    TWriteBatch batch;
    ASSERT_TRUE(queue.Take(batch));
    EXPECT_TRUE(queue.Empty());
    std::vector<std::span<const uint8_t>> messages;
    batch.Peek(messages, 3);
    ASSERT_EQ(messages.size(), 3u);
    queue.Sent(batch.Advance(1)); // only the first went out
    // Taken but not sent: still counted against the limits.
    EXPECT_EQ(queue.DataSize(), 50u);
    EXPECT_EQ(budget->Used(), 50u);
    EXPECT_EQ(queue.Enqueue(d.data(), d.size()), TWriteQueue::TEnqueueResult::QueuedToEmpty);
    EXPECT_EQ(SendAll(queue, batch, 8), (std::vector<std::vector<uint8_t>>{b, c, d}));
    EXPECT_EQ(queue.DataSize(), 0u);
    EXPECT_EQ(budget->Used(), 0u);
}

TEST(PipeWriteQueue, LimitsCountWhatIsNotSentAndAClearedQueueGivesItAllBack)
{
    auto budget = std::make_shared<TQueuedBytesBudget>(100);
    TWriteQueue queue(60, budget);
    const std::vector<uint8_t> m = Bytes(25, 1);
    EXPECT_EQ(queue.Enqueue(m.data(), m.size()), TWriteQueue::TEnqueueResult::QueuedToEmpty);
    EXPECT_EQ(queue.Enqueue(m.data(), m.size()), TWriteQueue::TEnqueueResult::Queued);
    TWriteBatch batch;
    ASSERT_TRUE(queue.Take(batch));
    EXPECT_EQ(queue.Enqueue(m.data(), m.size()), TWriteQueue::TEnqueueResult::Full) << "taken is not sent";
    queue.Clear();
    EXPECT_EQ(budget->Used(), 0u);
    // What the sending thread still had goes out after the clear without
    // giving back twice.
    queue.Sent(batch.Advance(2));
    EXPECT_EQ(budget->Used(), 0u);
    EXPECT_EQ(queue.DataSize(), 0u);
}

} // namespace quarn
