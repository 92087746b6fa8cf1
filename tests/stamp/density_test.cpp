// The resolution a page file states.

#include "stamp/density.h"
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
    for (int i = 0; i < 2; ++i)
        for (int s = 24; s >= 0; s -= 8)
            f.push_back(static_cast<uint8_t>(perMetre >> s));
    f.push_back(unit);
    f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
    return f;
}

TEST(Density, ReadsJfifAndPhys)
{
    EXPECT_DOUBLE_EQ(*stamp::statedDpi(jfif(1, 300, 300)), 300);
    EXPECT_DOUBLE_EQ(*stamp::statedDpi(jfif(2, 118, 118)), 118 * 2.54);
    EXPECT_FALSE(stamp::statedDpi(jfif(0, 1, 1)));  // aspect ratio only
    EXPECT_FALSE(stamp::statedDpi(jfif(1, 0, 0)));
    EXPECT_NEAR(*stamp::statedDpi(phys(11811, 1)), 300, 0.01);
    EXPECT_FALSE(stamp::statedDpi(phys(11811, 0)));
    // The shipped pages carry JFIF with an aspect ratio only.
    EXPECT_FALSE(stamp::statedDpi(readBytes(kShipped / "page1.jpg")));
}

TEST(Density, CutFilesAnswerNothingAndReadNothingBeyond)
{
    for (const std::vector<uint8_t>& whole : {jfif(1, 300, 300), phys(11811, 1)})
        for (size_t n = 0; n < whole.size() - 4; ++n) {
            // A copy of exactly n bytes, so a read past it is caught by the sanitizers.
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
            const auto dpi = stamp::statedDpi(cut);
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
    for (size_t keep : {whole.size() - 2, whole.size() / 2, static_cast<size_t>(600), static_cast<size_t>(3)})
        EXPECT_FALSE(stamp::jpegComplete(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)))) << keep;
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {0, 0, 0}); // bytes after the end marker are fine
    EXPECT_TRUE(stamp::jpegComplete(trailing));
    // An end marker in a segment before the scan (a thumbnail) does not count.
    std::vector<uint8_t> thumb{0xFF, 0xD8, 0xFF, 0xE1, 0, 6, 0xFF, 0xD9, 0, 0, 0xFF, 0xDA, 0, 2, 1, 2, 3};
    EXPECT_FALSE(stamp::jpegComplete(thumb));
    EXPECT_TRUE(stamp::jpegComplete(std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

} // namespace
