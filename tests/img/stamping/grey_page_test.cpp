// A coloured seal on a greyscale scan: the page comes out in colour, its
// luminance untouched outside the seal's box.

#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/pixels/crop.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using imgtest::Coefficients;
using imgtest::TempDir;

// Every write is checked; a failed ASSERT here returns from this helper only, not from the calling
// test.
void writeBytes(const std::vector<uint8_t>& bytes, const imgtest::fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Decodes a picture kept in the test data's stamp folder into RGBA; both the PNG seal and the JPEG
// page come through here.
img::RgbaImage loadTestPicture(const std::string& name)
{
    const std::string path = imgtest::testdata("stamp/" + name);
    return img::decodePicture(img::readFile(path, path), path);
}

// A shipped contract page cut to `width` x `height` and saved as a
// greyscale JPEG, as an office scanner would.
void writeGreyPage(int width, int height, const imgtest::fs::path& path)
{
    // Cut from the top-left corner and encoded with one channel at quality 85; the test then
    // demands that the page really has a single component.
    const img::RgbaImage page = img::cropImage(loadTestPicture("page1.jpg"), {0, width}, {0, height});
    imgtest::writeJpeg(page, path, {.quality = 85, .greyscale = true});
}

// One placement: the page's size, and the seal's top-left corner in page pixels, which may be
// negative or near the far edges.
struct Case {
    const char* name;
    int width, height; // of the page
    int x, y;          // of the seal
};
// Sizes and places set against the 16-pixel MCU: 640x480 divides evenly, 1240x1754 leaves partial
// MCUs on the right and bottom (1240/16 = 77.5), 203x157 with the seal at -150,-170 puts only the
// part of the seal past 150,170 on the page's top-left, and the last starts the seal 123 pixels
// from the right edge, so a wider seal is clipped.
const Case kCases[] = {
    {"whole MCUs", 640, 480, 300, 40},
    {"shipped page, partial MCUs", 1240, 1754, 1040, 700},
    {"odd size, seal off the bottom right", 203, 157, -150, -170},
    {"seal at the right edge", 1001, 777, 1001 - 123, 199},
};

class GreyPageTest : public ::testing::TestWithParam<Case> {};

TEST_P(GreyPageTest, ColourSealMakesAColourPageWithTheLuminanceKept)
{
    const Case& c = GetParam();
    TempDir dir;
    writeGreyPage(c.width, c.height, dir / "page.jpg");
    const img::RgbaImage seal = loadTestPicture("seal.png");
    const std::vector<uint8_t> pageFile = img::readFile(dir / "page.jpg", "page");
    // The stamped output goes to a file so that its coefficients can be read back in the same way
    // as the page's.
    writeBytes(img::stampPage(pageFile, "page", seal, {c.x, c.y, img::Format::Jpeg, "out"}).bytes, dir / "out.jpg");

    const Coefficients page = imgtest::readCoefficients(dir / "page.jpg");
    const Coefficients out = imgtest::readCoefficients(dir / "out.jpg");
    // One component in and three out: the grey page has become a colour JPEG.
    ASSERT_EQ(page.components.size(), 1u);
    ASSERT_EQ(out.components.size(), 3u);
    // Same luminance table and block grid, so block (bx, by) of both files covers the same pixels
    // and an untouched block compares equal bit for bit.
    EXPECT_EQ(out.components[0].quant, page.components[0].quant);
    ASSERT_EQ(out.components[0].widthInBlocks, page.components[0].widthInBlocks);
    ASSERT_EQ(out.components[0].heightInBlocks, page.components[0].heightInBlocks);
    // MCU size in pixels from the luma sampling factors: 8 times hSamp across, 8 times vSamp down.
    const int mcuW = 8 * out.components[0].hSamp, mcuH = 8 * out.components[0].vSamp;
    // Chroma at half resolution each way (4:2:0), one table for both.
    EXPECT_EQ(mcuW, 16);
    EXPECT_EQ(mcuH, 16);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(out.components[k].hSamp, 1);
        EXPECT_EQ(out.components[k].vSamp, 1);
        EXPECT_EQ(out.components[k].quant, out.components[1].quant);
    }

    // The seal's box, whole MCUs of the output.
    const int cx0 = std::max(c.x, 0), cy0 = std::max(c.y, 0);
    // The seal clipped to the page: in the first case x runs from 300 to 300 plus the seal's
    // width, capped at 640.
    const int cx1 = std::min(c.x + seal.width, c.width), cy1 = std::min(c.y + seal.height, c.height);
    // Widened out to whole MCUs, since a stamped MCU is re-encoded whole: in the first case x0 =
    // 300 rounds down to 288 and y0 = 40 to 32.
    const int bx0 = cx0 / mcuW * mcuW, by0 = cy0 / mcuH * mcuH;
    // The far edges round up in the same way, e.g. 401 becomes 416.
    const int bx1 = (cx1 + mcuW - 1) / mcuW * mcuW, by1 = (cy1 + mcuH - 1) / mcuH * mcuH;

    int changedInside = 0, changedOutside = 0, colouredOutside = 0;
    for (size_t k = 0; k < 3; ++k) {
        const img::CoefComponent& comp = out.components[k];
        // Pixels per coefficient step: luma has hSamp 2, so sx = 16/8/2 = 1; chroma has hSamp 1,
        // so sx = 2 and chroma block bx starts at pixel 16*bx.
        const int sx = mcuW / 8 / comp.hSamp, sy = mcuH / 8 / comp.vSamp;
        for (int by = 0; by < comp.heightInBlocks; ++by)
            for (int bx = 0; bx < comp.widthInBlocks; ++bx) {
                const int px = bx * 8 * sx, py = by * 8 * sy;
                // Only the block's top-left corner is tested: the box edges lie on MCU lines and
                // each block sits within one MCU, so a block is wholly in or wholly out.
                const bool inBox = px >= bx0 && px < bx1 && py >= by0 && py < by1;
                const int16_t* got = out.block(k, bx, by);
                if (k == 0) {
                    // Outside the box, luma must match the page's coefficients exactly; inside it,
                    // any change counts as the seal's mark.
                    const bool same = std::memcmp(got, page.block(0, bx, by), 64 * sizeof(int16_t)) == 0;
                    if (!same)
                        ++(inBox ? changedInside : changedOutside);
                } else if (!inBox) {
                    for (int i = 0; i < 64; ++i)
                        colouredOutside += got[i] != 0;
                }
            }
    }
    EXPECT_EQ(changedOutside, 0) << "luminance blocks outside the box differ from the page's";
    EXPECT_EQ(colouredOutside, 0) << "chroma outside the box is not neutral";
    EXPECT_GT(changedInside, 0) << "the seal left no mark";

    // Where the seal is opaque red well inside its strokes, the page shows it.
    const img::RgbaImage shown = imgtest::readPicture(dir / "out.jpg");
    int checked = 0;
    double errorSum = 0;
    // The clipped seal box shrunk by 3 on each side, so the 7x7 window below stays within both the
    // seal and the page.
    for (int py = cy0 + 3; py < cy1 - 3; ++py)
        for (int px = cx0 + 3; px < cx1 - 3; ++px) {
            bool solidRed = true;
            // A pixel is judged only if its whole 7x7 neighbourhood is opaque strong red, which
            // keeps stroke edges, where half-resolution chroma blurs the colour, out of the
            // measure.
            for (int dy = -3; dy <= 3 && solidRed; ++dy)
                for (int dx = -3; dx <= 3 && solidRed; ++dx) {
                    const uint8_t* s = seal.pixel(px + dx - c.x, py + dy - c.y);
                    solidRed = s[3] == 255 && s[0] > 150 && s[1] < 80 && s[2] < 80;
                }
            if (!solidRed)
                continue;
            // Seal coordinates are page coordinates minus the seal's offset.
            const uint8_t* s = seal.pixel(px - c.x, py - c.y);
            const uint8_t* o = shown.pixel(px, py);
            for (int ch = 0; ch < 3; ++ch) {
                const int error = std::abs(static_cast<int>(o[ch]) - static_cast<int>(s[ch]));
                // Each channel of each judged pixel must be within 40 of the seal's; the mean over
                // all of them is held tighter below.
                ASSERT_LE(error, 40) << "channel " << ch << " at " << px << "," << py;
                errorSum += error;
            }
            ++checked;
        }
    // The clipped case leaves only a corner of the seal, so more than 50 judged pixels are
    // demanded before the mean is trusted.
    ASSERT_GT(checked, 50) << "too little of the seal's stroke on the page to judge";
    // Colour quantised as a JPEG of the page's quality quantises it.
    EXPECT_LT(errorSum / (3.0 * checked), 8.0);
}

// Test names come from the case names with every non-alphanumeric character turned into an
// underscore, since gtest names allow only letters, digits and underscores: "whole MCUs" becomes
// whole_MCUs.
INSTANTIATE_TEST_SUITE_P(Pages, GreyPageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A seal with no colour leaves a grey page grey: the output keeps a single component.
TEST(GreyPageColourTest, GreySealKeepsTheGreyPageGrey)
{
    TempDir dir;
    writeGreyPage(203, 157, dir / "page.jpg");
    img::RgbaImage seal = loadTestPicture("seal.png");
    // G and B are set to R in every RGBA pixel, with alpha kept, so the seal carries no chroma.
    for (size_t i = 0; i < seal.rgba.size(); i += 4)
        seal.rgba[i + 1] = seal.rgba[i + 2] = seal.rgba[i];
    const std::vector<uint8_t> pageFile = img::readFile(dir / "page.jpg", "page");
    writeBytes(img::stampPage(pageFile, "page", seal, {-100, -100, img::Format::Jpeg, "out"}).bytes, dir / "out.jpg");
    EXPECT_EQ(imgtest::readCoefficients(dir / "out.jpg").components.size(), 1u);
}

TEST(GreyPageColourTest, MemoryLimitAndDamageStillRefuse)
{
    TempDir dir;
    writeGreyPage(640, 480, dir / "page.jpg");
    const std::vector<uint8_t> pageFile = img::readFile(dir / "page.jpg", "page");
    const img::RgbaImage seal = loadTestPicture("seal.png");

    // A progressive page is decoded to coefficients: its own fit in 1 MiB;
    // with the colour ones they need about 1.5 MiB. (A baseline page keeps
    // only the seal's rows.)
    const img::RgbaImage picture = img::cropImage(loadTestPicture("page1.jpg"), {0, 640}, {0, 480});
    imgtest::writeJpeg(picture, dir / "progressive.jpg", {.quality = 85, .progressive = true, .greyscale = true});
    const std::vector<uint8_t> progressive = img::readFile(dir / "progressive.jpg", "page");
    // The limit is set for the whole process through the environment and unset once both stamps
    // have run, so later tests are not limited.
    setenv("NORVEL_IMG_MEMORY_LIMIT", "1M", 1);
    // The baseline page still goes through under the limit, on the grey-in-colour route.
    EXPECT_EQ(img::stampPage(pageFile, "page", seal, {300, 40, img::Format::Jpeg, "out"}).route,
              img::StampRoute::GreyInColour);
    try {
        (void)img::stampPage(progressive, "page", seal, {300, 40, img::Format::Jpeg, "out"}).bytes;
        ADD_FAILURE() << "a colour copy past the memory limit was made";
    } catch (const img::ImgError& e) {
        EXPECT_NE(std::string(e.what()).find("NORVEL_IMG_MEMORY_LIMIT"), std::string::npos) << e.what();
    }
    unsetenv("NORVEL_IMG_MEMORY_LIMIT");

    // Cut short: refused as damaged, not filled in.
    const std::vector<uint8_t> cut(pageFile.begin(), pageFile.begin() + static_cast<long>(pageFile.size() * 3 / 4));
    try {
        (void)img::stampPage(cut, "page", seal, {300, 40, img::Format::Jpeg, "out"}).bytes;
        ADD_FAILURE() << "a cut-short page was stamped";
    } catch (const img::ImgError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
}

TEST(GreyPageColourTest, PixelRoutesGiveColourToo)
{
    // Greyscale JPEG to PNG, and a greyscale PNG page to JPEG and PNG.
    TempDir dir;
    writeGreyPage(320, 240, dir / "page.jpg");
    const img::RgbaImage grey = imgtest::readPicture(dir / "page.jpg");
    // A one-channel PNG, as a scanner writes it.
    std::vector<uint8_t> samples(static_cast<size_t>(grey.width) * grey.height);
    // Every fourth byte, the red of each RGBA pixel, becomes the one grey sample.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = grey.rgba[i * 4];
    // libpng's simplified API: the struct starts zeroed and must carry PNG_IMAGE_VERSION; a row
    // stride of 0 lets libpng work rows out from the width, and no colormap is given.
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(grey.width);
    png.height = png_uint_32(grey.height);
    png.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&png, (dir / "page.png").c_str(), 0, samples.data(), 0, nullptr));
    const img::RgbaImage red = imgtest::solid(64, 48, 220, 20, 30, 255);
    struct Route {
        const char* page;
        img::Format out;
    } routes[] = {{"page.jpg", img::Format::Png}, {"page.png", img::Format::Jpeg}, {"page.png", img::Format::Png}};
    for (const Route& r : routes) {
        SCOPED_TRACE(r.page);
        const std::vector<uint8_t> pageFile = img::readFile(dir / r.page, r.page);
        const auto stamped = img::stampPage(pageFile, r.page, red, {100, 80, r.out, "out"}).bytes;
        const img::RgbaImage shown = img::decodePicture(stamped, "out");
        // The centre of the 64x48 square placed at 100,80, away from its edges.
        const uint8_t* p = shown.pixel(100 + 32, 80 + 24);
        EXPECT_NEAR(p[0], 220, 8);
        EXPECT_NEAR(p[1], 20, 8);
        EXPECT_NEAR(p[2], 30, 8);
    }
}

} // namespace
