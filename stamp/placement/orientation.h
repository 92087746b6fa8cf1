#pragma once

// Pages stored turned, as phone cameras save them: the EXIF orientation
// tells viewers how to turn the stored picture upright. A slice meant for
// the right edge of the page as shown is turned the other way and stamped
// on the stored picture, so the page's blocks stay as they were.

#include "img/core/rgba_image.h"

namespace stamp {

struct Size {
    int width = 0, height = 0;
};

// The size the page is shown at: the stored size, sides swapped for the
// quarter turns (5..8).
Size shownSize(int orientation, Size stored);

// The stored pixel that shows at (x, y) of the upright page. Exact for any
// (x, y), inside the page or not.
void storedPoint(int orientation, Size stored, int x, int y, int& sx, int& sy);

// `slice` with its top-left corner at (x, y) of the upright page, as an
// overlay of the stored picture: turned into the stored orientation, and
// its top-left corner there.
struct StoredOverlay {
    img::RgbaImage overlay;
    int x = 0, y = 0;
};
StoredOverlay toStored(int orientation, Size stored, const img::RgbaImage& slice, int x, int y);

// The stored picture turned upright, as viewers show it.
img::RgbaImage upright(int orientation, const img::RgbaImage& stored);

} // namespace stamp
