// Whole loads whose result is a picture: palettes of 1-bit images, the
// background picture behind an interlaced tRNS image, and state that one
// load leaves for the next.

#include "platform/qt/picture_box_qt.h"
#include "png/errors.h"
#include "png/load_png.h"
#include "tests/png/png_builder.h"

#include <gtest/gtest.h>

namespace {

using testing_png::Bytes;
using testing_png::PngBuilder;
using testing_png::unfilteredRows;

std::vector<uint32_t> drawn(const platform::QtPictureBox& box)
{
    std::vector<uint32_t> out;
    if (const auto picture = box.Picture())
        for (const uint32_t v : picture->pixels)
            out.push_back(v & 0xFFFFFFu);
    return out;
}

std::vector<uint32_t> load(const std::string& path, bool trans = false)
{
    auto box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    loader.PicBox(box);
    loader.SetTrans(trans);
    loader.OpenPNG(path);
    return drawn(*box);
}

TEST(Draw, OneBitPalettes)
{
    struct Case {
        const char* name;
        Bytes plte;
        uint32_t zero, one;
    };
    const Case cases[] = {
        {"two entries", {255, 0, 0, 0, 0, 255}, 0xFF0000, 0x0000FF},
        {"one entry", {0, 255, 0}, 0x00FF00, 0x000000},
        {"three entries", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x010203, 0x040506},
        {"no whole entry", {1, 2}, 0x000000, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngBuilder b;
        b.ihdr(2, 1, 1, 3).chunk("PLTE", c.plte).idat(unfilteredRows({{0x40}})).iend();
        EXPECT_EQ(load(b.write("mono")), (std::vector<uint32_t>{c.zero, c.one}));
    }
}

// A 5 x 3 palette image with a transparent index, stored both ways.
PngBuilder paletteWithTrns(uint8_t interlace)
{
    const Bytes plte = {200, 0, 0, 0, 200, 0, 0, 0, 200};
    const std::vector<Bytes> rows = {{0, 1, 2, 0, 1}, {1, 2, 0, 1, 2}, {2, 0, 1, 2, 0}};
    Bytes raw;
    if (interlace == 0) {
        raw = unfilteredRows(rows);
    } else {
        // Adam7 passes of a 5 x 3 image: 1 (0,0); 2 (4,0); 4 (2,0); 5 (0,2),(2,2),(4,2);
        // 6 (1,0),(3,0) and (1,2),(3,2); 7 row 1 whole.
        auto px = [&](int x, int y) { return rows[static_cast<size_t>(y)][static_cast<size_t>(x)]; };
        raw = {0, px(0, 0), 0, px(4, 0), 0, px(2, 0), 0, px(0, 2), px(2, 2), px(4, 2),
               0, px(1, 0), px(3, 0), 0, px(1, 2), px(3, 2), 0};
        raw.insert(raw.end(), rows[1].begin(), rows[1].end());
    }
    PngBuilder b;
    b.ihdr(5, 3, 8, 3, interlace).chunk("PLTE", plte).chunk("tRNS", {0, 255, 255}).idat(raw).iend();
    return b;
}

TEST(Draw, InterlacedTrnsImageLinesUpWithTheBackgroundPicture)
{
    QImage gradient(9, 7, QImage::Format_RGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            gradient.setPixel(x, y, qRgb(x * 25, y * 35, 90));
    std::vector<uint32_t> results[2];
    for (const uint8_t interlace : {0, 1}) {
        auto box = std::make_shared<platform::QtPictureBox>(true);
        box->LoadPicture(gradient);
        png::LoadPNG loader;
        loader.PicBox(box);
        loader.BackgroundPicture(box);
        loader.SetTrans(true);
        loader.SetToBkgrnd(true, 3, 2);
        loader.OpenPNG(paletteWithTrns(interlace).write("bg_" + std::to_string(interlace)));
        EXPECT_EQ(box->InnerWidth(), 9) << "keepSize leaves the box alone";
        results[interlace] = drawn(*box);
    }
    ASSERT_EQ(results[0].size(), 63u);
    EXPECT_EQ(results[0], results[1]);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            const uint32_t background = (static_cast<uint32_t>(x * 25) << 16) | (static_cast<uint32_t>(y * 35) << 8) | 90;
            uint32_t expected = background;
            if (x >= 3 && x < 8 && y >= 2 && y < 5) {
                const int index = (x - 3 + y - 2) % 3; // the rows above, by construction
                expected = index == 0 ? background : index == 1 ? 0x00C800 : 0x0000C8;
            }
            EXPECT_EQ(results[1][static_cast<size_t>(y * 9 + x)], expected) << x << "," << y;
        }
    }
}

TEST(Draw, StateLeftForTheNextLoad)
{
    auto box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    loader.PicBox(box);
    PngBuilder rgba;
    rgba.ihdr(1, 1, 8, 6).idat(unfilteredRows({{10, 20, 30, 0}})).iend();
    loader.OpenPNG(rgba.write("rgba"));
    EXPECT_TRUE(loader.HaveAlpha());
    EXPECT_EQ(drawn(*box), (std::vector<uint32_t>{0x0A141E})) << "without SetAlpha the colour shows as it is";
    PngBuilder rgb;
    rgb.ihdr(1, 1, 8, 2).idat(unfilteredRows({{1, 2, 3}})).iend();
    loader.OpenPNG(rgb.write("rgb1"));
    EXPECT_FALSE(loader.HaveAlpha());

    // A grey tRNS image counts its colours; a palette image drawn next on
    // the same instance still gets its whole colour table.
    loader.SetTrans(true);
    PngBuilder grey;
    grey.ihdr(1, 1, 2, 0).chunk("tRNS", {0, 1}).idat(unfilteredRows({{0xC0}})).iend();
    loader.OpenPNG(grey.write("grey_trns"));
    Bytes plte(3 * 10, 0);
    plte[27] = 255; // entry 9 red
    PngBuilder palette;
    palette.ihdr(1, 1, 8, 3).chunk("PLTE", plte).idat(unfilteredRows({{9}})).iend();
    loader.OpenPNG(palette.write("palette9"));
    EXPECT_EQ(drawn(*box), (std::vector<uint32_t>{0xFF0000}));
}

// A header of no rows over a few bytes of image data: every route that
// blends over a background (alpha, a colour key, a grey key) meets an
// empty pixel buffer, under each kind of background, and must fail cleanly,
// leaving the background picture its size however wide the header is.
TEST(Draw, ImageWithoutRowsIsAnErrorUnderEveryBackground)
{
    struct Case {
        const char* name;
        uint8_t depth, colourType;
        Bytes trns;
    };
    const Case cases[] = {
        {"grey and alpha", 8, 4, {}},
        {"RGBA", 8, 6, {}},
        {"RGB with a key", 8, 2, {0, 1, 0, 2, 0, 3}},
        {"grey with a key", 8, 0, {0, 7}},
    };
    const auto picture = std::make_shared<platform::QtPictureBox>(false);
    picture->Width(3 * platform::TwipsPerPixelX());
    picture->Height(2 * platform::TwipsPerPixelY());
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(1 << 24, 0, c.depth, c.colourType);
        if (!c.trns.empty())
            b.chunk("tRNS", c.trns);
        const std::string path = b.idat(Bytes(16, 0)).iend().write("no_rows");
        for (const png::Colour own : {png::Colour{0}, png::Colour{0x808080}, png::Colour{0x10E0A0}})
            for (const bool withPicture : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", own colour " + std::to_string(own) +
                             (withPicture ? ", picture" : ""));
                auto box = std::make_shared<platform::QtPictureBox>(false);
                png::LoadPNG loader;
                loader.PicBox(box);
                loader.SetAlpha(true);
                loader.SetTrans(true);
                loader.SetOwnBkgndColor(own != 0, own);
                if (withPicture)
                    loader.BackgroundPicture(picture);
                EXPECT_THROW(loader.OpenPNG(path), png::RangeError);
                EXPECT_TRUE(drawn(*box).empty());
                EXPECT_EQ(picture->InnerWidth(), 3);
                EXPECT_EQ(picture->InnerHeight(), 2);
            }
    }
}

// Interlaced, no columns and 4 million rows of grey and alpha: blended
// over the background it has no pixels, and fails as any image without
// pixels does, whatever it announces.
TEST(Draw, ImageWithoutColumnsIsAnErrorWhenBlended)
{
    auto box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    loader.PicBox(box);
    loader.SetAlpha(true);
    EXPECT_THROW(loader.OpenPNG(std::string(NORVEL_SOURCE_DIR) +
                                "/fuzz/corpus/load_png/finding_interlaced_no_columns_millions_of_rows.png"),
                 png::RangeError);
    EXPECT_EQ(loader.Width(), 0);
    EXPECT_EQ(loader.Height(), 0x410000);
    EXPECT_TRUE(drawn(*box).empty());
}

TEST(Draw, NoPictureBoxIsAnError)
{
    png::LoadPNG loader;
    PngBuilder rgb;
    rgb.ihdr(1, 1, 8, 2).idat(unfilteredRows({{1, 2, 3}})).iend();
    EXPECT_THROW(loader.OpenPNG(rgb.write("nobox")), png::DecoderError);
}

} // namespace
