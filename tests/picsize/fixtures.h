#pragma once

// Small picture headers built byte by byte; the probe reads nothing else.

#include "platform/byte_order.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace picsize_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes soi() { return { 0xFF, 0xD8 }; }
inline Bytes eoi() { return { 0xFF, 0xD9 }; }

// A marker segment whose length field counts itself and `payloadSize` filler bytes.
inline Bytes segment(std::uint8_t marker, std::size_t payloadSize, std::uint8_t fill = 0x11)
{
    const std::size_t len = payloadSize + 2;
    Bytes out { 0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF) };
    out.insert(out.end(), payloadSize, fill);
    return out;
}

inline Bytes app0() { return cat({ { 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0 }, Bytes(9, 0x01) }); }
inline Bytes dqt() { return segment(0xDB, 65, 0x10); }
inline Bytes dht() { return segment(0xC4, 29, 0x00); }
inline Bytes sos() { return cat({ { 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00 }, Bytes(16, 0x5A) }); }

// Frame header: precision 8, height, width, one component.
inline Bytes sof(std::uint8_t marker, std::uint16_t width, std::uint16_t height)
{
    return { 0xFF, marker, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
             static_cast<std::uint8_t>(width), 0x01, 0x01, 0x11, 0x00 };
}

inline Bytes jpeg(std::uint8_t frameMarker, std::uint16_t width, std::uint16_t height)
{
    return cat({ soi(), app0(), dqt(), sof(frameMarker, width, height), dht(), sos(), eoi() });
}

inline Bytes le32(std::uint32_t v)
{
    const auto bytes = platform::bytesOf<std::endian::little>(v);
    return { bytes.begin(), bytes.end() };
}
inline Bytes be32(std::uint32_t v)
{
    const auto bytes = platform::bytesOf<std::endian::big>(v);
    return { bytes.begin(), bytes.end() };
}

// File header and BITMAPINFOHEADER of a 24-bit picture, no pixels.
inline Bytes bmp(std::int32_t width, std::int32_t height)
{
    return cat({ { 'B', 'M' }, le32(54), le32(0), le32(54), le32(40), le32(static_cast<std::uint32_t>(width)), le32(static_cast<std::uint32_t>(height)),
                 { 1, 0, 24, 0 }, Bytes(24, 0) });
}

// Signature and IHDR chunk (CRC not checked by the probe, left zero).
inline Bytes png(std::uint32_t width, std::uint32_t height)
{
    return cat({ { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }, be32(13), { 'I', 'H', 'D', 'R' }, be32(width), be32(height),
                 { 8, 6, 0, 0, 0 }, be32(0), be32(0), { 'I', 'E', 'N', 'D' }, be32(0) });
}

// Header and logical screen descriptor, then a trailer.
inline Bytes gif(const char* version, std::uint16_t width, std::uint16_t height)
{
    Bytes out(version, version + 6);
    return cat({ out,
                 { static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0, 0, 0 },
                 { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B } });
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

} // namespace picsize_fixtures
