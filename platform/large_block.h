#pragma once

// Storage for the large buffers of pictures (pixels, image data, inflated
// rows). Blocks from a few MiB up come straight from the system's pages and
// go back to it whole when freed: a run of loads of pictures of many sizes
// then leaves no freed buffer resident in the heap, kept there for a later
// allocation it may never fit. The block freed last is kept for the next
// allocation of its very size (the next load of a picture of that size)
// and given back at an allocation of any other.

#include <cstddef>

namespace platform {

// Blocks of at least this many bytes are mapped pages of their own.
inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;

// `bytes` of storage, aligned for any scalar type; throws std::bad_alloc.
void* AllocateBlock(size_t bytes);
// Frees a block AllocateBlock gave for the same `bytes`.
void FreeBlock(void* block, size_t bytes) noexcept;

} // namespace platform
