#include "stamp/density.h"

#include <cstring>

namespace stamp {

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::optional<double> jfifDpi(std::span<const uint8_t> f)
{
    // Markers from SOI up to the first scan; JFIF's APP0 comes first.
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF)
            return std::nullopt;
        const uint8_t marker = f[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        const size_t length = be16(&f[pos + 2]);
        if (length < 2 || pos + 2 + length > f.size())
            return std::nullopt;
        const uint8_t* body = &f[pos + 4];
        if (marker == 0xE0 && length >= 2 + 12 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const uint8_t units = body[7];
            const double x = be16(body + 8);
            if (x == 0)
                return std::nullopt;
            if (units == 1)
                return x;
            if (units == 2)
                return x * 2.54;
            return std::nullopt;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<double> physDpi(std::span<const uint8_t> f)
{
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const uint32_t length = be32(&f[pos]);
        if (length > f.size() - pos - 12)
            return std::nullopt;
        const uint8_t* type = &f[pos + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return std::nullopt;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            const uint8_t* body = &f[pos + 8];
            const double perMetre = be32(body);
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
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF)
            return std::nullopt;
        const uint8_t marker = f[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA)
            return pos;
        if (marker == 0xD9)
            return std::nullopt;
        pos += 2 + be16(&f[pos + 2]);
    }
    return std::nullopt;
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
