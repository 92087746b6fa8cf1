#include "png/errors.h"
#include "png/unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/resource.h>

using Bytes = std::vector<uint8_t>;
using png::ImageGeometry;

namespace {

struct SizeCase {
    const char* name;
    ImageGeometry geometry;
    int32_t bitsPerPixel;
    int32_t bytesPerPixel;
    int32_t rowLength;
};

// Geometry fields: Width, Height, Bitdepht, ColorType, DepthOverride.
const SizeCase sizeCases[] = {
    {"grey_1bit_10_wide", {10, 1, 1, 0, 0}, 1, 1, 3},
    {"palette_2bit_5_wide", {5, 1, 2, 3, 0}, 2, 1, 3},
    {"grey_4bit_3_wide", {3, 1, 4, 0, 0}, 4, 1, 3},
    {"rgb_8bit", {7, 1, 8, 2, 0}, 24, 3, 22},
    {"grey_alpha_16bit", {3, 1, 16, 4, 0}, 32, 4, 13},
    {"rgba_16bit", {9, 1, 16, 6, 0}, 64, 8, 73},
    {"override_replaces_depth", {5, 1, 2, 0, 8}, 8, 1, 6},
    {"override_rgb_24", {2, 1, 8, 2, 24}, 72, 9, 19},
    {"colour_type_1", {10, 1, 8, 1, 0}, 0, 1, 1},
    {"colour_type_5", {10, 1, 8, 5, 0}, 0, 1, 1},
    {"colour_type_7", {10, 1, 8, 7, 0}, 0, 1, 1},
    {"width_0", {0, 4, 8, 0, 0}, 8, 1, 1},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RowSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RowSizes, FollowDepthColourTypeAndOverride)
{
    const SizeCase& c = GetParam();
    EXPECT_EQ(png::BitsPerPixel(c.geometry), c.bitsPerPixel);
    EXPECT_EQ(png::BytesPerPixel(c.geometry), c.bytesPerPixel);
    EXPECT_EQ(png::RowLength(c.geometry), c.rowLength);
}

INSTANTIATE_TEST_SUITE_P(Unfilter, RowSizes, ::testing::ValuesIn(sizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unfilter, RowLengthBeyond32BitsIsAnOverflow)
{
    EXPECT_THROW((void)png::RowLength({0x7FFFFFFF, 1, 16, 6, 0}), png::OverflowError);
    EXPECT_THROW((void)png::RowLength({0x7FFFFFFF, 1, 1, 0, 0}), png::OverflowError); // + 7 overflows
}

// The first row sees an all-zero row above it.
struct FirstRowCase {
    uint8_t filterType;
    Bytes expected;
};

TEST(Unfilter, EachFilterOnTheFirstRow)
{
    const FirstRowCase cases[] = {
        {0, {10, 20, 30, 1, 2, 3, 200}},
        {1, {10, 20, 30, 11, 22, 33, 211}},
        {2, {10, 20, 30, 1, 2, 3, 200}},
        {3, {10, 20, 30, 6, 12, 18, 203}},
        {4, {10, 20, 30, 11, 22, 33, 211}},
        {5, {10, 20, 30, 1, 2, 3, 200}},
        {255, {10, 20, 30, 1, 2, 3, 200}},
    };
    for (const auto& c : cases) {
        // Three bytes per pixel, seven bytes: the last one has a left neighbour too.
        Bytes data{c.filterType, 10, 20, 30, 1, 2, 3, 200};
        Bytes row(data.begin() + 1, data.end());
        Bytes prior(row.size(), 0);
        png::UnfilterRow(row, c.filterType, prior, 3);
        EXPECT_EQ(row, c.expected) << "filter " << static_cast<int>(c.filterType);
        EXPECT_EQ(prior, c.expected) << "the prior row becomes the rebuilt row";
    }
}

TEST(Unfilter, AverageHalvesTheFullSumAndUsesAboveAloneAtTheStart)
{
    Bytes row{1, 2, 0};
    const Bytes above{201, 100, 200};
    png::FilterAverage(row, above, 1);
    // Byte 0: 1 + 201/2; byte 1: 2 + (101 + 100)/2; byte 2: 0 + (102 + 200)/2, not wrapped.
    EXPECT_EQ(row, (Bytes{101, 102, 151}));
}

struct PaethCase {
    uint8_t left, above, upperLeft, expected;
    const char* why;
};

TEST(Unfilter, PaethPredictorTies)
{
    const PaethCase cases[] = {
        {5, 5, 5, 5, "all equal: left"},
        {10, 10, 0, 10, "pa = pb < pc: left before above"},
        {110, 80, 100, 80, "pb = pc < pa: above before upper-left"},
        {80, 110, 100, 80, "pa = pc < pb: left"},
        {20, 40, 30, 30, "upper-left nearest"},
        {0, 200, 0, 200, "first pixel of a row: above"},
        {255, 0, 255, 0, "p = 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(png::PaethPredictor(c.left, c.above, c.upperLeft), c.expected) << c.why;
}

// Straight from the filter definitions, byte by byte.
Bytes referenceUnfilter(Bytes row, const Bytes& above, uint8_t type, size_t bpp)
{
    for (size_t x = 0; x < row.size(); ++x) {
        const int a = x >= bpp ? row[x - bpp] : 0;
        const int b = above[x];
        const int c = x >= bpp ? above[x - bpp] : 0;
        int add = 0;
        switch (type) {
        case 1: add = a; break;
        case 2: add = b; break;
        case 3: add = (a + b) / 2; break;
        case 4: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
        default: break;
        }
        row[x] = static_cast<uint8_t>(row[x] + add);
    }
    return row;
}

TEST(Unfilter, EveryFilterMatchesItsDefinitionForEveryPixelSize)
{
    std::mt19937 rng(7);
    for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
        for (uint8_t type = 0; type <= 4; ++type) {
            for (size_t length : {size_t{1}, bpp, bpp + 1, size_t{37}}) {
                Bytes row(length), above(length);
                for (auto& b : row)
                    b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
                for (auto& b : above)
                    b = static_cast<uint8_t>(rng() % 4 == 0 ? row[0] : rng());
                const Bytes expected = referenceUnfilter(row, above, type, bpp);
                Bytes prior = above;
                png::UnfilterRow(row, type, prior, static_cast<int32_t>(bpp));
                EXPECT_EQ(row, expected) << "bpp " << bpp << " type " << static_cast<int>(type) << " length " << length;
            }
        }
    }
}

TEST(Unfilter, ImageRowsUseTheRowAbove)
{
    // 2 x 3 RGB, rows: Sub, Up, Paeth; one trailing byte past the last row.
    const ImageGeometry g{2, 3, 8, 2, 0};
    const Bytes data{1, 1, 2, 3, 1, 1, 1, //
                     2, 1, 1, 1, 1, 1, 1, //
                     4, 0, 0, 0, 1, 1, 1, //
                     9};
    const Bytes out = png::UnfilterImage(data, g);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 2, 3, 4, //
                          2, 3, 4, 3, 4, 5, //
                          2, 3, 4, 4, 5, 6, //
                          0}))
        << "a longer input leaves zero bytes after the last row";
}

TEST(Unfilter, OneBitRowsStayPacked)
{
    const ImageGeometry g{10, 2, 1, 0, 0};
    const Bytes data{0, 0b10110011, 0b11000000, 2, 0b00000001, 0b01000000};
    EXPECT_EQ(png::UnfilterImage(data, g), (Bytes{0b10110011, 0b11000000, 0b10110100, 0b00000000}));
}

TEST(Unfilter, ShortOrEmptyImagesAreRangeErrors)
{
    const ImageGeometry g{2, 2, 8, 0, 0};
    EXPECT_THROW((void)png::UnfilterImage(Bytes{0, 1}, g), png::RangeError) << "no more bytes than rows";
    EXPECT_THROW((void)png::UnfilterImage(Bytes{0, 1, 2, 0}, g), png::RangeError) << "second row starts at the end";
    EXPECT_THROW((void)png::UnfilterImage(Bytes{0, 1, 2, 0, 5}, g), png::RangeError) << "second row partly present";
    EXPECT_THROW((void)png::UnfilterImage(Bytes{0, 0, 0, 0}, ImageGeometry{0, 2, 8, 0, 0}), png::RangeError)
        << "rows without pixel bytes";
    EXPECT_THROW((void)png::UnfilterImage(Bytes{0, 0, 0, 0}, ImageGeometry{4, 2, 8, 1, 0}), png::RangeError)
        << "unknown colour type";
}

// Rows announced 134 MB wide over a few bytes of data: no row of zeros that
// wide is made, whether there are no rows at all or the first is missing.
// One process per case: the peak memory is the process's.
class WideRowsOverLittleData : public ::testing::TestWithParam<int32_t> {};

TEST_P(WideRowsOverLittleData, CostNoMemory)
{
    const ImageGeometry g{1 << 24, GetParam(), 16, 6, 0};
    ASSERT_GT(png::RowLength(g), 100'000'000);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const Bytes data(64, 7);
    png::ByteArray inPlace(data.begin(), data.end());
    if (GetParam() == 0) {
        EXPECT_EQ(png::UnfilterImage(data, g), Bytes(64, 0)) << "the input past the rows leaves zeros";
        png::UnfilterImageInPlace(inPlace, g);
        EXPECT_EQ(inPlace, png::ByteArray(64, 0));
    } else {
        EXPECT_THROW((void)png::UnfilterImage(data, g), png::RangeError);
        EXPECT_THROW(png::UnfilterImageInPlace(inPlace, g), png::RangeError);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Unfilter, WideRowsOverLittleData, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "no_rows" : "first_row_missing"; });

} // namespace

// The wide paths of Sub, Average and Paeth against the byte-at-a-time
// filters on long random rows, for every pixel size a PNG row can have and
// for rows ending in part of a pixel. Samples come from a narrow range half
// the time, so the Paeth distances tie often, and from the full range else,
// so sums wrap.
TEST(Unfilter, WidePathsMatchTheByteAtATimeFilters)
{
    std::mt19937 rng(23);
    for (int32_t bpp = 1; bpp <= 8; ++bpp) {
        for (const bool narrow : {true, false}) {
            for (size_t length : {size_t{0}, size_t(bpp), size_t(3 * bpp + 1), size_t{64}, size_t(97 * bpp),
                                  size_t(97 * bpp + bpp / 2)}) {
                auto sample = [&] { return static_cast<uint8_t>(narrow ? 126 + rng() % 5 : rng()); };
                Bytes row(length), above(length);
                for (auto& b : row)
                    b = sample();
                for (auto& b : above)
                    b = sample();
                const std::string where = "bpp " + std::to_string(bpp) + " length " + std::to_string(length) +
                                          (narrow ? " narrow" : " full");

                Bytes wide = row, scalar = row;
                png::FilterSub(wide, bpp);
                png::FilterSubScalar(scalar, bpp);
                EXPECT_EQ(wide, scalar) << "Sub, " << where;
                EXPECT_EQ(wide, referenceUnfilter(row, above, 1, static_cast<size_t>(bpp))) << "Sub, " << where;

                wide = row, scalar = row;
                png::FilterAverage(wide, above, bpp);
                png::FilterAverageScalar(scalar, above, bpp);
                EXPECT_EQ(wide, scalar) << "Average, " << where;
                EXPECT_EQ(wide, referenceUnfilter(row, above, 3, static_cast<size_t>(bpp))) << "Average, " << where;

                wide = row, scalar = row;
                png::FilterPaeth(wide, above, bpp);
                png::FilterPaethScalar(scalar, above, bpp);
                EXPECT_EQ(wide, scalar) << "Paeth, " << where;
                EXPECT_EQ(wide, referenceUnfilter(row, above, 4, static_cast<size_t>(bpp))) << "Paeth, " << where;
            }
        }
    }
}

// A wide pass that wrote past a pixel's last byte would change the bytes
// after the row; a row in the middle of a buffer keeps its neighbours.
TEST(Unfilter, WidePathsWriteOnlyTheirRow)
{
    std::mt19937 rng(5);
    for (int32_t bpp : {2, 3, 4, 6, 8}) {
        const size_t length = size_t(9 * bpp);
        Bytes buffer(length + 16), above(length);
        for (auto& b : buffer)
            b = static_cast<uint8_t>(rng());
        for (auto& b : above)
            b = static_cast<uint8_t>(rng());
        const Bytes after(buffer.begin() + static_cast<long>(length), buffer.end());
        const std::span<uint8_t> row(buffer.data(), length);
        png::FilterSub(row, bpp);
        png::FilterAverage(row, above, bpp);
        png::FilterPaeth(row, above, bpp);
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(length), buffer.end()), after) << "bpp " << bpp;
    }
}

// Whole images rebuilt in place, where each row moves towards the front of
// the buffer by one byte more than the row before as it is rebuilt (so the
// early rows overlap their own stored bytes), and out of place, against the
// rows rebuilt one by one from the filter definitions. Every pixel size, a
// random filter type per row, rows long enough for the 16-byte steps.
TEST(Unfilter, WholeImagesInPlaceMatchTheDefinitionsForEveryPixelSize)
{
    struct Layout {
        int32_t depth;
        int32_t colourType;
    };
    // 1, 2, 3, 4, 6 and 8 bytes a pixel.
    const Layout layouts[] = {{8, 0}, {8, 4}, {8, 2}, {8, 6}, {16, 2}, {16, 6}};
    std::mt19937 rng(11);
    // Filter types row by row: random, all Paeth (rebuilt two rows at a
    // time), and runs of Paeth of every length between other types.
    const char* const patterns[] = {"random", "all Paeth", "Paeth runs"};
    for (const char* pattern : patterns) {
        for (const Layout& layout : layouts) {
            for (int32_t width : {1, 7, 45}) {
                const ImageGeometry g{width, 24, layout.depth, layout.colourType, 0};
                const auto rowLength = static_cast<size_t>(png::RowLength(g));
                const auto bpp = static_cast<size_t>(png::BytesPerPixel(g));
                png::ByteArray data(rowLength * 24);
                Bytes expected;
                Bytes above(rowLength - 1, 0);
                for (size_t i = 0; i < 24; ++i) {
                    uint8_t* row = data.data() + i * rowLength;
                    const std::string kind = pattern;
                    row[0] = kind == "random"      ? static_cast<uint8_t>(rng() % 5)
                             : kind == "all Paeth" ? 4
                                                   : static_cast<uint8_t>(i % 7 == 0 || i % 5 == 0 ? i % 4 : 4);
                    for (size_t x = 1; x < rowLength; ++x)
                        row[x] = static_cast<uint8_t>(rng() % 3 == 0 ? 128 : rng());
                    above = referenceUnfilter(Bytes(row + 1, row + rowLength), above, row[0], bpp);
                    expected.insert(expected.end(), above.begin(), above.end());
                }
                const std::string where =
                    std::string(pattern) + ", bpp " + std::to_string(bpp) + " width " + std::to_string(width);
                EXPECT_EQ(png::UnfilterImage(data, g), expected) << where;
                png::UnfilterImageInPlace(data, g);
                EXPECT_EQ(Bytes(data.begin(), data.end()), expected) << where;
            }
        }
    }
}
