#pragma once

namespace img {

// Part of the page that the overlay covers, in page pixels; x1/y1 exclusive.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Rect coveredRect(int pageWidth, int pageHeight, int overlayWidth, int overlayHeight, int x, int y);

} // namespace img
