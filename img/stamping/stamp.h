#pragma once

// The crop and composite commands as calls, for programs that stamp many
// pages in one process: no command line, no files named, nothing written.
// Both throw ImgError naming the picture and the reason.

#include "img/core/rgba_image.h"
#include "img/codecs/picture_codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace img {

// The tiles the crop command cuts from `source`, left to right and then top
// to bottom, tiles `tileWidth` by `tileHeight` (fractions allowed, both >= 1).
std::vector<RgbaImage> cropTiles(const RgbaImage& source, double tileWidth, double tileHeight);

// The page file (JPEG or PNG bytes) with `overlay` laid "over" it, top-left
// corner at (x, y), encoded as `outFormat`: the composite command's output.
// JPEG to JPEG keeps every block outside the overlay's MCU box as it was; a
// greyscale page under an overlay that shows colour there becomes YCbCr
// 4:2:0 with its luminance blocks kept and neutral chroma outside the box.
// `outLabel` names the output in errors of encoding.
std::vector<uint8_t> stampPage(std::span<const uint8_t> pageFile, const std::string& pageLabel, const RgbaImage& overlay,
                               int x, int y, Format outFormat, const std::string& outLabel);

} // namespace img
