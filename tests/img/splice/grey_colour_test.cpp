/*
 * Tests putting a colour seal on a greyscale baseline JPEG by splicing. spliceGreyInColour's
 * output must hold three scans and be read by libjpeg with warnings treated as errors. It must
 * also match, block for block, a reference made by decoding the page to coefficients, converting
 * them to colour and stamping them with stampBlocks. A second test checks that stampPage takes the
 * GreyInColour route for both baseline and progressive pages, and that splicing gives the
 * Progressive refusal for a progressive page and UnstampableLayout for a colour page.
 */
#include "img/codecs/jpeg_io.h"
#include "img/core/file_io.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/grey_colour.h"
#include "img/splice/refusal.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using imgtest::TempDir;

std::vector<uint8_t> greyPage(int width, int height, unsigned seed, bool progressive = false)
{
    // The texture is written as a greyscale JPEG at quality 85, optionally progressive, and read
    // back as bytes.
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(width, height, seed), dir / "page.jpg",
                       {.quality = 85, .progressive = progressive, .greyscale = true});
    return img::readFile(dir / "page.jpg", "page");
}

// A seal's slice: red strokes, half-transparent parts and a clear margin.
img::RgbaImage redSeal(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    // The alpha is 0 everywhere at first, so the two-pixel border stays fully transparent.
    img::RgbaImage o = imgtest::solid(width, height, 210, 25, 40, 0);
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x) {
            uint8_t* p = o.pixel(x, y);
            // Within the border, alpha is 255 where (x/3 + y/4) % 3 is 0 and otherwise 140 or 0 in
            // a checkerboard: (2,2) is opaque and (3,2) is 140.
            p[3] = (x / 3 + y / 4) % 3 == 0 ? 255 : ((x + y) % 2 ? 140 : 0);
            // Green varies from 0 to 89 so that the seal's chroma is not flat.
            p[1] = static_cast<uint8_t>(rng() % 90);
        }
    return o;
}

// The page decoded to coefficients, made colour and stamped: what the
// coefficient route writes.
struct ColourCopy {
    // grey is declared before colour, so it is built first; colour's initialiser reads it.
    img::JpegCoefficients grey;
    img::ColourCoefficients colour;

    ColourCopy(const std::vector<uint8_t>& page, int quality, const img::RgbaImage& seal, int x, int y)
        : grey(page, "page"), colour(grey, quality, "out")
    {
        const img::CoefLayout layout {colour.width(), colour.height(), img::JpegColour::YCbCr, 2, 2,
                                      colour.components()};
        // The callback returns colour's block rows, passing the flag through, so the stamp changes
        // the reference coefficients in place.
        img::stampBlocks(layout, [this](int c, int row, bool w) { return colour.blockRow(c, row, w); }, seal, x, y);
    }
};

int scanCount(const std::vector<uint8_t>& file)
{
    int scans = 0;
    // Starts at offset 2, past the start-of-image marker; a walk stops at the end-of-image marker
    // or at any byte that is not 0xFF.
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        if (file[i + 1] == 0xD9)
            break;
        // The big-endian length counts its own two bytes but not the marker, so the next marker is
        // at i + 2 + length.
        const size_t length = static_cast<size_t>(file[i + 2]) << 8 | file[i + 3];
        i += 2 + length;
        // After the jump, i - length - 1 is the marker code of the segment just passed: with a
        // segment at 20 and length 12, i becomes 34 and the byte read is file[21].
        if (file[i - length - 1] == 0xDA) {
            ++scans;
            // Past the scan data to the next marker.
            while (i + 1 < file.size() && !(file[i] == 0xFF && file[i + 1] != 0x00))
                ++i;
        }
    }
    return scans;
}

TEST(GreyInColourSpliceTest, EveryBlockIsTheColourCopys)
{
    struct Case {
        const char* name;
        int width, height;
        int sealW, sealH, x, y;
    };
    // The cases put the seal off each edge, on pages whose sizes are not whole MCUs, at the first
    // and last MCU, and larger than the whole page.
    const Case cases[] = {
        {"whole MCUs, middle", 320, 240, 60, 90, 130, 70},
        {"odd size, right edge", 203, 157, 40, 80, 203 - 40, 30},
        {"odd size, off the bottom left", 211, 149, 50, 50, -20, 120},
        {"an odd number of blocks, bottom right corner", 200, 136, 30, 40, 200 - 30, 136 - 40},
        {"first MCU", 160, 96, 6, 6, 1, 1},
        {"last MCU", 173, 91, 9, 9, 173 - 9, 91 - 9},
        {"whole page", 120, 88, 140, 100, -10, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> page = greyPage(c.width, c.height, 5);
        const img::RgbaImage seal = redSeal(c.sealW, c.sealH, 3);
        img::SpliceRefusal why = img::SpliceRefusal::None;
        // The quality matches the page's 85, the same quality the reference copy below is built
        // with.
        const auto out = img::spliceGreyInColour(page, seal, c.x, c.y, 85, &why);
        ASSERT_TRUE(out.has_value()) << img::describe(why);
        EXPECT_EQ(scanCount(*out), 3);
        // libjpeg reads it, every warning an error, with the page's
        // luminance outside the box and neutral chroma there.
        EXPECT_NO_THROW(img::checkStampedJpeg(page, "page", *out, seal, c.x, c.y));
        // Decoding with warnings as errors means any libjpeg complaint about the spliced stream
        // fails the test.
        img::JpegCoefficients got(*out, "out", img::JpegWarnings::AreErrors);
        ColourCopy want(page, 85, seal, c.x, c.y);
        ASSERT_EQ(got.components().size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const img::CoefComponent& gc = got.components()[static_cast<size_t>(k)];
            const img::CoefComponent& wc = want.colour.components()[static_cast<size_t>(k)];
            ASSERT_EQ(gc.widthInBlocks, wc.widthInBlocks);
            ASSERT_EQ(gc.heightInBlocks, wc.heightInBlocks);
            EXPECT_EQ(gc.quant, wc.quant);
            EXPECT_EQ(gc.hSamp, wc.hSamp);
            // Counts block rows, not single blocks; each row holds widthInBlocks × 64
            // coefficients.
            int differing = 0;
            for (int by = 0; by < gc.heightInBlocks; ++by) {
                const int16_t* g = got.blockRow(k, by, false);
                const std::vector<int16_t> gRow(g, g + static_cast<size_t>(gc.widthInBlocks) * 64);
                const int16_t* w = want.colour.blockRow(k, by, false);
                differing += !std::equal(gRow.begin(), gRow.end(), w);
            }
            EXPECT_EQ(differing, 0) << "component " << k << ": block rows differ from the colour copy's";
        }
    }
}

TEST(GreyInColourSpliceTest, TheToolTakesItAndOtherPagesAreDecoded)
{
    const img::RgbaImage seal = redSeal(30, 40, 1);
    // A baseline page: the splice, three scans.
    const std::vector<uint8_t> baseline = greyPage(200, 150, 2);
    // A baseline greyscale page that stampPage splices gives the same three scans as a direct
    // spliceGreyInColour call.
    const img::StampResult spliced = img::stampPage(baseline, "page", seal, {50, 40, img::Format::Jpeg, "out"});
    EXPECT_EQ(spliced.route, img::StampRoute::GreyInColour);
    EXPECT_EQ(scanCount(spliced.bytes), 3);
    // A progressive page: not spliced, decoded to coefficients and written
    // as libjpeg writes it; the same blocks either way.
    const std::vector<uint8_t> progressive = greyPage(200, 150, 2, true);
    img::SpliceRefusal why = img::SpliceRefusal::None;
    EXPECT_FALSE(img::spliceGreyInColour(progressive, seal, 50, 40, 85, &why).has_value());
    EXPECT_EQ(why, img::SpliceRefusal::Progressive);
    // After the refusal, stampPage still reports the GreyInColour route, and the result passes the
    // same stamped-page check.
    const img::StampResult decoded = img::stampPage(progressive, "page", seal, {50, 40, img::Format::Jpeg, "out"});
    EXPECT_EQ(decoded.route, img::StampRoute::GreyInColour);
    EXPECT_NO_THROW(img::checkStampedJpeg(progressive, "page", decoded.bytes, seal, 50, 40));
    // A colour page is not for this route.
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(64, 64, 1), dir / "colour.jpg", {.quality = 85});
    // `why` is reused across these calls; each refusal sets it again, so the check below shows
    // this call's reason.
    EXPECT_FALSE(img::spliceGreyInColour(img::readFile(dir / "colour.jpg", "colour"), seal, 0, 0, 85, &why));
    EXPECT_EQ(why, img::SpliceRefusal::UnstampableLayout);
}

} // namespace
