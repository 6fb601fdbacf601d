// The journal of what a connection sent: what a confirmation covers, what
// an acknowledgement covers, and what a lost connection reports.
#include "mqtt/DeliveryJournal.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Cookies that read well in failures.
void* C(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

} // namespace

// A loss names the first message that left and was not confirmed, and
// lists the unconfirmed ones in the order they left, then those that never
// left. A confirmation covers the batched messages that left before it;
// QoS 1 and 2 messages wait for their own acknowledgement.
TEST(DeliveryJournal, ALossReportsWhatWasNotConfirmedInTheOrderItLeft)
{
    TMQTTDeliveryJournal journal;
    std::vector<void*> confirmed;
    journal.AddBatched({C(1), C(2)}, TConfirmation::WithBatch);
    journal.AddAcknowledged(C(3), 7, TConfirmation::WithBatch, confirmed);
    const uint64_t place = journal.LastPlace();
    journal.AddBatched({C(4), nullptr}, TConfirmation::WithBatch);
    journal.ConfirmUpTo(place, confirmed);
    EXPECT_TRUE(confirmed.empty()) << "none was to be confirmed alone";
    EXPECT_EQ(journal.Count(), 3u) << "3 waits for its acknowledgement; 4 and the last left after the request";

    TLostMessages lost = journal.TakeLost({C(5), nullptr, C(6)});
    EXPECT_EQ(lost.FirstWritten, C(3));
    EXPECT_EQ(lost.Cookies, (std::vector<void*>{C(3), C(4), C(5), C(6)}));
    EXPECT_TRUE(lost.Told.empty());
    EXPECT_EQ(journal.Count(), 0u);
    lost = journal.TakeLost({});
    EXPECT_TRUE(lost.Cookies.empty()) << "nothing twice";
    EXPECT_EQ(lost.FirstWritten, nullptr);
}

// A confirmation covers the batched messages on both sides of one still
// waiting for its acknowledgement; that acknowledgement then clears them all.
TEST(DeliveryJournal, AConfirmationReachesPastAMessageWaitingForItsAcknowledgement)
{
    TMQTTDeliveryJournal journal;
    std::vector<void*> confirmed;
    journal.AddBatched({C(1)}, TConfirmation::WithBatch);
    journal.AddAcknowledged(C(2), 7, TConfirmation::WithBatch, confirmed);
    journal.AddBatched({C(3), C(4)}, TConfirmation::Told);
    journal.ConfirmUpTo(journal.LastPlace(), confirmed);
    EXPECT_EQ(confirmed, (std::vector<void*>{C(3), C(4)}));
    EXPECT_EQ(journal.Count(), 3u) << "2 waits, and 3 and 4 behind it";
    journal.AddBatched({C(5)}, TConfirmation::WithBatch);
    TLostMessages lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, C(2));
    EXPECT_EQ(lost.Cookies, (std::vector<void*>{C(2), C(5)}));

    journal.AddBatched({C(1)}, TConfirmation::WithBatch);
    journal.AddAcknowledged(C(2), 8, TConfirmation::WithBatch, confirmed);
    journal.AddBatched({C(3)}, TConfirmation::WithBatch);
    journal.ConfirmUpTo(journal.LastPlace(), confirmed);
    EXPECT_EQ(journal.Acknowledge(8, confirmed), TAcknowledgement::Confirmed);
    EXPECT_EQ(journal.Count(), 0u);
}

// Messages whose confirmation is told are reported when it comes: by a
// confirmation, by their acknowledgement, also one that came before the
// message was added. A first unconfirmed message without a cookie names
// none; one that left alone is said to have, also when it was acknowledged
// and nothing after it answered.
TEST(DeliveryJournal, ToldMessagesAreReportedWhenConfirmed)
{
    TMQTTDeliveryJournal journal;
    std::vector<void*> confirmed;
    journal.AddBatched({C(1), C(2)}, TConfirmation::Told);
    journal.ConfirmUpTo(journal.LastPlace(), confirmed);
    EXPECT_EQ(confirmed, (std::vector<void*>{C(1), C(2)}));

    confirmed.clear();
    journal.AddAcknowledged(C(3), 5, TConfirmation::Alone, confirmed);
    journal.Acknowledge(6, confirmed); // its message is not added yet
    journal.AddAcknowledged(C(4), 6, TConfirmation::Told, confirmed);
    EXPECT_EQ(confirmed, std::vector<void*>{C(4)});
    EXPECT_EQ(journal.Acknowledge(5, confirmed), TAcknowledgement::RoundTrip);
    EXPECT_EQ(confirmed, std::vector<void*>{C(4)}) << "a message alone waits for an answer after it";
    journal.ConfirmUpTo(journal.LastBatchedPlace(), confirmed);
    EXPECT_EQ(confirmed, (std::vector<void*>{C(4), C(3)}));
    EXPECT_EQ(journal.Count(), 0u);

    journal.AddBatched({nullptr, C(7)}, TConfirmation::Alone);
    TLostMessages lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, nullptr);
    EXPECT_EQ(lost.Cookies, std::vector<void*>{C(7)});

    // Only a message that left alone is told as such.
    journal.AddAcknowledged(C(8), 9, TConfirmation::Alone, confirmed);
    lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, C(8));
    EXPECT_TRUE(lost.FirstWrittenAlone);
    journal.AddAcknowledged(C(8), 10, TConfirmation::Alone, confirmed);
    journal.Acknowledge(10, confirmed);
    lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, C(8));
    EXPECT_TRUE(lost.FirstWrittenAlone);
    EXPECT_EQ(lost.Cookies, std::vector<void*>{C(8)});
    journal.AddBatched({C(9), C(10)}, TConfirmation::Told);
    journal.AddBatched({C(11)}, TConfirmation::WithBatch);
    lost = journal.TakeLost({C(12)});
    EXPECT_EQ(lost.FirstWritten, C(9));
    EXPECT_FALSE(lost.FirstWrittenAlone);
    EXPECT_EQ(lost.Told, (std::vector<void*>{C(9), C(10)}));
    EXPECT_EQ(lost.Cookies, (std::vector<void*>{C(9), C(10), C(11), C(12)}));
}

// A broker may acknowledge a message and then drop the connection for it:
// the message acknowledged last is told as lost until the broker answers a
// packet that left after it.
TEST(DeliveryJournal, TheMessageAcknowledgedLastIsToldLostUntilALaterAnswer)
{
    TMQTTDeliveryJournal journal;
    std::vector<void*> confirmed;
    journal.AddAcknowledged(C(1), 1, TConfirmation::WithBatch, confirmed);
    journal.AddAcknowledged(C(2), 2, TConfirmation::WithBatch, confirmed);
    journal.AddAcknowledged(C(3), 3, TConfirmation::WithBatch, confirmed);
    journal.Acknowledge(1, confirmed);
    journal.Acknowledge(2, confirmed);
    TLostMessages lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, C(3));
    EXPECT_FALSE(lost.FirstWrittenAlone);
    EXPECT_EQ(lost.Cookies, (std::vector<void*>{C(2), C(3)}));
    EXPECT_EQ(lost.Told, std::vector<void*>{C(2)});

    journal.AddAcknowledged(C(4), 4, TConfirmation::WithBatch, confirmed);
    journal.Acknowledge(4, confirmed);
    lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, nullptr) << "acknowledged, it is not blamed";
    EXPECT_EQ(lost.Cookies, std::vector<void*>{C(4)});
    EXPECT_EQ(lost.Told, std::vector<void*>{C(4)});

    journal.AddAcknowledged(C(5), 5, TConfirmation::WithBatch, confirmed);
    journal.Acknowledge(5, confirmed);
    journal.AddBatched({C(6)}, TConfirmation::WithBatch);
    journal.ConfirmUpTo(journal.LastBatchedPlace(), confirmed);
    lost = journal.TakeLost({});
    EXPECT_TRUE(lost.Cookies.empty()) << "the broker answered after it";
}

// A broker that never confirms: past the bound the oldest count as delivered.
TEST(DeliveryJournal, StaysBoundedWithoutConfirmations)
{
    TMQTTDeliveryJournal journal;
    const size_t total = TMQTTDeliveryJournal::kMaxUnconfirmed + 10;
    std::vector<void*> cookies;
    for (size_t i = 1; i <= total; ++i)
        cookies.push_back(C(static_cast<int>(i)));
    journal.AddBatched(cookies, TConfirmation::WithBatch);
    EXPECT_EQ(journal.Count(), TMQTTDeliveryJournal::kMaxUnconfirmed);
    const TLostMessages lost = journal.TakeLost({});
    EXPECT_EQ(lost.FirstWritten, C(11));
    EXPECT_EQ(lost.Cookies.size(), TMQTTDeliveryJournal::kMaxUnconfirmed);
}

} // namespace quarn
