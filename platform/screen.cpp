/*
 * Holds the process-wide twips per pixel, 15 on each axis by default; a value of zero or less
 * restores 15.
 */
#include "platform/picture_box.h"

namespace platform {

namespace {
int32_t twipsX = 15;
int32_t twipsY = 15;
} // namespace

int32_t TwipsPerPixelX()
{
    return twipsX;
}

int32_t TwipsPerPixelY()
{
    return twipsY;
}

void SetTwipsPerPixel(int32_t x, int32_t y)
{
    twipsX = x > 0 ? x : 15;
    twipsY = y > 0 ? y : 15;
}

} // namespace platform
