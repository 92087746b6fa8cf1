#pragma once

// Byte-order and small scanning helpers for the big-endian fields of PNG
// chunks (https://www.w3.org/TR/png/#7Integers-and-byte-order).

#include <cstdint>
#include <span>

namespace png {

// Turns a 32-bit value as stored in a chunk (big-endian) into native order.
void SwapLong(int32_t& value);

// The same for a 16-bit value.
void SwapWord(int16_t& value);

// Widens a 16-bit value without sign: 0 to 65535.
[[nodiscard]] int32_t WordToLong(int16_t value);

// True when the eight bytes are the PNG signature.
[[nodiscard]] bool CheckSignature(std::span<const uint8_t, 8> bytes);

// Index before the first zero byte at or after `start`, or the last index
// when there is none (-1 for an empty array). Throws RangeError for a
// negative start.
[[nodiscard]] int32_t FindTerminator(std::span<const uint8_t> data, int32_t start);

} // namespace png
