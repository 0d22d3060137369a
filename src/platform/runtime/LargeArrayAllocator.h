#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// Memory for large arrays, in whole 2 MiB pages aligned to them. Fresh pages cost the
// kernel a page fault and a zeroed page each, which for arrays of many megabytes built
// again and again (a menu's tables each time its menus are read) is a good part of the
// work: freed blocks are kept, up to a bound, for the next arrays instead. A kept block's
// pages are marked free to take, so under memory pressure the system takes them back
// rather than swapping them; a later array that gets them then costs fresh pages again.
class LargeArrayMemory
{
public:
    static constexpr std::size_t HugePage = std::size_t(2) << 20;
    // What is kept at most: the arrays of one very large menu and its tables.
    static constexpr std::size_t KeptBytes = std::size_t(64) << 20;

    static std::size_t roundedSize(std::size_t bytes) { return (bytes + HugePage - 1) / HugePage * HugePage; }

    // A block of roundedSize(bytes); throws std::bad_alloc when none can be had.
    static void *allocate(std::size_t bytes)
    {
        const std::size_t size = roundedSize(bytes);
        if (void *kept = shared().take(size))
            return kept;
        // Mapped with room to spare, then trimmed to the alignment.
        const std::size_t mapped = size + HugePage;
        void *memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(memory);
        const std::uintptr_t aligned = (start + HugePage - 1) / HugePage * HugePage;
        if (aligned > start)
            ::munmap(memory, aligned - start);
        if (const std::uintptr_t end = start + mapped; end > aligned + size)
            ::munmap(reinterpret_cast<void *>(aligned + size), end - (aligned + size));
        ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void *>(aligned);
    }

    // Gives back a block allocate returned for the same bytes.
    static void release(void *memory, std::size_t bytes) noexcept
    {
        const std::size_t size = roundedSize(bytes);
        if (!shared().keep(memory, size))
            ::munmap(memory, size);
    }

    // Unmaps every kept block (for tests, and for a process about to need its memory).
    static void releaseKept() noexcept
    {
        for (const Block &block : shared().takeAll())
            ::munmap(block.memory, block.size);
    }

    static std::size_t keptSize() noexcept
    {
        Kept &kept = shared();
        const std::lock_guard lock(kept.mutex);
        return kept.total;
    }

private:
    struct Block
    {
        void *memory;
        std::size_t size;
    };
    struct Kept
    {
        std::mutex mutex;
        std::vector<Block> blocks;
        std::size_t total = 0;

        // The smallest kept block that is large enough; what it has beyond the size asked
        // for stays kept as a block of its own.
        void *take(std::size_t size)
        {
            const std::lock_guard lock(mutex);
            auto best = blocks.end();
            for (auto block = blocks.begin(); block != blocks.end(); ++block) {
                if (block->size >= size && (best == blocks.end() || block->size < best->size))
                    best = block;
            }
            if (best == blocks.end())
                return nullptr;
            void *memory = best->memory;
            if (best->size > size) {
                best->memory = static_cast<char *>(memory) + size;
                best->size -= size;
            } else {
                blocks.erase(best);
            }
            total -= size;
            return memory;
        }

        bool keep(void *memory, std::size_t size) noexcept
        {
            const std::lock_guard lock(mutex);
            if (total + size > KeptBytes)
                return false;
            try {
                blocks.push_back(Block { memory, size });
            } catch (...) {
                return false;
            }
            ::madvise(memory, size, MADV_FREE);
            total += size;
            return true;
        }

        std::vector<Block> takeAll() noexcept
        {
            const std::lock_guard lock(mutex);
            total = 0;
            return std::exchange(blocks, {});
        }
    };
    // Never destroyed: arrays of other threads may be freed while the process exits.
    static Kept &shared()
    {
        static Kept &kept = *new Kept;
        return kept;
    }
};

// An allocator for large, short-lived arrays that are read at random (hash tables, sort
// records): from a few megabytes on, the memory comes in 2 MiB pages, so random reads
// neither miss the address-translation cache nor fault page by page, and is kept for
// the next such array when freed (see LargeArrayMemory). Smaller arrays come from the
// ordinary heap.
template<typename T>
struct LargeArrayAllocator
{
    using value_type = T;
    static constexpr std::size_t HugePage = LargeArrayMemory::HugePage;

    LargeArrayAllocator() = default;
    template<typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U> &) noexcept
    { }

    T *allocate(std::size_t count)
    {
        if (count > (std::size_t(-1) - 2 * HugePage) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < 2 * HugePage)
            return static_cast<T *>(::operator new(bytes, std::align_val_t(alignof(T) < 16 ? 16 : alignof(T))));
        return static_cast<T *>(LargeArrayMemory::allocate(bytes));
    }

    void deallocate(T *memory, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < 2 * HugePage)
            ::operator delete(memory, std::align_val_t(alignof(T) < 16 ? 16 : alignof(T)));
        else
            LargeArrayMemory::release(memory, bytes);
    }

    template<typename U>
    bool operator==(const LargeArrayAllocator<U> &) const noexcept
    {
        return true;
    }
};
