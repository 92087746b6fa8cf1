/*
 * Lays an RGBA overlay on an 8-bit RGBA page over the covered rectangle only, one pixel at a time.
 * Clear overlay pixels are skipped, opaque page pixels take the single blendChannel step, and
 * other pixels get the full "over" of both alphas.
 */
#include "img/pixels/blend.h"

namespace img {

void compositeOver(RgbaImage& page, const RgbaImage& overlay, int x, int y)
{
    const Rect r = coveredRect(page.width, page.height, overlay.width, overlay.height, x, y);
    if (r.empty())
        return;
    for (int py = r.y0; py < r.y1; ++py) {
        for (int px = r.x0; px < r.x1; ++px) {
            const uint8_t* o = overlay.pixel(px - x, py - y);
            uint8_t* p = page.pixel(px, py);
            const int a = o[3];
            if (a == 0)
                continue;
            const int pa = p[3];
            if (pa == 255) {
                for (int c = 0; c < 3; ++c)
                    p[c] = blendChannel(o[c], p[c], a);
                continue;
            }
            // General "over": colours weighted by their alphas. Reduces to
            // blendChannel when the page is opaque.
            const int weightPage = pa * (255 - a);
            const int den = a * 255 + weightPage;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((o[c] * a * 255 + p[c] * weightPage + den / 2) / den);
            // The new alpha is a + pa(255 − a)/255, rounded: a = 128 and pa = 128 give den = 32640
            // + 16256 = 48896, so alpha 192.
            p[3] = static_cast<uint8_t>((den + 127) / 255);
        }
    }
}

} // namespace img
