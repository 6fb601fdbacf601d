/*
 * Destroys released items either at once or in slices posted to the main thread. Release queues
 * what exceeds the budget, EnsurePosted keeps at most one slice outstanding, and Slice frees a
 * batch and posts the next until the queue is empty. FLock guards the queue and the counters; the
 * items are destroyed outside it.
 */
#include "opc/ItemReaper.h"

#include "opc/GroupItem.h"

#include <algorithm>

namespace quarn {

TItemReaper::TItemReaper(TPost post) : FPost(std::move(post)) {}

TItemReaper::~TItemReaper() { Drain(); }

// Before a slice runs, releases of 1500 and 400 items go at once; a further 200 would make 2100,
// above the 2000 allowed, so they wait, as do later ones while the queue is not empty.
void TItemReaper::Release(std::vector<std::unique_ptr<TGroupItemImpl>> items)
{
    if (items.empty())
        return;
    bool now = false;
    {
        std::lock_guard lock(FLock);
        // Freed at once while nothing waits and this moment's budget lasts.
        now = FWaiting.empty() && FFreedAtOnce + items.size() <= kItemsPerSlice;
        if (now)
            FFreedAtOnce += items.size();
        else
            for (auto& item : items)
                FWaiting.push_back(std::move(item));
    }
    if (now) {
        const TItemLinesOfCall lines(FLines);
        items.clear();
    }
    // Posted even when all items are gone, since the slice also resets the budget and reports the
    // lines left out.
    EnsurePosted();
}

void TItemReaper::EnsurePosted()
{
    {
        std::lock_guard lock(FLock);
        if (FPosted)
            return;
        FPosted = true;
    }
    const std::weak_ptr<TItemReaper*> alive = FAlive;
    const auto slice = [alive] {
        if (const auto reaper = alive.lock())
            (*reaper)->Slice();
    };
    if (!FPost || !FPost(slice)) {
        {
            std::lock_guard lock(FLock);
            FPosted = false;
        }
        Drain();
    }
}

void TItemReaper::Slice()
{
    {
        std::lock_guard lock(FLock);
        FPosted = false;
        FFreedAtOnce = 0;
    }
    if (Free(kItemsPerSlice)) {
        EnsurePosted();
        return;
    }
    TItemLinesOfCall::Tell(FLines);
}

bool TItemReaper::Free(size_t count)
{
    std::vector<std::unique_ptr<TGroupItemImpl>> freed;
    bool left = false;
    {
        std::lock_guard lock(FLock);
        const size_t n = std::min(count, FWaiting.size());
        freed.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            freed.push_back(std::move(FWaiting.front()));
            FWaiting.pop_front();
        }
        left = !FWaiting.empty();
    }
    const TItemLinesOfCall lines(FLines);
    // Cleared by hand because freed outlives lines, and the items must go while that scope still
    // counts their log lines.
    freed.clear();
    return left;
}

void TItemReaper::Drain()
{
    while (Free(kItemsPerSlice)) {
    }
    TItemLinesOfCall::Tell(FLines);
}

size_t TItemReaper::Waiting() const
{
    std::lock_guard lock(FLock);
    return FWaiting.size();
}

} // namespace quarn
