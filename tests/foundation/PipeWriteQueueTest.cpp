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

} // namespace

TEST(PipeWriteQueue, ReusedBuffersCarryExactlyTheNewMessagesInOrder)
{
    // Sent buffers come back either on their own or with the next batch taken.
    for (const bool giveBackWithNextBatch : {false, true}) {
        SCOPED_TRACE(giveBackWithNextBatch ? "given back with the next batch" : "given back on their own");
        auto budget = std::make_shared<TQueuedBytesBudget>(1u << 20);
        TWriteQueue queue(1u << 20, budget);
        // Long messages first, so that the short ones after them land in
        // buffers that held more; then a large one that goes in pieces, and
        // short ones again in buffers of every size.
        const std::vector<std::vector<uint8_t>> rounds[] = {
            {Bytes(300, 1), Bytes(200, 2), Bytes(250, 3)},
            {Bytes(5, 4), Bytes(0, 5), Bytes(120, 6), Bytes(2, 7)},
            {Bytes(70'000, 8)},
            {Bytes(1, 9), Bytes(400, 10), Bytes(3, 11)},
        };
        std::vector<std::vector<uint8_t>> messages;
        for (const auto& round : rounds) {
            for (const auto& message : round)
                queue.Enqueue(message.data(), message.size());
            std::vector<std::vector<uint8_t>> out;
            while (queue.DequeueMany(messages, 2)) {
                out.insert(out.end(), messages.begin(), messages.end());
                if (giveBackWithNextBatch)
                    continue;
                queue.Recycle(messages);
                EXPECT_TRUE(messages.empty());
            }
            EXPECT_TRUE(messages.empty());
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

TEST(PipeWriteQueue, MessagesPutBackAfterAPartialSendGoFirstAndKeepTheirBytes)
{
    TWriteQueue queue(1u << 20);
    const std::vector<uint8_t> a = Bytes(10, 1), b = Bytes(20, 2), c = Bytes(30, 3), d = Bytes(40, 4);
    for (const auto* message : {&a, &b, &c})
        queue.Enqueue(message->data(), message->size());
    std::vector<std::vector<uint8_t>> messages;
    ASSERT_TRUE(queue.DequeueMany(messages, 3));
    queue.Requeue(messages, 1); // only the first went out
    EXPECT_TRUE(messages.empty());
    queue.Enqueue(d.data(), d.size()); // may take the first one's buffer
    std::vector<std::vector<uint8_t>> out;
    while (queue.DequeueMany(messages, 8)) {
        out.insert(out.end(), messages.begin(), messages.end());
        queue.Recycle(messages);
    }
    EXPECT_EQ(out, (std::vector<std::vector<uint8_t>>{b, c, d}));
}

} // namespace quarn
