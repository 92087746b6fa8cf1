/*
 * Turns Adam7-interlaced PNG image data into one pixel array. A table gives each of the seven
 * passes the columns it takes in every group of eight and the rows it fills in every eight-row
 * group. passRowCount and PassRowBytes size each pass from the image's width and height.
 * DeinterlaceImage checks the data against InterlacedDataSize first, then unfilters each pass's
 * rows in order and hands each row to PlacePassRow, which unpacks samples below 8 bits and
 * scatters the pixels to their places in the image.
 */
#include "png/interlace.h"

#include "png/errors.h"

#include <array>
#include <cstring>
#include <limits>

namespace png {

namespace {

// One pass's layout: pattern, columns and columnCount name the same columns, and the first
// rowCycle entries of rows are the group rows the pass fills, in the order its rows arrive.
struct Pass {
    std::string_view pattern;
    std::array<int, 8> columns; // 0-based, in each group of eight
    int columnCount;
    std::array<int, 4> rows;    // 1-based rows within a group of eight, in order
    int rowCycle;
};

constexpr std::array<Pass, 7> passes{{
    {"1", {0}, 1, {1}, 1},
    {"5", {4}, 1, {1}, 1},
    {"15", {0, 4}, 2, {5}, 1},
    {"37", {2, 6}, 2, {1, 5}, 2},
    {"1357", {0, 2, 4, 6}, 4, {3, 7}, 2},
    {"2468", {1, 3, 5, 7}, 4, {1, 3, 5, 7}, 4},
    {"12345678", {0, 1, 2, 3, 4, 5, 6, 7}, 8, {2, 4, 6, 8}, 4},
}};

// Rows of each pass for an image of `height` rows.
int64_t passRowCount(int pass, int64_t height)
{
    const int64_t g = height / 8;
    const int64_t f = height % 8;
    // A pass fills group row r of every whole group, plus the last partial group's row r when f >
    // r - 1; height 10 gives g 1 and f 2, so pass 7 (rows 2, 4, 6, 8) has 4 + 1 = 5 rows.
    auto above = [f](int limit) { return f > limit ? 1 : 0; };
    switch (pass) {
    case 1:
    case 2: return g + above(0);
    case 3: return g + above(4);
    case 4: return 2 * g + above(0) + above(4);
    case 5: return 2 * g + above(2) + above(6);
    case 6: return 4 * g + above(0) + above(2) + above(4) + above(6);
    // Any pass number other than 1 to 6 is counted as pass 7.
    default: return 4 * g + above(1) + above(3) + above(5);
    }
}

} // namespace

std::string_view PassPattern(int pass)
{
    if (pass < 1 || pass > 7)
        throw RangeError("pass number outside 1 to 7");
    return passes[static_cast<size_t>(pass - 1)].pattern;
}

int32_t PassRowBytes(int32_t width, int32_t bitsPerPixel, std::string_view pattern)
{
    const int32_t b = width % 8;
    int64_t k = 0;
    // Pattern digits ascend, so k counts the pass's columns inside the last, partial group of b
    // columns: width 10 with "1357" gives b 2, k 1, and 1 * 4 + 1 = 5 pixels (columns 1, 3, 5, 7,
    // 9).
    for (char digit : pattern) {
        if (digit - '0' > b)
            break;
        ++k;
    }
    const int64_t full = (int64_t{width} - b) / 8;
    const int32_t pixels = checked32(full * static_cast<int64_t>(pattern.size()) + k, "pass row size");
    const int32_t bits = checked32(int64_t{pixels} * bitsPerPixel, "pass row size");
    // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits, so 2 bytes.
    return checked32((int64_t{bits} + 7) / 8, "pass row size");
}

void UnpackSamples(std::vector<uint8_t>& row, int32_t depth, int32_t pixelCount)
{
    if (pixelCount < 0)
        throw RangeError("negative pixel count");
    std::vector<uint8_t> out(static_cast<size_t>(pixelCount));
    if (depth == 1 || depth == 2 || depth == 4) {
        const int perByte = 8 / depth;
        const unsigned mask = (1u << depth) - 1;
        const size_t available = row.size() * static_cast<size_t>(perByte);
        // Checked before the loop, so no sample index reads past the row.
        if (available < out.size())
            throw RangeError("packed row shorter than its pixel count");
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t byte = row[i / static_cast<size_t>(perByte)];
            // Samples fill a byte from its high bits down: at depth 2, sample 1 has shift 8 - 2 *
            // 2 = 4 and so takes bits 5 and 4 of byte 0.
            const int shift = 8 - depth * (1 + static_cast<int>(i % static_cast<size_t>(perByte)));
            out[i] = static_cast<uint8_t>((byte >> shift) & mask);
        }
    }
    row = std::move(out);
}

void PlacePassRow(std::span<uint8_t> image, std::vector<uint8_t>& row, int pass, int rowInGroup, int group,
                  int32_t pixelCount, const ImageGeometry& g)
{
    if (pass < 1 || pass > 7)
        throw RangeError("pass number outside 1 to 7");
    const int32_t bits = BitsPerPixel(g);
    // Below 8 bits the row is unpacked to one byte per pixel, so every pixel moves as p = 1 byte.
    int64_t p = 1;
    if (bits < 8)
        UnpackSamples(row, g.Bitdepht, pixelCount);
    else
        p = bits / 8;
    const auto n = static_cast<int64_t>(row.size());
    const int64_t width = g.Width;
    // Image rows are width * p bytes, and group and rowInGroup are 1-based, so group 2, row 5
    // starts at image row 12.
    const int64_t start = ((int64_t{group} - 1) * 8 + (rowInGroup - 1)) * width * p;
    const auto imageSize = static_cast<int64_t>(image.size());

    const Pass& layout = passes[static_cast<size_t>(pass - 1)];
    // Pass 7 takes every column of its rows, so its row is copied whole.
    if (pass == 7) {
        if (start < 0 || start + n > imageSize)
            throw RangeError("pass row outside the image");
        if (n > 0)
            std::memcpy(image.data() + start, row.data(), static_cast<size_t>(n));
        return;
    }
    int64_t source = 0;
    for (int64_t columnGroup = 0; source < n; ++columnGroup) {
        for (int i = 0; i < layout.columnCount && source < n; ++i) {
            // Pass pixel i goes to column 8 * columnGroup + columns[i]; the loops stop once the
            // row's n bytes are used, so a partial last group places only the pixels the row has.
            const int64_t target = start + (8 * columnGroup + layout.columns[static_cast<size_t>(i)]) * p;
            if (target < 0 || target + p > imageSize || source + p > n)
                throw RangeError("pass pixel outside the image");
            std::memcpy(image.data() + target, row.data() + source, static_cast<size_t>(p));
            source += p;
        }
    }
}

int64_t InterlacedDataSize(const ImageGeometry& g)
{
    const int32_t bits = BitsPerPixel(g);
    if (bits <= 0)
        throw RangeError("image rows hold no pixel bytes");
    // Two negative sides would multiply to a positive image size that no
    // pass accounts for.
    if (g.Width < 0 || g.Height < 0)
        throw RangeError("negative image size");
    int64_t needed = 0;
    for (int pass = 1; pass <= 7; ++pass) {
        const int64_t n = PassRowBytes(g.Width, bits, passes[static_cast<size_t>(pass - 1)].pattern);
        // A pass with no columns has no rows in the data, not even filter bytes. Width 1, height 1
        // at 8 bits per pixel needs only pass 1's single row: 1 + 1 = 2 bytes.
        if (n > 0)
            needed += passRowCount(pass, g.Height) * (n + 1);
    }
    return needed;
}

std::vector<uint8_t> DeinterlaceImage(std::span<const uint8_t> data, const ImageGeometry& g)
{
    const int32_t bits = BitsPerPixel(g);
    // Pixels of no bits read no data, so nothing would bound the image.
    if (bits <= 0)
        throw RangeError("image rows hold no pixel bytes");
    // Pixels are p bytes, and one byte at any depth below 8, which matches what PlacePassRow
    // writes.
    const int64_t p = bits >= 8 ? bits / 8 : 1;
    const int32_t imageSize = checked32(int64_t{g.Height} * g.Width * p, "image size");
    if (imageSize < 0)
        throw RangeError("negative image size");
    // Data short of its passes is refused before the image is allocated, so
    // a header cannot make a few bytes of data claim a huge image.
    if (InterlacedDataSize(g) > static_cast<int64_t>(data.size()))
        throw RangeError("image data ends inside a pass");
    std::vector<uint8_t> image(static_cast<size_t>(imageSize));
    const int32_t bytesPerPixel = BytesPerPixel(g);

    size_t position = 0;
    std::vector<uint8_t> currentRow;
    std::vector<uint8_t> priorRow;
    for (int pass = 1; pass <= 7; ++pass) {
        const Pass& layout = passes[static_cast<size_t>(pass - 1)];
        const int32_t n = PassRowBytes(g.Width, bits, layout.pattern);
        const int64_t rows = passRowCount(pass, g.Height);
        // A pass without rows reads nothing: its row, however wide, is not
        // allocated, so only data that is there costs time and memory.
        if (n < 0)
            throw RangeError("negative pass row size");
        if (n == 0 || rows == 0)
            continue;
        // Each pass is unfiltered on its own: its first row's prior row is zeros, and UnfilterRow
        // then keeps the last unfiltered row there.
        priorRow.assign(static_cast<size_t>(n), 0);
        // At 8 bits per pixel PassRowBytes counts pixels, which is the count unpacking needs.
        const int32_t pixelCount = bits < 8 ? PassRowBytes(g.Width, 8, layout.pattern) : 0;
        int cycle = 0;
        int group = 1;
        for (int64_t r = 0; r < rows; ++r) {
            if (position + 1 + static_cast<size_t>(n) > data.size())
                throw RangeError("image data ends inside a pass");
            const uint8_t filterType = data[position];
            currentRow.assign(data.begin() + static_cast<ptrdiff_t>(position + 1),
                              data.begin() + static_cast<ptrdiff_t>(position + 1 + static_cast<size_t>(n)));
            UnfilterRow(currentRow, filterType, priorRow, bytesPerPixel);
            position += static_cast<size_t>(n) + 1;
            // This comes after unfiltering: UnfilterRow has already copied the packed row into
            // priorRow, and PlacePassRow may replace currentRow with unpacked bytes; assign
            // restores the length for the next row.
            PlacePassRow(image, currentRow, pass, layout.rows[static_cast<size_t>(cycle)], group, pixelCount, g);
            // cycle walks the pass's rows within one group and then moves on to the next group, so
            // pass 4 (rows 1, 5) fills image rows 0, 4, 8, 12 and so on.
            if (++cycle == layout.rowCycle) {
                cycle = 0;
                ++group;
            }
        }
    }
    return image;
}

} // namespace png
