// Every file of PngSuite through OpenPNG into a picture box, twice: as it
// is, and with SetAlpha, SetTrans and an own background colour. Drawn
// pictures are compared with libpng's decode of the same file, reduced to
// what the decoder shows: 16-bit samples keep their high byte, gamma is not
// applied, and transparent pixels are blended over the background with
// (image x a + background x (255 - a) + 255) / 256.

#include "platform/qt/picture_box_qt.h"
#include "png/errors.h"
#include "png/load_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

enum class Outcome { Drawn, Error1, Error3, Error4, Raised, NotDrawn };

// Files that do not simply draw. Everything else in the folder must draw.
const std::map<std::string, Outcome> kOutcomes = {
    {"xcrn0g04", Outcome::Error1}, // signature damaged by line-end conversion
    {"xlfn0g04", Outcome::Error1},
    {"xs1n0g01", Outcome::Error1}, // signature bytes wrong
    {"xs2n0g01", Outcome::Error1},
    {"xs4n0g01", Outcome::Error1},
    {"xs7n0g01", Outcome::Error1},
    {"xdtn0g01", Outcome::Error4}, // no IDAT
    {"xc1n0g08", Outcome::Raised}, // colour type 1: rows without pixel bytes
    {"xc9n2c08", Outcome::Raised}, // colour type 9
    {"xd0n2c08", Outcome::Raised}, // bit depth 0
    {"xd3n2c08", Outcome::Raised}, // RGB at 3 bits: rows shorter than 24-bit pixels
    {"xd9n2c08", Outcome::Raised}, // bit depth 99: rows longer than the data
    // Bad CRCs are not checked: these draw like their intact twins.
    {"xcsn0g01", Outcome::Drawn},
    {"xhdn0g08", Outcome::Drawn},
};

constexpr png::Colour kOwnColour = 0x00336699; // red 0x99, green 0x66, blue 0x33

struct Reference {
    uint32_t width = 0;
    uint32_t height = 0;
    int colourType = 0;
    bool hasTrns = false;
    std::vector<uint8_t> rgba; // 4 bytes a pixel, top row first
};

Reference decodeWithLibpng(const std::string& path)
{
    Reference ref;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, file);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.colourType = png_get_color_type(png, info);
    ref.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png); // palette to RGB, grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    ref.rgba.resize(size_t{ref.width} * ref.height * 4);
    for (uint32_t y = 0; y < ref.height; ++y)
        rows.push_back(ref.rgba.data() + size_t{y} * ref.width * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ref;
}

// The file's bKGD colour as red + 256 x green + 65536 x blue, 16-bit levels
// by their high byte, as the decoder shows the samples; nullopt without one.
std::optional<png::Colour> backgroundWithLibpng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, file);
    png_read_info(png, info);
    std::optional<png::Colour> colour;
    png_color_16p bkgd = nullptr;
    if (png_get_bKGD(png, info, &bkgd)) {
        const int depth = png_get_bit_depth(png, info);
        const int type = png_get_color_type(png, info);
        auto level = [depth](uint32_t v) { return depth == 16 ? v >> 8 : v * 255 / ((1u << depth) - 1); };
        if (type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp plte = nullptr;
            int entries = 0;
            png_get_PLTE(png, info, &plte, &entries);
            const png_color c = plte[bkgd->index];
            colour = c.red + 256u * c.green + 65536u * c.blue;
        } else if (type & PNG_COLOR_MASK_COLOR) {
            colour = level(bkgd->red) + 256 * level(bkgd->green) + 65536 * level(bkgd->blue);
        } else {
            colour = level(bkgd->gray) * 0x010101u;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return colour;
}

// What the box should show at pixel i, as 0xRRGGBB.
uint32_t expectedPixel(const Reference& ref, size_t i, bool blend, png::Colour over = kOwnColour)
{
    const uint8_t* p = &ref.rgba[4 * i];
    const bool transparentKind = ref.colourType == 4 || ref.colourType == 6 || ref.hasTrns;
    uint32_t channel[3] = {p[0], p[1], p[2]};
    if (blend && transparentKind) {
        const uint32_t a = p[3];
        const uint32_t background[3] = {over & 0xFF, (over >> 8) & 0xFF, (over >> 16) & 0xFF};
        for (int k = 0; k < 3; ++k)
            channel[k] = (channel[k] * a + background[k] * (255 - a) + 255) / 256;
    }
    return (channel[0] << 16) | (channel[1] << 8) | channel[2];
}

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(NORVEL_TESTDATA "/pngsuite")) {
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PngSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(PngSuite, DrawsAsLibpngDecodes)
{
    const std::string name = GetParam();
    const std::string path = NORVEL_TESTDATA "/pngsuite/" + name + ".png";
    const auto found = kOutcomes.find(name);
    const Outcome outcome = found == kOutcomes.end() ? Outcome::Drawn : found->second;

    for (const bool blend : {false, true}) {
        SCOPED_TRACE(blend ? "SetAlpha, SetTrans, own colour" : "as it is");
        auto box = std::make_shared<platform::QtPictureBox>(false);
        png::LoadPNG loader;
        loader.PicBox(box);
        if (blend) {
            loader.SetAlpha(true);
            loader.SetTrans(true);
            loader.SetOwnBkgndColor(true, kOwnColour);
        }
        if (outcome == Outcome::Raised) {
            EXPECT_THROW(loader.OpenPNG(path), png::DecoderError);
            continue;
        }
        ASSERT_NO_THROW(loader.OpenPNG(path));
        const platform::Snapshot picture = box->Picture();
        switch (outcome) {
        case Outcome::Error1: EXPECT_EQ(loader.ErrorNumber(), 1); break;
        case Outcome::Error3: EXPECT_EQ(loader.ErrorNumber(), 3); break;
        case Outcome::Error4: EXPECT_EQ(loader.ErrorNumber(), 4); break;
        default: EXPECT_EQ(loader.ErrorNumber(), 0); break;
        }
        if (outcome != Outcome::Drawn) {
            EXPECT_TRUE(!picture || picture->pixels.empty()) << "nothing is drawn";
            continue;
        }
        ASSERT_TRUE(picture);
        const Reference ref = decodeWithLibpng(path);
        ASSERT_EQ(picture->width, static_cast<int32_t>(ref.width));
        ASSERT_EQ(picture->height, static_cast<int32_t>(ref.height));
        EXPECT_EQ(loader.HaveAlpha(), ref.colourType == 4 || ref.colourType == 6);
        size_t wrong = 0;
        for (size_t i = 0; i < picture->pixels.size(); ++i) {
            const uint32_t ours = picture->pixels[i] & 0xFFFFFFu;
            const uint32_t theirs = expectedPixel(ref, i, blend);
            if (ours != theirs && wrong++ < 3)
                ADD_FAILURE() << "pixel " << i % ref.width << "," << i / ref.width << ": " << std::hex << ours
                              << " instead of " << theirs;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PngSuite, ::testing::ValuesIn(corpusFiles()),
                         [](const auto& info) { return info.param; });

// Without a colour of the client's, transparent pixels show the file's bKGD
// colour; 16-bit grey levels above 255 included (bggn4a16: 0xAB84, grey
// #ABABAB; tbwn0g16: 0xFFFF, white).
TEST(PngSuiteBackground, TransparentPixelsShowTheFilesBackground)
{
    size_t files = 0;
    for (const std::string& name : corpusFiles()) {
        const std::string path = NORVEL_TESTDATA "/pngsuite/" + name + ".png";
        if (kOutcomes.count(name))
            continue;
        const std::optional<png::Colour> bkgd = backgroundWithLibpng(path);
        if (!bkgd)
            continue;
        SCOPED_TRACE(name);
        ++files;
        auto box = std::make_shared<platform::QtPictureBox>(false);
        png::LoadPNG loader;
        loader.PicBox(box);
        loader.SetAlpha(true);
        loader.SetTrans(true);
        ASSERT_NO_THROW(loader.OpenPNG(path));
        EXPECT_TRUE(loader.HasBKGDChunk());
        EXPECT_EQ(loader.BkgdColor(), *bkgd);
        if (name == "bggn4a16") {
            EXPECT_EQ(loader.BkgdColor(), 0xABABABu);
        } else if (name == "tbwn0g16") {
            EXPECT_EQ(loader.BkgdColor(), 0xFFFFFFu);
        }
        const platform::Snapshot picture = box->Picture();
        ASSERT_TRUE(picture);
        const Reference ref = decodeWithLibpng(path);
        ASSERT_EQ(picture->pixels.size(), size_t{ref.width} * ref.height);
        size_t wrong = 0;
        for (size_t i = 0; i < picture->pixels.size(); ++i) {
            const uint32_t ours = picture->pixels[i] & 0xFFFFFFu;
            const uint32_t theirs = expectedPixel(ref, i, true, *bkgd);
            if (ours != theirs && wrong++ < 3)
                ADD_FAILURE() << "pixel " << i % ref.width << "," << i / ref.width << ": " << std::hex << ours
                              << " instead of " << theirs;
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_GE(files, 13u) << "PngSuite's files with a bKGD chunk";
}

TEST(PngSuiteFolder, HoldsTheWholeSuite)
{
    EXPECT_GE(corpusFiles().size(), 175u);
}

} // namespace
