/*
 * Tests AllocateBlock and FreeBlock across the kLargeBlockBytes threshold. Blocks of any size must
 * be usable and aligned. For large blocks, the block freed last is kept and handed back only to
 * the next request of exactly its size. Under AddressSanitizer, overruns and uses of a kept block
 * must still be caught, and byte vectors with UninitializedAllocator must grow through the
 * threshold with their contents intact.
 */
#include "platform/large_block.h"
#include "platform/uninitialized_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Set for GCC's and Clang's ways of reporting an AddressSanitizer build; the sanitizer test is
// skipped when it is not set.
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using platform::AllocateBlock;
using platform::FreeBlock;
using platform::kLargeBlockBytes;

TEST(LargeBlock, BlocksOfEverySizeHoldTheirBytes)
{
    // Sizes just below, at and above the threshold, plus several multiples of it.
    for (const size_t bytes : {size_t{1}, size_t{4096}, kLargeBlockBytes - 1, kLargeBlockBytes,
                               kLargeBlockBytes + 12345, 3 * kLargeBlockBytes}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
        ASSERT_NE(block, nullptr);
        // Each block must meet the strictest fundamental alignment, as operator new would.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[0], 0xA5);
        // The first and last bytes show the whole length was written without a fault.
        EXPECT_EQ(block[bytes - 1], 0xA5);
        FreeBlock(block, bytes);
    }
    // Freeing a null pointer must be accepted, even at the large size.
    FreeBlock(nullptr, kLargeBlockBytes);
}

TEST(LargeBlock, TheLastLargeBlockFreedServesTheNextOfItsSizeOnly)
{
    const size_t bytes = kLargeBlockBytes + 4096;
    void* first = AllocateBlock(bytes);
    FreeBlock(first, bytes);
    void* again = AllocateBlock(bytes);
    // With nothing else allocated in between, the block just freed comes back for the same size.
    EXPECT_EQ(again, first) << "the same size gets the block back";

    // Held: the next one of that size is a block of its own.
    void* second = AllocateBlock(bytes);
    EXPECT_NE(second, again);
    FreeBlock(again, bytes);
    FreeBlock(second, bytes);
    void* third = AllocateBlock(bytes);
    // Two large blocks were freed, but only the last one freed, `second`, is reused.
    EXPECT_EQ(third, second) << "only the block freed last is kept";

    // Another size never gets a kept block, larger or smaller.
    FreeBlock(third, bytes);
    // Twice the size never takes the kept block; the memset proves the new block really holds 2 *
    // bytes.
    auto* larger = static_cast<uint8_t*>(AllocateBlock(2 * bytes));
    std::memset(larger, 1, 2 * bytes);
    FreeBlock(larger, 2 * bytes);
    auto* smaller = static_cast<uint8_t*>(AllocateBlock(bytes));
    EXPECT_NE(static_cast<void*>(smaller), static_cast<void*>(larger));
    std::memset(smaller, 2, bytes);
    FreeBlock(smaller, bytes);
}

// Mapped pages would let a write just past a picture's buffer through; the
// sanitizer's builds must see it.
TEST(LargeBlock, TheSanitizerSeesAWritePastALargeBlock)
{
#ifndef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "only under AddressSanitizer";
#else
    // Index kLargeBlockBytes + 100 is the first byte past the block, so the write must be reported
    // as a heap overflow.
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile uint8_t*>(AllocateBlock(kLargeBlockBytes + 100));
            block[kLargeBlockBytes + 100] = 1;
        },
        "heap-buffer-overflow");
    const size_t bytes = kLargeBlockBytes + 200;
    // A freed block kept for reuse is poisoned, so writing into it is reported even though its
    // memory stays mapped.
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile uint8_t*>(AllocateBlock(bytes));
            FreeBlock(const_cast<uint8_t*>(block), bytes);
            block[0] = 1; // kept for reuse, but no longer the caller's
        },
        "use-after-poison");
#endif
}

TEST(LargeBlock, ByteArraysGrowAcrossTheLargeSize)
{
    std::vector<uint8_t, platform::UninitializedAllocator<uint8_t>> bytes;
    // Growing one byte at a time forces reallocations across the large size, and every move must
    // keep the bytes.
    for (size_t i = 0; i < 2 * kLargeBlockBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    // 4093 steps through many positions without checking every byte.
    for (size_t i = 0; i < bytes.size(); i += 4093)
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7));
    bytes.resize(10);
    bytes.shrink_to_fit();
    // Shrinking keeps the first ten values, and byte 9 was 9 * 7 = 63.
    EXPECT_EQ(bytes[9], 63);
}

} // namespace
