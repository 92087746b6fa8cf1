#pragma once

// The preview sheet: the stamped pages' right edges side by side, as the
// pages look fanned out, so that one glance shows the seal reassembled.

#include "img/core/rgba_image.h"
#include "stamp/placement/model.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stamp {

struct PageReport;

// Height of the sheet's tallest strip in pixels.
constexpr int kSheetHeight = 800;

// The rightmost `width` columns of `page` (full height), scaled so that the
// page's height becomes `height`; at least one pixel wide.
img::RgbaImage edgeStrip(const img::RgbaImage& page, int width, int height);

// The right edge, `width` pixels wide, of the page picture `file` (JPEG or
// PNG) as it is shown (EXIF `orientation`, 0 or 1 for upright), scaled so
// that the page's height becomes `height`. Only the edge is decoded, a JPEG
// at the coarsest of libjpeg's scales that is still as fine as the strip,
// so a page of any size costs little time and memory. Throws img::ImgError.
img::RgbaImage pageEdge(std::span<const uint8_t> file, int orientation, int width, int height,
                        const std::string& label);

// The strip of the page picture `file` (as it is shown) that holds its
// slice, `box` on the page, as the sheet lays it: the left edge's strip
// as it is; the top and bottom edges' strips turned a quarter clockwise,
// so that the seal reassembles on the sheet turned that way, the pages'
// left edges at the sheet's top; scaled so that the page's side across the strips becomes `height`.
// Decodes the whole page. Throws img::ImgError.
img::RgbaImage pageEdgeOn(std::span<const uint8_t> file, int orientation, Edge edge, int boxX, int boxY, int boxWidth,
                          int boxHeight, int height, const std::string& label);

// A strip standing for a page that could not be drawn.
img::RgbaImage greyStrip(int width, int height);

// The strips left to right on a grey margin, as PNG bytes. Strips of
// unequal height are aligned at the top. Throws img::ImgError when the sheet
// would take more than the memory budget.
std::vector<uint8_t> sheetPng(const std::vector<img::RgbaImage>& strips);

// Strips each made kSheetHeight high from pages of the given heights (in
// any one unit), brought to one scale: the tallest page's. Pages of another
// size then show as such.
void toCommonScale(std::vector<img::RgbaImage>& strips, const std::vector<double>& pageHeights);

// The heights to lay the stamped `pages` out by: printed inches when every
// one tells its resolution, so that pages scanned at different resolutions
// show at their size on paper; pixels otherwise.
std::vector<double> sheetHeights(const std::vector<const PageReport*>& pages);

} // namespace stamp
