#pragma once
// What one connection sent that the broker has not confirmed yet, in the
// order it left, so that a lost connection can tell what it took along and
// which message it most likely broke on.
//
// QoS 0 messages are confirmed by a round trip the client makes after them
// (the broker handles a client's packets in order, so an answer to a later
// packet means it had the earlier ones); QoS 1 and 2 messages by their own
// acknowledgement, and one that left alone also by such a round trip. A message has its place in the stream when it leaves:
// QoS 0 messages when their batch is taken for writing, QoS 1 and 2 ones as
// they are handed to the library, which writes them before the next batch.
//
// Not thread-safe: the client guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace quarn {

// What a lost connection took along.
struct TLostMessages {
    // The owners' cookies of every unconfirmed message: those that had left
    // first, in the order they left, then those that never left.
    std::vector<void*> Cookies;
    // Those of them that had left with their confirmation told (in a probe
    // window): one of them, or one after them, is what the broker dropped
    // the connection for.
    std::vector<void*> Told;
    // The first message that had left and was never confirmed (the broker
    // had everything before it): nullptr when none had left, or when that
    // message had no cookie.
    void* FirstWritten = nullptr;
    // It had left alone, with nothing after it before its confirmation was
    // due: the broker most likely dropped the connection for it.
    bool FirstWrittenAlone = false;
};

// How the confirmation of a message is told.
enum class TConfirmation : uint8_t {
    WithBatch, // not told: only a lost connection tells what was not confirmed
    Told,      // told when it comes
    Alone,     // told when it comes, and the message left with nothing after it
};

// What an acknowledgement did.
enum class TAcknowledgement : uint8_t {
    Waiting,   // its message is not added yet (or it is not ours)
    Confirmed,
    // The message left alone: a broker may acknowledge it and then drop the
    // connection for it, so it is confirmed once the broker answers a later
    // packet (a confirmation whose place is past it).
    RoundTrip,
};

class TMQTTDeliveryJournal {
public:
    // Beyond this many QoS 0 messages that left unconfirmed, the oldest are
    // taken as delivered: memory stays bounded with a broker that never answers.
    static constexpr size_t kMaxUnconfirmed = 65536;

    // QoS 0 messages that leave now, one cookie each, in order.
    void AddBatched(const std::vector<void*>& cookies, TConfirmation confirmation);
    // A QoS 1 or 2 message the library took under Mid. When its
    // acknowledgement came already, a told cookie goes to Confirmed.
    TAcknowledgement AddAcknowledged(void* cookie, int mid, TConfirmation confirmation,
                                     std::vector<void*>& confirmed);
    // The place of the last message that left (0: none yet), and of the
    // last QoS 0 one: what a confirmation sent now would cover.
    uint64_t LastPlace() const { return End(); }
    uint64_t LastBatchedPlace() const { return FLastBatchedPlace; }
    // The broker had everything up to Place: QoS 0 messages up to it are
    // confirmed. The cookies of told ones go to Confirmed.
    void ConfirmUpTo(uint64_t place, std::vector<void*>& confirmed);
    // The acknowledgement of Mid; it may come before AddAcknowledged.
    TAcknowledgement Acknowledge(int mid, std::vector<void*>& confirmed);
    // Everything unconfirmed, then the cookies of Unsent (messages that
    // never left); the journal is empty after. The message acknowledged
    // last, when no later packet was answered, comes first and is told: a
    // broker may have dropped the connection for it after its
    // acknowledgement.
    TLostMessages TakeLost(const std::vector<void*>& unsent);
    // Messages held (confirmed ones behind an unconfirmed one included).
    size_t Count() const { return FEntries.size(); }

private:
    struct TEntry {
        void* Cookie;
        int Mid; // QoS 1 and 2; 0 for QoS 0
        bool Batched;
        TConfirmation Confirmation;
        bool Confirmed;
    };

    void Confirm(TEntry& entry, std::vector<void*>& confirmed);
    TAcknowledgement Acknowledged(uint64_t index, std::vector<void*>& confirmed);
    void Trim();
    TEntry& At(uint64_t index) { return FEntries[static_cast<size_t>(index - FBase)]; }
    uint64_t End() const { return FBase + FEntries.size(); }
    void Add(const TEntry& entry);

    // One entry per message that left, in the order they left: the entry
    // of index I has place I + 1.
    std::deque<TEntry> FEntries;
    uint64_t FBase = 0;        // the index of FEntries.front()
    uint64_t FUnconfirmed = 0; // no QoS 0 entry before it is unconfirmed
    uint64_t FLastBatchedPlace = 0;
    size_t FLeftUnconfirmed = 0; // QoS 0 entries not confirmed
    std::unordered_map<int, uint64_t> FByMid;
    std::vector<int> FEarlyAcks; // acknowledged before they were added
    // The message acknowledged last, until the broker answers a packet
    // that left after it.
    void* FLastAcknowledged = nullptr;
    uint64_t FLastAcknowledgedPlace = 0;
};

} // namespace quarn
