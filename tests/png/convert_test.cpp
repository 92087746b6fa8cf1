// The layout conversions and the blend, on small buffers.

#include "platform/qt/picture_box_qt.h"
#include "png/composite.h"
#include "png/convert.h"
#include "png/errors.h"

#include <gtest/gtest.h>

namespace {

using png::Buffer;

TEST(Convert, SimpleLayouts)
{
    Buffer samples = {0x12, 0x34, 0xAB, 0xCD};
    // Each big-endian 16-bit sample keeps its high byte: 0x1234 gives 0x12 and 0xABCD gives 0xAB.
    png::Reduce16To8(samples);
    EXPECT_EQ(samples, (Buffer{0x12, 0xAB}));

    Buffer twoBit = {0x1B, 0xE4};
    // 0x1B unpacks as 00 01 10 11 to 0, 1, 2, 3; only the first pair of 0xE4, 11, lies within the
    // five pixels, and zeros fill the row out to 8 bytes.
    png::Expand2To8(5, 1, twoBit, 3);
    EXPECT_EQ(twoBit, (Buffer{0, 1, 2, 3, 3, 0, 0, 0}));

    Buffer rgb = {1, 2, 3, 4, 5, 6, 7, 8};
    png::SwapRGB24(rgb);
    EXPECT_EQ(rgb, (Buffer{3, 2, 1, 6, 5, 4, 7, 8})) << "a trailing incomplete triple stays";

    // Long enough for the wide steps, with an incomplete triple at the end.
    Buffer long24(47);
    for (size_t i = 0; i < long24.size(); ++i)
        long24[i] = static_cast<uint8_t>(i);
    png::SwapRGB24(long24);
    for (size_t i = 0; i + 2 < 45; i += 3)
        EXPECT_EQ((Buffer{long24[i], long24[i + 1], long24[i + 2]}),
                  (Buffer{static_cast<uint8_t>(i + 2), static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i)}));
    EXPECT_EQ(long24[45], 45);
    EXPECT_EQ(long24[46], 46);

    // Every length around the 48-byte steps, against a triple at a time.
    for (size_t length = 0; length <= 150; ++length) {
        Buffer bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(7 * i + 1);
        Buffer expected = bytes;
        for (size_t i = 0; i + 2 < length; i += 3)
            std::swap(expected[i], expected[i + 2]);
        png::SwapRGB24(bytes);
        EXPECT_EQ(bytes, expected) << "length " << length;
    }

    Buffer rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    png::SwapRGBA32(rgba);
    // The first and third byte of each group of four swap, and the fourth, alpha, stays.
    EXPECT_EQ(rgba, (Buffer{3, 2, 1, 4, 7, 6, 5, 8}));

    Buffer greyAlpha = {10, 20, 30, 40};
    png::GreyAlphaToBGRA(greyAlpha);
    // Each grey and alpha pair grows to grey, grey, grey, alpha.
    EXPECT_EQ(greyAlpha, (Buffer{10, 10, 10, 20, 30, 30, 30, 40}));

    Buffer rows = {1, 2, 3, 4, 5, 6};
    // With rows of 2 bytes the three rows come back in reverse order.
    png::FlipRows(rows, 2);
    EXPECT_EQ(rows, (Buffer{5, 6, 3, 4, 1, 2}));
}

TEST(Convert, PadRows)
{
    struct Case {
        int32_t width, height, depth, colourType, bits;
        size_t packedRow, stride;
    };
    const Case cases[] = {
        {8, 2, 1, 0, 1, 1, 4},   // 1-bit rows of 1 byte grow to 4
        {4, 2, 8, 2, 24, 12, 12}, // already at the stride: untouched
        {1, 3, 8, 2, 24, 3, 4},
        {5, 2, 8, 0, 8, 5, 8},
    };
    for (const Case& c : cases) {
        const png::ImageGeometry g{c.width, c.height, c.depth, c.colourType, 0};
        Buffer buffer(c.packedRow * static_cast<size_t>(c.height));
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<uint8_t>(i + 1);
        const Buffer before = buffer;
        png::PadRows(c.bits, buffer, g);
        ASSERT_EQ(buffer.size(), c.stride * static_cast<size_t>(c.height));
        for (int32_t r = 0; r < c.height; ++r) {
            for (size_t k = 0; k < c.stride; ++k)
                EXPECT_EQ(buffer[r * c.stride + k], k < c.packedRow ? before[r * c.packedRow + k] : 0);
        }
    }
    Buffer tooShort(3);
    // 3 bytes cannot hold two rows of 5 grey bytes.
    EXPECT_THROW(png::PadRows(8, tooShort, {5, 2, 8, 0, 0}), png::RangeError);
    // A width of 0x7FFFFFFF at 8 bits is the widest 31-bit row, and its stride is refused.
    EXPECT_THROW((void)png::RowStride(0x7FFFFFFF, 8), png::OverflowError);
}

TEST(Convert, IndexedToBGRA)
{
    std::vector<uint8_t> palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    std::vector<uint8_t> trns = {0, 128};
    int32_t colorsUsed = 0;
    // Three palette entries of 3 bytes and two tRNS alphas for entries 0 and 1; colorsUsed is
    // written back through the state.
    png::IndexedTransparency state{3, 8, palette, trns, colorsUsed};
    Buffer pixels = {0, 1, 2, 0};
    // The 4-byte buffer of indices grows to 4 bytes a pixel, in blue, green, red, alpha order.
    png::IndexedToBGRA(3, 1, 8, pixels, state);
    EXPECT_EQ(pixels, (Buffer{30, 20, 10, 0, 60, 50, 40, 128, 90, 80, 70, 255}))
        << "indices past the tRNS entries are opaque";
    // colorsUsed becomes the number of palette entries, as the grey ramp's 4 below also shows.
    EXPECT_EQ(colorsUsed, 3);

    Buffer pastPalette = {3, 0, 0, 0};
    // Index 3 is one past the three entries.
    EXPECT_THROW(png::IndexedToBGRA(1, 1, 8, pastPalette, state), png::RangeError);
    EXPECT_EQ(pastPalette, (Buffer{3, 0, 0, 0})) << "left as it was";

    std::vector<uint8_t> longTrns(300, 7); // longer than the palette
    png::IndexedTransparency longState{3, 8, palette, longTrns, colorsUsed};
    Buffer one = {2, 0, 0, 0};
    png::IndexedToBGRA(1, 1, 8, one, longState);
    // Only the tRNS entries that match palette entries are read, so entry 2 takes alpha 7.
    EXPECT_EQ(one, (Buffer{90, 80, 70, 7}));

    // Grey: the ramp becomes the palette, the key's level transparent.
    std::vector<uint8_t> greyPalette;
    std::vector<uint8_t> key = {0, 2};
    // Depth 2 gives a ramp of 0, 85, 170 and 255; the key 0, 2 is level 2, which turns
    // transparent.
    png::IndexedTransparency grey{0, 2, greyPalette, key, colorsUsed};
    Buffer levels = {0, 1, 2, 3};
    png::IndexedToBGRA(4, 1, 8, levels, grey);
    EXPECT_EQ(levels, (Buffer{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255}));
    EXPECT_EQ(colorsUsed, 4);
}

TEST(Convert, RGBKeyToBGRA)
{
    // Two rows of 3 pixels at a stride of 12; the key is (red 1, green 2, blue 3).
    Buffer rows = {3, 2, 1, 0, 0, 0, 3, 2, 1, 0, 0, 0, 9, 9, 9, 3, 2, 1, 3, 2, 2, 0, 0, 0};
    // The key is three 16-bit samples and the pixels are stored blue, green, red, so 3, 2, 1
    // matches it; each 3-byte pixel becomes 4 bytes, so the 12-byte rows keep their size.
    png::RGBKeyToBGRA(3, 2, rows, std::vector<uint8_t>{0, 1, 0, 2, 0, 3});
    // Matching pixels get alpha 0 and all others 255, and the padding bytes are overwritten.
    EXPECT_EQ(rows, (Buffer{3, 2, 1, 0, 0, 0, 0, 255, 3, 2, 1, 0, 9, 9, 9, 255, 3, 2, 1, 0, 3, 2, 2, 255}));
    Buffer shortKey = {1, 2, 3, 0};
    // A key of 2 bytes is shorter than the 6 needed.
    EXPECT_THROW(png::RGBKeyToBGRA(1, 1, shortKey, std::vector<uint8_t>{0, 1}), png::RangeError);
}

TEST(Composite, BlendFormula)
{
    struct Case {
        uint8_t image, background, alpha, result;
    };
    const Case cases[] = {
        {255, 0, 128, 128}, {0, 255, 128, 127}, {255, 0, 1, 1}, {0, 255, 254, 1},
        {77, 200, 255, 77}, {77, 200, 0, 200},
    };
    for (const Case& c : cases) {
        const uint8_t image[4] = {c.image, c.image, c.image, c.alpha};
        const uint8_t background[3] = {c.background, c.background, c.background};
        uint8_t out[3] = {};
        png::BlendRow(image, background, out, 1);
        EXPECT_EQ(out[0], c.result) << static_cast<int>(c.image) << " over " << static_cast<int>(c.background) << " at " << static_cast<int>(c.alpha);
    }
}

TEST(Composite, SolidBackgrounds)
{
    // Two rows of two pixels: opaque red, transparent; half-transparent, transparent.
    const Buffer image = {0, 0, 255, 255, 1, 2, 3, 0, 255, 255, 255, 128, 9, 9, 9, 0};
    struct Case {
        png::Colour own, bkgd;
        uint8_t blue, green, red;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},                                // nothing chosen: black
        {0x00112233, 0x00445566, 0x11, 0x22, 0x33},     // own colour wins
        {0, 0x00445566, 0x44, 0x55, 0x66},              // own 0 means the bKGD colour
        {0x00808080, 0x00445566, 0x80, 0x80, 0x80},     // grey fills padding too
    };
    for (const Case& c : cases) {
        Buffer pixels = image;
        // A null picture means a solid background.
        png::CompositeOverBackground(nullptr, pixels, 0, 0, {2, 2, c.own, c.bkgd});
        ASSERT_EQ(pixels.size(), 16u);
        // Opaque pixels keep their own colour.
        EXPECT_EQ((Buffer(pixels.begin(), pixels.begin() + 3)), (Buffer{0, 0, 255}));
        EXPECT_EQ((Buffer(pixels.begin() + 3, pixels.begin() + 6)), (Buffer{c.blue, c.green, c.red}));
        EXPECT_EQ((Buffer(pixels.begin() + 6, pixels.begin() + 8)), (Buffer{0, 0})) << "padding is zero";
        // Byte 11 begins the second row's second pixel: 8 bytes for the first row plus 3.
        EXPECT_EQ((Buffer(pixels.begin() + 11, pixels.begin() + 14)), (Buffer{c.blue, c.green, c.red}));
    }
    Buffer tooShort(12);
    // 12 bytes are fewer than 2 x 2 pixels at 4 bytes each.
    EXPECT_THROW(png::CompositeOverBackground(nullptr, tooShort, 0, 0, {2, 2, 0, 0}), png::RangeError);
}

TEST(Composite, BackgroundPictureRegion)
{
    // A 6 x 4 background whose pixel (x, y) is red x * 40, green y * 60.
    platform::QtPictureBox background(false);
    QImage picture(6, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            picture.setPixel(x, y, qRgb(x * 40, y * 60, 0));
    background.LoadPicture(picture);
    // A fully transparent 2 x 2 image at (3, 1): the result is that region,
    // rows bottom-up as the image's rows are.
    Buffer pixels(16, 0);
    png::CompositeOverBackground(&background, pixels, 3, 1, {2, 2, 0, 0});
    // Row y = 2 comes first, then y = 1, each holding columns 3 and 4 in blue, green, red order
    // plus two padding bytes; (3, 2) is red 120, green 120.
    EXPECT_EQ(pixels, (Buffer{0, 120, 120, 0, 120, 160, 0, 0, 0, 60, 120, 0, 60, 160, 0, 0}));
    // Width and Height read 15 per pixel.
    EXPECT_EQ(background.Width(), 6 * 15) << "wide enough: left alone";

    platform::QtPictureBox narrow(false);
    narrow.LoadPicture(QImage(1, 1, QImage::Format_RGB32));
    Buffer wide(4 * 8 * 1, 255);
    // An image wider than the picture widens it: 8 pixels need 120, and the box ends 100 wider
    // than that.
    png::CompositeOverBackground(&narrow, wide, 0, 0, {8, 1, 0, 0});
    EXPECT_EQ(narrow.Width(), 8 * 15 + 100);
    EXPECT_EQ(narrow.Height(), 15) << "tall enough";
}

} // namespace
