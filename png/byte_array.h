#pragma once

// The decoder's byte arrays. Growing one leaves the new bytes unset instead
// of zeroing them: the inflater writes every byte it hands back, and zeroing
// a large output first costs more than a tenth of the decode.

#include "platform/uninitialized_allocator.h"

#include <cstdint>
#include <vector>

namespace png {

using ByteArray = std::vector<uint8_t, platform::UninitializedAllocator<uint8_t>>;

} // namespace png
