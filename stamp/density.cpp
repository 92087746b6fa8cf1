#include "stamp/density.h"

#include "img/codecs/jpeg_markers.h"
#include "platform/byte_order.h"

#include <cstring>

namespace stamp {

namespace {

// The density of the JFIF header (APP0, first before the scan), if stated.
std::optional<double> jfifDpi(std::span<const uint8_t> f)
{
    std::optional<double> dpi;
    img::walkJpegSegments(f, [&dpi](const img::JpegSegment& s) {
        if (!s.whole)
            return false;
        if (s.marker != 0xE0 || s.length < 2 + 12 || std::memcmp(s.body.data(), "JFIF\0", 5) != 0)
            return true;
        const uint8_t units = s.body[7];
        const double x = platform::loadBigEndian<uint16_t>(&s.body[8]);
        if (x != 0 && units == 1)
            dpi = x;
        else if (x != 0 && units == 2)
            dpi = x * 2.54;
        return false;
    });
    return dpi;
}

std::optional<double> physDpi(std::span<const uint8_t> f)
{
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const uint32_t length = platform::loadBigEndian<uint32_t>(&f[pos]);
        if (length > f.size() - pos - 12)
            return std::nullopt;
        const uint8_t* type = &f[pos + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return std::nullopt;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            const uint8_t* body = &f[pos + 8];
            const double perMetre = platform::loadBigEndian<uint32_t>(body);
            if (body[8] != 1 || perMetre == 0)
                return std::nullopt;
            return perMetre * 0.0254;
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

} // namespace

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

std::optional<double> statedDpi(std::span<const uint8_t> file)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
        return jfifDpi(file);
    if (file.size() >= 8 && std::memcmp(file.data(), png, 8) == 0)
        return physDpi(file);
    return std::nullopt;
}

} // namespace stamp
