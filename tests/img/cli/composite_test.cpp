/*
 * Exercises the composite tool and the JPEG quality estimate. Each test writes a page and an
 * overlay into a temporary folder, runs runComposite, reads the output back, and compares it with
 * expectedOver. That helper blends each overlay RGB channel over the page with the overlay's alpha
 * and rounds the result. The placements move the overlay inside, past every edge and fully off the
 * page. Other tests check that a JPEG page file stays byte-identical, that a transparent page
 * takes the overlay as it is, and that JPEG output from a PNG page gets quality 92.
 */
#include "img/cli/options.h"
#include "img/cli/tool.h"
#include "img/codecs/jpeg_io.h"
#include "img/core/file_io.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using imgtest::TempDir;

// Overlay whose alpha cycles through 0, 128 and 255 (and a few others) by
// column, with a different colour per row.
img::RgbaImage bandedOverlay(int width, int height)
{
    img::RgbaImage o = imgtest::solid(width, height, 0, 0, 0, 0);
    // Alphas 1 and 254 sit next to the extremes, so small rounding slips in the blend show up; x %
    // 6 repeats the cycle every six columns.
    const uint8_t alphas[] = {0, 128, 255, 1, 254, 64};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = o.pixel(x, y);
            p[0] = static_cast<uint8_t>(200 + y);
            // For the 70-wide overlay, 30 + 5 * 69 = 375 wraps to 119 in the uint8_t cast, so
            // green stays well defined past column 45.
            p[1] = static_cast<uint8_t>(30 + 5 * x);
            p[2] = static_cast<uint8_t>(250 - 3 * y);
            p[3] = alphas[x % 6];
        }
    return o;
}

// The page as the composite must leave it, from the blend formula on
// decoded pixels.
img::RgbaImage expectedOver(const img::RgbaImage& page, const img::RgbaImage& overlay, int ox, int oy)
{
    img::RgbaImage out = page;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            // (u, v) is the page pixel's position inside the overlay, so a negative offset moves
            // the overlay up or left.
            const int u = x - ox, v = y - oy;
            // Page pixels the overlay does not cover keep the copied value.
            if (u < 0 || v < 0 || u >= overlay.width || v >= overlay.height)
                continue;
            const uint8_t* o = overlay.pixel(u, v);
            uint8_t* p = out.pixel(x, y);
            // Only RGB is blended and the page's alpha stays as copied; e.g. overlay 200 at alpha
            // 128 over page 100 gives (25600 + 12700) / 255 = 150.2, which rounds to 150.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::lround((o[c] * o[3] + p[c] * (255.0 - o[3])) / 255.0));
        }
    return out;
}

struct Placement {
    const char* name;
    int x, y;
};
// On the 50x40 page with the 18x12 overlay, (45, 34) runs past both far edges. The 70-wide overlay
// at -10 overhangs both sides, and x = 60 leaves every page pixel unchanged.
const Placement kPlacements[] = {
    {"inside", 7, 5},
    {"negative", -4, -3},
    {"clipped right and bottom", 45, 34},
    {"wider than the page", -10, 10},
    {"outside", 60, 0},
};

// Only the three colour channels are compared; alpha is checked separately. An ASSERT returns from
// this helper at the first mismatch.
void expectSamePixels(const img::RgbaImage& got, const img::RgbaImage& want)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got.pixel(x, y)[c], want.pixel(x, y)[c]) << "at " << x << "," << y << " channel " << c;
}

TEST(CompositeTest, PngPageMatchesTheBlendFormulaAtEveryOffset)
{
    TempDir dir;
    const img::RgbaImage page = imgtest::texture(50, 40, 1);
    imgtest::writePng(page, dir / "page.png");
    const img::RgbaImage overlay = bandedOverlay(18, 12);
    imgtest::writePng(overlay, dir / "overlay.png");
    const img::RgbaImage wide = bandedOverlay(70, 12);

    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        // Only the case named "wider than the page" uses the 70-wide overlay; every other case
        // uses the 18x12 one.
        const img::RgbaImage& o = std::string(p.name) == "wider than the page" ? wide : overlay;
        // overlay.png is rewritten on every pass so the file on disk matches o for this placement.
        imgtest::writePng(o, dir / "overlay.png");
        img::runComposite(compositeOptions(dir, "page.png", o, p.x, p.y, "out.png"));
        const img::RgbaImage got = imgtest::readPicture(dir / "out.png");
        EXPECT_FALSE(got.hasAlpha);
        expectSamePixels(got, expectedOver(page, o, p.x, p.y));
    }
}

TEST(CompositeTest, JpegPageToPngBlendsTheDecodedPage)
{
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(50, 40, 2), dir / "page.jpg", {.quality = 80});
    // The expectation is built from the decoded JPEG rather than the texture, because JPEG
    // encoding changes pixel values.
    const img::RgbaImage decoded = imgtest::readPicture(dir / "page.jpg");
    const img::RgbaImage overlay = bandedOverlay(18, 12);
    imgtest::writePng(overlay, dir / "overlay.png");
    // The raw bytes are kept so the test can show the page file is not modified.
    const auto before = img::readFile(dir / "page.jpg", "page");

    // The upper-case extension still gives a PNG that readPicture can read. At y = 30 the 12-row
    // overlay is cut off at row 40, and x = -5 cuts off its left side.
    img::runComposite(compositeOptions(dir, "page.jpg", overlay, -5, 30, "out.PNG"));

    expectSamePixels(imgtest::readPicture(dir / "out.PNG"), expectedOver(decoded, overlay, -5, 30));
    EXPECT_EQ(img::readFile(dir / "page.jpg", "page"), before) << "the page file changed";
}

TEST(CompositeTest, TransparentPageGetsTheOverlayWhereItHadNothing)
{
    TempDir dir;
    // The page is fully transparent. The expected pixel (3, 3) equals the overlay's own RGBA, not
    // the blend formula, and (0, 0), which the overlay does not cover, keeps alpha 0.
    imgtest::writePng(imgtest::solid(8, 8, 10, 20, 30, 0), dir / "page.png");
    const img::RgbaImage overlay = imgtest::solid(4, 4, 200, 100, 50, 128);
    imgtest::writePng(overlay, dir / "overlay.png");
    img::runComposite(compositeOptions(dir, "page.png", overlay, 2, 2, "out.png"));
    const img::RgbaImage got = imgtest::readPicture(dir / "out.png");
    ASSERT_TRUE(got.hasAlpha);
    EXPECT_EQ(std::vector<uint8_t>(got.pixel(3, 3), got.pixel(3, 3) + 4), (std::vector<uint8_t>{200, 100, 50, 128}));
    EXPECT_EQ(got.pixel(0, 0)[3], 0);
}

TEST(CompositeTest, JpegWrittenFromPixelsTakesThePageQualityOr92)
{
    TempDir dir;
    imgtest::writePng(imgtest::texture(40, 40, 3), dir / "page.png");
    const img::RgbaImage overlay = bandedOverlay(10, 10);
    imgtest::writePng(overlay, dir / "overlay.png");
    img::runComposite(compositeOptions(dir, "page.png", overlay, 3, 3, "out.jpg"));
    const auto out = img::readFile(dir / "out.jpg", "out");
    // The page is a PNG, so there is no page quality to carry over, and the test expects 92.
    EXPECT_EQ(img::estimateJpegQuality(out, "out", 0), 92);
}

TEST(JpegQualityTest, EstimateFindsTheEncoderQuality)
{
    TempDir dir;
    // Covers both ends of the quality range and the 92 used for composite output.
    for (int q : {10, 50, 75, 85, 92, 100}) {
        imgtest::writeJpeg(imgtest::texture(16, 16, 4), dir / "q.jpg", {.quality = q});
        EXPECT_EQ(img::estimateJpegQuality(img::readFile(dir / "q.jpg", "q"), "q", 0), q);
    }
}

} // namespace
