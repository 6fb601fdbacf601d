#include "engine/MQTTPublishSchedule.h"

#include "engine/MQTTBrokerLink.h"
#include "engine/TagsList.h"

#include <algorithm>

namespace quarn {

void TMQTTPublishSchedule::Reset(const TTagsList& tags)
{
    Clear();
    const auto count = static_cast<uint32_t>(tags.Count());
    FTags.reserve(count);
    FFiled.assign(count, 0);
    FHeap.reserve(count);
    for (uint32_t slot = 0; slot < count; ++slot) {
        TTag* tag = tags.GetItem(static_cast<int>(slot));
        FTags.push_back(tag);
        FHeap.push_back({0, slot});
    }
    std::make_heap(FHeap.begin(), FHeap.end(), TLater());
}

void TMQTTPublishSchedule::Clear()
{
    // The tags may be gone already: they are not touched.
    FTags.clear();
    FFiled.clear();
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
    return FBatch;
}

} // namespace quarn
