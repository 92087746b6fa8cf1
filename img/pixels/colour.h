#pragma once

// The inks of four-ink JPEG pages (CMYK and YCCK) and the samples of
// 16-bit pages, for stamping them in their own colour space and depth.

#include "img/core/rect.h"
#include "img/core/rgba_image.h"

#include <array>
#include <cstdint>
#include <vector>

namespace img {

// Samples as a four-ink JPEG stores them: each the ink's amount (0 none,
// 255 full), or 255 minus it in the inverted files Adobe's programs write
// (an Adobe marker says which: every reader inverts when it is there).
enum class InkSamples { Direct, Inverted };

// The inks of an RGB colour with all the grey in K (K = 255 - max(R, G, B)),
// as samples of the given kind.
std::array<uint8_t, 4> rgbToInks(uint8_t r, uint8_t g, uint8_t b, InkSamples kind);

// The RGB colour of ink samples: R = (255 - C)(255 - K) / 255, rounded.
std::array<uint8_t, 3> inksToRgb(const uint8_t* samples, InkSamples kind);

// A page of 16-bit samples, RGBA, rows packed top to bottom.
struct Rgba16Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint16_t> rgba;

    uint16_t* pixel(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint16_t* pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Lays the 8-bit `overlay` over a 16-bit page at (x, y), clipped: the
// overlay's values and alpha taken at 16 bits (v * 257) and blended there,
// so the page keeps its 16-bit samples wherever the overlay is clear.
void compositeOver(Rgba16Image& page, const RgbaImage& overlay, int x, int y);

} // namespace img
