#pragma once

// The preview sheet: the stamped pages' right edges side by side, as the
// pages look fanned out, so that one glance shows the seal reassembled.

#include "img/core/rgba_image.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace stamp {

// Height of the sheet's tallest strip in pixels.
constexpr int kSheetHeight = 800;

// The rightmost `width` columns of `page` (full height), scaled so that the
// page's height becomes `height`; at least one pixel wide.
img::RgbaImage edgeStrip(const img::RgbaImage& page, int width, int height);

// The strips left to right on a grey margin, as PNG bytes. Strips of
// unequal height are aligned at the top.
std::vector<uint8_t> sheetPng(const std::vector<img::RgbaImage>& strips);

// Strips each made kSheetHeight high from pages of the given heights, brought
// to one scale: the tallest page's. Pages of another size then show as such.
void toCommonScale(std::vector<img::RgbaImage>& strips, const std::vector<int>& pageHeights);

} // namespace stamp
