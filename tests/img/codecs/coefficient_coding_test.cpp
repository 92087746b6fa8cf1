// Writing coefficients back: every value a page holds, whatever its size,
// comes back from the written file as it was, in the page's own coding when
// that can hold it and in a progression that holds back low bits when not.

#include "img/codecs/jpeg_io.h"
#include "img/core/error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Coding {
    const char* name;
    bool arith;
    bool progressive;
    unsigned restartInterval; // MCUs
};

// A 64x32 greyscale page, written by libjpeg with `coding`.
std::vector<uint8_t> greyPage(const Coding& coding)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 64;
    c.image_height = 32;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.arith_code = coding.arith;
    c.restart_interval = coding.restartInterval;
    if (coding.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(64);
    while (c.next_scanline < c.image_height) {
        for (unsigned x = 0; x < 64; ++x)
            row[x] = static_cast<JSAMPLE>(x * 3 + c.next_scanline * 2);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<uint8_t> written(img::JpegCoefficients& page)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    page.write(out, "out.jpg");
    std::fclose(out);
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

// Every block of the only component.
std::vector<int16_t> blocksOf(img::JpegCoefficients& page)
{
    const img::CoefComponent& c = page.components().at(0);
    std::vector<int16_t> blocks;
    for (int row = 0; row < c.heightInBlocks; ++row) {
        const int16_t* r = page.blockRow(0, row, false);
        blocks.insert(blocks.end(), r, r + static_cast<size_t>(c.widthInBlocks) * 64);
    }
    return blocks;
}

// Sets coefficient `k` (natural order) of block (bx, by).
void set(img::JpegCoefficients& page, int bx, int by, int k, int16_t value)
{
    page.blockRow(0, by, true)[bx * 64 + k] = value;
}

const Coding kCodings[] = {
    {"sequential Huffman", false, false, 0},
    {"sequential Huffman, restart every 3 MCUs", false, false, 3},
    {"progressive Huffman", false, true, 0},
    {"progressive Huffman, restart every 2 MCUs", false, true, 2},
    {"sequential arithmetic", true, false, 0},
    {"progressive arithmetic, restart every 5 MCUs", true, true, 5},
};

TEST(CoefficientCodingTest, ValuesTheCodingCannotHoldStillReadBackAsTheyWere)
{
    for (const Coding& coding : kCodings) {
        SCOPED_TRACE(coding.name);
        img::JpegCoefficients page(greyPage(coding), "page.jpg");
        // DC differences of 12 and 16 bits, AC values of 11 and 12 bits and
        // the extremes of 16 bits: past what 8-bit Huffman coding holds, and
        // the DC ones past arithmetic coding's too.
        set(page, 0, 0, 0, 2000);
        set(page, 1, 0, 0, -2100);
        set(page, 2, 0, 0, 32767);
        set(page, 3, 0, 0, -32768);
        set(page, 4, 1, 1, 1500);
        set(page, 5, 1, 8, -3000);
        set(page, 6, 2, 63, 32767);
        set(page, 7, 3, 9, -32768);
        const std::vector<int16_t> expected = blocksOf(page);
        const std::vector<uint8_t> out = written(page);
        img::JpegCoefficients back(out, "out.jpg", img::JpegWarnings::AreErrors);
        EXPECT_EQ(blocksOf(back), expected);
        EXPECT_TRUE(back.progressive());
    }
}

TEST(CoefficientCodingTest, ValuesThatFitKeepThePagesCoding)
{
    for (const Coding& coding : kCodings) {
        SCOPED_TRACE(coding.name);
        img::JpegCoefficients page(greyPage(coding), "page.jpg");
        set(page, 2, 1, 1, 1023);
        set(page, 3, 1, 8, -1023);
        const std::vector<int16_t> expected = blocksOf(page);
        img::JpegCoefficients back(written(page), "out.jpg", img::JpegWarnings::AreErrors);
        EXPECT_EQ(blocksOf(back), expected);
        EXPECT_EQ(back.progressive(), coding.progressive);
    }
}

TEST(CoefficientCodingTest, RestartsStartTheDcPredictionAgain)
{
    // DC values of +-2000 one after the other: differences of 4000, 12 bits,
    // unless a restart after every MCU codes each from zero (11 bits).
    struct Case {
        unsigned restartInterval;
        bool progressive;
    };
    for (const Case c : {Case {1, false}, Case {0, true}, Case {2, true}}) {
        SCOPED_TRACE(c.restartInterval);
        img::JpegCoefficients page(greyPage({"", false, false, c.restartInterval}), "page.jpg");
        const img::CoefComponent& comp = page.components().at(0);
        for (int by = 0; by < comp.heightInBlocks; ++by)
            for (int bx = 0; bx < comp.widthInBlocks; ++bx)
                set(page, bx, by, 0, static_cast<int16_t>((bx + by) % 2 ? 2000 : -2000));
        const std::vector<int16_t> expected = blocksOf(page);
        img::JpegCoefficients back(written(page), "out.jpg", img::JpegWarnings::AreErrors);
        EXPECT_EQ(blocksOf(back), expected);
        EXPECT_EQ(back.progressive(), c.progressive);
    }
}

} // namespace
