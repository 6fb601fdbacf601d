/*
 * Holds the samples of one history read and trims them to what the requester asked for. A set
 * collects samples through Add, Sort puts them in reading direction, and ProcessBounds cuts them
 * by the operation's span, count and bound rule. ProcessBounds does no sorting and keeps samples
 * from the front, so it needs them already in order.
 */
#include "engine/HistoryOperation.h"

#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <cmath>

namespace quarn {

int THistoryValuesSet::Add(const Variant& value, uint32_t quality, TDateTime timeStamp)
{
    // The struct lists the time stamp before the quality, the reverse of the parameters.
    FValues.push_back({value, timeStamp, quality});
    return ValuesCount() - 1;
}

const THistoryValue* THistoryValuesSet::GetValue(int index) const
{
    // The pointer leads into the vector: a later Add, Sort, trim or clear can invalidate it.
    return index >= 0 && index < ValuesCount() ? &FValues[static_cast<size_t>(index)] : nullptr;
}

void THistoryValuesSet::Sort(bool ascending)
{
    if (FValues.size() < 2)
        return;
    // Time stamps that are no number go last, so the ordering stays strict.
    std::stable_sort(FValues.begin(), FValues.end(), [ascending](const THistoryValue& a, const THistoryValue& b) {
        const bool aNaN = std::isnan(a.TimeStamp), bNaN = std::isnan(b.TimeStamp);
        if (aNaN || bNaN)
            return !aNaN && bNaN;
        return ascending ? a.TimeStamp < b.TimeStamp : a.TimeStamp > b.TimeStamp;
    });
}

void THistoryValuesSet::ProcessBounds(const THistoryOperation& operation)
{
    const TDateTime start = operation.StartTime();
    const TDateTime end = operation.EndTime();
    const uint32_t count = operation.Count();
    if (FValues.size() < 2)
        return;
    if (start == 0 && end == 0 && count == 0)
        return;
    if (start == end) {
        FValues.resize(1);
        return;
    }
    // Start 10 with end 5 reads backward: 12 lies before the start and 4 after the end, so both
    // go. With one limit missing the reading is forward.
    const bool forward = start == 0 || end == 0 || start < end;
    // "Before" and "after" in the reading direction.
    const auto beforeStart = [&](TDateTime t) { return forward ? t < start : t > start; };
    const auto afterEnd = [&](TDateTime t) { return forward ? t > end : t < end; };
    // A limit of 0 cuts nothing. Stamps equal to a limit survive here.
    std::erase_if(FValues, [&](const THistoryValue& v) {
        return (start != 0 && beforeStart(v.TimeStamp)) || (end != 0 && afterEnd(v.TimeStamp));
    });
    // The largest count is no limit a driver can reach: all was read.
    if (count != 0 && count != UINT32_MAX) {
        if (FValues.size() > count)
            FValues.resize(count);
        // Drivers stop reading at Count samples, so the client is told to go on.
        FQuality = OPC_S_MOREDATA;
    }
    // Runs after the count cut, so fewer than Count can remain: stamps 1, 2, 3 with end 3 leave
    // two.
    if (end != 0 && !operation.Bound())
        std::erase_if(FValues, [&](const THistoryValue& v) { return v.TimeStamp == end; });
}

int THistoryOperation::AddValuesSet(uint32_t hServer, THistoryTag* tag)
{
    auto set = std::make_unique<THistoryValuesSet>();
    set->SethServer(hServer);
    set->SetTag(tag);
    FSets.push_back(std::move(set));
    return ItemsCount() - 1;
}

void THistoryOperation::ClearResults()
{
    // The sets stay with their tags and handles, so indexes from AddValuesSet remain valid.
    for (auto& set : FSets)
        set->ClearResults();
}

THistoryValuesSet* THistoryOperation::GetItems(int index) const
{
    return index >= 0 && index < ItemsCount() ? FSets[static_cast<size_t>(index)].get() : nullptr;
}

THistoryValuesSet* THistoryOperation::GetValuesSetByTag(const THistoryTag* tag) const
{
    for (const auto& set : FSets)
        if (set->Tag() == tag)
            return set.get();
    return nullptr;
}

} // namespace quarn
