#pragma once

// Flattening transparent images: 4-byte blue-green-red-alpha pixels are
// blended over a background colour or over a region of a background
// picture, giving 24-bit rows for the bitmap routines.

#include "png/convert.h"
#include "png/host_picture.h"

#include <cstdint>

namespace png {

// Red + 256 * green + 65536 * blue; the highest byte is 0.
using Colour = uint32_t;

struct BackgroundChoice {
    int32_t Width = 0;
    int32_t Height = 0;
    Colour OwnBackColor = 0; // wins over BkgdColor when not 0
    Colour BkgdColor = 0;
};

// Input: Width x Height pixels of 4 bytes, rows of 4 x Width bytes, paired
// row for row with the background's bottom-up rows. Output: 24-bit rows at
// RowStride(Width, 24), same row order, padding zero. The background is the
// Width x Height region at (x, y) of `picture` (widened first if narrower
// than the image), or without a picture a solid colour. Steps that fail on
// the picture leave the background black and the blend goes on. Throws
// RangeError when the input holds fewer pixels than the image.
void CompositeOverBackground(Picture* picture, Buffer& pixels, int32_t x, int32_t y, const BackgroundChoice&);

// Fills 24-bit rows of `stride` bytes with the colour, blue first.
void FillBackground(std::span<uint8_t> buffer, Colour colour, int32_t stride);

// One row of the blend: `count` pixels of `image` (4 bytes) over `background`
// (3 bytes) into `out` (3 bytes); out may be the background.
void BlendRow(const uint8_t* image, const uint8_t* background, uint8_t* out, size_t count);

} // namespace png
