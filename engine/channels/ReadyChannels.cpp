#include "engine/channels/ReadyChannels.h"

#include "foundation/DeferredWakes.h"

namespace quarn {

void TReadyChannels::Mark(size_t index)
{
    {
        std::lock_guard guard(FLock);
        if (index >= FIsMarked.size() || FIsMarked[index])
            return;
        FIsMarked[index] = true;
        FMarked.push_back(index);
        // The thread is woken once per round, however many channels are marked.
        if (FMarked.size() != 1)
            return;
    }
    // Outside the lock: the woken thread takes it at once.
    if (!DeferWake([](void* ready) { static_cast<TReadyChannels*>(ready)->Wake(); }, shared_from_this()))
        FWake.Signal();
}

void TReadyChannels::Wake() { FWake.Signal(); }

void TReadyChannels::Take(std::vector<size_t>& marked)
{
    marked.clear();
    // The first mark of a round signals after it is in the list, so a mark
    // taken here before its signal only costs the thread one empty round.
    std::lock_guard guard(FLock);
    marked.swap(FMarked);
    for (const size_t index : marked)
        FIsMarked[index] = false;
}

} // namespace quarn
