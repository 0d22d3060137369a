#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// An allocator for large, short-lived arrays that are read at random (hash tables, sort
// records): from a few megabytes on, the memory is aligned to and asks for 2 MiB pages,
// so random reads neither miss the address-translation cache nor fault page by page.
// Smaller arrays come from the ordinary heap.
template<typename T>
struct LargeArrayAllocator
{
    using value_type = T;
    static constexpr std::size_t HugePage = std::size_t(2) << 20;

    LargeArrayAllocator() = default;
    template<typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U> &) noexcept
    { }

    T *allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < 2 * HugePage) {
            if (void *memory = ::operator new(bytes, std::align_val_t(alignof(T) < 16 ? 16 : alignof(T))))
                return static_cast<T *>(memory);
        }
        const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
        void *memory = std::aligned_alloc(HugePage, rounded);
        if (!memory)
            throw std::bad_alloc();
        ::madvise(memory, rounded, MADV_HUGEPAGE);
        return static_cast<T *>(memory);
    }

    void deallocate(T *memory, std::size_t count) noexcept
    {
        if (count * sizeof(T) < 2 * HugePage)
            ::operator delete(memory, std::align_val_t(alignof(T) < 16 ? 16 : alignof(T)));
        else
            std::free(memory);
    }

    template<typename U>
    bool operator==(const LargeArrayAllocator<U> &) const noexcept
    {
        return true;
    }
};
