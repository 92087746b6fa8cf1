#pragma once

// Stamping a JPEG page in the DCT domain: only the blocks under the overlay
// are decoded, blended and quantised again with the page's own tables; every
// other block keeps its coefficients bit for bit.

#include "img/codecs/jpeg_io.h"
#include "img/core/rgba_image.h"
#include "img/pixels/blend.h"

#include <functional>
#include <vector>

namespace img {

// What stamping needs to know of a page besides its blocks.
struct CoefLayout {
    int width = 0;
    int height = 0;
    JpegColour colour = JpegColour::Other;
    int maxHSamp = 1;
    int maxVSamp = 1;
    std::vector<CoefComponent> components;
};

CoefLayout layoutOf(const JpegCoefficients& page);

// Block row `row` of `component` (allocWidth blocks, natural order), as
// JpegCoefficients::blockRow gives it.
using BlockRowAccess = std::function<int16_t*(int component, int row, bool writable)>;

// True when the page is greyscale, YCbCr, RGB, CMYK or YCCK with
// whole-number sampling ratios (4:4:4, 4:2:2, 4:2:0, 4:1:1 ...), the
// layouts stampCoefficients handles. RGB pages are blended in RGB, CMYK and
// YCCK pages ink by ink with the overlay's colour in inks (rgbToInks).
bool canStampCoefficients(const CoefLayout& page);
bool canStampCoefficients(const JpegCoefficients& page);

// The MCU-aligned pixel box that stamping `overlay` at (x, y) may change;
// empty when the overlay misses the page.
Rect stampBox(const CoefLayout& page, int overlayWidth, int overlayHeight, int x, int y);

// Lays `overlay` over the page at (x, y), clipped to the page. Returns the
// MCU-aligned pixel box outside of which no block was touched (empty when
// the overlay misses the page). Blocks inside the box that no visible
// overlay pixel reaches keep their coefficients too. Only block rows inside
// the box are asked for.
Rect stampBlocks(const CoefLayout& page, const BlockRowAccess& blockRow, const RgbaImage& overlay, int x, int y);
Rect stampCoefficients(JpegCoefficients& page, const RgbaImage& overlay, int x, int y);

} // namespace img
