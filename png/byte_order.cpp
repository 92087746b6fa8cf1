/*
 * Converts a chunk's big-endian fields to native order, widens 16-bit values without sign, checks
 * the eight signature bytes, and scans for a NUL terminator.
 */
#include "png/byte_order.h"

#include "platform/byte_order.h"
#include "png/errors.h"

namespace png {

void SwapLong(int32_t& value)
{
    value = static_cast<int32_t>(platform::fromBigEndian(static_cast<uint32_t>(value)));
}

void SwapWord(int16_t& value)
{
    value = static_cast<int16_t>(platform::fromBigEndian(static_cast<uint16_t>(value)));
}

int32_t WordToLong(int16_t value)
{
    // The unsigned cast keeps the bit pattern, so -1 (0xFFFF) becomes 65535.
    return static_cast<uint16_t>(value);
}

bool CheckSignature(std::span<const uint8_t, 8> bytes)
{
    static constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    for (size_t i = 0; i < 8; ++i) {
        if (bytes[i] != signature[i])
            return false;
    }
    return true;
}

int32_t FindTerminator(std::span<const uint8_t> data, int32_t start)
{
    if (start < 0)
        throw RangeError("terminator search starts before the data");
    const auto size = static_cast<int64_t>(data.size());
    // A 64-bit index avoids overflow at large sizes. For {65, 66, 0} starting at 0 the result is
    // 1. A zero at `start` itself returns start - 1.
    for (int64_t i = start; i < size; ++i) {
        if (data[static_cast<size_t>(i)] == 0)
            return static_cast<int32_t>(i - 1);
    }
    return static_cast<int32_t>(size - 1);
}

} // namespace png
