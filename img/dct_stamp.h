#pragma once

// Stamping a JPEG page in the DCT domain: only the blocks under the overlay
// are decoded, blended and quantised again with the page's own tables; every
// other block keeps its coefficients bit for bit.

#include "img/blend.h"
#include "img/image.h"
#include "img/jpeg_io.h"

namespace img {

// True when the page is greyscale or YCbCr with whole-number chroma ratios
// (4:4:4, 4:2:2, 4:2:0, 4:1:1 ...), the layouts stampCoefficients handles.
bool canStampCoefficients(const JpegCoefficients& page);

// Lays `overlay` over the page at (x, y), clipped to the page. Returns the
// MCU-aligned pixel box outside of which no block was touched (empty when
// the overlay misses the page). Blocks inside the box that no visible
// overlay pixel reaches keep their coefficients too.
Rect stampCoefficients(JpegCoefficients& page, const Image& overlay, int x, int y);

} // namespace img
