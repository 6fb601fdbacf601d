#pragma once
// When each publishing tag may publish next without a change of its value,
// so that a polling pass visits only the tags that may publish now instead
// of every tag of the publish list. The publisher (engine/MQTTPublisher.h)
// keeps the rules and files each tag here after each attempt.
//
// A tag is due, waiting for its broker to connect or to have room for more
// unsent messages, filed under a future tick, or idle (until its next
// publish attempt files it again). Waiting tags go back to the due ones only
// as many as the broker has room for.
//
// All calls on the polling thread.
#include <cstdint>
#include <deque>
#include <vector>

namespace quarn {

class IMQTTBrokers;
class TTag;
class TTagRefs;

class TMQTTPublishSchedule {
public:
    static constexpr uint64_t kIdle = UINT64_MAX;
    // A due tag whose quality is not Good is looked at again only this
    // often: a tag turns Good through its change report, which publishes it.
    static constexpr uint64_t kQualityRecheck = 1000; // ms

    // Every tag of the list is due; its slot is its place in the list. The
    // list is read, not copied: it stays as it is until the next Reset or Clear.
    void Reset(const TTagRefs& tags);
    void Clear();
    int Count() const { return static_cast<int>(FFiled.size()); }
    // Slot holds Tag in this run.
    bool Holds(uint32_t slot, const TTag& tag) const { return slot < FFiled.size() && TagAt(slot) == &tag; }
    TTag& Tag(uint32_t slot) const { return *TagAt(slot); }

    // Files the slot under the tick Due (kIdle: not at all). Only the
    // earliest filing counts: a later one would only come after it.
    void File(uint32_t slot, uint64_t due);
    // The slot waits for the broker at BrokerIndex to connect or to have room.
    void Wait(uint32_t slot, int brokerIndex);
    // The slots due at Now, in list order, as a full pass over the list
    // would go: those filed by then, and as many waiting ones as their
    // brokers can take now. Each is idle until filed again.
    const std::vector<uint32_t>& TakeDue(uint64_t now, const IMQTTBrokers* brokers);

    // When a pass has something to publish next (a tick): the earliest
    // filed tag, or at once when tags wait for a broker that can take them
    // now; UINT64_MAX when nothing is due by the clock.
    uint64_t NextDue(const IMQTTBrokers* brokers) const;

    // Tags visited by the passes so far (for the benchmark and the tests).
    uint64_t Visits() const { return FVisits; }

private:
    struct TEntry {
        uint64_t Due;
        uint32_t Slot;
    };
    struct TLater {
        bool operator()(const TEntry& a, const TEntry& b) const
        {
            return a.Due != b.Due ? a.Due > b.Due : a.Slot > b.Slot;
        }
    };

    void TakeConnectedBrokers(const IMQTTBrokers* brokers);
    TTag* TagAt(uint32_t slot) const;

    const TTagRefs* FList = nullptr;
    // Per slot: the earliest tick it is filed under, kIdle when not filed.
    std::vector<uint64_t> FFiled;
    // Every slot is due, none in the heap: the first pass after Reset takes
    // them all, so the heap holds only what is filed later (with no publish
    // period, almost nothing) instead of an entry per tag.
    bool FAllDue = false;
    std::vector<TEntry> FHeap;
    // Per broker index: due slots waiting for the broker to connect or to
    // have room, in the order they came.
    std::vector<std::deque<uint32_t>> FWaiting;
    std::vector<uint32_t> FBatch;
    uint64_t FVisits = 0;
};

} // namespace quarn
