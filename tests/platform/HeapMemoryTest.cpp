// Freed heap memory goes back to the system when asked, even where it lies
// among blocks still in use.
#include "platform/HeapMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quarn {

TEST(HeapMemory, FreedBlocksAmongKeptOnesAreGivenBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
    constexpr size_t kBlocks = 1500;
    constexpr size_t kBlockSize = 32 * 1024; // below the size the heap maps on its own
    const size_t residentBefore = ResidentBytes();
    const size_t inUseBefore = HeapBytesInUse();
    ASSERT_GT(residentBefore, 0u);

    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::unique_ptr<char[]>> kept;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlockSize]);
        std::memset(blocks.back().get(), 1, kBlockSize);
        kept.emplace_back(new char[64]);
    }
    const size_t loaded = kBlocks * kBlockSize;
    EXPECT_GE(HeapBytesInUse(), inUseBefore + loaded);
    EXPECT_GE(ResidentBytes(), residentBefore + loaded * 9 / 10);

    blocks.clear();
    EXPECT_LT(HeapBytesInUse(), inUseBefore + loaded / 10);
    ReleaseFreeHeapMemory();
    EXPECT_LT(ResidentBytes(), residentBefore + loaded / 4);
}

} // namespace quarn
