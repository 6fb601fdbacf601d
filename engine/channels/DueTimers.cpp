/*
 * Keeps a binary min-heap of channels ordered by due time, with a back index from channel to heap
 * place. Set and TakeDue change it; both rely on FDue, FPosition and FHeap agreeing, which Place
 * keeps up as channels move. Grow must have made a channel's slots before Set names it.
 */
#include "engine/channels/DueTimers.h"

namespace quarn {

void TDueTimers::Grow()
{
    FDue.push_back(0);
    FPosition.push_back(kAbsent);
}

void TDueTimers::Place(size_t at, size_t channel)
{
    FHeap[at] = channel;
    FPosition[channel] = static_cast<uint32_t>(at);
}

void TDueTimers::SiftUp(size_t at)
{
    const size_t channel = FHeap[at];
    const uint64_t due = FDue[channel];
    while (at > 0) {
        const size_t parent = (at - 1) / 2;
        if (FDue[FHeap[parent]] <= due)
            break;
        Place(at, FHeap[parent]);
        at = parent;
    }
    Place(at, channel);
}

void TDueTimers::SiftDown(size_t at)
{
    const size_t channel = FHeap[at];
    const uint64_t due = FDue[channel];
    const size_t size = FHeap.size();
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= size)
            break;
        if (child + 1 < size && Earlier(child + 1, child))
            ++child;
        if (due <= FDue[FHeap[child]])
            break;
        Place(at, FHeap[child]);
        at = child;
    }
    Place(at, channel);
}

void TDueTimers::RemoveAt(size_t at)
{
    FPosition[FHeap[at]] = kAbsent;
    const size_t last = FHeap.back();
    FHeap.pop_back();
    if (at == FHeap.size())
        return;
    Place(at, last);
    // The moved one may belong above or below its new place.
    SiftUp(at);
    // SiftUp may have moved it, so its place is looked up again.
    SiftDown(FPosition[last]);
}

void TDueTimers::Set(size_t channel, uint64_t due)
{
    const uint64_t old = FDue[channel];
    if (old == due)
        return;
    FDue[channel] = due;
    const uint32_t at = FPosition[channel];
    // With due 0 the old time was not 0, so the channel is in the heap and its place is valid.
    if (!due) {
        RemoveAt(at);
        return;
    }
    if (at == kAbsent) {
        FHeap.push_back(channel);
        FPosition[channel] = static_cast<uint32_t>(FHeap.size() - 1);
        SiftUp(FHeap.size() - 1);
    } else if (due < old) {
        SiftUp(at);
    } else {
        SiftDown(at);
    }
}

void TDueTimers::TakeDue(uint64_t now, std::vector<size_t>& ready)
{
    // The difference is read as signed: due 100 at now 105 gives -5 and is taken, due 110 gives 5
    // and stays.
    while (!FHeap.empty() && static_cast<int64_t>(FDue[FHeap.front()] - now) <= 0) {
        const size_t channel = FHeap.front();
        RemoveAt(0);
        FDue[channel] = 0;
        ready.push_back(channel);
    }
}

} // namespace quarn
