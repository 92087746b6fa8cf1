#pragma once

#include "img/core/rgba_image.h"

#include <filesystem>
#include <vector>

namespace img {

// Columns (or rows) start..end-1 of one tile.
struct Span {
    int start = 0;
    int end = 0;
    bool operator==(const Span&) const = default;
};

// Cuts `length` pixels into tiles `tile` wide (fractions allowed, tile >= 1).
// When length / tile is within 1e-6 of a whole n, exactly n tiles come out,
// tile k spanning round(k·tile) .. round((k+1)·tile) − 1 and the last one
// ending at `length`, so no slice is lost or added. Otherwise the last tile
// is the partial remainder.
std::vector<Span> tileSpans(int length, double tile);

// "test.png", tile 3 of 12 -> "test-03.png": the index is padded to the
// digits of the last index so that names sort in tile order.
std::filesystem::path tileName(const std::filesystem::path& output, size_t index, size_t count);

RgbaImage cropImage(const RgbaImage& source, Span columns, Span rows);

} // namespace img
