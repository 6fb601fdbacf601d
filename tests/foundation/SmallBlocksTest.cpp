#include "foundation/SmallBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_BLOCKS_COME_FROM_THE_HEAP() GTEST_SKIP() << "every block comes from the heap here"
#else
#define SKIP_WHERE_BLOCKS_COME_FROM_THE_HEAP()
#endif

// Sizes that round up to the same multiple of 8 share a pool; a size above
// the largest small block leaves the pools alone.
TEST(SmallBlocks, EachSizeGoesToThePoolOfItsRoundedSizeAndLargeOnesToTheHeap)
{
    SKIP_WHERE_BLOCKS_COME_FROM_THE_HEAP();
    struct TCase {
        size_t Size;
        size_t PoolSize; // 0: the heap
    };
    const TCase cases[] = {
        {1, 8}, {8, 8}, {17, 24}, {24, 24}, {136, 136}, {137, 144}, {kMaxSmallBlock, kMaxSmallBlock}, {kMaxSmallBlock + 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Size);
        const TSmallBlockUse before = SmallBlockUse();
        const size_t inPoolBefore = c.PoolSize ? SmallBlockUse(c.PoolSize).BlocksInUse : 0;
        void* block = AllocateSmallBlock(c.Size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kSmallBlockAlign, 0u);
        if (c.PoolSize) {
            EXPECT_EQ(SmallBlockUse(c.Size).BlocksInUse, inPoolBefore + 1);
            EXPECT_EQ(SmallBlockUse(c.PoolSize).BlocksInUse, inPoolBefore + 1);
        } else {
            EXPECT_EQ(SmallBlockUse().BlocksInUse, before.BlocksInUse);
        }
        FreeSmallBlock(block, c.Size);
        EXPECT_EQ(SmallBlockUse().BlocksInUse, before.BlocksInUse);
    }
}

// What the pools report is what they hold: a full slab's blocks are counted
// in use, and freeing them all gives the slab back.
TEST(SmallBlocks, UseCountsWhatThePoolsHold)
{
    SKIP_WHERE_BLOCKS_COME_FROM_THE_HEAP();
    constexpr size_t kSize = 200;
    const TSmallBlockUse before = SmallBlockUse(kSize);
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i)
        blocks.push_back(AllocateSmallBlock(kSize));
    const TSmallBlockUse held = SmallBlockUse(kSize);
    EXPECT_EQ(held.BlocksInUse, before.BlocksInUse + 1000);
    EXPECT_GT(held.Slabs, before.Slabs);
    EXPECT_LT(held.FreeBlocks, 1000u);
    for (void* block : blocks)
        FreeSmallBlock(block, kSize);
    EXPECT_EQ(SmallBlockUse(kSize).BlocksInUse, before.BlocksInUse);
    EXPECT_LE(SmallBlockUse(kSize).Slabs, before.Slabs);
}

} // namespace
} // namespace quarn
