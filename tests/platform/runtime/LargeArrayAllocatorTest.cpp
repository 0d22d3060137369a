#include "platform/runtime/LargeArrayAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr std::size_t MiB = std::size_t(1) << 20;

bool alignedToHugePages(const void *memory)
{
    return reinterpret_cast<std::uintptr_t>(memory) % LargeArrayMemory::HugePage == 0;
}

// A freed large array's pages serve the next one: the same block for the same size, the
// front of a larger kept block for a smaller one (its rest stays kept), fresh memory when
// nothing kept is large enough. Blocks are whole 2 MiB pages, aligned, and usable.
TEST(LargeArrayMemory, FreedBlocksServeLaterArrays)
{
    LargeArrayMemory::releaseKept();
    ASSERT_EQ(LargeArrayMemory::keptSize(), 0u);

    void *first = LargeArrayMemory::allocate(9 * MiB); // 10 MiB
    ASSERT_TRUE(alignedToHugePages(first));
    std::memset(first, 0x5A, 9 * MiB);
    LargeArrayMemory::release(first, 9 * MiB);
    EXPECT_EQ(LargeArrayMemory::keptSize(), 10 * MiB);

    void *same = LargeArrayMemory::allocate(10 * MiB);
    EXPECT_EQ(same, first);
    EXPECT_EQ(LargeArrayMemory::keptSize(), 0u);
    LargeArrayMemory::release(same, 10 * MiB);

    void *front = LargeArrayMemory::allocate(5 * MiB); // 6 MiB of the 10
    EXPECT_EQ(front, first);
    EXPECT_EQ(LargeArrayMemory::keptSize(), 4 * MiB);
    void *rest = LargeArrayMemory::allocate(4 * MiB);
    EXPECT_EQ(rest, static_cast<char *>(first) + 6 * MiB);
    void *fresh = LargeArrayMemory::allocate(4 * MiB);
    EXPECT_TRUE(alignedToHugePages(fresh));
    EXPECT_NE(fresh, rest);
    std::memset(fresh, 1, 4 * MiB);
    std::memset(rest, 2, 4 * MiB);
    std::memset(front, 3, 6 * MiB);

    LargeArrayMemory::release(front, 5 * MiB);
    LargeArrayMemory::release(rest, 4 * MiB);
    LargeArrayMemory::release(fresh, 4 * MiB);
    EXPECT_EQ(LargeArrayMemory::keptSize(), 14 * MiB);
    LargeArrayMemory::releaseKept();
    EXPECT_EQ(LargeArrayMemory::keptSize(), 0u);
}

// What is kept stays within its bound; blocks beyond it go back to the system.
TEST(LargeArrayMemory, KeepsNoMoreThanItsBound)
{
    LargeArrayMemory::releaseKept();
    std::vector<void *> blocks;
    const std::size_t count = LargeArrayMemory::KeptBytes / (8 * MiB) + 3;
    for (std::size_t i = 0; i < count; ++i)
        blocks.push_back(LargeArrayMemory::allocate(8 * MiB));
    for (void *block : blocks)
        LargeArrayMemory::release(block, 8 * MiB);
    EXPECT_EQ(LargeArrayMemory::keptSize(), LargeArrayMemory::KeptBytes);
    LargeArrayMemory::releaseKept();
    EXPECT_EQ(LargeArrayMemory::keptSize(), 0u);
}

// Through the allocator: small arrays come from the heap and are never kept; large ones
// are kept when freed and reused by the next vector of their size.
TEST(LargeArrayAllocator, LargeVectorsReuseTheMemoryOfEarlierOnes)
{
    LargeArrayMemory::releaseKept();
    {
        std::vector<int, LargeArrayAllocator<int>> small(1000, 7);
        EXPECT_EQ(small.back(), 7);
    }
    EXPECT_EQ(LargeArrayMemory::keptSize(), 0u);

    const void *earlier = nullptr;
    {
        std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> large(MiB, 3); // 8 MiB
        earlier = large.data();
        EXPECT_TRUE(alignedToHugePages(earlier));
    }
    EXPECT_EQ(LargeArrayMemory::keptSize(), 8 * MiB);
    std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> next(MiB - 100, 4);
    EXPECT_EQ(static_cast<const void *>(next.data()), earlier);
    EXPECT_EQ(next.front(), 4u);
    EXPECT_EQ(next.back(), 4u);
    EXPECT_EQ(LargeArrayMemory::keptSize(), 0u);

    // Sizes whose rounding up would overflow are refused.
    EXPECT_THROW(LargeArrayAllocator<std::uint64_t>().allocate(std::size_t(-1) / 8), std::bad_array_new_length);
}
} // namespace
