/*
 * Checks the Adam7 helpers against an independent model: the passOf table gives each pixel's pass,
 * and the adam7 encoder builds filtered, interlaced data from known pixels so DeinterlaceImage can
 * be checked by round trip. Pass row sizes, sample unpacking and hand-built byte cases come first.
 * Real PngSuite files are then compared with libpng's assembled rows, and interlaced files with
 * their non-interlaced twins. A last loop feeds random geometry and data to UnfilterImage and
 * DeinterlaceImage, which may only return a result of the expected size or throw a DecoderError.
 */
#include "png/errors.h"
#include "png/interlace.h"
#include "tests/png/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <filesystem>
#include <random>

using Bytes = std::vector<uint8_t>;
using png::ImageGeometry;

namespace {

// Adam7 from its definition: pass of each (x mod 8, y mod 8).
constexpr std::array<std::array<int, 8>, 8> passOf{{
    {1, 6, 4, 6, 2, 6, 4, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
    {5, 6, 5, 6, 5, 6, 5, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
    {3, 6, 4, 6, 3, 6, 4, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
    {5, 6, 5, 6, 5, 6, 5, 6},
    {7, 7, 7, 7, 7, 7, 7, 7},
}};

TEST(Interlace, PassRowBytesCountsThePassColumns)
{
    // Width 0 is included and must give 0 bytes; widths up to 17 reach past two 8-column groups.
    for (int32_t width = 0; width <= 17; ++width) {
        for (int pass = 1; pass <= 7; ++pass) {
            int32_t columns = 0;
            for (int32_t x = 0; x < width; ++x) {
                // A column belongs to a pass if any row of the 8-row period assigns that pass to
                // it, so each column is counted at most once.
                for (int y = 0; y < 8; ++y) {
                    if (passOf[static_cast<size_t>(y)][static_cast<size_t>(x % 8)] == pass) {
                        ++columns;
                        break;
                    }
                }
            }
            // At 8 bits a column is one byte, at 48 bits six bytes, and at 1 bit the columns are
            // packed and rounded up to whole bytes.
            EXPECT_EQ(png::PassRowBytes(width, 8, png::PassPattern(pass)), columns)
                << "width " << width << " pass " << pass;
            EXPECT_EQ(png::PassRowBytes(width, 48, png::PassPattern(pass)), columns * 6);
            EXPECT_EQ(png::PassRowBytes(width, 1, png::PassPattern(pass)), (columns + 7) / 8);
        }
    }
    // The expectations read a pattern as one-based positions within each group of eight columns:
    // at width 5, "5" takes column 4 alone and "2468" takes columns 1 and 3.
    EXPECT_EQ(png::PassRowBytes(10, 1, "2468"), 1) << "columns 1, 3, 5, 7 and 9";
    EXPECT_EQ(png::PassRowBytes(10, 1, "12345678"), 2);
    EXPECT_EQ(png::PassRowBytes(5, 8, "5"), 1);
    EXPECT_EQ(png::PassRowBytes(5, 8, "2468"), 2);
}

TEST(Interlace, UnpackSamplesMostSignificantFirst)
{
    struct Case {
        int32_t depth;
        Bytes packed;
        int32_t count;
        Bytes expected;
    };
    // The first sample comes from the top bits of each byte, and only count samples are kept:
    // 0b11100100 at depth 2 gives 3, 2, 1, 0, and trailing bits past count are dropped.
    const Case cases[] = {
        {1, {0b10110000, 0b01000000}, 10, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {1, {0b10011111}, 3, {1, 0, 0}},
        {2, {0b11100100}, 4, {3, 2, 1, 0}},
        {2, {0b01101111}, 2, {1, 2}},
        {4, {0xA5, 0x3F}, 3, {0xA, 0x5, 0x3}},
    };
    for (const auto& c : cases) {
        Bytes row = c.packed;
        // The row is rewritten in place with one byte per sample, so its size becomes count.
        png::UnpackSamples(row, c.depth, c.count);
        EXPECT_EQ(row, c.expected) << "depth " << c.depth;
    }
}

// Smallest images, byte by byte: pass data in pass order, each row led by
// its filter type.
struct SmallCase {
    const char* name;
    ImageGeometry geometry;
    // Filter type bytes followed by each pass's rows; bytes past the last row are left unread, as
    // the two trailing bytes of one_by_one show.
    Bytes data;
    // One byte per pixel below 8 bits, otherwise the pixel's full bytes.
    Bytes image;
};

// In five_wide, columns 0, 4, 2 and 1 with 3 fall in passes 1, 2, 4 and 6; pass 2 uses Up over a
// zero row giving 50, and pass 6 uses Sub, 20 then 20+20=40.
const SmallCase smallCases[] = {
    {"one_by_one", {1, 1, 8, 0, 0}, {0, 0x7F, 0xEE, 0xEE}, {0x7F}},
    {"five_wide", {5, 1, 8, 0, 0}, {0, 10, 2, 50, 0, 30, 1, 20, 20}, {10, 20, 30, 40, 50}},
    {"three_high", {1, 3, 8, 0, 0}, {0, 1, 0, 3, 0, 2}, {1, 2, 3}},
    {"one_bit_three_wide", {3, 1, 1, 0, 0}, {0, 0xFF, 0, 0x00, 0, 0x80}, {1, 1, 0}},
    {"sixteen_bit_rgb_two_by_one", {2, 1, 16, 2, 0}, {0, 1, 2, 3, 4, 5, 6, 2, 7, 8, 9, 10, 11, 12},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
};

// Makes gtest print a failing case by its name rather than by its bytes.
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class SmallImages : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallImages, PlacePassPixels)
{
    const SmallCase& c = GetParam();
    EXPECT_EQ(png::DeinterlaceImage(c.data, c.geometry), c.image);
}

// Each case's name becomes its test name suffix.
INSTANTIATE_TEST_SUITE_P(Interlace, SmallImages, ::testing::ValuesIn(smallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Interlaces `pixels` (one sample value per pixel, `bytes` bytes each, or a
// packed sample below 8 bits) with Sub, Up or no filter per row.
Bytes adam7(const Bytes& pixels, int32_t width, int32_t height, int bitsPerPixel, std::mt19937& rng)
{
    // Bytes per pixel in the pixels array; below 8 bits each pixel still takes one byte there.
    const size_t p = bitsPerPixel >= 8 ? static_cast<size_t>(bitsPerPixel / 8) : 1;
    Bytes out;
    for (int pass = 1; pass <= 7; ++pass) {
        // Declared per pass, so every pass starts its Up filter from a zero row.
        Bytes prior;
        for (int32_t y = 0; y < height; ++y) {
            Bytes raw;
            int bitsUsed = 0;
            for (int32_t x = 0; x < width; ++x) {
                if (passOf[static_cast<size_t>(y % 8)][static_cast<size_t>(x % 8)] != pass)
                    continue;
                const uint8_t* px = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * p];
                if (bitsPerPixel >= 8) {
                    raw.insert(raw.end(), px, px + p);
                } else {
                    // A fresh byte is started at each 8-bit boundary of the packed row.
                    if (bitsUsed % 8 == 0)
                        raw.push_back(0);
                    // The shift puts the first sample in the top bits: at 2 bits with 2 bits used
                    // it is 8-2-2=4.
                    raw.back() = static_cast<uint8_t>(raw.back() | (*px << (8 - bitsPerPixel - bitsUsed % 8)));
                    bitsUsed += bitsPerPixel;
                }
            }
            // A row with no pixels in this pass is not stored at all, not even its filter byte.
            if (raw.empty())
                continue;
            if (prior.empty())
                prior.assign(raw.size(), 0);
            // Sub looks back one whole pixel, or one byte when pixels are smaller than a byte.
            const size_t bpp = std::max<size_t>(1, static_cast<size_t>(bitsPerPixel / 8));
            // Picks 0 (none), 1 (Sub) or 2 (Up) at random for each row.
            const auto type = static_cast<uint8_t>(rng() % 3);
            out.push_back(type);
            for (size_t i = 0; i < raw.size(); ++i) {
                const uint8_t left = i >= bpp ? raw[i - bpp] : 0;
                // Filters subtract the unfiltered neighbours, wrapping modulo 256.
                out.push_back(static_cast<uint8_t>(raw[i] - (type == 1 ? left : type == 2 ? prior[i] : 0)));
            }
            // The unfiltered row is kept as the next row's Up reference.
            prior = raw;
        }
    }
    return out;
}

TEST(Interlace, EverySmallSizeRoundTrips)
{
    struct Format {
        int32_t depth, colorType, bits;
    };
    // The third field is bits per pixel: 16-bit RGB gives 48 and 8-bit RGBA 32.
    const Format formats[] = {{8, 0, 8}, {16, 2, 48}, {1, 0, 1}, {4, 3, 4}, {8, 6, 32}};
    std::mt19937 rng(3);
    for (const auto& f : formats) {
        for (int32_t width = 1; width <= 17; ++width) {
            for (int32_t height = 1; height <= 17; ++height) {
                const size_t p = f.bits >= 8 ? static_cast<size_t>(f.bits / 8) : 1;
                Bytes pixels(static_cast<size_t>(width * height) * p);
                for (auto& b : pixels)
                    b = static_cast<uint8_t>(rng() % (f.bits < 8 ? 1u << f.bits : 256u));
                const Bytes data = adam7(pixels, width, height, f.bits, rng);
                const ImageGeometry g{width, height, f.depth, f.colorType, 0};
                ASSERT_EQ(png::DeinterlaceImage(data, g), pixels)
                    << f.bits << " bits, " << width << " x " << height;
                // Dropping one byte leaves the final stored row short, which must raise
                // RangeError.
                const Bytes shortData(data.begin(), data.end() - 1);
                EXPECT_THROW((void)png::DeinterlaceImage(shortData, g), png::RangeError) << "last row cut short";
            }
        }
    }
}

TEST(Interlace, EveryPassStartsFromAZeroRow)
{
    // 5 x 1: pass 2 holds column 4 alone; an Up filter there adds nothing.
    const Bytes data{0, 10, 2, 50, 2, 30, 2, 20, 40};
    EXPECT_EQ(png::DeinterlaceImage(data, ImageGeometry{5, 1, 8, 0, 0}), (Bytes{10, 20, 30, 40, 50}));
}

// Raw rows as libpng gives them without transforms: packed, filters undone,
// interlaced images assembled.
Bytes libpngRows(const std::string& path, int32_t& rowBytes)
{
    // The out parameter rowBytes receives libpng's packed row size.
    FILE* fp = std::fopen(path.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    Bytes out;
    // libpng errors jump back here with a nonzero value, taking the failure branch with out
    // possibly part filled.
    if (setjmp(png_jmpbuf(read)) == 0) {
        png_init_io(read, fp);
        png_read_info(read, info);
        // Has png_read_image assemble the seven passes into full image rows.
        png_set_interlace_handling(read);
        png_read_update_info(read, info);
        rowBytes = static_cast<int32_t>(png_get_rowbytes(read, info));
        const png_uint_32 height = png_get_image_height(read, info);
        out.resize(static_cast<size_t>(rowBytes) * height);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        png_read_image(read, rows.data());
    } else {
        ADD_FAILURE() << "libpng refused " << path;
    }
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(fp);
    return out;
}

// Our rows in libpng's layout: below 8 bits per pixel an interlaced image
// holds one byte per pixel, so libpng's packed rows are unpacked to match.
class SuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SuiteFile, RowsMatchLibpng)
{
    const std::string path = std::string(NORVEL_TESTDATA) + "/pngsuite/" + GetParam();
    const testing_png::PngFile file = testing_png::readPngFile(path);
    png::Inflater inflater;
    const Bytes ours = testing_png::decodeRows(file, inflater);
    int32_t rowBytes = 0;
    Bytes theirs = libpngRows(path, rowBytes);
    const int32_t bits = png::BitsPerPixel(file.geometry);
    if (file.interlacing == 1 && bits < 8) {
        Bytes unpacked;
        for (int32_t y = 0; y < file.geometry.Height; ++y) {
            // Each packed libpng row starts at y * rowBytes and is unpacked to Width one-byte
            // samples.
            const Bytes row = testing_png::unpackRow(&theirs[static_cast<size_t>(y * rowBytes)], bits,
                                                     file.geometry.Width);
            unpacked.insert(unpacked.end(), row.begin(), row.end());
        }
        theirs = unpacked;
    }
    EXPECT_EQ(ours, theirs);
}

std::vector<std::string> suiteFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(NORVEL_TESTDATA) + "/pngsuite")) {
        const std::string name = entry.path().filename().string();
        // Files whose names start with x, and PngSuite.png, are not compared.
        if (entry.path().extension() == ".png" && name[0] != 'x' && name != "PngSuite.png")
            names.push_back(name);
    }
    // Sorted because directory_iterator gives no fixed order, keeping test names and order stable.
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SuiteFile, ::testing::ValuesIn(suiteFiles()), [](const auto& info) {
    // Drops the four-character ".png" extension for the test name.
    std::string name = info.param.substr(0, info.param.size() - 4);
    return name;
});

TEST(Interlace, InterlacedTwinsGiveTheSamePixels)
{
    // Each name is paired with a basi file, checked to be interlaced, and a basn file, checked not
    // to be.
    const char* twins[] = {"0g08", "0g16", "2c08", "2c16", "3p08", "4a08", "4a16", "6a08", "6a16"};
    // One inflater is reused across every file decoded here.
    png::Inflater inflater;
    for (const char* twin : twins) {
        const std::string dir = std::string(NORVEL_TESTDATA) + "/pngsuite/";
        const auto interlaced = testing_png::readPngFile(dir + "basi" + twin + ".png");
        const auto plain = testing_png::readPngFile(dir + "basn" + twin + ".png");
        ASSERT_EQ(interlaced.interlacing, 1);
        ASSERT_EQ(plain.interlacing, 0);
        EXPECT_EQ(testing_png::decodeRows(interlaced, inflater), testing_png::decodeRows(plain, inflater)) << twin;
    }
}

} // namespace

namespace {

// Headers that disagree with the data may raise the decoder's errors, but
// must never read or write outside a buffer (run under ASan).
TEST(Interlace, SurvivesDataThatDisagreesWithTheHeader)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        // Width and height fall in -2..37, so zero and negative sizes occur; depth is 1, 2, 4, 8
        // or 16 and colour type 0..7, including values PNG does not define.
        const ImageGeometry g{static_cast<int32_t>(rng() % 40) - 2, static_cast<int32_t>(rng() % 40) - 2,
                              static_cast<int32_t>(1u << (rng() % 5)), static_cast<int32_t>(rng() % 8), 0};
        Bytes data(rng() % 3000);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        try {
            const Bytes rows = png::UnfilterImage(data, g);
            // When unfiltering succeeds, exactly one filter byte per row has been removed.
            EXPECT_EQ(rows.size(), data.size() - static_cast<size_t>(g.Height));
        } catch (const png::DecoderError&) {
        }
        try {
            const Bytes image = png::DeinterlaceImage(data, g);
            const int32_t bits = png::BitsPerPixel(g);
            // A result must hold one byte per pixel below 8 bits, otherwise whole pixel bytes.
            EXPECT_EQ(image.size(), static_cast<size_t>(g.Width * g.Height * (bits >= 8 ? bits / 8 : 1)));
        } catch (const png::DecoderError&) {
        }
    }
}

} // namespace
