#pragma once
// Small blocks of the objects that exist by the hundred thousand (tags,
// their MQTT bindings, the texts of their names): each comes from a slab
// pool of its size rounded up to 8 bytes, instead of a heap chunk that adds
// 8 bytes and rounds up to 16. Blocks of one size share one pool, whatever
// they hold. Larger blocks come from the heap.
//
// A block is given back with the size it was asked for. In a build with the
// address sanitizer every block comes from the heap, where the sanitizer
// sees a freed block that is still used.
#include <cstddef>

namespace quarn {

constexpr size_t kMaxSmallBlock = 256;
// A block is aligned to this, and to 16 when its size is a multiple of 16:
// what an object of its size may need, up to what the heap gives.
constexpr size_t kSmallBlockAlign = 8;

void* AllocateSmallBlock(size_t size);
void FreeSmallBlock(void* block, size_t size);

// What the pools hold, for tests and benches.
struct TSmallBlockUse {
    size_t Slabs = 0;
    size_t BlocksInUse = 0;
    size_t FreeBlocks = 0; // in the slabs held
};
TSmallBlockUse SmallBlockUse();
// The same for the pool that serves blocks of Size bytes; nothing for a size the heap serves.
TSmallBlockUse SmallBlockUse(size_t size);

} // namespace quarn
