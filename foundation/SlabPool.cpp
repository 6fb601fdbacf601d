/*
 * Cuts slabs of kSlabBytes into equal slots and serves them from the head of FAvailable, the list
 * of slabs with a free slot. Taking a slab's last slot removes it from that list; giving one back
 * returns it there. FSlabs keeps the slabs sorted by address, so Free finds a slot's slab by
 * binary search and the slots need no header. Allocate, Free and the two counters take FLock, and
 * the private helpers rely on it being held.
 */
#include "foundation/SlabPool.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace quarn {

// At the start of its slab, followed by the slots.
struct TSlabPool::TSlab {
    TSlab* Prev = nullptr; // in FAvailable
    TSlab* Next = nullptr;
    void* FreeSlots = nullptr; // linked through the slots' first word
    uint32_t Used = 0;
    uint32_t Fresh = 0; // slots from here on were never handed out

    static constexpr size_t kSlotsOffset = 32; // keeps the slots as aligned as the slab
    char* Slots() { return reinterpret_cast<char*>(this) + kSlotsOffset; }
};

namespace {

// A free slot holds the link to the next one in its first word, so it must have room for a
// pointer. The constructor runs this before it divides by the size, so 0 throws here first.
uint32_t CheckedSlotSize(size_t size)
{
    if (size < sizeof(void*) || size > TSlabPool::kMaxSlotSize || size % TSlabPool::kSlotAlign != 0)
        throw std::invalid_argument("slab pool slot size " + std::to_string(size));
    return static_cast<uint32_t>(size);
}

} // namespace

// With 40-byte slots a slab has (16384 - 32) / 40 = 408 of them.
TSlabPool::TSlabPool(size_t slotSize)
    : FSlotSize(CheckedSlotSize(slotSize)),
      FSlotsPerSlab(static_cast<uint32_t>((kSlabBytes - TSlab::kSlotsOffset) / slotSize))
{
}

TSlabPool::~TSlabPool()
{
    for (TSlab* slab : FSlabs)
        ::operator delete(static_cast<void*>(slab));
}

void* TSlabPool::Allocate()
{
    std::lock_guard lock(FLock);
    TSlab* slab = FAvailable ? FAvailable : NewSlab();
    void* slot;
    // Slots given back are reused first. Fresh moves on only when there are none, so a new slab
    // needs no pass to link its slots.
    if (slab->FreeSlots) {
        slot = slab->FreeSlots;
        slab->FreeSlots = *static_cast<void**>(slot);
    } else {
        slot = slab->Slots() + size_t(slab->Fresh++) * FSlotSize;
    }
    if (++slab->Used == FSlotsPerSlab)
        UnlinkAvailable(slab);
    ++FSlotsInUse;
    return slot;
}

void TSlabPool::Free(void* slot)
{
    std::lock_guard lock(FLock);
    TSlab* slab = SlabOf(slot);
    assert(slab && static_cast<size_t>(static_cast<char*>(slot) - slab->Slots()) % FSlotSize == 0);
    --FSlotsInUse;
    // A full slab is in no list. It must be linked again before DeleteSlab, which unlinks it, or
    // before a later Allocate can find it.
    if (slab->Used-- == FSlotsPerSlab)
        LinkAvailable(slab); // it was full
    if (slab->Used == 0) {
        DeleteSlab(slab);
        return;
    }
    *static_cast<void**>(slot) = slab->FreeSlots;
    slab->FreeSlots = slot;
}

size_t TSlabPool::Slabs() const
{
    std::lock_guard lock(FLock);
    return FSlabs.size();
}

size_t TSlabPool::SlotsInUse() const
{
    std::lock_guard lock(FLock);
    return FSlotsInUse;
}

TSlabPool::TSlab* TSlabPool::NewSlab()
{
    // The heap mostly hands out higher addresses as it grows: the slab
    // then goes to the end of the list.
    static_assert(sizeof(TSlab) <= TSlab::kSlotsOffset);
    void* memory = ::operator new(kSlabBytes);
    auto* slab = new (memory) TSlab;
    // Until the insert succeeds nothing else refers to the slab, so a vector that cannot grow
    // would leak it.
    try {
        FSlabs.insert(std::upper_bound(FSlabs.begin(), FSlabs.end(), slab, std::less<>()), slab);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
    LinkAvailable(slab);
    return slab;
}

void TSlabPool::DeleteSlab(TSlab* slab)
{
    UnlinkAvailable(slab);
    FSlabs.erase(std::lower_bound(FSlabs.begin(), FSlabs.end(), slab, std::less<>()));
    ::operator delete(static_cast<void*>(slab));
}

TSlabPool::TSlab* TSlabPool::SlabOf(const void* slot) const
{
    // Finds the first slab that starts above the slot; the one before it is the holder. With slabs
    // at A and B, a slot at A + 72 finds B and steps back to A.
    const auto after = std::upper_bound(FSlabs.begin(), FSlabs.end(), slot, [](const void* p, const TSlab* slab) {
        return std::less<const void*>()(p, slab);
    });
    return after == FSlabs.begin() ? nullptr : *(after - 1);
}

void TSlabPool::LinkAvailable(TSlab* slab)
{
    slab->Prev = nullptr;
    slab->Next = FAvailable;
    if (FAvailable)
        FAvailable->Prev = slab;
    FAvailable = slab;
}

void TSlabPool::UnlinkAvailable(TSlab* slab)
{
    if (slab->Prev)
        slab->Prev->Next = slab->Next;
    else
        FAvailable = slab->Next;
    if (slab->Next)
        slab->Next->Prev = slab->Prev;
    slab->Prev = slab->Next = nullptr;
}

} // namespace quarn
