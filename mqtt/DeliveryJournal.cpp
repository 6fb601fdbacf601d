#include "mqtt/DeliveryJournal.h"

#include <algorithm>

namespace quarn {

namespace {
// Acknowledgements that came before their message was added; only a
// publish under way on another thread can be in that window.
constexpr size_t kMaxEarlyAcks = 64;
} // namespace

void TMQTTDeliveryJournal::Add(const TEntry& entry)
{
    FEntries.push_back(entry);
    if (entry.Batched)
        ++FLeftUnconfirmed;
}

void TMQTTDeliveryJournal::AddBatched(const std::vector<void*>& cookies, TConfirmation confirmation)
{
    for (void* cookie : cookies)
        Add({cookie, 0, true, confirmation, false});
    if (!cookies.empty())
        FLastBatchedPlace = End();
    // A broker that never answers: the oldest count as delivered, unreported.
    for (uint64_t index = FUnconfirmed; FLeftUnconfirmed > kMaxUnconfirmed && index < End(); ++index) {
        TEntry& entry = At(index);
        if (entry.Batched && !entry.Confirmed) {
            entry.Confirmed = true;
            --FLeftUnconfirmed;
        }
        FUnconfirmed = index + 1;
    }
    Trim();
}

TAcknowledgement TMQTTDeliveryJournal::AddAcknowledged(void* cookie, int mid, TConfirmation confirmation,
                                                       std::vector<void*>& confirmed)
{
    const uint64_t index = End();
    Add({cookie, mid, false, confirmation, false});
    const auto early = std::find(FEarlyAcks.begin(), FEarlyAcks.end(), mid);
    if (early != FEarlyAcks.end()) {
        FEarlyAcks.erase(early);
        return Acknowledged(index, confirmed);
    }
    FByMid[mid] = index;
    return TAcknowledgement::Waiting;
}

TAcknowledgement TMQTTDeliveryJournal::Acknowledged(uint64_t index, std::vector<void*>& confirmed)
{
    TEntry& entry = At(index);
    FLastAcknowledged = entry.Cookie;
    FLastAcknowledgedPlace = index + 1;
    if (entry.Confirmation == TConfirmation::Alone) {
        // Waits, as a batched message does, for a confirmation past it.
        entry.Batched = true;
        ++FLeftUnconfirmed;
        FUnconfirmed = std::min(FUnconfirmed, index);
        FLastBatchedPlace = std::max(FLastBatchedPlace, index + 1);
        return TAcknowledgement::RoundTrip;
    }
    Confirm(entry, confirmed);
    Trim();
    return TAcknowledgement::Confirmed;
}

void TMQTTDeliveryJournal::Confirm(TEntry& entry, std::vector<void*>& confirmed)
{
    entry.Confirmed = true;
    if (entry.Confirmation != TConfirmation::WithBatch && entry.Cookie)
        confirmed.push_back(entry.Cookie);
}

void TMQTTDeliveryJournal::ConfirmUpTo(uint64_t place, std::vector<void*>& confirmed)
{
    // The entry of index I has place I + 1.
    const uint64_t end = std::min(place, End());
    // Nearly always the whole front is confirmed now: it goes at once,
    // without being marked first and trimmed after.
    while (FBase < end) {
        TEntry& entry = FEntries.front();
        if (!entry.Batched && !entry.Confirmed)
            break; // its acknowledgement is still to come
        if (!entry.Confirmed) {
            Confirm(entry, confirmed);
            --FLeftUnconfirmed;
        }
        FEntries.pop_front();
        ++FBase;
    }
    uint64_t index = std::max(FUnconfirmed, FBase);
    for (; index < end; ++index) {
        TEntry& entry = At(index);
        if (!entry.Batched || entry.Confirmed)
            continue;
        Confirm(entry, confirmed);
        --FLeftUnconfirmed;
    }
    FUnconfirmed = std::max(FUnconfirmed, index);
    // The broker answered a packet that left after it: not what it dropped
    // the connection for.
    if (FLastAcknowledgedPlace <= place)
        FLastAcknowledged = nullptr;
    Trim();
}

TAcknowledgement TMQTTDeliveryJournal::Acknowledge(int mid, std::vector<void*>& confirmed)
{
    const auto found = FByMid.find(mid);
    if (found == FByMid.end()) {
        if (FEarlyAcks.size() >= kMaxEarlyAcks)
            FEarlyAcks.erase(FEarlyAcks.begin());
        FEarlyAcks.push_back(mid);
        return TAcknowledgement::Waiting;
    }
    const uint64_t index = found->second;
    FByMid.erase(found);
    return Acknowledged(index, confirmed);
}

void TMQTTDeliveryJournal::Trim()
{
    while (!FEntries.empty() && FEntries.front().Confirmed) {
        FEntries.pop_front();
        ++FBase;
    }
    FUnconfirmed = std::max(FUnconfirmed, FBase);
}

TLostMessages TMQTTDeliveryJournal::TakeLost(const std::vector<void*>& unsent)
{
    TLostMessages lost;
    bool first = true;
    // Acknowledged and then lost, it is the next suspect when nothing
    // after it was answered; blamed only while it waits for a round trip.
    const uint64_t index = FLastAcknowledgedPlace - 1;
    const bool waiting = FLastAcknowledged && index >= FBase && index < End() && !At(index).Confirmed;
    if (FLastAcknowledged && !waiting) {
        lost.Cookies.push_back(FLastAcknowledged);
        lost.Told.push_back(FLastAcknowledged);
    }
    for (const TEntry& entry : FEntries) {
        if (entry.Confirmed)
            continue;
        if (first) {
            lost.FirstWritten = entry.Cookie;
            lost.FirstWrittenAlone = entry.Confirmation == TConfirmation::Alone;
        }
        first = false;
        if (!entry.Cookie)
            continue;
        lost.Cookies.push_back(entry.Cookie);
        if (entry.Confirmation != TConfirmation::WithBatch)
            lost.Told.push_back(entry.Cookie);
    }
    for (void* cookie : unsent)
        if (cookie)
            lost.Cookies.push_back(cookie);

    FBase = End();
    FEntries.clear();
    FUnconfirmed = FBase;
    FLeftUnconfirmed = 0;
    FByMid.clear();
    FEarlyAcks.clear();
    FLastAcknowledged = nullptr;
    FLastAcknowledgedPlace = 0;
    return lost;
}

} // namespace quarn
