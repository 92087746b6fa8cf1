#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace img {

// A decoded picture: 8-bit RGBA, rows packed top to bottom, 4 bytes a pixel.
struct Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false; // the source carried transparency (alpha channel or tRNS)
    std::vector<uint8_t> rgba;

    uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

} // namespace img
