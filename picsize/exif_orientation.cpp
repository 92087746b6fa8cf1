/*
 * Reads the EXIF orientation and resolution from a JPEG's bytes, or from the head of a file.
 * exifTiff walks the header segments by their stated lengths to the body of the first APP1 "Exif"
 * segment. orientationInTiff and resolutionInTiff check the TIFF header there, then scan the first
 * directory's 12-byte entries through Tiff, which reads 16- and 32-bit numbers in the byte order
 * the header names. Any length, type, count or offset that does not fit gives 0 or nothing.
 */
#include "picsize/exif_orientation.h"

#include "platform/byte_order.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace picsize {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kXResolutionTag = 0x011A;
constexpr std::uint16_t kYResolutionTag = 0x011B;
constexpr std::uint16_t kResolutionUnitTag = 0x0128;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kRational = 5;
// The header segments come first; EXIF sits in one of them, each at most
// 64 KiB, and cameras put it first or right after JFIF: the first 192 KiB
// hold it if the file has one.
constexpr std::size_t kHeaderBytes = 192 << 10;

// A bounds-checked view of the TIFF block; every offset is counted from the block's first byte,
// the one holding "II" or "MM".
class Tiff {
public:
    Tiff(std::span<const std::uint8_t> bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) { }
    bool fits(std::size_t offset, std::size_t size) const
    {
        // The subtraction cannot overflow the way offset + size could: with 100 bytes, offset 98
        // and size 4 give 4 <= 2, which is false.
        return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
    }
    // Callers check fits() first.
    std::uint16_t u16(std::size_t at) const
    {
        const std::uint8_t* p = &m_bytes[at];
        return m_big ? platform::loadBigEndian<std::uint16_t>(p) : platform::loadLittleEndian<std::uint16_t>(p);
    }
    std::uint32_t u32(std::size_t at) const
    {
        const std::uint8_t* p = &m_bytes[at];
        return m_big ? platform::loadBigEndian<std::uint32_t>(p) : platform::loadLittleEndian<std::uint32_t>(p);
    }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_big;
};

// The orientation in a TIFF header and its first directory, or 0.
int orientationInTiff(std::span<const std::uint8_t> tiff)
{
    // Eight bytes hold the byte order, the 42 and the first directory's offset, so the reads up to
    // the directory check need no fits().
    if (tiff.size() < 8)
        return 0;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return 0;
    const Tiff t(tiff, big);
    if (t.u16(2) != 42)
        return 0;
    const std::size_t dir = t.u32(4);
    if (!t.fits(dir, 2))
        return 0;
    const std::size_t count = t.u16(dir);
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry holds tag, type, count and value, and follows the 2-byte entry count: with
        // the directory at 8, entry 1 starts at 22.
        const std::size_t entry = dir + 2 + i * 12;
        if (!t.fits(entry, 12))
            return 0;
        if (t.u16(entry) != kOrientationTag)
            continue;
        // Only a single SHORT is accepted; its value sits in the first two bytes of the entry's
        // 4-byte value field.
        if (t.u16(entry + 2) != kShort || t.u32(entry + 4) != 1)
            return 0;
        const int value = t.u16(entry + 8);
        // A tag that is present but outside 1..8 gives 0, the same as no tag at all.
        return value >= 1 && value <= 8 ? value : 0;
    }
    return 0;
}

// The TIFF block of the first APP1 "Exif" segment before the picture data.
std::optional<std::span<const std::uint8_t>> exifTiff(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    // Each step needs the two marker bytes and the two length bytes.
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            // Advancing by one byte makes the next 0xFF the start of the marker.
            ++at;
            continue;
        }
        // Picture data or the end: no header segment follows.
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        const std::size_t length = platform::loadBigEndian<std::uint16_t>(&jpeg[at + 2]);
        // The length counts its own two bytes but not the marker's, so it must fit in the bytes
        // after the marker; the loop test keeps the subtraction from going below zero.
        if (length < 2 || length > jpeg.size() - at - 2)
            return std::nullopt;
        const std::span<const std::uint8_t> body = jpeg.subspan(at + 4, length - 2);
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && body.size() >= 6 && std::equal(kExif, kExif + 6, body.begin()))
            return body.subspan(6);
        // Skips the marker and the whole segment, landing on the next marker.
        at += 2 + length;
    }
    return std::nullopt;
}

// XResolution, YResolution and ResolutionUnit of the first directory.
std::optional<ExifResolution> resolutionInTiff(std::span<const std::uint8_t> tiff)
{
    if (tiff.size() < 8)
        return std::nullopt;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return std::nullopt;
    const Tiff t(tiff, big);
    if (t.u16(2) != 42)
        return std::nullopt;
    const std::size_t dir = t.u32(4);
    if (!t.fits(dir, 2))
        return std::nullopt;
    double x = 0, y = 0;
    int unit = 2; // inches unless stated
    const std::size_t count = t.u16(dir);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = dir + 2 + i * 12;
        if (!t.fits(entry, 12))
            return std::nullopt;
        const std::uint16_t tag = t.u16(entry);
        // A repeated tag overwrites the value taken from an earlier one.
        if (tag == kXResolutionTag || tag == kYResolutionTag) {
            // One RATIONAL: two unsigned 32-bit numbers at the offset given.
            if (t.u16(entry + 2) != kRational || t.u32(entry + 4) != 1)
                return std::nullopt;
            const std::size_t at = t.u32(entry + 8);
            // A zero denominator is refused instead of dividing by it.
            if (!t.fits(at, 8) || t.u32(at + 4) == 0)
                return std::nullopt;
            (tag == kXResolutionTag ? x : y) = static_cast<double>(t.u32(at)) / t.u32(at + 4);
        } else if (tag == kResolutionUnitTag) {
            if (t.u16(entry + 2) != kShort || t.u32(entry + 4) != 1)
                return std::nullopt;
            unit = t.u16(entry + 8);
        }
    }
    if (x <= 0 || y <= 0)
        return std::nullopt;
    // Unit 3 gives pixels per centimetre: 118.11 per cm times 2.54 is 300 per inch.
    if (unit == 3)
        return ExifResolution {x * 2.54, y * 2.54};
    if (unit == 2)
        return ExifResolution {x, y};
    // Any other unit, including 1, gives no resolution.
    return std::nullopt;
}

} // namespace

int exifOrientation(std::span<const std::uint8_t> jpeg)
{
    const auto tiff = exifTiff(jpeg);
    return tiff ? orientationInTiff(*tiff) : 0;
}

std::optional<ExifResolution> exifResolution(std::span<const std::uint8_t> jpeg)
{
    const auto tiff = exifTiff(jpeg);
    return tiff ? resolutionInTiff(*tiff) : std::nullopt;
}

int exifOrientationOfFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    std::vector<std::uint8_t> head(kHeaderBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than kHeaderBytes keeps only the bytes actually read, so the segment walk
    // never sees the zero fill.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return exifOrientation(head);
}

} // namespace picsize
