#pragma once

// The fixed byte order of file formats, turned into the host's order. The
// host's order is checked at compile time, so on a big-endian host the
// big-endian reads cost nothing and the little-endian ones swap.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

template <std::unsigned_integral T>
[[nodiscard]] constexpr T byteSwapped(T value)
{
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out = static_cast<T>((out << 8) | (value & 0xFFu));
        value = static_cast<T>(value >> 8);
    }
    return out;
}

static_assert(byteSwapped<std::uint32_t>(0x11223344u) == 0x44332211u);
static_assert(byteSwapped<std::uint16_t>(0x1122u) == 0x2211u);
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

template <std::unsigned_integral T>
[[nodiscard]] constexpr T fromBigEndian(T stored)
{
    if constexpr (std::endian::native == std::endian::big)
        return stored;
    else
        return byteSwapped(stored);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T fromLittleEndian(T stored)
{
    if constexpr (std::endian::native == std::endian::little)
        return stored;
    else
        return byteSwapped(stored);
}

// Reads sizeof(T) bytes at `bytes`, which the caller has bounds-checked.
template <std::unsigned_integral T>
[[nodiscard]] T loadBigEndian(const std::uint8_t* bytes)
{
    T stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return fromBigEndian(stored);
}

template <std::unsigned_integral T>
[[nodiscard]] T loadLittleEndian(const std::uint8_t* bytes)
{
    T stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return fromLittleEndian(stored);
}

} // namespace platform
