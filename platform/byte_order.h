#pragma once

// The fixed byte order of file formats, turned into the host's order. The
// host's order is checked at compile time, so reading a format's own order
// on a host that shares it costs nothing.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

template <std::unsigned_integral T>
[[nodiscard]] constexpr T byteSwapped(T value)
{
    if (!std::is_constant_evaluated()) {
        if constexpr (sizeof(T) == 8)
            return __builtin_bswap64(value);
        else if constexpr (sizeof(T) == 4)
            return __builtin_bswap32(value);
        else if constexpr (sizeof(T) == 2)
            return __builtin_bswap16(value);
    }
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

// A value stored in `order`, in the host's order; the swap is its own
// inverse, so this also turns a host value into `order`.
template <std::endian order, std::unsigned_integral T>
[[nodiscard]] constexpr T hostOrder(T value)
{
    if constexpr (std::endian::native == order)
        return value;
    else
        return byteSwapped(value);
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T fromBigEndian(T stored)
{
    return hostOrder<std::endian::big>(stored);
}

// Reads sizeof(T) bytes at `bytes`, which the caller has bounds-checked.
template <std::endian order, std::unsigned_integral T>
[[nodiscard]] T load(const std::uint8_t* bytes)
{
    T stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return hostOrder<order>(stored);
}

template <std::unsigned_integral T>
[[nodiscard]] T loadBigEndian(const std::uint8_t* bytes)
{
    return load<std::endian::big, T>(bytes);
}

template <std::unsigned_integral T>
[[nodiscard]] T loadLittleEndian(const std::uint8_t* bytes)
{
    return load<std::endian::little, T>(bytes);
}

// The bytes of `value` as a file in `order` stores them.
template <std::endian order, std::unsigned_integral T>
[[nodiscard]] std::array<std::uint8_t, sizeof(T)> bytesOf(T value)
{
    const T stored = hostOrder<order>(value);
    std::array<std::uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &stored, sizeof stored);
    return bytes;
}

} // namespace platform
