#pragma once

// Rewrites the working pixel buffer from one layout to the next on its way
// to a bitmap: 16-bit samples to 8, red-green-blue to blue-green-red, packed
// rows to rows padded to the bitmap stride, 2-bit samples to bytes, and
// grey+alpha, indexed and keyed pixels to 4-byte blue-green-red-alpha.
//
// Layouts: packed rows are RowLength - 1 bytes each (no filter byte, no
// padding); bitmap rows are RowStride(Width, bits) bytes, the packed row
// followed by zeros; 4-byte pixels are 4 x Width bytes a row. A buffer
// shorter than its dimensions promise raises RangeError and is left as it
// was; sizes that do not fit 32 bits raise OverflowError.

#include "png/byte_array.h"
#include "png/unfilter.h"

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The working pixel buffer; growing it leaves new bytes unset.
using Buffer = ByteArray;

// ((width x bits + 31) / 32) x 4.
[[nodiscard]] int32_t RowStride(int32_t width, int32_t bits);

// Keeps the high byte of every 16-bit sample: half as many bytes.
void Reduce16To8(Buffer& buffer);

// Exchanges the first and third byte of every 3- or 4-byte pixel, in place.
void SwapRGB24(Buffer& buffer);
void SwapRGBA32(Buffer& buffer);

// Packed rows (RowLength - 1 of the geometry) to bitmap rows at
// RowStride(Width, bits); nothing to do at 32 bits or when they are equal.
void PadRows(int32_t bits, Buffer& buffer, const ImageGeometry& g);

// Packed 2-bit rows of rowLength - 1 bytes to one byte per sample (0 to 3)
// in bitmap rows at RowStride(width, 8).
void Expand2To8(int32_t width, int32_t height, Buffer& buffer, int32_t rowLength);

// Grey, alpha pairs to grey, grey, grey, alpha.
void GreyAlphaToBGRA(Buffer& buffer);

// What the tRNS conversion reads and, for grey images, rewrites.
struct IndexedTransparency {
    int32_t ColorType = 0;
    int32_t Bitdepht = 0;
    std::vector<uint8_t>& Palette;
    std::vector<uint8_t>& TransparencyData;
    int32_t& ColorsUsed;
    // One byte per pixel, 1 where a 16-bit grey sample equals the key; empty
    // below 16 bits, where the key is compared with the sample itself.
    std::span<const uint8_t> keyMask = {};
};

// Bitmap rows of 1-, 4- or 8-bit palette indices or grey levels to 4-byte
// pixels, alpha from the tRNS entries (255 past them). A grey image first
// gets the grey ramp as its palette and a tRNS of one entry per level, 0 at
// the key. Throws RangeError for an index past the palette.
void IndexedToBGRA(int32_t width, int32_t height, int32_t bits, Buffer& buffer, IndexedTransparency& state);

// Bitmap rows of blue, green, red at RowStride(width, 24) to 4-byte pixels
// with alpha 0 where the colour is the tRNS key, else 255. With a key mask
// (16-bit images), the mask decides instead.
void RGBKeyToBGRA(int32_t width, int32_t height, Buffer& buffer, std::span<const uint8_t> transparencyData,
                  std::span<const uint8_t> keyMask = {});

// Rows of rowLength bytes in reverse order.
void FlipRows(Buffer& buffer, int32_t rowLength);

// One byte per pixel of a 16-bit grey or RGB image (packed rows, or
// de-interlaced pixels), 1 where every sample equals the tRNS key as stored.
[[nodiscard]] std::vector<uint8_t> KeyMask16(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                             int32_t channels, std::span<const uint8_t> transparencyData);

} // namespace png
