#pragma once

// What the img targets share: a small memory limit, so that every run stays
// small and quick, and a seal with every kind of alpha.

#include "img/core/rgba_image.h"

#include <cstdlib>

namespace fuzz {

inline void limitImgMemory() { setenv("NORVEL_IMG_MEMORY_LIMIT", "4M", 1); }

// 24x20 RGBA: transparent, half and fully opaque pixels, and colour.
inline const img::RgbaImage& seal()
{
    static const img::RgbaImage image = [] {
        img::RgbaImage im;
        im.width = 24;
        im.height = 20;
        im.hasAlpha = true;
        im.rgba.resize(static_cast<size_t>(im.width) * im.height * 4);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                uint8_t* p = im.pixel(x, y);
                p[0] = static_cast<uint8_t>(200 + x);
                p[1] = static_cast<uint8_t>(10 * y);
                p[2] = static_cast<uint8_t>(x * y);
                p[3] = x < 4 ? 0 : x > 18 ? 255 : static_cast<uint8_t>(x * 17 + y);
            }
        return im;
    }();
    return image;
}

} // namespace fuzz
