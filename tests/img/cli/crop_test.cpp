/*
 * Tests crop tiling at three levels. tileSpans splits a width into contiguous spans, where span k
 * starts at lround(k * tile) and the last span ends at the width. tileName adds a zero-padded
 * index to the output stem. runCrop writes one PNG per tile, walking columns within a row and then
 * the next row, with the source pixels and alpha copied exactly. The cases use decimal quotients
 * like the window writes, so slight decimal error must not add or drop a tile.
 */
#include "img/cli/options.h"
#include "img/cli/tool.h"
#include "img/pixels/crop.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using img::Span;

TEST(TileSpansTest, WholeQuotientsGiveExactlyThatManyTilesCoveringEveryColumn)
{
    // Crop widths as the window writes them for seal width / page count.
    struct Case {
        int width;
        double tile;
        size_t count;
    };
    const Case cases[] = {
        {300, 42.8571428571429, 7}, // 300 / 7
        {301, 60.2, 5},             // 301 / 5
        {300, 27.2727272727273, 11},
        {300, 60, 5},
        {400, 133.333333333333, 3},
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " / " << c.tile);
        const std::vector<Span> spans = img::tileSpans(c.width, c.tile);
        // 42.8571428571429 * 7 is just above 300 and 133.333333333333 * 3 is just below 400. Both
        // must still give 7 and 3 spans, with no one-pixel sliver added or dropped.
        ASSERT_EQ(spans.size(), c.count);
        int next = 0;
        for (size_t k = 0; k < spans.size(); ++k) {
            EXPECT_EQ(spans[k].start, next) << "tile " << k;
            // For a tile of 300 / 7, k = 3 gives 128.57, which rounds to 129, and k = 4 gives
            // 171.43, which rounds to 171.
            EXPECT_EQ(spans[k].start, static_cast<int>(std::lround(k * c.tile)));
            EXPECT_GT(spans[k].end, spans[k].start);
            next = spans[k].end;
        }
        EXPECT_EQ(next, c.width);
    }
}

TEST(TileSpansTest, ExactSpansForSevenTilesOfThreeHundred)
{
    const std::vector<Span> expected = {{0, 43}, {43, 86}, {86, 129}, {129, 171}, {171, 214}, {214, 257}, {257, 300}};
    EXPECT_EQ(img::tileSpans(300, 42.8571428571429), expected);
}

TEST(TileSpansTest, OtherQuotientsEndWithThePartialRemainder)
{
    // 301 / 60 leaves a one-column last span. For 100 / 40.5, 40.5 rounds away from zero to 41. A
    // tile wider than the picture gives a single span.
    EXPECT_EQ(img::tileSpans(301, 60), (std::vector<Span>{{0, 60}, {60, 120}, {120, 180}, {180, 240}, {240, 300}, {300, 301}}));
    EXPECT_EQ(img::tileSpans(100, 40.5), (std::vector<Span>{{0, 41}, {41, 81}, {81, 100}}));
    EXPECT_EQ(img::tileSpans(100, 250), (std::vector<Span>{{0, 100}}));
}

TEST(TileNameTest, IndexIsPaddedToTheDigitsOfTheLastIndex)
{
    struct Case {
        size_t index, count;
        const char* name;
    };
    // Padding follows the digit count of count - 1: 11 tiles end at index 10, so index 0 becomes
    // "00"; 10 tiles end at 9, so no padding is added.
    const Case cases[] = {
        {0, 1, "test-0.png"}, {6, 7, "test-6.png"}, {0, 11, "test-00.png"}, {10, 11, "test-10.png"},
        {9, 10, "test-9.png"}, {5, 101, "test-005.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(img::tileName("/out/test.png", c.index, c.count), std::filesystem::path("/out") / c.name);
}

TEST(CropToolTest, WritesOnePngPerTileWithAlphaAndPixelsKept)
{
    imgtest::TempDir dir;
    // Each column carries its own index in red and a varying alpha.
    img::RgbaImage seal = imgtest::solid(301, 20, 0, 0, 0, 255);
    for (int y = 0; y < seal.height; ++y)
        for (int x = 0; x < seal.width; ++x) {
            uint8_t* p = seal.pixel(x, y);
            // Red holds the low byte of x and green the high byte, so all 301 columns stay
            // distinguishable in the output.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(x >> 8);
            p[2] = static_cast<uint8_t>(y);
            p[3] = static_cast<uint8_t>((x * 7 + y) % 256);
        }
    imgtest::writePng(seal, dir / "seal.png");

    img::Options o;
    o.mode = img::Options::Mode::Crop;
    o.input = (dir / "seal.png").string();
    o.output = (dir / "test.png").string();
    // 60.2 is 301 / 5. A tile height equal to the picture height gives a single row.
    o.tileWidth = 60.2;
    o.tileHeight = 20;
    img::runCrop(o);

    ASSERT_EQ(dir.names(), (std::vector<std::string>{"seal.png", "test-0.png", "test-1.png", "test-2.png", "test-3.png", "test-4.png"}));
    int column = 0;
    for (int k = 0; k < 5; ++k) {
        const img::RgbaImage tile = imgtest::readPicture(dir / ("test-" + std::to_string(k) + ".png"));
        EXPECT_TRUE(tile.hasAlpha);
        EXPECT_EQ(tile.height, 20);
        for (int y = 0; y < tile.height; ++y)
            for (int x = 0; x < tile.width; ++x)
                ASSERT_EQ(0, std::memcmp(tile.pixel(x, y), seal.pixel(column + x, y), 4)) << "tile " << k << " at " << x << "," << y;
        column += tile.width;
    }
    // Together the tiles cover every column exactly once.
    EXPECT_EQ(column, 301);
}

TEST(CropToolTest, RowsFollowColumnsWhenTheTileIsLowerThanThePicture)
{
    imgtest::TempDir dir;
    imgtest::writePng(imgtest::texture(40, 30, 3), dir / "seal.png");
    img::Options o;
    o.mode = img::Options::Mode::Crop;
    o.input = (dir / "seal.png").string();
    o.output = (dir / "t.png").string();
    // 40x30 split into 20x10 tiles gives 2 columns by 3 rows, so 6 tiles plus the seal make 7
    // names.
    o.tileWidth = 20;
    o.tileHeight = 10;
    img::runCrop(o);
    // Six tiles: index = row * 2 + column; tile 3 is the second row's right half.
    ASSERT_EQ(dir.names().size(), 7u);
    const img::RgbaImage seal = imgtest::readPicture(dir / "seal.png");
    const img::RgbaImage tile = imgtest::readPicture(dir / "t-3.png");
    ASSERT_EQ(tile.width, 20);
    ASSERT_EQ(tile.height, 10);
    // This source is written without alpha, and its tiles have none either.
    EXPECT_FALSE(tile.hasAlpha);
    // Tile 3 is row 1, column 1, so its (0, 0) is seal (20, 10) and its (19, 9) is seal (39, 19).
    EXPECT_EQ(0, std::memcmp(tile.pixel(0, 0), seal.pixel(20, 10), 4));
    EXPECT_EQ(0, std::memcmp(tile.pixel(19, 9), seal.pixel(39, 19), 4));
}

} // namespace
