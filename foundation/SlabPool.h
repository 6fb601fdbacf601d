#pragma once
// Slots of one size cut from slabs taken from the heap, for objects that
// exist by the hundred thousand: a heap chunk of its own would add 8 bytes
// of header to each and round it up to 16.
//
// Any thread may take a slot and any thread may give it back; one lock
// guards the pool. A slab whose slots are all free goes back to the heap at
// once, so a configuration that is unloaded or shrinks gives its memory back
// as it would with a chunk for each object.
#include "foundation/LightLock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

class TSlabPool {
public:
    static constexpr size_t kSlabBytes = 16 * 1024;
    // A slot size must be a multiple of this. Slots are aligned to it, and
    // to 16 when their size is a multiple of 16.
    static constexpr size_t kSlotAlign = 8;
    static constexpr size_t kMaxSlotSize = 1024;

    explicit TSlabPool(size_t slotSize);
    // Gives every slab back, slots still taken or not.
    ~TSlabPool();
    TSlabPool(const TSlabPool&) = delete;
    TSlabPool& operator=(const TSlabPool&) = delete;

    // Raises std::bad_alloc when the heap has no slab to give.
    void* Allocate();
    // Slot must come from this pool's Allocate.
    void Free(void* slot);

    size_t SlotSize() const { return FSlotSize; }
    size_t SlotsPerSlab() const { return FSlotsPerSlab; }
    size_t Slabs() const;
    size_t SlotsInUse() const;

private:
    struct TSlab;

    TSlab* NewSlab();
    void DeleteSlab(TSlab* slab);
    // The slab holding Slot.
    TSlab* SlabOf(const void* slot) const;
    void LinkAvailable(TSlab* slab);
    void UnlinkAvailable(TSlab* slab);

    const uint32_t FSlotSize;
    const uint32_t FSlotsPerSlab;
    mutable TLightMutex FLock;
    // Slabs with a free slot, the one that got one last first.
    TSlab* FAvailable = nullptr;
    // Every slab, by address: a freed slot is found in them by its address.
    std::vector<TSlab*> FSlabs;
    size_t FSlotsInUse = 0;
};

} // namespace quarn
