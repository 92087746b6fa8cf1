#pragma once

#include "img/image.h"

#include <cstdint>

namespace img {

// "over" for one colour channel of an opaque page:
// round((overlay·a + page·(255 − a)) / 255), exact in integers.
constexpr uint8_t blendChannel(int overlay, int page, int alpha)
{
    return static_cast<uint8_t>((overlay * alpha + page * (255 - alpha) + 127) / 255);
}

// Part of the page that the overlay covers, in page pixels; x1/y1 exclusive.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Rect coveredRect(int pageWidth, int pageHeight, int overlayWidth, int overlayHeight, int x, int y);

// Lays `overlay` over `page` with its top-left corner at (x, y), clipped to
// the page. A page with transparency gets the general "over" of both alphas.
void compositeOver(Image& page, const Image& overlay, int x, int y);

} // namespace img
