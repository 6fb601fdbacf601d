#pragma once
// The TCP thread's clock times, at most one per channel: a min-heap of
// channel indices by due time that knows where each channel sits, so a
// channel's time is moved or dropped in place. A channel rescheduled at
// every step of an exchange leaves nothing stale behind to be popped later.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

class TDueTimers {
public:
    // Room for one more channel, with no time.
    void Grow();
    // Due 0 drops the channel's time.
    void Set(size_t channel, uint64_t due);
    uint64_t Due(size_t channel) const { return FDue[channel]; }
    bool Empty() const { return FHeap.empty(); }
    // The earliest time; only when not Empty.
    uint64_t Earliest() const { return FDue[FHeap.front()]; }
    // Appends the channels due by Now to Ready and drops their times.
    void TakeDue(uint64_t now, std::vector<size_t>& ready);

private:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    bool Earlier(size_t a, size_t b) const { return FDue[FHeap[a]] < FDue[FHeap[b]]; }
    void Place(size_t at, size_t channel);
    void SiftUp(size_t at);
    void SiftDown(size_t at);
    void RemoveAt(size_t at);

    std::vector<uint64_t> FDue;      // by channel; 0 none
    std::vector<uint32_t> FPosition; // by channel: its place in FHeap, kAbsent none
    std::vector<size_t> FHeap;       // channel indices
};

} // namespace quarn
