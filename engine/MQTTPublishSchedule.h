#pragma once
// When each publishing tag may publish next without a change of its value,
// so that a polling pass visits only the tags that may publish now instead
// of every tag of the publish list. The rules stay those of
// TTag::PublicToMQTT: a tag never published since the start publishes on
// the next pass, a published one again once its broker's publish period has
// passed since its last attempt (never, with period 0), and an attempt that
// could not go out (not connected, too much unsent) leaves the tag due.
//
// A tag is due, waiting for its broker to connect or to have room for more
// unsent messages, filed under a future tick, or idle (until its next
// publish attempt, which it reports through Reschedule). Waiting tags go
// back to the due ones only as many as the broker has room for. A due tag whose
// quality is not Good is looked at again only every kQualityRecheck ms: a
// tag turns Good through its change report, and that publishes it at once.
//
// All calls on the polling thread.
#include <cstdint>
#include <deque>
#include <vector>

namespace quarn {

class IMQTTBrokers;
class TTag;
class TTagsList;

class TMQTTPublishSchedule {
public:
    // Every tag of the list (in list order) is due.
    void Reset(const TTagsList& tags);
    void Clear();
    int Count() const { return static_cast<int>(FTags.size()); }

    // One pass at Now: the unforced publish of every tag that may publish
    // now, in list order, through the brokers of Brokers.
    void Pass(uint64_t now, const IMQTTBrokers* brokers);
    // After a publish attempt of Tag through a broker of that publish
    // period (forced or not, sent or not): files it under the time of its
    // next unforced publish. Nothing for a tag that is not in the schedule.
    void Reschedule(const TTag& tag, uint32_t period);

    // When a pass has something to publish next (a tick): the earliest
    // filed tag, or at once when tags wait for a broker that can take them
    // now; UINT64_MAX when nothing is due by the clock.
    uint64_t NextDue(const IMQTTBrokers* brokers) const;

    // Tags visited by the passes so far (for the benchmark and the tests).
    uint64_t Visits() const { return FVisits; }

    static constexpr uint64_t kQualityRecheck = 1000; // ms

private:
    static constexpr uint64_t kIdle = UINT64_MAX;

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

    // The tick at which the tag may publish unforced next; kIdle for never.
    static uint64_t NextDue(const TTag& tag, uint32_t period);
    void File(uint32_t slot, uint64_t due);
    void TakeConnectedBrokers(const IMQTTBrokers* brokers);
    void Wait(uint32_t slot, int brokerIndex);

    std::vector<TTag*> FTags;
    // Per slot: the earliest tick it is filed under, kIdle when not filed.
    std::vector<uint64_t> FFiled;
    std::vector<TEntry> FHeap;
    // Per broker index: due slots waiting for the broker to connect or to
    // have room, in the order they came.
    std::vector<std::deque<uint32_t>> FWaiting;
    std::vector<uint32_t> FBatch;
    uint64_t FVisits = 0;
};

} // namespace quarn
