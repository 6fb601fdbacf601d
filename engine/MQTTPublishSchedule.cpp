#include "engine/MQTTPublishSchedule.h"

#include "engine/MQTTBrokerLink.h"
#include "engine/TagRefs.h"

#include <algorithm>
#include <numeric>

namespace quarn {

namespace {

// The start makes every tag due at once, twice (the first pass, and the
// quality recheck of tags not yet read): the room that took is given back
// once mostly unused, instead of an entry per tag kept for good.
template <class T>
void GiveBackRoom(std::vector<T>& items)
{
    constexpr size_t kKeptRoom = 256;
    if (items.capacity() > kKeptRoom && items.size() < items.capacity() / 8)
        items.shrink_to_fit();
}

} // namespace

void TMQTTPublishSchedule::Reset(const TTagRefs& tags)
{
    Clear();
    FList = &tags;
    FFiled.assign(static_cast<size_t>(tags.Count()), 0);
    FAllDue = !FFiled.empty();
}

TTag* TMQTTPublishSchedule::TagAt(uint32_t slot) const { return FList->GetItem(static_cast<int>(slot)); }

void TMQTTPublishSchedule::Clear()
{
    // The tags may be gone already: they are not touched.
    FList = nullptr;
    FFiled.clear();
    FAllDue = false;
    FHeap.clear();
    FWaiting.clear();
    FBatch.clear();
}

void TMQTTPublishSchedule::File(uint32_t slot, uint64_t due)
{
    // One filing per slot is enough: a later one would only come after it.
    if (due == kIdle || due >= FFiled[slot])
        return;
    FFiled[slot] = due;
    FHeap.push_back({due, slot});
    std::push_heap(FHeap.begin(), FHeap.end(), TLater());
}

void TMQTTPublishSchedule::TakeConnectedBrokers(const IMQTTBrokers* brokers)
{
    for (size_t index = 0; index < FWaiting.size(); ++index) {
        std::deque<uint32_t>& waiting = FWaiting[index];
        if (waiting.empty())
            continue;
        const IMQTTBroker* broker = brokers ? brokers->GetBroker(static_cast<int>(index)) : nullptr;
        if (broker && (!broker->Connected() || broker->Full()))
            continue;
        // Able to publish now (or gone: the pass then lets them go idle);
        // more than it has room for would only come back here.
        const int64_t room = broker ? broker->Room() : INT64_MAX;
        for (int64_t n = 0; n < room && !waiting.empty(); ++n) {
            FHeap.push_back({0, waiting.front()});
            std::push_heap(FHeap.begin(), FHeap.end(), TLater());
            waiting.pop_front();
        }
    }
}

uint64_t TMQTTPublishSchedule::NextDue(const IMQTTBrokers* brokers) const
{
    if (FAllDue)
        return 0;
    uint64_t next = FHeap.empty() ? kIdle : FHeap.front().Due;
    for (size_t index = 0; index < FWaiting.size() && next != 0; ++index) {
        if (FWaiting[index].empty())
            continue;
        const IMQTTBroker* broker = brokers ? brokers->GetBroker(static_cast<int>(index)) : nullptr;
        if (!broker || (broker->Connected() && !broker->Full()))
            next = 0;
    }
    return next;
}

void TMQTTPublishSchedule::Wait(uint32_t slot, int brokerIndex)
{
    const auto index = static_cast<size_t>(brokerIndex);
    if (FWaiting.size() <= index)
        FWaiting.resize(index + 1);
    FWaiting[index].push_back(slot);
    FFiled[slot] = 0;
}

const std::vector<uint32_t>& TMQTTPublishSchedule::TakeDue(uint64_t now, const IMQTTBrokers* brokers)
{
    TakeConnectedBrokers(brokers);
    FBatch.clear();
    if (FAllDue) {
        // Nothing can be filed before this pass: every filing is later than
        // the tick 0 each slot is due at.
        FAllDue = false;
        FBatch.resize(FFiled.size());
        std::iota(FBatch.begin(), FBatch.end(), 0u);
        std::fill(FFiled.begin(), FFiled.end(), kIdle);
    }
    while (!FHeap.empty() && FHeap.front().Due <= now) {
        std::pop_heap(FHeap.begin(), FHeap.end(), TLater());
        const TEntry entry = FHeap.back();
        FHeap.pop_back();
        // An entry filed again earlier was served then.
        if (entry.Due != FFiled[entry.Slot])
            continue;
        FFiled[entry.Slot] = kIdle;
        FBatch.push_back(entry.Slot);
    }
    std::sort(FBatch.begin(), FBatch.end());
    FVisits += FBatch.size();
    GiveBackRoom(FHeap);
    GiveBackRoom(FBatch);
    return FBatch;
}

} // namespace quarn
