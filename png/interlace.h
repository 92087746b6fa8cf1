#pragma once

// Adam7 de-interlacing (https://www.w3.org/TR/png/#8Interlace): the seven
// passes are unfiltered row by row and their pixels placed in one image.

#include "png/unfilter.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace png {

// Column pattern of pass 1..7: the 1-based columns it takes in each group
// of eight.
[[nodiscard]] std::string_view PassPattern(int pass);

// Bytes in one row of the pass with `pattern`, filter byte excluded; with
// bitsPerPixel 8 it is the number of pixels. Throws OverflowError.
[[nodiscard]] int32_t PassRowBytes(int32_t width, int32_t bitsPerPixel, std::string_view pattern);

// Bytes of filtered data the seven passes of an image take, filter bytes
// included. Throws RangeError for pixels of no bits or a negative side,
// OverflowError.
[[nodiscard]] int64_t InterlacedDataSize(const ImageGeometry&);

// Input: the filtered rows of every non-empty pass, in pass order; bytes
// after the last row are ignored. Output: Height x Width pixels of
// max(1, BitsPerPixel / 8) bytes, top row first; below 8 bits per pixel each
// pixel is one byte holding its raw sample. Throws RangeError when the data
// ends inside a pass.
[[nodiscard]] std::vector<uint8_t> DeinterlaceImage(std::span<const uint8_t> data, const ImageGeometry&);

// Writes one unfiltered pass row into `image` at image row
// (group - 1) * 8 + (rowInGroup - 1). `pixelCount` is used below 8 bits per
// pixel, where the row is first unpacked. Throws RangeError when a pixel
// would land outside the image.
void PlacePassRow(std::span<uint8_t> image, std::vector<uint8_t>& row, int pass, int rowInGroup, int group,
                  int32_t pixelCount, const ImageGeometry&);

// Replaces a packed row of 1-, 2- or 4-bit samples by one byte per sample,
// exactly `pixelCount` of them. Other depths give pixelCount zero bytes.
void UnpackSamples(std::vector<uint8_t>& row, int32_t depth, int32_t pixelCount);

} // namespace png
