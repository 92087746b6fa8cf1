/*
 * Stamps a seal overlay onto generated JPEG pages through runComposite and checks the result block
 * by block. Each layout in kLayouts (greyscale or colour, subsampled, progressive) is stamped at
 * three offsets: one inside the page, one over its top-left corner and one over its bottom-right
 * corner. Every picture-carrying block outside the MCU-aligned box the overlay touches must stay
 * bit-identical, and the quantisation tables, sampling and progressive coding must be kept.
 * Further tests check that stamping twice loses nothing more outside the box, that a fully
 * transparent overlay changes no block, and that decoded pixels follow the alpha blend.
 */
#include "img/cli/options.h"
#include "img/cli/tool.h"
#include "img/codecs/jpeg_io.h"
#include "img/core/file_io.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using imgtest::Coefficients;
using imgtest::TempDir;

struct Layout {
    const char* name;
    int hSamp, vSamp;
    bool greyscale;
    bool progressive;
};
const Layout kLayouts[] = {
    {"greyscale", 1, 1, true, false},
    {"4:4:4", 1, 1, false, false},
    {"4:2:2", 2, 1, false, false},
    {"4:2:0", 2, 2, false, false},
    {"4:4:0", 1, 2, false, false},
    {"4:2:0 progressive", 2, 2, false, true},
    {"greyscale progressive", 1, 1, true, true},
};

struct Offset {
    int x, y;
};
// One offset lies inside the 203x157 page, one hangs over its top-left corner and one over its
// bottom-right corner, so the box is clipped on both sides.
const Offset kOffsets[] = {{50, 40}, {-10, -7}, {185, 140}};

// Seal-like overlay: transparent margin, then opaque and half-transparent
// strokes.
img::RgbaImage sealOverlay(int width, int height)
{
    img::RgbaImage o = imgtest::solid(width, height, 210, 25, 30, 0);
    // The first and last three rows and the first and last two columns stay at alpha 0. Inside
    // them, diagonal stripes are opaque, and the rest alternates between alpha 128 and 0 in a
    // checkerboard.
    for (int y = 3; y < height - 3; ++y)
        for (int x = 2; x < width - 2; ++x)
            o.pixel(x, y)[3] = (x / 4 + y / 5) % 3 == 0 ? 255 : ((x + y) % 2 ? 128 : 0);
    return o;
}

img::Options stampOptions(const TempDir& dir, const std::string& page, const img::RgbaImage& overlay, Offset at,
                          const std::string& out)
{
    return imgtest::compositeOptions(dir, page, overlay, at.x, at.y, out);
}

// MCU-aligned pixel box the overlay touches, clipped to the page.
struct Box {
    int x0, y0, x1, y1;
};
Box mcuBox(int pageW, int pageH, int mcuW, int mcuH, const img::RgbaImage& overlay, Offset at)
{
    // The overlay is clipped to the page, then the rectangle is widened outward to whole MCUs. For
    // the 37x29 overlay at (185, 140) with 16x16 MCUs, the right edge 222 clips to 203 and rounds
    // up to 208, the bottom edge 169 clips to 157 and rounds up to 160, and the corner 185,140
    // rounds down to 176,128.
    const int cx0 = std::max(at.x, 0), cy0 = std::max(at.y, 0);
    const int cx1 = std::min(at.x + overlay.width, pageW), cy1 = std::min(at.y + overlay.height, pageH);
    return {cx0 / mcuW * mcuW, cy0 / mcuH * mcuH, (cx1 + mcuW - 1) / mcuW * mcuW, (cy1 + mcuH - 1) / mcuH * mcuH};
}

// Counts the picture-carrying blocks that differ, split by whether they lie
// outside the box.
struct Diff {
    int outside = 0;
    int inside = 0;
};
Diff compareBlocks(const Coefficients& a, const Coefficients& b, Box box, int maxH, int maxV)
{
    Diff d;
    for (size_t c = 0; c < a.components.size(); ++c) {
        const img::CoefComponent& comp = a.components[c];
        // A component sampled below the maximum has blocks that cover more page pixels. In 4:2:0,
        // chroma has sx = sy = 2, so chroma block bx = 3 starts at page pixel 48.
        const int sx = maxH / comp.hSamp, sy = maxV / comp.vSamp;
        for (int by = 0; by < comp.heightInBlocks; ++by)
            for (int bx = 0; bx < comp.widthInBlocks; ++bx) {
                if (std::memcmp(a.block(c, bx, by), b.block(c, bx, by), 64 * sizeof(int16_t)) == 0)
                    continue;
                const int px = bx * 8 * sx, py = by * 8 * sy;
                // Testing only the block's top-left pixel is enough: the box is MCU-aligned and
                // each block lies within one MCU, so a block is either wholly inside the box or
                // wholly outside it.
                const bool inBox = px >= box.x0 && px < box.x1 && py >= box.y0 && py < box.y1;
                ++(inBox ? d.inside : d.outside);
            }
    }
    return d;
}

TEST(DctStampTest, BlocksOutsideTheStampedBoxStayBitIdentical)
{
    const img::RgbaImage overlay = sealOverlay(37, 29);
    for (const Layout& layout : kLayouts) {
        TempDir dir;
        img::JpegEncodeOptions enc {.quality = 85, .hSamp = layout.hSamp, .vSamp = layout.vSamp,
                                    .progressive = layout.progressive, .greyscale = layout.greyscale};
        imgtest::writeJpeg(imgtest::texture(203, 157, 5), dir / "page.jpg", enc);
        imgtest::writePng(overlay, dir / "overlay.png");
        // The page's bytes are kept so that, after all offsets, the test can check that stamping
        // never rewrote its input.
        const auto pageBytes = img::readFile(dir / "page.jpg", "page");
        const Coefficients page = imgtest::readCoefficients(dir / "page.jpg");
        // A greyscale page has a single component, so its block scale is 1x1 even though the
        // stamped output is colour.
        const int maxH = layout.greyscale ? 1 : layout.hSamp, maxV = layout.greyscale ? 1 : layout.vSamp;

        for (const Offset& at : kOffsets) {
            SCOPED_TRACE(::testing::Message() << layout.name << " at " << at.x << "," << at.y);
            // Each offset stamps the same page again and overwrites out.jpg.
            img::runComposite(stampOptions(dir, "page.jpg", overlay, at, "out.jpg"));
            const Coefficients out = imgtest::readCoefficients(dir / "out.jpg");

            // Same layout and tables: quality and subsampling kept. A grey
            // page under the red overlay becomes YCbCr 4:2:0 with its own
            // luminance table, so its box is whole 16x16 MCUs.
            ASSERT_EQ(out.components.size(), layout.greyscale ? 3u : page.components.size());
            for (size_t c = 0; c < page.components.size(); ++c) {
                if (!layout.greyscale) {
                    EXPECT_EQ(out.components[c].hSamp, page.components[c].hSamp);
                    EXPECT_EQ(out.components[c].vSamp, page.components[c].vSamp);
                }
                EXPECT_EQ(out.components[c].quant, page.components[c].quant);
            }
            img::JpegCoefficients written(img::readFile(dir / "out.jpg", "out"), "out");
            EXPECT_EQ(written.progressive(), layout.progressive);

            const int mcuW = layout.greyscale ? 16 : 8 * maxH, mcuH = layout.greyscale ? 16 : 8 * maxV;
            const Box box = mcuBox(203, 157, mcuW, mcuH, overlay, at);
            // Only the page's own components are compared: for a greyscale page that is luminance
            // alone, at scale 1x1 against the 16x16 box.
            const Diff d = compareBlocks(page, out, box, maxH, maxV);
            EXPECT_EQ(d.outside, 0);
            EXPECT_GT(d.inside, 0) << "the overlay left no mark";
        }
        EXPECT_EQ(img::readFile(dir / "page.jpg", "page"), pageBytes) << "the page file changed";
    }
}

TEST(DctStampTest, StampingTwiceLosesNothingMoreOutsideTheBox)
{
    const img::RgbaImage overlay = sealOverlay(37, 29);
    const Offset at {100, 60};
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(203, 157, 6), dir / "page.jpg", {.quality = 85});
    imgtest::writePng(overlay, dir / "overlay.png");
    img::runComposite(stampOptions(dir, "page.jpg", overlay, at, "once.jpg"));
    img::runComposite(stampOptions(dir, "once.jpg", overlay, at, "twice.jpg"));

    const Coefficients page = imgtest::readCoefficients(dir / "page.jpg");
    const Coefficients twice = imgtest::readCoefficients(dir / "twice.jpg");
    // The 16x16 MCUs and the 2x2 block scale treat this page as 4:2:0 sampled.
    const Box box = mcuBox(203, 157, 16, 16, overlay, at);
    // Only the outside is checked here, because inside the box the second stamp blends over the
    // first.
    EXPECT_EQ(compareBlocks(page, twice, box, 2, 2).outside, 0);

    // An untouched overlay spot: stamping with a fully transparent overlay
    // gives back the page's coefficients everywhere.
    img::RgbaImage clear = imgtest::solid(37, 29, 255, 0, 0, 0);
    // At alpha 0 everywhere, the colour plays no part, and every block, including those inside the
    // box, must come back unchanged.
    imgtest::writePng(clear, dir / "overlay.png");
    img::runComposite(stampOptions(dir, "page.jpg", clear, at, "clear.jpg"));
    const Diff none = compareBlocks(page, imgtest::readCoefficients(dir / "clear.jpg"), box, 2, 2);
    EXPECT_EQ(none.inside + none.outside, 0);
}

TEST(DctStampTest, StampedPixelsFollowTheBlendFormula)
{
    // Flat page and three MCU-aligned 16-pixel bands of alpha 0, 128 and 255,
    // so chroma subsampling does not mix the bands.
    const uint8_t seal[3] = {200, 30, 40};
    // The overlay goes at x = 32, a multiple of 16, so each 16-pixel band fills whole MCU columns
    // in every layout listed.
    img::RgbaImage overlay = imgtest::solid(48, 32, seal[0], seal[1], seal[2], 0);
    const uint8_t alphas[3] = {0, 128, 255};
    for (int y = 0; y < overlay.height; ++y)
        for (int x = 0; x < overlay.width; ++x)
            overlay.pixel(x, y)[3] = alphas[x / 16];

    // A greyscale page comes out in colour.
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        img::JpegEncodeOptions enc {.quality = 95, .hSamp = layout.hSamp, .vSamp = layout.vSamp,
                                    .progressive = layout.progressive, .greyscale = layout.greyscale};
        imgtest::writeJpeg(imgtest::solid(128, 112, 120, 160, 200, 255, false), dir / "page.jpg", enc);
        imgtest::writePng(overlay, dir / "overlay.png");
        img::runComposite(stampOptions(dir, "page.jpg", overlay, {32, 48}, "out.jpg"));
        const img::RgbaImage page = imgtest::readPicture(dir / "page.jpg");
        const img::RgbaImage out = imgtest::readPicture(dir / "out.jpg");

        // Samples are taken at least 3 pixels from every band edge, because decoding and chroma
        // upsampling mix neighbouring bands near those edges.
        for (int band = 0; band < 3; ++band)
            for (int y = 48 + 3; y < 48 + 32 - 3; ++y)
                for (int x = 32 + band * 16 + 3; x < 32 + band * 16 + 13; ++x) {
                    const uint8_t* p = page.pixel(x, y);
                    int want[3];
                    // Example for band 1 with a page sample of 120 and a seal value of 200: (200 *
                    // 128 + 120 * 127) / 255 = 40840 / 255 = 160.2, rounded to 160. The output
                    // sample must then lie within 4 of 160.
                    for (int c = 0; c < 3; ++c)
                        want[c] = static_cast<int>(
                            std::lround((seal[c] * alphas[band] + p[c] * (255.0 - alphas[band])) / 255.0));
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(out.pixel(x, y)[c], want[c], 4) << "band " << band << " at " << x << "," << y;
                }
    }
}

} // namespace
