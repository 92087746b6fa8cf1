// Which way stampPage took for each kind of page, and why it passed over
// the faster ways.

#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/splice/jpeg_splice.h"
#include "img/splice/refusal.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using imgtest::TempDir;


// An Adobe-style JPEG that keeps RGB instead of converting to YCbCr.
void writeRgbJpeg(const img::RgbaImage& image, const imgtest::fs::path& path)
{
    // Encodes through libjpeg with RGBA input; jpeg_set_defaults must follow in_color_space, and
    // jpeg_set_colorspace after it replaces the default YCbCr with RGB.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(image.width);
    c.image_height = static_cast<JDIMENSION>(image.height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are written one at a time from the RGBA buffer; the const_cast is needed because
        // JSAMPROW does not point to const.
        JSAMPROW row = const_cast<JSAMPROW>(image.rgba.data() + static_cast<size_t>(c.next_scanline) * image.width * 4);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ASSERT_EQ(std::fclose(f), 0);
}

// Asks the splice alone and expects it to refuse; the reason starts as None, so a call that sets
// none yields None's wording.
std::string spliceReason(const std::vector<uint8_t>& page, const img::RgbaImage& overlay, int x, int y)
{
    img::SpliceRefusal reason = img::SpliceRefusal::None;
    EXPECT_FALSE(img::spliceStamp(page, overlay, x, y, img::SpliceTables::PagesFirst, &reason).has_value());
    return std::string(img::describe(reason));
}

TEST(StampRouteTest, EachPageTakesTheFastestRouteThatFitsAndSaysWhy)
{
    TempDir dir;
    const img::RgbaImage picture = imgtest::texture(160, 120, 7);
    imgtest::writeJpeg(picture, dir / "baseline.jpg", {.quality = 85});
    imgtest::writeJpeg(picture, dir / "progressive.jpg", {.quality = 85, .progressive = true});
    imgtest::writeJpeg(picture, dir / "grey.jpg", {.quality = 85, .greyscale = true});
    writeRgbJpeg(picture, dir / "rgb.jpg");
    imgtest::writePng(picture, dir / "page.png");
    const img::RgbaImage seal = imgtest::solid(30, 20, 200, 20, 20, 255);
    const int x = 40, y = 30;

    const auto read = [&](const char* name) { return img::readFile(dir / name, name); };
    // The progressive page's splice refusal is taken first and must be a real reason; it then
    // becomes part of the expected route line.
    const std::string progressiveWhy = spliceReason(read("progressive.jpg"), seal, x, y);
    EXPECT_NE(progressiveWhy, img::describe(img::SpliceRefusal::None));

    struct Case {
        const char* page;
        img::Format out;
        img::StampRoute route;
        std::string line; // describeRoute's
    };
    // Each expected line names the faster routes passed over with their reasons, e.g. a PNG output
    // lists splice and coefficients as both refused because the output is PNG; the RGB JPEG
    // splices just as the YCbCr one does.
    const Case cases[] = {
        {"baseline.jpg", img::Format::Jpeg, img::StampRoute::Splice, "splice"},
        {"progressive.jpg", img::Format::Jpeg, img::StampRoute::Coefficients,
         "coefficients (splice: " + progressiveWhy + ")"},
        {"grey.jpg", img::Format::Jpeg, img::StampRoute::GreyInColour, "grey page in colour"},
        {"rgb.jpg", img::Format::Jpeg, img::StampRoute::Splice, "splice"},
        {"baseline.jpg", img::Format::Png, img::StampRoute::Pixels,
         "pixels (splice: the output is PNG; coefficients: the output is PNG)"},
        {"page.png", img::Format::Jpeg, img::StampRoute::Pixels,
         "pixels (splice: the page is PNG; coefficients: the page is PNG)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.out == img::Format::Png ? " to PNG" : " to JPEG"));
        const img::StampResult result = img::stampPage(read(c.page), c.page, seal, {x, y, c.out, "out"});
        EXPECT_EQ(result.route, c.route);
        EXPECT_EQ(img::describeRoute(result), c.line);
        // Whatever the route, the seal is on the page.
        const img::RgbaImage shown = img::decodePicture(result.bytes, "out");
        // The centre of the 30x20 seal, at x+15, y+10, must show its red within 12 on every route.
        const uint8_t* p = shown.pixel(x + 15, y + 10);
        EXPECT_NEAR(p[0], 200, 12);
        EXPECT_NEAR(p[1], 20, 12);
        EXPECT_NEAR(p[2], 20, 12);
    }
}

TEST(StampRouteTest, ErrorsStayImgErrors)
{
    // Five bytes of plain text, not a picture; the failure must come out as ImgError.
    const std::vector<uint8_t> notAPicture = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_THROW(img::stampPage(notAPicture, "page", imgtest::solid(4, 4, 0, 0, 0, 255), {0, 0, img::Format::Jpeg, "out"}),
                 img::ImgError);
}

} // namespace
