#include "platform/large_block.h"

#include <mutex>
#include <new>
#include <sys/mman.h>

namespace platform {

namespace {

// The block freed last, kept for an allocation of the same size: loads of
// one picture after another get their buffers back without the system
// handing out (and faulting in) fresh pages each time. Any allocation of
// another size gives it back first, so it never lies beside a buffer it
// could not serve.
struct Spare {
    std::mutex lock;
    void* block = nullptr;
    size_t bytes = 0;
};

Spare& spare()
{
    static Spare s;
    return s;
}

} // namespace

void* AllocateBlock(size_t bytes)
{
    if (bytes < kLargeBlockBytes)
        return ::operator new(bytes);
    void* old = nullptr;
    size_t oldBytes = 0;
    {
        Spare& s = spare();
        const std::lock_guard<std::mutex> guard(s.lock);
        if (s.block && s.bytes == bytes) {
            void* block = s.block;
            s.block = nullptr;
            return block;
        }
        old = s.block;
        oldBytes = s.bytes;
        s.block = nullptr;
    }
    if (old)
        munmap(old, oldBytes);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void FreeBlock(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kLargeBlockBytes) {
        ::operator delete(block);
        return;
    }
    void* old = nullptr;
    size_t oldBytes = 0;
    {
        Spare& s = spare();
        const std::lock_guard<std::mutex> guard(s.lock);
        old = s.block;
        oldBytes = s.bytes;
        s.block = block;
        s.bytes = bytes;
    }
    if (old)
        munmap(old, oldBytes);
}

} // namespace platform
