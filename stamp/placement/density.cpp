/*
 * Reads a page file's headers by offsets and stated lengths alone, without decoding any pixels.
 * The JPEG paths go through img::walkJpegSegments, whose callback returns true to go on to the
 * next segment and false to stop; the PNG paths step from chunk to chunk by each chunk's length.
 * statedDensity picks the format by signature and tries JFIF then EXIF for a JPEG, or pHYs for a
 * PNG, and statedDpi keeps only its across value. readPageHeader takes the size from IHDR or the
 * first frame header, and for a JPEG the memory its coefficients need; jpegComplete looks for the
 * end marker after the first scan.
 */
#include "stamp/placement/density.h"

#include "img/codecs/jpeg_markers.h"
#include "picsize/exif_orientation.h"
#include "platform/byte_order.h"

#include <algorithm>
#include <cstring>

namespace stamp {

namespace {

// The density of the JFIF header (APP0, first before the scan), if stated.
std::optional<Density> jfifDensity(std::span<const uint8_t> f)
{
    std::optional<Density> dpi;
    img::walkJpegSegments(f, [&dpi](const img::JpegSegment& s) {
        // A segment cut short by the end of the file stops the walk, so a body is never read past
        // the data.
        if (!s.whole)
            return false;
        // Twelve body bytes are needed: the five-byte identifier, then units at byte 7 and the
        // across and down densities at bytes 8 and 10. Any other segment is passed over.
        if (s.marker != 0xE0 || s.length < 2 + 12 || std::memcmp(s.body.data(), "JFIF\0", 5) != 0)
            return true;
        const uint8_t units = s.body[7];
        const double x = platform::loadBigEndian<uint16_t>(&s.body[8]);
        const double y = platform::loadBigEndian<uint16_t>(&s.body[10]);
        // Units 1 are per inch and 2 per centimetre; any other value states only an aspect ratio
        // and gives no density. For example, units 2 with x 118 gives 118 × 2.54 = 299.72 dpi.
        const double scale = units == 1 ? 1 : units == 2 ? 2.54 : 0;
        if (x != 0 && scale != 0)
            dpi = Density {x * scale, (y != 0 ? y : x) * scale};
        // Only the first JFIF segment is looked at, whether or not it states a density.
        return false;
    });
    return dpi;
}

// Chunks start after the 8-byte signature, and each has a 4-byte length, a 4-byte type, its body
// and a 4-byte CRC, which accounts for the 12.
std::optional<Density> physDensity(std::span<const uint8_t> f)
{
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const uint32_t length = platform::loadBigEndian<uint32_t>(&f[pos]);
        // The check is written as a subtraction, which cannot underflow because the loop condition
        // holds, so a huge length cannot wrap pos.
        if (length > f.size() - pos - 12)
            return std::nullopt;
        const uint8_t* type = &f[pos + 4];
        // Only a pHYs before the image data counts, so reaching IDAT or IEND means no density is
        // stated.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return std::nullopt;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            const uint8_t* body = &f[pos + 8];
            const double perMetre = platform::loadBigEndian<uint32_t>(body);
            const double down = platform::loadBigEndian<uint32_t>(body + 4);
            // Only unit 1, the metre, gives a density. Multiplying by 0.0254 turns per metre into
            // per inch: 11811 per metre gives about 300 dpi.
            if (body[8] != 1 || perMetre == 0)
                return std::nullopt;
            return Density {perMetre * 0.0254, (down != 0 ? down : perMetre) * 0.0254};
        }
        pos += 12 + length;
    }
    return std::nullopt;
}

// Offset of the first scan's SOS marker, skipping every segment before it
// by its length (a thumbnail inside APP1 holds markers of its own).
std::optional<size_t> firstScan(std::span<const uint8_t> f)
{
    const img::JpegWalk walk = img::walkJpegSegments(f, [](const img::JpegSegment&) { return true; });
    if (walk.end != img::JpegWalkEnd::Scan)
        return std::nullopt;
    return walk.at;
}

bool isJpeg(std::span<const uint8_t> f) { return f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF; }

bool isPng(std::span<const uint8_t> f)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return f.size() >= 8 && std::memcmp(f.data(), png, 8) == 0;
}

} // namespace

// A file that does not start like a JPEG counts as complete, while a JPEG in which no scan is
// found counts as cut short.
bool jpegComplete(std::span<const uint8_t> file)
{
    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF)
        return true;
    const auto scan = firstScan(file);
    if (!scan)
        return false;
    // Entropy-coded data never holds FF D9: the end marker is the last one.
    for (size_t i = file.size() - 1; i > *scan + 1; --i)
        if (file[i] == 0xD9 && file[i - 1] == 0xFF)
            return true;
    return false;
}

std::optional<Density> statedDensity(std::span<const uint8_t> file)
{
    if (isJpeg(file)) {
        // A JFIF segment that states only an aspect ratio gives nothing here, so EXIF is then
        // tried.
        if (const auto jfif = jfifDensity(file))
            return jfif;
        if (const auto exif = picsize::exifResolution(file))
            return Density {exif->x, exif->y};
        return std::nullopt;
    }
    if (isPng(file))
        return physDensity(file);
    return std::nullopt;
}

std::optional<double> statedDpi(std::span<const uint8_t> file)
{
    if (const auto d = statedDensity(file))
        return d->x;
    return std::nullopt;
}

std::optional<PageHeader> readPageHeader(std::span<const uint8_t> file)
{
    PageHeader h;
    if (isPng(file)) {
        // IHDR comes first: length 13, type, width, height.
        if (file.size() < 8 + 8 + 13 || std::memcmp(&file[12], "IHDR", 4) != 0)
            return std::nullopt;
        const uint32_t w = platform::loadBigEndian<uint32_t>(&file[16]);
        const uint32_t ht = platform::loadBigEndian<uint32_t>(&file[20]);
        // Sides too large for an int are refused, so the casts below keep their values.
        if (w == 0 || ht == 0 || w > 0x7FFFFFFF || ht > 0x7FFFFFFF)
            return std::nullopt;
        h.width = static_cast<int>(w);
        h.height = static_cast<int>(ht);
        return h;
    }
    if (!isJpeg(file))
        return std::nullopt;
    bool found = false;
    img::walkJpegSegments(file, [&](const img::JpegSegment& s) {
        if (!s.whole)
            return false;
        // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
        if (s.marker < 0xC0 || s.marker > 0xCF || s.marker == 0xC4 || s.marker == 0xC8 || s.marker == 0xCC)
            return true;
        // A frame header too short for its stated component count ends the walk with found still
        // false, so the page is refused rather than read past its data.
        if (s.body.size() < 6)
            return false;
        const int components = s.body[5];
        if (components < 1 || s.body.size() < 6 + 3 * static_cast<size_t>(components))
            return false;
        h.height = platform::loadBigEndian<uint16_t>(&s.body[1]);
        h.width = platform::loadBigEndian<uint16_t>(&s.body[3]);
        h.jpeg = true;
        h.progressive = s.marker == 0xC2 || s.marker == 0xC6 || s.marker == 0xCA || s.marker == 0xCE;
        int hMax = 1, vMax = 1;
        for (int c = 0; c < components; ++c) {
            const uint8_t sampling = s.body[6 + 3 * static_cast<size_t>(c) + 1];
            hMax = std::max(hMax, sampling >> 4);
            vMax = std::max(vMax, sampling & 15);
        }
        // Blocks of each component over whole MCUs, as libjpeg allocates them.
        const uint64_t mcuCols = (static_cast<uint64_t>(h.width) + 8 * hMax - 1) / (8 * hMax);
        const uint64_t mcuRows = (static_cast<uint64_t>(h.height) + 8 * vMax - 1) / (8 * vMax);
        for (int c = 0; c < components; ++c) {
            const uint8_t sampling = s.body[6 + 3 * static_cast<size_t>(c) + 1];
            // A sampling factor of 0 is counted as 1.
            const uint64_t hs = std::max(1, sampling >> 4), vs = std::max(1, sampling & 15);
            h.coefficientBytes += mcuCols * hs * mcuRows * vs * 64 * 2;
        }
        found = true;
        // Only the first frame header is used.
        return false;
    });
    if (!found || h.width <= 0 || h.height <= 0)
        return std::nullopt;
    return h;
}

} // namespace stamp
