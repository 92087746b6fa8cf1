#pragma once

// A small ICC profile that readers take as one: a header stating its size,
// class, colour space and the D50 illuminant, and no tags, padded to `size`
// bytes with noise (so that it can need more than one JPEG segment, and
// stays larger, compressed, than libpng's shortest iCCP).

#include <cstdint>
#include <cstring>
#include <vector>

namespace imgtest {

inline std::vector<uint8_t> iccProfile(const char (&space)[5], size_t size = 400)
{
    std::vector<uint8_t> p(size, 0);
    uint32_t state = 12345;
    for (size_t i = 132; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(state >> 24);
    }
    const auto put32 = [&p](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<uint32_t>(size));
    put32(8, 0x02100000); // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4); // the data colour space
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    put32(68, 0x0000F6D6); // D50: X 0.9642, Y 1.0, Z 0.8249
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 0); // no tags
    return p;
}

} // namespace imgtest
