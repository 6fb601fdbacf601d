#include "engine/MQTTPublishSchedule.h"

#include "engine/MQTTBrokerLink.h"
#include "engine/Tag.h"
#include "engine/TagQuality.h"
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
        tag->SetMQTTScheduleSlot(slot);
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

uint64_t TMQTTPublishSchedule::NextDue(const TTag& tag, uint32_t period)
{
    const uint64_t last = tag.MQTTLastAttemptTime();
    if (last == 0)
        return 0;
    return period == 0 ? kIdle : last + period;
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

void TMQTTPublishSchedule::Reschedule(const TTag& tag, uint32_t period)
{
    const uint32_t slot = tag.MQTTScheduleSlot();
    if (slot >= FTags.size() || FTags[slot] != &tag)
        return;
    File(slot, NextDue(tag, period));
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

void TMQTTPublishSchedule::Pass(uint64_t now, const IMQTTBrokers* brokers)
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
    // The order of the publish list, as a full pass over it would go.
    std::sort(FBatch.begin(), FBatch.end());
    for (const uint32_t slot : FBatch) {
        TTag& tag = *FTags[slot];
        ++FVisits;
        const int index = tag.MQTTBrokerIndex();
        IMQTTBroker* broker = brokers ? brokers->GetBroker(index) : nullptr;
        if (!broker)
            continue;
        const uint64_t due = NextDue(tag, broker->PublishPeriod());
        if (due > now) {
            // Published on a change meanwhile.
            File(slot, due);
            continue;
        }
        if (!IsGoodQuality(tag.Quality())) {
            // Its change report publishes it when it turns Good; a quality
            // set without one is still seen, a little later.
            File(slot, now + kQualityRecheck);
            continue;
        }
        if (!broker->Connected() || broker->Full()) {
            // Every attempt would be refused now; it stays due.
            tag.SetMQTTLastAttemptTime(0);
            Wait(slot, index);
            continue;
        }
        // The attempt files the tag again through Reschedule.
        tag.PublicToMQTT(false);
    }
}

} // namespace quarn
