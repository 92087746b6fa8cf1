#pragma once

#include "img/core/rect.h"
#include "img/core/rgba_image.h"

#include <cstdint>

namespace img {

// "over" for one colour channel of an opaque page:
// round((overlay·a + page·(255 − a)) / 255), exact in integers.
constexpr uint8_t blendChannel(int overlay, int page, int alpha)
{
    return static_cast<uint8_t>((overlay * alpha + page * (255 - alpha) + 127) / 255);
}

// Lays `overlay` over `page` with its top-left corner at (x, y), clipped to
// the page. A page with transparency gets the general "over" of both alphas.
void compositeOver(RgbaImage& page, const RgbaImage& overlay, int x, int y);

} // namespace img
