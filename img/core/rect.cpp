#include "img/core/rect.h"

#include <algorithm>

namespace img {

Rect coveredRect(int pageWidth, int pageHeight, int overlayWidth, int overlayHeight, int x, int y)
{
    // 64-bit sums: offsets and sizes may each be near the int range.
    Rect r;
    r.x0 = static_cast<int>(std::clamp<long long>(x, 0, pageWidth));
    r.y0 = static_cast<int>(std::clamp<long long>(y, 0, pageHeight));
    r.x1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(x) + overlayWidth, 0, pageWidth));
    r.y1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(y) + overlayHeight, 0, pageHeight));
    return r;
}

} // namespace img
