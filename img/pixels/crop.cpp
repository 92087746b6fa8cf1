/*
 * Splits a length into tile spans, names each tile's output file, and copies a rectangle out of an
 * RGBA image. tileSpans returns consecutive half-open spans covering [0, length). tileName
 * zero-pads each index to the width of the last one. cropImage copies whole rows into a buffer
 * sized without clearing.
 */
#include "img/pixels/crop.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

namespace img {

std::vector<Span> tileSpans(int length, double tile)
{
    assert(tile >= 1 && length >= 0);
    std::vector<Span> spans;
    const double count = length / tile;
    const double whole = std::round(count);
    // When length/tile is within 1e-6 of a whole number n, exactly n spans are made and the last
    // ends at length: 1000 with tile 333.3333 gives [0,333), [333,667), [667,1000).
    if (whole >= 1 && std::fabs(count - whole) <= 1e-6) {
        const auto n = static_cast<int>(whole);
        for (int k = 0; k < n; ++k) {
            int start = static_cast<int>(std::lround(k * tile));
            int end = k + 1 == n ? length : static_cast<int>(std::lround((k + 1) * tile));
            spans.push_back({start, end});
        }
        return spans;
    }
    // Otherwise spans start at each rounded multiple until one reaches length, and the last is cut
    // at length: 10 with tile 4 gives [0,4), [4,8), [8,10). A length of 0 gives no spans.
    for (int k = 0;; ++k) {
        const double start = std::round(k * tile);
        if (start >= length)
            break;
        const double end = std::min<double>(std::round((k + 1) * tile), length);
        spans.push_back({static_cast<int>(start), static_cast<int>(end)});
    }
    return spans;
}

std::filesystem::path tileName(const std::filesystem::path& output, size_t index, size_t count)
{
    // With count 12, the last index "11" needs 2 digits, so index 3 turns "out/seal.png" into
    // "out/seal-03.png".
    const size_t digits = count <= 1 ? 1 : std::to_string(count - 1).size();
    std::string number = std::to_string(index);
    if (number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    return output.parent_path() / (output.stem().string() + "-" + number + output.extension().string());
}

RgbaImage cropImage(const RgbaImage& source, Span columns, Span rows)
{
    assert(0 <= columns.start && columns.start < columns.end && columns.end <= source.width);
    assert(0 <= rows.start && rows.start < rows.end && rows.end <= source.height);
    RgbaImage out;
    out.width = columns.end - columns.start;
    out.height = rows.end - rows.start;
    out.hasAlpha = source.hasAlpha;
    // The bytes are left uncleared; the memcpy loop below overwrites every row in full.
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixel(0, y), source.pixel(columns.start, rows.start + y), static_cast<size_t>(out.width) * 4);
    return out;
}

} // namespace img
