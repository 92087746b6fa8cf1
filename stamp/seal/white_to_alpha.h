#pragma once

// A seal scanned on white paper made transparent: the paper becomes fully
// transparent, the ink keeps its colour, and the anti-aliased edge between
// them becomes ink at partial alpha, so that the page shows through where
// the paper did.

#include "img/core/rgba_image.h"

#include <array>
#include <cstdint>

namespace stamp {

// The paper's colour: per channel, the median of the picture's outermost
// ring of pixels, a scan's margin. A ring darker than light grey in some
// channel (the ink reaches the edge) counts as pure white in that channel.
std::array<uint8_t, 3> paperColour(const img::RgbaImage& seal);

// Colour to alpha against `paper`: each pixel becomes the most transparent
// ink that, laid over the paper, shows the pixel's colour. The alpha is the
// largest share by which a channel falls below the paper's; the colour is
// the pixel's with the paper taken out. A pixel as light as the paper or
// lighter becomes fully transparent; the alpha the pixel had multiplies in.
void whiteToAlpha(img::RgbaImage& seal, std::array<uint8_t, 3> paper);

// whiteToAlpha against the seal's own paperColour.
void whiteToAlpha(img::RgbaImage& seal);

} // namespace stamp
