/*
 * Converts RGB to four ink samples and back, and lays an 8-bit overlay on a 16-bit page. Both ink
 * conversions work in ink amounts and apply the direct or inverted sample form only at their
 * edges. The 16-bit compositeOver widens overlay values by 257 and blends in 64-bit integers.
 */
#include "img/pixels/colour.h"

#include <algorithm>

namespace img {

namespace {

uint8_t sample(int ink, InkSamples kind) { return static_cast<uint8_t>(kind == InkSamples::Inverted ? 255 - ink : ink); }

} // namespace

std::array<uint8_t, 4> rgbToInks(uint8_t r, uint8_t g, uint8_t b, InkSamples kind)
{
    // Black (0, 0, 0) gives k = 255 with c, m and y left at zero, which keeps the division below
    // away from room = 0.
    const int k = 255 - std::max({r, g, b});
    int c = 0, m = 0, y = 0;
    if (k != 255) {
        const int room = 255 - k;
        // For r = 128, g = 64, b = 0: k = 127 and room = 128, so c = 0, m = 128, y = 255.
        c = ((room - r) * 255 + room / 2) / room;
        m = ((room - g) * 255 + room / 2) / room;
        y = ((room - b) * 255 + room / 2) / room;
    }
    return {sample(c, kind), sample(m, kind), sample(y, kind), sample(k, kind)};
}

std::array<uint8_t, 3> inksToRgb(const uint8_t* samples, InkSamples kind)
{
    int ink[4];
    for (int i = 0; i < 4; ++i)
        ink[i] = kind == InkSamples::Inverted ? 255 - samples[i] : samples[i];
    std::array<uint8_t, 3> rgb {};
    for (size_t i = 0; i < 3; ++i)
        rgb[i] = static_cast<uint8_t>(((255 - ink[i]) * (255 - ink[3]) + 127) / 255);
    return rgb;
}

void compositeOver(Rgba16Image& page, const RgbaImage& overlay, int x, int y)
{
    const Rect r = coveredRect(page.width, page.height, overlay.width, overlay.height, x, y);
    // There is no empty check because coveredRect clamps both ends to the same edge when the
    // overlay misses, so the loops run zero times.
    for (int py = r.y0; py < r.y1; ++py)
        for (int px = r.x0; px < r.x1; ++px) {
            const uint8_t* o = overlay.pixel(px - x, py - y);
            if (o[3] == 0)
                continue;
            uint16_t* p = page.pixel(px, py);
            // Products reach about 65535³, beyond 32 bits, hence uint64_t.
            const uint64_t a = o[3] * 257u, pa = p[3];
            // "over" of both alphas at 16 bits; an opaque page stays opaque.
            const uint64_t weightPage = pa * (65535 - a);
            const uint64_t den = a * 65535 + weightPage;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint16_t>((o[c] * 257u * a * 65535 + p[c] * weightPage + den / 2) / den);
            // With pa = 65535, den = a·65535 + 65535(65535 − a) = 65535², giving alpha 65535.
            p[3] = static_cast<uint16_t>((den + 32767) / 65535);
        }
}

} // namespace img
