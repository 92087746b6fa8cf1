/*
 * Tests img::decodePicture on PNG and JPEG input. PngSuite files must decode the same interlaced
 * as plain, and tRNS chunks or an alpha channel become alpha. 16-bit samples must scale to 8 bits
 * with rounding. Damaged or foreign files must raise ImgError naming the file. Four-ink JPEGs must
 * decode to the RGB that imgtest::shownRgb gives. decodeSuite reads a file from the PngSuite test
 * data and decodes it under its path, so errors carry that path.
 */
#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/core/file_io.h"

#include "tests/img/codecs/colour_jpeg.h"
#include "tests/img/support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>

namespace {

img::RgbaImage decodeSuite(const std::string& name)
{
    const std::string path = imgtest::testdata("pngsuite/" + name);
    return img::decodePicture(img::readFile(path, path), path);
}

TEST(PngDecodeTest, InterlacedFilesDecodeLikeTheirPlainTwins)
{
    // Each kind follows the basn or basi prefix of PngSuite's names, which mark the plain and the
    // Adam7-interlaced file of the same picture.
    const char* kinds[] = {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01",
                           "3p02", "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const img::RgbaImage plain = decodeSuite(std::string("basn") + kind + ".png");
        const img::RgbaImage interlaced = decodeSuite(std::string("basi") + kind + ".png");
        EXPECT_EQ(plain.width, 32);
        EXPECT_EQ(plain.height, 32);
        // All pixels are compared, so deinterlacing must place each one exactly.
        EXPECT_EQ(plain.rgba, interlaced.rgba);
        EXPECT_EQ(plain.hasAlpha, interlaced.hasAlpha);
    }
}

TEST(PngDecodeTest, TransparencyBecomesAlpha)
{
    struct Case {
        const char* file;
        bool hasAlpha;
        int x, y;
        uint8_t alpha; // at x,y
    };
    // A grey or RGB file with tRNS must report alpha as well as one with an alpha channel; pixel
    // 0,0 is transparent in those files.
    const Case cases[] = {
        {"basn0g08.png", false, 0, 0, 255},
        {"basn2c08.png", false, 5, 5, 255},
        {"tbbn3p08.png", true, 0, 0, 0},   // palette with tRNS
        {"tbrn2c08.png", true, 0, 0, 0},   // RGB with tRNS
        {"tbbn0g04.png", true, 0, 0, 0},   // grey with tRNS
        {"basn6a08.png", true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const img::RgbaImage im = decodeSuite(c.file);
        EXPECT_EQ(im.hasAlpha, c.hasAlpha);
        EXPECT_EQ(im.pixel(c.x, c.y)[3], c.alpha);
    }
}

TEST(PngDecodeTest, SixteenBitSamplesScaleWithRounding)
{
    // 16-bit grey written through libpng's simplified API.
    const uint16_t samples[4] = {0x0000, 0x1234, 0x8080, 0xFFFF};
    // A one-row, four-pixel 16-bit grey image written through libpng's simplified API.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 1;
    image.format = PNG_FORMAT_LINEAR_Y;
    imgtest::TempDir dir;
    const std::string path = (dir / "g16.png").string();
    // A row stride of 0 means packed rows, and convert_to_8bit 0 keeps 16 bits.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples, 0, nullptr)) << image.message;
    const img::RgbaImage im = img::decodePicture(img::readFile(path, path), path);
    for (int x = 0; x < 4; ++x) {
        // For example 0x1234 is 4660, and 4660 × 255 / 65535 is about 18.13, giving 18; 0x8080
        // divides by 257 to exactly 128.
        const auto want = static_cast<uint8_t>(std::lround(samples[x] * 255.0 / 65535.0));
        EXPECT_EQ(im.pixel(x, 0)[0], want) << x;
        // Grey must reach red and blue alike.
        EXPECT_EQ(im.pixel(x, 0)[2], want) << x;
    }
}

TEST(PictureErrorTest, BrokenAndForeignFilesAreRefused)
{
    imgtest::TempDir dir;
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    // SOI and the start of an APP0 whose length is cut after one byte.
    const std::vector<uint8_t> truncatedJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    struct Case {
        std::string label;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a.gif", gif, "not a JPEG or PNG picture"},
        {"empty.png", {}, "empty file"},
        {"cut.jpg", truncatedJpeg, "bad JPEG"},
        {"xcsn0g01.png", img::readFile(imgtest::testdata("pngsuite/xcsn0g01.png"), "x"), "bad PNG"},
        {"xd0n2c08.png", img::readFile(imgtest::testdata("pngsuite/xd0n2c08.png"), "x"), "bad PNG"},
    };
    // Half of a real PNG.
    auto png = img::readFile(imgtest::testdata("pngsuite/basn2c08.png"), "x");
    // Cutting a real PNG in half must be reported as truncated.
    png.resize(png.size() / 2);
    cases.push_back({"half.png", png, "truncated"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            img::decodePicture(c.bytes, c.label);
            // Reached only if nothing is thrown; any exception other than ImgError escapes and
            // fails the test.
            ADD_FAILURE() << "decoded";
        } catch (const img::ImgError& e) {
            const std::string what = e.what();
            // rfind from position 0 returning 0 means the message starts with the label and a
            // colon.
            EXPECT_EQ(what.rfind(c.label + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

TEST(FourInkJpegTest, DecodesToTheRgbReadersShow)
{
    // Flat areas of several inks at once, so that the inversion and K both
    // matter; an Adobe marker means inverted samples, its absence direct ones.
    const std::array<int, 4> inks[] = {{255, 0, 0, 0}, {0, 200, 40, 0}, {60, 60, 60, 120}, {10, 30, 200, 40}};
    for (const imgtest::PageSpace space :
         {imgtest::PageSpace::InvertedCmyk, imgtest::PageSpace::DirectCmyk, imgtest::PageSpace::Ycck}) {
        SCOPED_TRACE(imgtest::spaceName(space));
        imgtest::ColourPageOptions options;
        options.space = space;
        options.quality = 100;
        options.inks = [&](int x, int) {
            std::array<int, 4> s {};
            for (size_t i = 0; i < 4; ++i)
                s[i] = imgtest::storedInk(space, inks[x / 16][i]);
            return s;
        };
        const std::vector<uint8_t> file = imgtest::colourJpeg(imgtest::solid(64, 16, 0, 0, 0, 255, false), options);

        const img::RgbaImage rgb = img::decodePicture(file, "page.jpg");
        ASSERT_EQ(rgb.width, 64);
        for (int area = 0; area < 4; ++area) {
            // Each area is sampled at its centre, x 8, 24, 40 and 56, away from the edges between
            // areas.
            const int x = area * 16 + 8, y = 8;
            std::array<int, 4> stored {};
            for (size_t i = 0; i < 4; ++i)
                stored[i] = imgtest::storedInk(space, inks[area][i]);
            const std::array<int, 3> shown = imgtest::shownRgb(space, stored);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(rgb.pixel(x, y)[i], shown[i], 3) << "area " << area << " channel " << i;
            EXPECT_EQ(rgb.pixel(x, y)[3], 255);
        }
    }
}

} // namespace
