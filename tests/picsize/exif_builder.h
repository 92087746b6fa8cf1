#pragma once

// Writes an APP1 "Exif" segment carrying an orientation into JPEG bytes,
// as a phone camera does, for tests of oriented pages.

#include "platform/byte_order.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace exiftest {

// A TIFF header and one directory holding `entries` tag/type/count/value
// entries; `bigEndian` picks "MM" over "II".
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint16_t value;
};

inline std::vector<std::uint8_t> app1(const std::vector<Entry>& entries, bool bigEndian)
{
    std::vector<std::uint8_t> tiff;
    auto put = [&](auto v) {
        const auto bytes = bigEndian ? platform::bytesOf<std::endian::big>(v) : platform::bytesOf<std::endian::little>(v);
        tiff.insert(tiff.end(), bytes.begin(), bytes.end());
    };
    auto put16 = [&](std::uint16_t v) { put(v); };
    auto put32 = [&](std::uint32_t v) { put(v); };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);
    put16(static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put16(e.value); // a SHORT sits left-justified in the value field
        put16(0);
    }
    put32(0); // no next directory

    std::vector<std::uint8_t> segment;
    for (std::uint8_t b : std::initializer_list<std::uint8_t> {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0})
        segment.push_back(b);
    for (std::uint8_t b : tiff)
        segment.push_back(b);
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    return segment;
}

// `jpeg` with `segment` put right after its SOI marker.
inline std::vector<std::uint8_t> withSegment(const std::vector<std::uint8_t>& jpeg, const std::vector<std::uint8_t>& segment)
{
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline std::vector<std::uint8_t> withOrientation(const std::vector<std::uint8_t>& jpeg, int orientation,
                                                 bool bigEndian = true)
{
    return withSegment(jpeg, app1({{0x0112, 3, 1, static_cast<std::uint16_t>(orientation)}}, bigEndian));
}

} // namespace exiftest
