#pragma once

// The inks of four-ink JPEG pages (CMYK and YCCK), for stamping them in
// their own colour space.

#include "img/core/rgba_image.h"

#include <array>
#include <cstdint>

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

} // namespace img
