#pragma once

// CBitmap: bitmap descriptions and colour tables for the five pixel formats
// the PNG decoder produces (1, 4, 8, 24 and 32 bits per pixel), device
// bitmaps made from finished pixel buffers, and the copy of the pending
// bitmap into a picture box.
//
// Module state: one description per format and the one bitmap waiting to be
// drawn. One image is prepared and drawn at a time; colour tables keep their
// entries from image to image until a palette routine changes them.

#include "platform/gdi.h"
#include "platform/picture_box.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cbitmap {

class BitmapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pixel buffer shorter than the rows it describes, or an empty one.
class RangeError : public BitmapError {
public:
    using BitmapError::BitmapError;
};

// A size computation that does not fit in 32 bits.
class OverflowError : public BitmapError {
public:
    using BitmapError::BitmapError;
};

template<size_t Entries>
struct DibDescription {
    platform::BITMAPINFOHEADER bmiHeader;
    std::array<platform::RGBQUAD, Entries> bmiColors{};
};

extern DibDescription<2> MonoInfo;
extern DibDescription<16> Info16;
extern DibDescription<256> Info256;
extern platform::BITMAPINFOHEADER Info24;
extern platform::BITMAPINFOHEADER Info32;
// The bitmap made by the last Create routine, 0 when none is pending.
extern platform::HBITMAP CurrentBitmap;

// Mode 0: entry 0 white, entry 1 black; mode 1: black, white; else both black.
void SetMonoPalette(int16_t mode);
// The first two PLTE entries become the 1-bit table, black where the PLTE
// has only one; a PLTE without a whole entry gives SetMonoPalette(1).
void SetTwoColorPalette(std::span<const uint8_t> plte);
// PLTE triples into the table; entries past the PLTE become black.
void SetPalette256(std::span<const uint8_t> plte);
void SetPalette16(std::span<const uint8_t> plte);

// Pixels: rows at the bitmap stride of their bit count, `height` of them.
// Makes a device bitmap and keeps it in CurrentBitmap (0 when the
// description is unusable). Throws RangeError for an empty buffer or one
// shorter than its rows, OverflowError when the rows do not fit 32 bits.
void CreateBitmap1(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed);
void CreateBitmap4(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed);
void CreateBitmap8(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed);
// Format 0: 32-bit blue, green, red, ignored; 1: 24-bit; other values make nothing.
void CreateBitmapTrueColor(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                           int16_t format);

// Draws CurrentBitmap at (x, y) into the box, then deletes it, and makes
// the drawing the box's persistent picture. Unless keepSize, the box is
// sized so its inner area is width x height pixels. Scale modes of the box
// and its parent are left as found. Throws platform::ObjectError for no box.
void DrawToPictureBox(int32_t width, int32_t height, platform::PictureBox* box, bool resizeBox, int32_t x, int32_t y,
                      bool keepSize);

// CreateBitmapTrueColor and DrawToPictureBox in one, with the same checks,
// errors and result. When the image lands in the box at its own size, its
// rows are converted straight into the box's surface, without a device
// bitmap between; otherwise a device bitmap is made and stretched as usual.
void DrawTrueColorToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                               int16_t format, platform::PictureBox* box, int32_t x, int32_t y, bool keepSize);
// The same for 24- or 32-bit rows whose pixels are red, green, blue (and
// an ignored fourth byte): drawn as the rows with red and blue exchanged
// would be by DrawTrueColorToPictureBox. Other bit counts draw nothing.
void DrawRGBToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int16_t bits,
                         platform::PictureBox* box, int32_t x, int32_t y, bool keepSize);
// The same for CreateBitmap8 (through Info256's table) and DrawToPictureBox.
void DrawBitmap8ToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                             int32_t colorsUsed, platform::PictureBox* box, int32_t x, int32_t y, bool keepSize);

// Rows made one at a time: a feed calls `take` once for each row of the
// image, top row first, with the row's packed pixel bytes (no padding).
using RowTaker = std::function<void(const uint8_t* row)>;
using RowFeed = std::function<void(const RowTaker& take)>;

// Whether the two routines below take an image of this size into `box`:
// a box is set and the size is one a device bitmap may have.
[[nodiscard]] bool CanDrawRows(int32_t width, int32_t height, const platform::PictureBox* box);
// DrawRGBToPictureBox (bits 24 or 32) and DrawBitmap8ToPictureBox of
// top-down rows that `feed` makes, with the same result. Drawn into the
// box's surface at its own size, each row is converted there as it comes
// and no image buffer is held; otherwise the rows are gathered first. The
// feed runs once, while the box is being drawn, and must make `height` rows.
void DrawRGBRowsToPictureBox(const RowFeed& feed, int32_t width, int32_t height, int16_t bits,
                             platform::PictureBox* box, int32_t x, int32_t y, bool keepSize);
void DrawBitmap8RowsToPictureBox(const RowFeed& feed, int32_t width, int32_t height, int32_t colorsUsed,
                                 platform::PictureBox* box, int32_t x, int32_t y, bool keepSize);

// Throws OverflowError when a product leaves the 32-bit range.
[[nodiscard]] std::pair<int32_t, int32_t> PixelsToTwips(int32_t width, int32_t height);
// Rounded to the nearest whole pixel, halves to even.
[[nodiscard]] std::pair<int32_t, int32_t> TwipsToPixels(double width, double height);

// A grey ramp of 2^depth entries (256 for depth 16) as PLTE bytes, installed
// into the 4- or 8-bit table as the depth and `toEightBit` decide. Throws
// OverflowError for a depth below 1 or above 16.
std::vector<uint8_t> MakeGreyPalette(int16_t bitDepth, bool toEightBit);

// Bytes of one bitmap row: width x bits rounded up to 32 bits.
[[nodiscard]] int32_t DibStride(int32_t width, int32_t bits);

} // namespace cbitmap
