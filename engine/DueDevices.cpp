#include "engine/DueDevices.h"

#include "foundation/DeferredWakes.h"

#include <algorithm>

namespace quarn {

void TDueDevices::Reset(size_t count)
{
    FSlots.assign(count, TSlot());
    FWokenFlags = std::make_unique<std::atomic<bool>[]>(count);
    FHeap.clear();
    FNextPass.clear();
    for (uint32_t slot = 0; slot < count; ++slot) {
        FSlots[slot].InNextPass = true;
        FNextPass.push_back(slot);
    }
    std::lock_guard guard(FWokenLock);
    FWoken.clear();
}

void TDueDevices::Wake(uint32_t slot)
{
    if (slot >= FSlots.size())
        return;
    if (!FWokenFlags[slot].exchange(true, std::memory_order_acq_rel)) {
        std::lock_guard guard(FWokenLock);
        FWoken.push_back(slot);
    }
    WakePass();
}

TDueDevices::~TDueDevices() { SetSignal({}); }

void TDueDevices::SetSignal(std::function<void()> signal)
{
    std::lock_guard guard(FSignal->Lock);
    FSignal->Signal = std::move(signal);
}

void TDueDevices::GiveSignal(void* target)
{
    auto& signal = *static_cast<TSignalTarget*>(target);
    std::lock_guard guard(signal.Lock);
    if (signal.Signal)
        signal.Signal();
}

void TDueDevices::WakePass()
{
    if (FSignalled.exchange(true, std::memory_order_acq_rel))
        return;
    if (!DeferWake(&GiveSignal, FSignal))
        GiveSignal(FSignal.get());
}

void TDueDevices::Add(uint32_t slot)
{
    TSlot& state = FSlots[slot];
    if (state.TakenInPass == FPass)
        return;
    state.TakenInPass = FPass;
    // Entries filed before are void from now on.
    ++state.Generation;
    state.Due = kNever;
    state.InNextPass = false;
    FBatch.push_back(slot);
}

const std::vector<uint32_t>& TDueDevices::Take(uint64_t now, bool regular)
{
    ++FPass;
    FBatch.clear();
    // Cleared first: a wake from now on signals again.
    FSignalled.store(false, std::memory_order_release);
    FTaking.clear();
    {
        std::lock_guard guard(FWokenLock);
        FTaking.swap(FWoken);
    }
    for (const uint32_t slot : FTaking) {
        // Cleared before the step: a wake during it comes back next pass.
        FWokenFlags[slot].store(false, std::memory_order_release);
        Add(slot);
    }
    while (!FHeap.empty() && FHeap.front().Due <= now) {
        std::pop_heap(FHeap.begin(), FHeap.end(), TLater());
        const TEntry entry = FHeap.back();
        FHeap.pop_back();
        if (entry.Generation == FSlots[entry.Slot].Generation)
            Add(entry.Slot);
    }
    if (regular) {
        for (const uint32_t slot : FNextPass)
            if (FSlots[slot].InNextPass)
                Add(slot);
        FNextPass.clear();
    }
    PutBatchInOrder();
    return FBatch;
}

void TDueDevices::PutBatchInOrder()
{
    // Woken slots mostly come in order already. A batch that is a good
    // share of all slots is read off the slots' marks in one sweep, cheaper
    // than sorting it.
    if (std::is_sorted(FBatch.begin(), FBatch.end()))
        return;
    if (FBatch.size() * kSweepShare < FSlots.size()) {
        std::sort(FBatch.begin(), FBatch.end());
        return;
    }
    FBatch.clear();
    for (uint32_t slot = 0; slot < FSlots.size(); ++slot)
        if (FSlots[slot].TakenInPass == FPass)
            FBatch.push_back(slot);
}

void TDueDevices::File(uint32_t slot, uint64_t due)
{
    TSlot& state = FSlots[slot];
    ++state.Generation;
    state.Due = due;
    state.InNextPass = due == kNextPass;
    if (due == kNextPass) {
        FNextPass.push_back(slot);
    } else if (due != kNever) {
        FHeap.push_back({due, slot, state.Generation});
        std::push_heap(FHeap.begin(), FHeap.end(), TLater());
        // Devices stepped before their time leave void entries behind; they
        // go once they are many.
        if (FHeap.size() > 4 * FSlots.size() + 64)
            DropVoidEntries();
    }
}

void TDueDevices::DropVoidEntries()
{
    std::erase_if(FHeap, [this](const TEntry& entry) { return entry.Generation != FSlots[entry.Slot].Generation; });
    std::make_heap(FHeap.begin(), FHeap.end(), TLater());
}

} // namespace quarn
