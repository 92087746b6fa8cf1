/*
 * Maps between a picture as shown upright and as stored under an EXIF orientation. Every function
 * goes through storedPoint, which gives the stored pixel behind each shown pixel. shownSize gives
 * the upright size, upright pulls every shown pixel from its stored place, and toStored pushes
 * each pixel of an upright slice to its stored place so the slice can be pasted onto the stored
 * picture unchanged.
 */
#include "stamp/placement/orientation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace stamp {

Size shownSize(int orientation, Size stored)
{
    // A stored 4000 x 3000 picture with orientation 6 shows as 3000 x 4000.
    return orientation >= 5 && orientation <= 8 ? Size {stored.height, stored.width} : stored;
}

void storedPoint(int orientation, Size stored, int x, int y, int& sx, int& sy)
{
    // The w - 1 and h - 1 keep pixel indices in range. For orientation 6 with a stored 4 x 3
    // picture, shown (0, 0) comes from stored (0, 2), its bottom-left pixel.
    const int w = stored.width, h = stored.height;
    switch (orientation) {
    case 2: // mirrored left to right
        sx = w - 1 - x;
        sy = y;
        break;
    case 3: // turned half way
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
    case 4: // mirrored top to bottom
        sx = x;
        sy = h - 1 - y;
        break;
    case 5: // mirrored along the main diagonal
        sx = y;
        sy = x;
        break;
    case 6: // shown turned a quarter clockwise
        sx = y;
        sy = h - 1 - x;
        break;
    case 7: // mirrored along the other diagonal
        sx = w - 1 - y;
        sy = h - 1 - x;
        break;
    case 8: // shown turned a quarter anticlockwise
        sx = w - 1 - y;
        sy = x;
        break;
    // Orientation 1 and any value outside 2..8 leave the point unchanged.
    default:
        sx = x;
        sy = y;
        break;
    }
}

StoredOverlay toStored(int orientation, Size stored, const img::RgbaImage& slice, int x, int y)
{
    StoredOverlay out;
    // An empty slice has no corners to map, so it is returned as it came, at its shown place.
    if (slice.width <= 0 || slice.height <= 0) {
        out.overlay = slice;
        out.x = x;
        out.y = y;
        return out;
    }
    // The stored box is spanned by the images of two opposite corners.
    int ax, ay, bx, by;
    storedPoint(orientation, stored, x, y, ax, ay);
    storedPoint(orientation, stored, x + slice.width - 1, y + slice.height - 1, bx, by);
    out.x = std::min(ax, bx);
    out.y = std::min(ay, by);
    img::RgbaImage& o = out.overlay;
    // abs covers the axes a mirror or turn reverses, where the second corner lands before the
    // first; for 5..8 the sides come out swapped.
    o.width = std::abs(bx - ax) + 1;
    o.height = std::abs(by - ay) + 1;
    o.hasAlpha = slice.hasAlpha;
    o.rgba.resize(static_cast<size_t>(o.width) * o.height * 4);
    for (int v = 0; v < slice.height; ++v)
        for (int u = 0; u < slice.width; ++u) {
            int sx, sy;
            storedPoint(orientation, stored, x + u, y + v, sx, sy);
            // Each pixel lands at its stored place relative to the overlay's top-left, which the
            // two corners bound, so every write falls inside the overlay.
            std::memcpy(o.pixel(sx - out.x, sy - out.y), slice.pixel(u, v), 4);
        }
    return out;
}

img::RgbaImage upright(int orientation, const img::RgbaImage& stored)
{
    const Size s {stored.width, stored.height};
    const Size shown = shownSize(orientation, s);
    img::RgbaImage out;
    out.width = shown.width;
    out.height = shown.height;
    out.hasAlpha = stored.hasAlpha;
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    // Pulling each shown pixel from the stored picture fills every output pixel with no gaps.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx, sy;
            storedPoint(orientation, s, x, y, sx, sy);
            std::memcpy(out.pixel(x, y), stored.pixel(sx, sy), 4);
        }
    return out;
}

} // namespace stamp
