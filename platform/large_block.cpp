#include "platform/large_block.h"

#include <mutex>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define NORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef NORVEL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

namespace {

#ifdef NORVEL_ADDRESS_SANITIZER
// Under AddressSanitizer large blocks come from its heap, whose guard zones
// catch a read or write past a picture's buffer that mapped pages (rounded
// up to whole pages) would let through; the kept block is poisoned while
// nobody owns it.
void* newBlock(size_t bytes) { return ::operator new(bytes); }
void deleteBlock(void* block, size_t bytes) noexcept
{
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    ::operator delete(block);
}
void keep(void* block, size_t bytes) noexcept { ASAN_POISON_MEMORY_REGION(block, bytes); }
void reuse(void* block, size_t bytes) noexcept { ASAN_UNPOISON_MEMORY_REGION(block, bytes); }
#else
void* newBlock(size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}
void deleteBlock(void* block, size_t bytes) noexcept { munmap(block, bytes); }
void keep(void*, size_t) noexcept {}
void reuse(void*, size_t) noexcept {}
#endif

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
            reuse(block, bytes);
            return block;
        }
        old = s.block;
        oldBytes = s.bytes;
        s.block = nullptr;
    }
    if (old)
        deleteBlock(old, oldBytes);
    return newBlock(bytes);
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
        keep(block, bytes);
        s.block = block;
        s.bytes = bytes;
    }
    if (old)
        deleteBlock(old, oldBytes);
}

} // namespace platform
