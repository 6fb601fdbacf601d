#include "foundation/SlabPool.h"

#include "platform/HeapMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {
namespace {

// Each slot is filled whole with a byte of its own: a slot handed out twice,
// or overlapping its neighbour, shows as a byte of another slot.
void Stamp(void* slot, size_t size, uint8_t mark) { std::memset(slot, mark, size); }

bool Stamped(const void* slot, size_t size, uint8_t mark)
{
    const auto* bytes = static_cast<const uint8_t*>(slot);
    return std::all_of(bytes, bytes + size, [mark](uint8_t b) { return b == mark; });
}

TEST(SlabPool, RefusesSlotSizesItCannotAlign)
{
    for (const size_t size : {size_t(0), size_t(4), size_t(12), size_t(137), TSlabPool::kMaxSlotSize + 8})
        EXPECT_THROW(TSlabPool{size}, std::invalid_argument) << size;
}

// Slots of every size stay apart over several slabs, and a freed slot is the
// next one handed out.
TEST(SlabPool, SlotsStayApartAndAFreedOneIsTakenNext)
{
    for (const size_t size : {size_t(8), size_t(24), size_t(136), TSlabPool::kMaxSlotSize}) {
        SCOPED_TRACE(size);
        TSlabPool pool(size);
        const size_t count = pool.SlotsPerSlab() * 2 + 3;
        std::vector<void*> slots;
        for (size_t i = 0; i < count; ++i) {
            slots.push_back(pool.Allocate());
            Stamp(slots.back(), size, static_cast<uint8_t>(i));
        }
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(Stamped(slots[i], size, static_cast<uint8_t>(i))) << "slot " << i;
        EXPECT_EQ(pool.Slabs(), 3u);
        EXPECT_EQ(pool.SlotsInUse(), count);

        const size_t middle = count / 2;
        pool.Free(slots[middle]);
        EXPECT_EQ(pool.SlotsInUse(), count - 1);
        EXPECT_EQ(pool.Allocate(), slots[middle]);
        EXPECT_EQ(pool.Slabs(), 3u);
        for (void* slot : slots)
            pool.Free(slot);
        EXPECT_EQ(pool.Slabs(), 0u);
    }
}

// Blocks of a size that is a multiple of 16 are aligned as the heap aligns
// them; the others to 8 at least.
TEST(SlabPool, SlotsAreAlignedAsTheirSizeNeeds)
{
    for (const size_t size : {size_t(8), size_t(24), size_t(48), size_t(72), size_t(144)}) {
        TSlabPool pool(size);
        const size_t need = size % 16 == 0 ? 16 : 8;
        std::vector<void*> slots;
        for (size_t i = 0; i < pool.SlotsPerSlab() + 1; ++i) {
            slots.push_back(pool.Allocate());
            ASSERT_EQ(reinterpret_cast<uintptr_t>(slots.back()) % need, 0u) << "size " << size << " slot " << i;
        }
        for (void* slot : slots)
            pool.Free(slot);
    }
}

// A slab goes back to the heap as soon as its last slot is freed, in the
// middle of the pool as at its end, and a slab with a free slot is used
// before a new one is taken.
TEST(SlabPool, ASlabWhoseSlotsAreAllFreeGoesBackToTheHeap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
#endif
    constexpr size_t kSize = 136;
    TSlabPool pool(kSize);
    const size_t perSlab = pool.SlotsPerSlab();
    std::vector<void*> slots;
    slots.reserve(perSlab * 3);
    const size_t heapBefore = HeapBytesInUse();
    for (size_t i = 0; i < perSlab * 3; ++i)
        slots.push_back(pool.Allocate());
    ASSERT_EQ(pool.Slabs(), 3u);
    EXPECT_GE(HeapBytesInUse(), heapBefore + 3 * TSlabPool::kSlabBytes);

    // The slots were handed out in order: the second third is the middle slab.
    for (size_t i = perSlab; i < 2 * perSlab; ++i)
        pool.Free(slots[i]);
    EXPECT_EQ(pool.Slabs(), 2u);
    EXPECT_LT(HeapBytesInUse(), heapBefore + 2 * TSlabPool::kSlabBytes + 4096);

    pool.Free(slots[0]);
    void* again = pool.Allocate();
    EXPECT_EQ(again, slots[0]);
    EXPECT_EQ(pool.Slabs(), 2u);

    for (size_t i = 0; i < perSlab; ++i)
        pool.Free(slots[i]);
    for (size_t i = 2 * perSlab; i < 3 * perSlab; ++i)
        pool.Free(slots[i]);
    EXPECT_EQ(pool.Slabs(), 0u);
    EXPECT_EQ(pool.SlotsInUse(), 0u);
    EXPECT_LT(HeapBytesInUse(), heapBefore + 4096);
}

// Threads take slots and free them, half of them their own and half another
// thread's: no slot is handed to two holders, and all goes back in the end.
TEST(SlabPool, ThreadsTakeAndFreeEachOthersSlots)
{
    constexpr size_t kSize = 40;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    constexpr int kBatch = 300;
    TSlabPool pool(kSize);
    std::mutex handedLock;
    std::vector<std::pair<void*, uint8_t>> handed; // slots left for another thread to free
    std::vector<int> faults(kThreads, 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<void*, uint8_t>> mine;
            for (int round = 0; round < kRounds; ++round) {
                const auto mark = static_cast<uint8_t>(t * kRounds + round);
                for (int i = 0; i < kBatch; ++i) {
                    void* slot = pool.Allocate();
                    Stamp(slot, kSize, mark);
                    mine.emplace_back(slot, mark);
                }
                std::vector<std::pair<void*, uint8_t>> theirs;
                {
                    std::lock_guard lock(handedLock);
                    theirs.swap(handed);
                    handed.assign(mine.begin() + kBatch / 2, mine.end());
                }
                mine.resize(kBatch / 2);
                mine.insert(mine.end(), theirs.begin(), theirs.end());
                for (const auto& [slot, stamp] : mine) {
                    if (!Stamped(slot, kSize, stamp))
                        ++faults[t];
                    pool.Free(slot);
                }
                mine.clear();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& [slot, stamp] : handed) {
        EXPECT_TRUE(Stamped(slot, kSize, stamp));
        pool.Free(slot);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(pool.SlotsInUse(), 0u);
    EXPECT_EQ(pool.Slabs(), 0u);
}

} // namespace
} // namespace quarn
