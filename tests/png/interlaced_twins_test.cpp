// Interlaced images written by libpng draw exactly like their non-interlaced
// twins, at every depth and colour type PngSuite interlaces, at sizes where
// each pass row's rounding up to whole bytes makes the passes longer than
// one row per image row (narrow images of many rows below 8 bits a pixel).

#include "platform/qt/picture_box_qt.h"
#include "png/errors.h"
#include "png/interlace.h"
#include "png/load_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    const char* name; // as PngSuite names the interlaced file
    uint8_t colourType;
    uint8_t depth;
};

int channels(uint8_t colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Rows of varied samples, packed as PNG stores them.
std::vector<Bytes> sampleRows(const Kind& k, uint32_t width, uint32_t height)
{
    const size_t rowBytes = (size_t{width} * channels(k.colourType) * k.depth + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    uint32_t state = 12345u + k.colourType * 31u + k.depth;
    for (Bytes& row : rows)
        for (uint8_t& byte : row) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(state >> 16);
        }
    // Palettes have 2^depth entries: every packed index is inside.
    return rows;
}

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes writeWithLibpng(const Kind& k, uint32_t width, uint32_t height, bool interlaced)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng cannot write the image");
    }
    png_set_write_fn(png, &out, writeBytes, nullptr);
    png_set_IHDR(png, info, width, height, k.depth, k.colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (k.colourType == 3) {
        for (int i = 0; i < (1 << k.depth); ++i)
            palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i),
                               static_cast<png_byte>(i * 11)});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    std::vector<Bytes> rows = sampleRows(k, width, height);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Drawn {
    bool raised = false;
    std::string error;
    int32_t errorNumber = -1;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

Drawn draw(const Bytes& file, const std::string& name)
{
    const auto path = std::filesystem::temp_directory_path() / ("png_test_twin_" + name + ".png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    auto box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    loader.PicBox(box);
    Drawn d;
    try {
        loader.OpenPNG(path.string());
    } catch (const png::DecoderError& e) {
        d.raised = true;
        d.error = e.what();
    }
    std::filesystem::remove(path);
    d.errorNumber = loader.ErrorNumber();
    if (const auto picture = box->Picture()) {
        d.width = picture->width;
        d.height = picture->height;
        for (const uint32_t v : picture->pixels)
            d.pixels.push_back(v & 0xFFFFFFu);
    }
    return d;
}

const Kind kInterlacedKinds[] = {
    {"basi0g01", 0, 1}, {"basi0g02", 0, 2}, {"basi0g04", 0, 4}, {"basi0g08", 0, 8}, {"basi0g16", 0, 16},
    {"basi2c08", 2, 8}, {"basi2c16", 2, 16}, {"basi3p01", 3, 1}, {"basi3p02", 3, 2}, {"basi3p04", 3, 4},
    {"basi3p08", 3, 8}, {"basi4a08", 4, 8}, {"basi4a16", 4, 16}, {"basi6a08", 6, 8}, {"basi6a16", 6, 16},
};

TEST(InterlacedTwins, DrawLikeTheirNonInterlacedTwins)
{
    struct Size {
        uint32_t width, height;
        bool belowEightBitsOnly;
    };
    // 6 x 1000: every depth below 8 bits needs more than a row per image
    // row and one byte over; 1000 x 1000 is a scan's size; 37 x 29 has
    // every pass partly filled.
    const Size sizes[] = {{6, 1000, false}, {37, 29, false}, {1000, 1000, true}};
    for (const Kind& k : kInterlacedKinds) {
        for (const Size& s : sizes) {
            const bool belowEightBits = channels(k.colourType) * k.depth < 8;
            if (s.belowEightBitsOnly && !belowEightBits)
                continue;
            const std::string name = std::string(k.name) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
            SCOPED_TRACE(name);
            const png::ImageGeometry g{static_cast<int32_t>(s.width), static_cast<int32_t>(s.height), k.depth,
                                       k.colourType, 0};
            if (belowEightBits && s.width == 6) {
                // The case the test is about: the passes take more than the
                // rows, a byte each, and the inflater's 100 bytes of room.
                const int64_t rowsAndOne = int64_t{png::RowLength(g)} * s.height + s.height;
                ASSERT_GT(png::InterlacedDataSize(g), rowsAndOne + 100);
            }
            const Drawn plain = draw(writeWithLibpng(k, s.width, s.height, false), name);
            const Drawn interlaced = draw(writeWithLibpng(k, s.width, s.height, true), name + "_i");
            ASSERT_FALSE(plain.raised) << plain.error;
            EXPECT_FALSE(interlaced.raised) << interlaced.error;
            EXPECT_EQ(interlaced.errorNumber, 0);
            EXPECT_EQ(interlaced.width, static_cast<int32_t>(s.width));
            EXPECT_EQ(interlaced.height, static_cast<int32_t>(s.height));
            ASSERT_EQ(plain.pixels.size(), size_t{s.width} * s.height);
            EXPECT_TRUE(interlaced.pixels == plain.pixels) << "the interlaced image draws differently";
        }
    }
}

} // namespace
