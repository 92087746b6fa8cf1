#pragma once

// Row sizes shared by the decode stages, and reversal of the five scanline
// filters of filter method 0 (https://www.w3.org/TR/png/#9Filters).

#include "png/byte_array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The header fields the row-size computations read. `DepthOverride`, when
// non-zero, replaces `Bitdepht` as the sample depth.
struct ImageGeometry {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bitdepht = 0;
    int32_t ColorType = 0;
    int32_t DepthOverride = 0;
};

// Sample depth times samples per pixel; 0 for an unknown colour type.
[[nodiscard]] int32_t BitsPerPixel(const ImageGeometry&);

// Distance to the "left" byte of the filters: at least 1.
[[nodiscard]] int32_t BytesPerPixel(const ImageGeometry&);

// Bytes of one filtered row, the filter-type byte included. Throws
// OverflowError when it does not fit in 32 bits.
[[nodiscard]] int32_t RowLength(const ImageGeometry&);

// Input: `Height` rows of RowLength bytes, each led by its filter type.
// Output: data.size() - Height bytes, zero-filled, row i at i * (RowLength - 1)
// with the filter bytes gone. Throws RangeError when the output or a row has
// no room, or a row reaches past the input.
[[nodiscard]] std::vector<uint8_t> UnfilterImage(std::span<const uint8_t> data, const ImageGeometry&);

// The same as UnfilterImage, in place: the rows move down over their filter
// bytes, and `data` ends as the output would be.
void UnfilterImageInPlace(ByteArray& data, const ImageGeometry&);

// Rebuilds one row of `length` stored bytes at `src` into `dst`, which is
// `src` or a row apart from it, against the rebuilt row above, `prior`.
// Unknown filter types give the row as stored.
void ReconstructRow(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length, uint8_t filterType,
                    int32_t bytesPerPixel);

// Two Paeth rows in one pass, where the pixel size allows it: the first
// from `src0` into `dst0` against `prior`, the second from `src1` into
// `dst1` against the first. `dst1` overlaps none of the other rows. False,
// with nothing done, where the pixel size does not allow it.
bool ReconstructPaethPair(uint8_t* dst0, const uint8_t* src0, const uint8_t* prior, uint8_t* dst1,
                          const uint8_t* src1, size_t length, int32_t bytesPerPixel);

// Rebuilds `currentRow` in place and then copies it into `priorRow`, which
// must be at least as long. Unknown filter types leave the row as stored.
void UnfilterRow(std::span<uint8_t> currentRow, uint8_t filterType, std::span<uint8_t> priorRow,
                 int32_t bytesPerPixel);

// In-place filters; `priorRow` is at least as long as `currentRow`. Sub,
// Average and Paeth take whole pixels of 2 to 8 bytes at once where the
// processor has the vector instructions, and the rest a byte at a time.
void FilterSub(std::span<uint8_t> currentRow, int32_t bytesPerPixel);
void FilterUp(std::span<uint8_t> currentRow, std::span<const uint8_t> priorRow);
void FilterAverage(std::span<uint8_t> currentRow, std::span<const uint8_t> priorRow, int32_t bytesPerPixel);
void FilterPaeth(std::span<uint8_t> currentRow, std::span<const uint8_t> priorRow, int32_t bytesPerPixel);

// The same filters a byte at a time from byte `from` on, the bytes before it
// taken as already rebuilt: the tail of a row the wide path leaves, and
// what the wide paths are checked against.
void FilterSubScalar(std::span<uint8_t> currentRow, int32_t bytesPerPixel, size_t from = 0);
void FilterAverageScalar(std::span<uint8_t> currentRow, std::span<const uint8_t> priorRow, int32_t bytesPerPixel,
                         size_t from = 0);
void FilterPaethScalar(std::span<uint8_t> currentRow, std::span<const uint8_t> priorRow, int32_t bytesPerPixel,
                       size_t from = 0);

// Ties go to `left`, then to `above`.
[[nodiscard]] uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft);

} // namespace png
