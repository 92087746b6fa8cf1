#pragma once

// Storage that is not zeroed when it grows, for buffers that are written
// whole right after they are sized: the decoder's byte arrays. Zeroing a
// large one first costs a pass over its memory.

#include "platform/large_block.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template<class T>
struct UninitializedAllocator : std::allocator<T> {
    template<class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() noexcept = default;
    template<class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    // Large buffers from pages of their own (platform/large_block.h).
    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
    template<class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template<class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace platform
