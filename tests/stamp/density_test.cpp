// The resolution a page file states.

#include "stamp/placement/density.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>

using namespace stamptest;

namespace {

// SOI, then a JFIF APP0 with the given units and densities.
std::vector<uint8_t> jfif(uint8_t units, uint16_t x, uint16_t y)
{
    return {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, units, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
            static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y), 0, 0, 0xFF, 0xDA};
}

// PNG signature, then a pHYs chunk (CRC not checked) and IEND.
std::vector<uint8_t> phys(uint32_t perMetre, uint8_t unit)
{
    std::vector<uint8_t> f{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 9, 'p', 'H', 'Y', 's'};
    // pHYs holds the same per-metre count for x and y, each four bytes big-endian, followed by the
    // unit byte.
    for (int i = 0; i < 2; ++i)
        for (int s = 24; s >= 0; s -= 8)
            f.push_back(static_cast<uint8_t>(perMetre >> s));
    f.push_back(unit);
    f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
    return f;
}

TEST(Density, ReadsJfifAndPhys)
{
    // Unit 1 means dots per inch, so 300 is returned as it is. Unit 2 means per centimetre: 118 x
    // 2.54 = 299.72.
    EXPECT_DOUBLE_EQ(*stamp::statedDpi(jfif(1, 300, 300)), 300);
    EXPECT_DOUBLE_EQ(*stamp::statedDpi(jfif(2, 118, 118)), 118 * 2.54);
    EXPECT_FALSE(stamp::statedDpi(jfif(0, 1, 1)));  // aspect ratio only
    EXPECT_FALSE(stamp::statedDpi(jfif(1, 0, 0)));
    // 11811 per metre x 0.0254 gives 299.9994 dpi, hence the 0.01 tolerance.
    EXPECT_NEAR(*stamp::statedDpi(phys(11811, 1)), 300, 0.01);
    // Unit 0 states no real unit, so there is no resolution.
    EXPECT_FALSE(stamp::statedDpi(phys(11811, 0)));
    // The shipped pages carry JFIF with an aspect ratio only.
    EXPECT_FALSE(stamp::statedDpi(readBytes(kShipped / "page1.jpg")));
}

TEST(Density, CutFilesAnswerNothingAndReadNothingBeyond)
{
    // The cuts run from 0 bytes up to four short of the whole file, so no cut is complete.
    for (const std::vector<uint8_t>& whole : {jfif(1, 300, 300), phys(11811, 1)})
        for (size_t n = 0; n < whole.size() - 4; ++n) {
            // A copy of exactly n bytes, so a read past it is caught by the sanitizers.
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
            const auto dpi = stamp::statedDpi(cut);
            // A cut file may still yield a resolution, but never a zero or negative one.
            EXPECT_TRUE(!dpi || *dpi > 0);
        }
    std::vector<uint8_t> lying = jfif(1, 300, 300);
    lying[5] = 0xF0; // a segment longer than the file
    EXPECT_FALSE(stamp::statedDpi(lying));
}

TEST(Density, JpegCompleteLooksForTheEndAfterTheScan)
{
    const std::vector<uint8_t> whole = readBytes(kShipped / "page1.jpg");
    EXPECT_TRUE(stamp::jpegComplete(whole));
    // Cuts drop the end marker (the last 2 bytes), half the file, all but 600 bytes, and all but 3
    // bytes.
    for (size_t keep : {whole.size() - 2, whole.size() / 2, static_cast<size_t>(600), static_cast<size_t>(3)})
        EXPECT_FALSE(stamp::jpegComplete(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)))) << keep;
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {0, 0, 0}); // bytes after the end marker are fine
    EXPECT_TRUE(stamp::jpegComplete(trailing));
    // An end marker in a segment before the scan (a thumbnail) does not count.
    std::vector<uint8_t> thumb{0xFF, 0xD8, 0xFF, 0xE1, 0, 6, 0xFF, 0xD9, 0, 0, 0xFF, 0xDA, 0, 2, 1, 2, 3};
    EXPECT_FALSE(stamp::jpegComplete(thumb));
    // Data that is not a JPEG is not judged, so it counts as complete.
    EXPECT_TRUE(stamp::jpegComplete(std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

// Inserts the segment right after the 2-byte SOI.
std::vector<uint8_t> withSegment(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segment)
{
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(Density, ExifResolutionWhenThereIsNoJfifDensity)
{
    // SOI followed directly by a scan marker, with no JFIF header, so any resolution found must
    // come from the inserted EXIF.
    const std::vector<uint8_t> bare{0xFF, 0xD8, 0xFF, 0xDA};
    const struct {
        const char* name;
        std::vector<uint8_t> segment;
        std::optional<stamp::Density> dpi;
    } cases[] = {
        {"inches, little-endian", exifApp1(false, 300, 1, 300, 1, 2), stamp::Density {300, 300}},
        {"inches, big-endian", exifApp1(true, 600, 2, 150, 1, 2), stamp::Density {300, 150}},
        {"no unit means inches", exifApp1(true, 72, 1, 72, 1, 0), stamp::Density {72, 72}},
        {"centimetres", exifApp1(false, 118, 1, 118, 1, 3), stamp::Density {118 * 2.54, 118 * 2.54}},
        {"unit none", exifApp1(false, 300, 1, 300, 1, 1), std::nullopt},
        {"zero denominator", exifApp1(false, 300, 0, 300, 1, 2), std::nullopt},
        {"zero resolution", exifApp1(false, 0, 1, 300, 1, 2), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = stamp::statedDensity(withSegment(bare, c.segment));
        ASSERT_EQ(got.has_value(), c.dpi.has_value()) << c.name;
        if (got) {
            EXPECT_DOUBLE_EQ(got->x, c.dpi->x) << c.name;
            EXPECT_DOUBLE_EQ(got->y, c.dpi->y) << c.name;
        }
    }
    // A JFIF density that states units comes first; an aspect ratio alone
    // leaves the EXIF resolution.
    const std::vector<uint8_t> exif = exifApp1(false, 300, 1, 300, 1, 2);
    std::vector<uint8_t> both = jfif(1, 150, 150);
    // Offset 20 is where jfif's APP0 ends, so the EXIF segment sits between it and the scan.
    both.insert(both.begin() + 20, exif.begin(), exif.end());
    EXPECT_DOUBLE_EQ(stamp::statedDensity(both)->x, 150);
    std::vector<uint8_t> aspect = jfif(0, 1, 1);
    aspect.insert(aspect.begin() + 20, exif.begin(), exif.end());
    // A JFIF header with units 0 falls through to the EXIF's 300.
    EXPECT_DOUBLE_EQ(stamp::statedDensity(aspect)->x, 300);
    // Cut anywhere, it reads nothing past the end.
    const std::vector<uint8_t> whole = withSegment(bare, exif);
    // There is no assertion: only a sanitizer catches a read past the end of a cut.
    for (size_t keep = 0; keep < whole.size(); ++keep)
        stamp::statedDensity(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)));
}

std::vector<uint8_t> encoded(int width, int height, bool arithmetic, bool progressive, bool grey)
{
    return encodedJpeg(width, height, arithmetic, progressive, grey);
}

TEST(Density, PageHeaderOfEveryCoding)
{
    const struct {
        const char* name;
        bool arithmetic, progressive, grey;
        uint8_t sof;
        // 128 bytes a block, 64 coefficients of two bytes each. A grey 50 x 30 page is ceil(50/8)
        // = 7 by ceil(30/8) = 4 single-component blocks.
        uint64_t coefficients; // bytes
    } cases[] = {
        // 4:2:0 over whole 16-pixel MCUs: 50x30 is 4x2 MCUs, 6 blocks each.
        {"baseline", false, false, false, 0xC0, 4 * 2 * 6 * 128},
        {"progressive", false, true, false, 0xC2, 4 * 2 * 6 * 128},
        {"arithmetic", true, false, false, 0xC9, 4 * 2 * 6 * 128},
        {"arithmetic progressive", true, true, false, 0xCA, 4 * 2 * 6 * 128},
        {"grey", false, false, true, 0xC0, 7 * 4 * 128},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> f = encoded(50, 30, c.arithmetic, c.progressive, c.grey);
        bool hasSof = false;
        // Confirms the encoder really used the coding named by the case before the header is
        // judged.
        for (size_t i = 0; i + 1 < f.size(); ++i)
            hasSof |= f[i] == 0xFF && f[i + 1] == c.sof;
        ASSERT_TRUE(hasSof) << c.name;
        const auto h = stamp::readPageHeader(f);
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(h->width, 50) << c.name;
        EXPECT_EQ(h->height, 30) << c.name;
        EXPECT_TRUE(h->jpeg);
        EXPECT_EQ(h->progressive, c.progressive) << c.name;
        EXPECT_EQ(h->coefficientBytes, c.coefficients) << c.name;
    }
    img::RgbaImage png = solid(7, 9, 1, 2, 3);
    TempDir dir;
    writePng(png, dir / "p.png");
    const auto h = stamp::readPageHeader(readBytes(dir / "p.png"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 7);
    EXPECT_EQ(h->height, 9);
    EXPECT_FALSE(h->jpeg);
    // A PNG has no coefficients to hold.
    EXPECT_EQ(h->coefficientBytes, 0u);

    // No frame header, or a zero side: no size.
    EXPECT_FALSE(stamp::readPageHeader(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDA}));
    std::vector<uint8_t> zero = encoded(16, 16, false, false, true);
    for (size_t i = 0; i + 8 < zero.size(); ++i)
        if (zero[i] == 0xFF && zero[i + 1] == 0xC0) {
            // After the FF C0 marker come a 2-byte length and a 1-byte precision, so the height is
            // at i + 5 and i + 6.
            zero[i + 5] = zero[i + 6] = 0; // the height
            break;
        }
    EXPECT_FALSE(stamp::readPageHeader(zero));
    const std::vector<uint8_t> whole = encoded(16, 16, true, false, false);
    // Cuts of up to 200 bytes, with no assertion: they only have to read nothing past their end.
    for (size_t keep = 0; keep < 200 && keep < whole.size(); ++keep)
        stamp::readPageHeader(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)));
}

} // namespace
