/*
 * Tests the cbitmap routines that fill colour tables, build device bitmaps and draw pixel buffers
 * into a Qt picture box. They cover the grey ramps and palettes written into the global tables
 * Info16, Info256 and MonoInfo, twip conversion, buffer-size checks, and how DrawToPictureBox
 * sizes the box and restores scale modes. The larger tests draw each image twice: once through a
 * CreateBitmap* call followed by DrawToPictureBox, and once through a direct routine (true colour,
 * red first, 8-bit indices or a row feed). They then require the same box size and pixels. The
 * tables and CurrentBitmap are global, so each test installs the palette it relies on, and the
 * draws are checked to leave CurrentBitmap at zero and no live bitmap.
 */
#include "bitmap/cbitmap.h"
#include "platform/qt/picture_box_qt.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CBitmap, GreyRamps)
{
    struct Case {
        int16_t depth;
        bool toEightBit;
        size_t entries;
        uint8_t step;
        int installedIn; // 0 none, 16 or 256
        size_t installedCount;
    };
    // A ramp has 2^depth entries, spaced 255 / (entries - 1): 85 for four entries, 17 for sixteen.
    // Depth 1 with the eight-bit flag, depth 2, depth 4 with the flag and depth 8 go into Info256.
    // Depth 4 without the flag goes into Info16. Depth 1 without it, and depth 16 with its 256
    // entries, go into neither table.
    const Case cases[] = {
        {1, true, 2, 255, 256, 2},   {1, false, 2, 255, 0, 0},   {2, false, 4, 85, 256, 4},
        {4, true, 16, 17, 256, 16},  {4, false, 16, 17, 16, 16}, {8, false, 256, 1, 256, 256},
        {16, false, 256, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << (c.toEightBit ? " to 8 bits" : ""));
        // Mark both tables so untouched entries show.
        for (auto& q : cbitmap::Info256.bmiColors)
            q = {1, 2, 3, 0};
        for (auto& q : cbitmap::Info16.bmiColors)
            q = {1, 2, 3, 0};
        const Bytes ramp = cbitmap::MakeGreyPalette(c.depth, c.toEightBit);
        // Each entry takes three bytes, and only the first byte of each is compared.
        ASSERT_EQ(ramp.size(), 3 * c.entries);
        for (size_t i = 0; i < c.entries; ++i)
            EXPECT_EQ(ramp[3 * i], static_cast<uint8_t>(i * c.step));
        auto check = [&](auto& table, int which) {
            for (size_t i = 0; i < table.size(); ++i) {
                // Installed entries must equal the ramp, and all others keep the mark 1.
                const bool installed = c.installedIn == which && i < c.installedCount;
                EXPECT_EQ(table[i].rgbBlue, installed ? ramp[3 * i] : 1) << which << " entry " << i;
            }
        };
        check(cbitmap::Info256.bmiColors, 256);
        check(cbitmap::Info16.bmiColors, 16);
    }
    // Depths 0 and 99 are refused with OverflowError.
    EXPECT_THROW(cbitmap::MakeGreyPalette(0, false), cbitmap::OverflowError);
    EXPECT_THROW(cbitmap::MakeGreyPalette(99, false), cbitmap::OverflowError);
}

TEST(CBitmap, Palettes)
{
    cbitmap::SetMonoPalette(0);
    EXPECT_EQ(cbitmap::MonoInfo.bmiColors[0].rgbRed, 255);
    EXPECT_EQ(cbitmap::MonoInfo.bmiColors[1].rgbRed, 0);
    cbitmap::SetMonoPalette(7);
    EXPECT_EQ(cbitmap::MonoInfo.bmiColors[0].rgbRed, 0);
    EXPECT_EQ(cbitmap::MonoInfo.bmiColors[1].rgbRed, 0);
    // Six bytes are two entries in red, green, blue order, turned into blue-first table entries:
    // the second entry 4,5,6 gives red 4 and blue 6.
    cbitmap::SetPalette16(Bytes{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(cbitmap::Info16.bmiColors[1].rgbBlue, 6);
    EXPECT_EQ(cbitmap::Info16.bmiColors[1].rgbRed, 4);
    EXPECT_EQ(cbitmap::Info16.bmiColors[2].rgbRed, 0) << "past the PLTE: black";
    cbitmap::SetPalette256(Bytes(3 * 300, 9)); // at most 256 entries taken
    EXPECT_EQ(cbitmap::Info256.bmiColors[255].rgbGreen, 9);
}

TEST(CBitmap, Twips)
{
    // Fifteen twips make a pixel: 10 and 3 pixels give 150 and 45 twips. 200000000 × 15 exceeds a
    // 32-bit int and throws.
    EXPECT_EQ(cbitmap::PixelsToTwips(10, 3), std::make_pair(150, 45));
    EXPECT_THROW((void)cbitmap::PixelsToTwips(200000000, 1), cbitmap::OverflowError);
    // On the way back, 22.5 / 15 = 1.5 and 37.5 / 15 = 2.5 both round to the even 2. 44 / 15 ≈
    // 2.93 rounds to 3.
    EXPECT_EQ(cbitmap::TwipsToPixels(22.5, 37.5), std::make_pair(2, 2)) << "halves to even";
    EXPECT_EQ(cbitmap::TwipsToPixels(30, 44), std::make_pair(2, 3));
}

TEST(CBitmap, CreateChecksItsBuffer)
{
    EXPECT_THROW(cbitmap::CreateBitmap8({}, 1, 1, true, 0), cbitmap::RangeError);
    // Three 8-bit pixels pad to 4 bytes a row, so two rows need 8 bytes and 7 are refused.
    EXPECT_THROW(cbitmap::CreateBitmap8(Bytes(7), 3, 2, true, 0), cbitmap::RangeError) << "rows of 4 bytes";
    // Two pixels in format 1 take 6 bytes and pad to 8, so 4 bytes are refused.
    EXPECT_THROW(cbitmap::CreateBitmapTrueColor(Bytes(4), 2, 1, true, 1), cbitmap::RangeError);
    // Format 5 is not recognised: the call does not throw and no bitmap is made.
    cbitmap::CreateBitmapTrueColor(Bytes(4), 1, 1, true, 5);
    EXPECT_EQ(cbitmap::CurrentBitmap, 0u) << "an unknown format makes nothing";
}

// A parent whose scale mode can be watched.
class WatchedParent : public platform::PlainForm {
public:
    // IsForm is overridden to false. The draw's handling of the scale mode of this parent is read
    // back below.
    bool IsForm() const override { return false; }
};

struct Sizing {
    const char* name;
    bool border;
    bool keepSize;
    int32_t x, y;
    int32_t innerW, innerH; // the box afterwards, in pixels
};

TEST(CBitmap, DrawToPictureBoxSizesTheBox)
{
    const Sizing cases[] = {
        {"border", true, false, 0, 0, 3, 2},
        {"no border", false, false, 0, 0, 3, 2},
        {"keep size", true, true, 1, 1, 5, 4},
    };
    for (const Sizing& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_shared<WatchedParent>();
        parent->ScaleMode(platform::vbPixels);
        platform::QtPictureBox box(c.border, parent);
        // The box is given a 5 by 4 pixel inside plus its border on each side, at 15 twips a
        // pixel.
        box.Width((5 + 2 * box.BorderPixels()) * 15);
        box.Height((4 + 2 * box.BorderPixels()) * 15);
        // A user scale mode on the box, which the draw must put back afterwards.
        box.ScaleMode(0); // a user scale
        box.SetBackColor(0x000000);
        box.Cls();
        // 3 x 2 pixels, blue-green-red, top-down, rows padded to 12 bytes.
        const Bytes pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 9, 9, 9, 8, 8, 8, 7, 7, 7, 0, 0, 0};
        cbitmap::CreateBitmapTrueColor(pixels, 3, 2, true, 1);
        // Without keepSize the box shrinks its inside to the image's 3 by 2, with or without a
        // border. With keepSize it stays 5 by 4 and the image lands at (1,1).
        cbitmap::DrawToPictureBox(3, 2, &box, true, c.x, c.y, c.keepSize);
        EXPECT_EQ(box.InnerWidth(), c.innerW);
        EXPECT_EQ(box.InnerHeight(), c.innerH);
        EXPECT_EQ(box.ScaleMode(), 0) << "the box's scale mode is restored";
        EXPECT_EQ(parent->ScaleMode(), platform::vbPixels) << "the parent's too";
        EXPECT_EQ(cbitmap::CurrentBitmap, 0u);
        const auto picture = box.Picture();
        ASSERT_TRUE(picture);
        // The first pixel's bytes 255,0,0 are blue first, so it reads as pure blue. The second
        // row's third pixel is 7,7,7.
        EXPECT_EQ(picture->row(c.y)[c.x] & 0xFFFFFFu, 0x0000FFu);
        EXPECT_EQ(picture->row(c.y + 1)[c.x + 2] & 0xFFFFFFu, 0x070707u);

        // A second draw without a new bitmap draws nothing over the cleared box.
        box.Picture(nullptr);
        cbitmap::DrawToPictureBox(3, 2, &box, true, c.x, c.y, c.keepSize);
        // The back colour was set to black, so every colour bit must be zero.
        for (const uint32_t v : box.Picture()->pixels)
            EXPECT_EQ(v & 0xFFFFFFu, 0u);
    }
    // A null box is refused with ObjectError.
    EXPECT_THROW(cbitmap::DrawToPictureBox(1, 1, nullptr, true, 0, 0, false), platform::ObjectError);
}

TEST(CBitmap, KeepSizeDrawsOverThePicture)
{
    platform::QtPictureBox box(false);
    QImage white(4, 4, QImage::Format_RGB32);
    white.fill(Qt::white);
    box.LoadPicture(white);
    const Bytes pixel = {0, 0, 0, 0}; // one black pixel, 1-bit index 0
    // The mono palette is set before the 1-bit bitmap is made, and index 0 must come out black.
    cbitmap::SetMonoPalette(1);
    cbitmap::CreateBitmap1(pixel, 1, 1, true, 0);
    // With keepSize the 4 by 4 white picture stays, and only the pixel at (2,1) turns black.
    cbitmap::DrawToPictureBox(1, 1, &box, true, 2, 1, true);
    const auto picture = box.Picture();
    ASSERT_EQ(picture->width, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(picture->row(y)[x] & 0xFFFFFFu, (x == 2 && y == 1) ? 0u : 0xFFFFFFu);
    EXPECT_EQ(platform::LiveBitmapCount(), 0u) << "the drawn bitmap is deleted";
}

// The direct draw of 24- and 32-bit rows gives the box what a device bitmap
// drawn into it gives: the same size, the same picture, and no bitmap left
// behind. Boxes over a picture of their own, images partly outside the box,
// bottom-up rows, padded rows, and a border, which stretches the image.
TEST(CBitmap, DirectTrueColorDrawMatchesTheDeviceBitmap)
{
    struct Case {
        const char* name;
        bool border;
        bool keepSize;
        int32_t x, y;
        int32_t width, height;
        bool topDown;
        int16_t format; // 0: 32 bits, 1: 24 bits, 2: 24 bits red first, 3: 32 bits red first, 8: 8-bit indices
        int32_t colorsUsed = 0;
    };
    const Case cases[] = {
        {"24 bits, padded rows", false, false, 0, 0, 5, 3, true, 1},
        {"24 bits, bottom-up", false, false, 0, 0, 7, 4, false, 1},
        {"32 bits", false, false, 0, 0, 6, 5, true, 0},
        {"32 bits, bottom-up", false, false, 0, 0, 3, 2, false, 0},
        {"kept size, inside", false, true, 1, 2, 3, 2, true, 1},
        {"kept size, past the right and bottom", false, true, 6, 5, 5, 4, false, 1},
        {"kept size, before the left and top", false, true, -2, -1, 5, 4, true, 0},
        {"kept size, wholly outside", false, true, 30, 0, 5, 4, true, 1},
        {"border", true, false, 0, 0, 5, 3, true, 1},
        {"border, 32 bits", true, false, 0, 0, 4, 4, false, 0},
        {"24 bits red first", false, false, 0, 0, 7, 3, true, 2},
        {"24 bits red first, bottom-up, kept size, partly outside", false, true, -3, 4, 9, 5, false, 2},
        {"24 bits red first, border", true, false, 0, 0, 5, 2, true, 2},
        {"32 bits red first", false, false, 0, 0, 6, 3, true, 3},
        {"32 bits red first, bottom-up, kept size, partly outside", false, true, 2, -2, 9, 5, false, 3},
        {"32 bits red first, border", true, false, 0, 0, 3, 4, true, 3},
        {"8 bits, every entry", false, false, 0, 0, 5, 3, true, 8, 0},
        {"8 bits, indices past the colours used are black", false, false, 0, 0, 6, 4, true, 8, 9},
        {"8 bits, bottom-up, kept size, partly outside", false, true, 5, -1, 6, 4, false, 8, 200},
        {"8 bits, border", true, false, 0, 0, 3, 3, true, 8, 0},
    };
    // Entries past the PLTE's 40 are black, others carry their index.
    Bytes plte(3 * 40);
    for (size_t i = 0; i < plte.size(); ++i)
        plte[i] = static_cast<uint8_t>(i / 3 * 6 + i % 3);
    cbitmap::SetPalette256(plte);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Formats 0 and 3 are 32 bits, format 8 is 8 bits, and the rest are 24 bits.
        const int32_t bits = c.format == 0 || c.format == 3 ? 32 : c.format == 8 ? 8 : 24;
        const int32_t stride = cbitmap::DibStride(c.width, bits);
        Bytes pixels(static_cast<size_t>(stride * c.height));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(c.format == 8 ? 7 * i % 45 : 37 * i + 11);

        // Each box starts with an 8 by 7 gradient picture, so a kept-size draw shows which of its
        // pixels remain.
        auto makeBox = [&] {
            auto box = std::make_shared<platform::QtPictureBox>(c.border);
            QImage start(8, 7, QImage::Format_RGB32);
            for (int y = 0; y < start.height(); ++y)
                for (int x = 0; x < start.width(); ++x)
                    start.setPixel(x, y, qRgb(10 * x, 20 * y, 99));
            box->LoadPicture(start);
            return box;
        };
        const auto viaBitmap = makeBox();
        const auto direct = makeBox();
        auto drawBoth = [&](const Bytes& image) {
            // Marks on both surfaces that are not the boxes' pictures: what
            // the image does not cover is cleared back to the picture.
            for (const auto& box : {viaBitmap, direct}) {
                const auto surface = platform::RasterOf(box->hdc());
                for (size_t i = 0; i < surface->pixels.size(); i += 3)
                    surface->pixels[i] = 0xFF123456u;
            }
            // The device route takes blue-first bytes. For red-first formats a copy has bytes 0
            // and 2 of every pixel swapped and is passed as format 1 or 0.
            if (c.format == 8) {
                cbitmap::CreateBitmap8(image, c.width, c.height, c.topDown, c.colorsUsed);
            } else if (c.format == 2 || c.format == 3) {
                const int32_t bytes = bits / 8;
                Bytes blueFirst = image;
                for (int32_t r = 0; r < c.height; ++r)
                    for (int32_t k = 0; k < c.width; ++k)
                        std::swap(blueFirst[static_cast<size_t>(r * stride + bytes * k)],
                                  blueFirst[static_cast<size_t>(r * stride + bytes * k + 2)]);
                cbitmap::CreateBitmapTrueColor(blueFirst, c.width, c.height, c.topDown, c.format == 2 ? 1 : 0);
            } else {
                cbitmap::CreateBitmapTrueColor(image, c.width, c.height, c.topDown, c.format);
            }
            cbitmap::DrawToPictureBox(c.width, c.height, viaBitmap.get(), true, c.x, c.y, c.keepSize);
            // The direct routines get the untouched bytes, red first where the format says so.
            if (c.format == 8)
                cbitmap::DrawBitmap8ToPictureBox(image, c.width, c.height, c.topDown, c.colorsUsed, direct.get(), c.x,
                                                 c.y, c.keepSize);
            else if (c.format == 2 || c.format == 3)
                cbitmap::DrawRGBToPictureBox(image, c.width, c.height, c.topDown, static_cast<int16_t>(bits),
                                             direct.get(), c.x, c.y, c.keepSize);
            else
                cbitmap::DrawTrueColorToPictureBox(image, c.width, c.height, c.topDown, c.format, direct.get(), c.x,
                                                   c.y, c.keepSize);
        };
        auto compare = [&](const char* when) {
            SCOPED_TRACE(when);
            // Box sizes, picture sizes, raw pixels and the converted images must all agree, with
            // no bitmap left behind.
            EXPECT_EQ(direct->Width(), viaBitmap->Width());
            EXPECT_EQ(direct->Height(), viaBitmap->Height());
            ASSERT_TRUE(direct->Picture());
            ASSERT_TRUE(viaBitmap->Picture());
            EXPECT_EQ(direct->Picture()->width, viaBitmap->Picture()->width);
            EXPECT_EQ(direct->Picture()->height, viaBitmap->Picture()->height);
            EXPECT_TRUE(direct->Picture()->pixels == viaBitmap->Picture()->pixels);
            EXPECT_TRUE(direct->ToQImage() == viaBitmap->ToQImage());
            EXPECT_EQ(cbitmap::CurrentBitmap, 0u);
            EXPECT_EQ(platform::LiveBitmapCount(), 0u);
        };
        drawBoth(pixels);
        compare("first draw");
        // Again into the same boxes, now the image's size where they took it.
        Bytes second = pixels;
        for (auto& b : second)
            b = static_cast<uint8_t>(c.format == 8 ? (b + 3) % 45 : b ^ 0x5A);
        drawBoth(second);
        compare("second draw");
    }
    // The same checks as the device bitmap's, before the box is touched.
    platform::QtPictureBox box(false);
    EXPECT_THROW(cbitmap::DrawTrueColorToPictureBox({}, 1, 1, true, 1, &box, 0, 0, false), cbitmap::RangeError);
    // Two 24-bit pixels pad to 8 bytes, so 7 are refused.
    EXPECT_THROW(cbitmap::DrawTrueColorToPictureBox(Bytes(7), 2, 1, true, 1, &box, 0, 0, false), cbitmap::RangeError);
    EXPECT_EQ(box.Width(), 0) << "a refused image leaves the box as it was";
    // Three 8-bit pixels pad to 4 bytes a row: two rows need 8.
    EXPECT_THROW(cbitmap::DrawBitmap8ToPictureBox(Bytes(7), 3, 2, true, 0, &box, 0, 0, false), cbitmap::RangeError);
    // Three red-first 24-bit pixels take 9 bytes, padded to 12; at 32 bits they take 12. Eleven
    // bytes fail both.
    EXPECT_THROW(cbitmap::DrawRGBToPictureBox(Bytes(11), 3, 1, true, 24, &box, 0, 0, false), cbitmap::RangeError);
    EXPECT_THROW(cbitmap::DrawRGBToPictureBox(Bytes(11), 3, 1, true, 32, &box, 0, 0, false), cbitmap::RangeError);
    EXPECT_EQ(box.Width(), 0) << "a refused image leaves the box as it was";
    EXPECT_THROW(cbitmap::DrawTrueColorToPictureBox(Bytes(4), 1, 1, true, 1, nullptr, 0, 0, false),
                 platform::ObjectError);
}

// Rows handed over one by one draw what the same rows in one buffer draw,
// through every route of the drawing; the feed runs exactly once.
TEST(CBitmap, RowsAsTheyComeDrawWhatTheirBufferDraws)
{
    struct Case {
        const char* name;
        bool border;
        bool keepSize;
        int32_t x, y;
        int32_t width, height;
        int16_t bits; // 24, 32: red first; 8: indices
        int32_t colorsUsed = 0;
    };
    const Case cases[] = {
        {"24 bits, padded rows", false, false, 0, 0, 5, 3, 24},
        {"32 bits", false, false, 0, 0, 6, 5, 32},
        {"8 bits", false, false, 0, 0, 7, 4, 8, 0},
        {"8 bits, indices past the colours used", false, false, 0, 0, 6, 4, 8, 9},
        {"kept size, inside", false, true, 1, 2, 3, 2, 24},
        {"kept size, partly outside", false, true, -3, 4, 9, 5, 32},
        {"kept size, wholly outside", false, true, 30, 0, 5, 4, 8, 0},
        {"border", true, false, 0, 0, 5, 3, 24},
        {"border, 8 bits", true, false, 0, 0, 3, 3, 8, 0},
    };
    Bytes plte(3 * 40);
    for (size_t i = 0; i < plte.size(); ++i)
        plte[i] = static_cast<uint8_t>(i / 3 * 5 + i % 3);
    cbitmap::SetPalette256(plte);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t stride = cbitmap::DibStride(c.width, c.bits);
        // Each row is handed over without padding: width × bytes per pixel.
        const auto packed = static_cast<size_t>(c.width * (c.bits / 8));
        auto makeBox = [&] {
            auto box = std::make_shared<platform::QtPictureBox>(c.border);
            QImage start(8, 7, QImage::Format_RGB32);
            start.fill(qRgb(1, 2, 3));
            box->LoadPicture(start);
            return box;
        };
        const auto whole = makeBox();
        const auto rows = makeBox();
        // Two rounds into the same boxes, with the pixel values shifted in the second round, check
        // a redraw at an unchanged size.
        for (int round = 0; round < 2; ++round) {
            Bytes image(static_cast<size_t>(stride * c.height));
            for (size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<uint8_t>(c.bits == 8 ? (7 * i + round) % 45 : 37 * i + 11 + round);
            int feeds = 0;
            const cbitmap::RowFeed feed = [&](const cbitmap::RowTaker& take) {
                ++feeds;
                for (int32_t r = 0; r < c.height; ++r) {
                    // Each row from a buffer of its own, that holds it only now.
                    Bytes row(image.begin() + r * stride, image.begin() + r * stride + static_cast<long>(packed));
                    take(row.data());
                    // The row is overwritten right after take returns, so the draw must use it
                    // before then.
                    std::fill(row.begin(), row.end(), 0xEE);
                }
            };
            // Row drawing must be accepted for this size and box before the feed is used.
            ASSERT_TRUE(cbitmap::CanDrawRows(c.width, c.height, rows.get()));
            if (c.bits == 8) {
                // The buffer route is told top-down; the feed hands rows over from the top.
                cbitmap::DrawBitmap8ToPictureBox(image, c.width, c.height, true, c.colorsUsed, whole.get(), c.x, c.y,
                                                 c.keepSize);
                cbitmap::DrawBitmap8RowsToPictureBox(feed, c.width, c.height, c.colorsUsed, rows.get(), c.x, c.y,
                                                     c.keepSize);
            } else {
                cbitmap::DrawRGBToPictureBox(image, c.width, c.height, true, c.bits, whole.get(), c.x, c.y,
                                             c.keepSize);
                cbitmap::DrawRGBRowsToPictureBox(feed, c.width, c.height, c.bits, rows.get(), c.x, c.y, c.keepSize);
            }
            // The feed must run exactly once per draw.
            EXPECT_EQ(feeds, 1);
            EXPECT_EQ(rows->Width(), whole->Width());
            EXPECT_EQ(rows->Height(), whole->Height());
            ASSERT_TRUE(rows->Picture());
            EXPECT_TRUE(rows->Picture()->pixels == whole->Picture()->pixels) << "round " << round;
            EXPECT_TRUE(rows->ToQImage() == whole->ToQImage()) << "round " << round;
            EXPECT_EQ(cbitmap::CurrentBitmap, 0u);
        }
    }
    platform::QtPictureBox box(false);
    // Row drawing is refused for zero width, a null box and a 32768-pixel square.
    EXPECT_FALSE(cbitmap::CanDrawRows(0, 5, &box));
    EXPECT_FALSE(cbitmap::CanDrawRows(5, 5, nullptr));
    EXPECT_FALSE(cbitmap::CanDrawRows(1 << 15, 1 << 15, &box));
}

// A feed that stops short leaves black rows below its last, never pixels
// the surface held before.
TEST(CBitmap, RowsThatStopShortLeaveBlack)
{
    auto box = std::make_shared<platform::QtPictureBox>(false);
    const Bytes white(static_cast<size_t>(cbitmap::DibStride(4, 24) * 3), 0xFF);
    // A white 4 by 3 image first fills the surface, and the last pixel checks that it did.
    cbitmap::DrawRGBToPictureBox(white, 4, 3, true, 24, box.get(), 0, 0, false);
    ASSERT_EQ(box->Picture()->pixels[11], 0xFFFFFFFFu);
    const Bytes grey(12, 0x80);
    // The feed hands over one grey row out of three.
    cbitmap::DrawRGBRowsToPictureBox([&](const cbitmap::RowTaker& take) { take(grey.data()); }, 4, 3, 24, box.get(),
                                     0, 0, false);
    const auto& pixels = box->Picture()->pixels;
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(pixels[i], i < 4 ? 0xFF808080u : 0xFF000000u) << "pixel " << i;
}

TEST(CBitmap, ARedrawAtTheSameSizeWritesTheSurfaceInPlace)
{
    auto box = std::make_shared<platform::QtPictureBox>(false);
    auto draw = [&](uint8_t seed) {
        Bytes rows(static_cast<size_t>(cbitmap::DibStride(5, 24) * 3));
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>(seed + 13 * i);
        cbitmap::DrawRGBToPictureBox(rows, 5, 3, true, 24, box.get(), 0, 0, false);
        // Red first: the first pixel is (seed, seed + 13, seed + 26).
        return 0xFF000000u | uint32_t{seed} << 16 | uint32_t{static_cast<uint8_t>(seed + 13)} << 8 |
               static_cast<uint8_t>(seed + 26);
    };
    const uint32_t first = draw(1);
    // The box's drawing surface, reached through its device handle.
    const auto surface = platform::RasterOf(box->hdc());
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->width, 5);
    // The surface's storage address, kept to check that a redraw reuses it.
    const uint32_t* storage = std::as_const(surface->pixels).data();
    EXPECT_EQ(box->Picture()->pixels[0], first);
    // The picture shares its pixel storage with the surface instead of holding a copy.
    EXPECT_TRUE(box->Picture()->pixels.SharesWith(surface->pixels));

    const uint32_t second = draw(40);
    EXPECT_EQ(std::as_const(surface->pixels).data(), storage) << "no second surface beside the first";
    EXPECT_EQ(std::as_const(surface->pixels)[0], second);
    EXPECT_EQ(box->Picture()->pixels[0], second);
    EXPECT_TRUE(box->Picture()->pixels.SharesWith(surface->pixels));

    // A picture someone holds is not drawn over.
    const platform::Snapshot held = box->Picture();
    const uint32_t third = draw(90);
    // The held snapshot keeps the second draw's pixels, while the box and the surface move on to
    // the third.
    EXPECT_EQ(held->pixels[0], second);
    EXPECT_EQ(box->Picture()->pixels[0], third);
    EXPECT_EQ(std::as_const(surface->pixels)[0], third);
}

} // namespace
