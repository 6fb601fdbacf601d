#include "engine/channels/ReadyChannels.h"

namespace quarn {

void TReadyChannels::Mark(size_t index)
{
    std::lock_guard guard(FLock);
    if (index >= FIsMarked.size() || FIsMarked[index])
        return;
    FIsMarked[index] = true;
    FMarked.push_back(index);
    // The thread is woken once per round, however many channels are marked.
    if (FMarked.size() == 1)
        FWake.Signal();
}

void TReadyChannels::Wake()
{
    std::lock_guard guard(FLock);
    FWake.Signal();
}

void TReadyChannels::Take(std::vector<size_t>& marked)
{
    marked.clear();
    std::lock_guard guard(FLock);
    // Signalled only under the lock: unsignalled, there is nothing to read.
    if (FWake.Signalled())
        FWake.Clear();
    marked.swap(FMarked);
    for (const size_t index : marked)
        FIsMarked[index] = false;
}

} // namespace quarn
