/*
 * Routes small blocks to 32 slab pools, one for each multiple of 8 bytes up to 256, and larger
 * ones to the heap. A block carries no note of where it came from: FreeSmallBlock repeats the
 * choice from the size it is given, so a wrong size would reach the wrong pool.
 */
#include "foundation/SmallBlocks.h"

#include "foundation/SlabPool.h"

#include <array>
#include <new>

namespace quarn {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = true;
#elif defined(__has_feature)
constexpr bool kPooled = !__has_feature(address_sanitizer);
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kPools = kMaxSmallBlock / kSmallBlockAlign;

// Sizes 1 to 8 give 0, 9 to 16 give 1, and 249 to 256 give 31. Size 0 is taken apart because size
// - 1 would wrap.
size_t PoolIndex(size_t size) { return size == 0 ? 0 : (size - 1) / kSmallBlockAlign; }

// Never destroyed: blocks are still given back while static objects go
// after the end of main.
std::array<TSlabPool*, kPools>& Pools()
{
    static std::array<TSlabPool*, kPools>& pools = []() -> std::array<TSlabPool*, kPools>& {
        auto* made = new std::array<TSlabPool*, kPools>;
        for (size_t i = 0; i < kPools; ++i)
            (*made)[i] = new TSlabPool((i + 1) * kSmallBlockAlign);
        return *made;
    }();
    return pools;
}

bool Pooled(size_t size) { return kPooled && size <= kMaxSmallBlock; }

TSmallBlockUse UseOf(const TSlabPool& pool)
{
    TSmallBlockUse use;
    use.Slabs = pool.Slabs();
    use.BlocksInUse = pool.SlotsInUse();
    use.FreeBlocks = use.Slabs * pool.SlotsPerSlab() - use.BlocksInUse;
    return use;
}

} // namespace

void* AllocateSmallBlock(size_t size)
{
    if (!Pooled(size))
        return ::operator new(size);
    return Pools()[PoolIndex(size)]->Allocate();
}

void FreeSmallBlock(void* block, size_t size)
{
    // Null belongs to no slab, so it must not reach a pool.
    if (!block)
        return;
    if (Pooled(size))
        Pools()[PoolIndex(size)]->Free(block);
    else
        ::operator delete(block);
}

TSmallBlockUse SmallBlockUse()
{
    TSmallBlockUse total;
    if (!kPooled)
        return total;
    // Each pool is read under its own lock in turn, so the sums are no snapshot while other
    // threads allocate.
    for (const TSlabPool* pool : Pools()) {
        const TSmallBlockUse use = UseOf(*pool);
        total.Slabs += use.Slabs;
        total.BlocksInUse += use.BlocksInUse;
        total.FreeBlocks += use.FreeBlocks;
    }
    return total;
}

TSmallBlockUse SmallBlockUse(size_t size)
{
    if (!Pooled(size))
        return {};
    return UseOf(*Pools()[PoolIndex(size)]);
}

} // namespace quarn
