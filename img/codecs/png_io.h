#pragma once

// The one place that talks to libpng. Its errors arrive through a
// longjmp-based error callback; here they become ImgError.

#include "img/core/rgba_image.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace img {

// Decodes any PNG (every colour type and depth, palette, tRNS, interlaced)
// to 8-bit RGBA. 16-bit samples are scaled to 8 bits with rounding.
RgbaImage decodePng(std::span<const uint8_t> file, const std::string& label);

// Writes 8-bit RGBA, or RGB when the image has no transparency.
void encodePng(const RgbaImage& image, FILE* out, const std::string& label);

} // namespace img
