#pragma once

// The decoder's byte arrays. Growing one leaves the new bytes unset instead
// of zeroing them: the inflater writes every byte it hands back, and zeroing
// a large output first costs more than a tenth of the decode.

#include <cstdint>
#include <memory>
#include <vector>

namespace png {

template<class T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    template<class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() noexcept = default;
    template<class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }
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

using ByteArray = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

} // namespace png
