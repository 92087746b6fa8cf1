// Loads of small files built in the test: what the chunk reader stores,
// the error numbers, the faults it raises, and what lands in the box.

#include "platform/qt/picture_box_qt.h"
#include "platform/qt/resource_store_qt.h"
#include "png/errors.h"
#include "png/load_png.h"
#include "tests/png/png_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>
#include <type_traits>

namespace {

// ru_maxrss is the process's peak resident size in KiB on Linux, so a difference between two
// readings bounds what was allocated in between.
long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

using testing_png::Bytes;
using testing_png::deflatedZeros;
using testing_png::PngBuilder;
using testing_png::unfilteredRows;

struct Loaded {
    // The constructor hands the shared box to the loader, so every load through a Loaded draws
    // into it.
    std::shared_ptr<platform::QtPictureBox> box = std::make_shared<platform::QtPictureBox>(false);
    png::LoadPNG loader;
    Loaded() { loader.PicBox(box); }
    // The box's picture as 0xRRGGBB values.
    std::vector<uint32_t> pixels() const
    {
        std::vector<uint32_t> out;
        // Without a picture the vector stays empty; the mask drops the top byte, so only colour is
        // compared.
        if (const auto picture = box->Picture())
            for (const uint32_t v : picture->pixels)
                out.push_back(v & 0xFFFFFFu);
        return out;
    }
};

// A 3x2 RGB image: red, green, blue over white, grey, black.
const Bytes kRgbRows = unfilteredRows({{255, 0, 0, 0, 255, 0, 0, 0, 255}, {255, 255, 255, 128, 128, 128, 0, 0, 0}});
// The values follow kRgbRows left to right, then top to bottom.
const std::vector<uint32_t> kRgbPixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x000000};

PngBuilder rgbImage()
{
    PngBuilder b;
    // 3 x 2 pixels, 8 bits a sample, colour type 2, which the rows above fill at 3 bytes a pixel.
    b.ihdr(3, 2, 8, 2);
    return b;
}

// A tEXt body is the keyword, a zero byte and the text.
Bytes tEXt(const std::string& keyword, const std::string& text)
{
    Bytes d(keyword.begin(), keyword.end());
    d.push_back(0);
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

Bytes zTXt(const std::string& keyword, const Bytes& text)
{
    Bytes d(keyword.begin(), keyword.end());
    d.push_back(0);
    // After the keyword's terminator comes a compression method byte of 0, then the packed text.
    d.push_back(0);
    const Bytes packed = PngBuilder::compress(text);
    d.insert(d.end(), packed.begin(), packed.end());
    return d;
}

TEST(ChunkReader, DrawsAFileAndReadsItsHeader)
{
    Loaded l;
    l.loader.OpenPNG(rgbImage().idat(kRgbRows).iend().write("rgb"));
    EXPECT_EQ(l.loader.ErrorNumber(), 0);
    EXPECT_EQ(l.loader.Width(), 3);
    EXPECT_EQ(l.loader.Height(), 2);
    EXPECT_EQ(l.loader.Bitdepht(), 8);
    EXPECT_EQ(l.loader.ColorType(), 2);
    EXPECT_EQ(l.pixels(), kRgbPixels);
}

TEST(ChunkReader, ImageDataSplitAroundOtherChunks)
{
    const Bytes packed = PngBuilder::compress(kRgbRows);
    // The packed stream is cut at bytes 5 and 9 into three IDAT chunks, so the reader must join
    // them across a tEXt chunk and an empty unknown chunk.
    const Bytes first(packed.begin(), packed.begin() + 5);
    const Bytes second(packed.begin() + 5, packed.begin() + 9);
    const Bytes third(packed.begin() + 9, packed.end());
    Loaded l;
    l.loader.OpenPNG(rgbImage()
                         .chunk("IDAT", first)
                         .chunk("tEXt", tEXt("Title", "between"))
                         .chunk("IDAT", second)
                         .chunk("zzZz", {}) // unknown, empty
                         .chunk("IDAT", third)
                         .iend()
                         .write("split"));
    EXPECT_EQ(l.loader.ErrorNumber(), 0);
    EXPECT_EQ(l.pixels(), kRgbPixels);
    // Each text is stored as keyword, zero, text, zero: 5 + 1 + 7 + 1 = 14 bytes.
    EXPECT_EQ(l.loader.Text(), std::string("Title\0between\0", 14));
}

TEST(ChunkReader, ErrorNumbers)
{
    const Bytes whole = rgbImage().idat(kRgbRows).iend().bytes();
    struct Case {
        const char* name;
        Bytes file;
        int32_t error;
    };
    Bytes badSignature = whole;
    // Flipping one bit of the first signature byte is enough for error 1.
    badSignature[0] = 0x89 ^ 1;
    // The 8 signature bytes, the 25-byte IHDR chunk and the 8-byte IDAT header end at 41, so 45
    // cuts 4 bytes into the IDAT data.
    const Bytes truncated(whole.begin(), whole.begin() + 45); // inside the IDAT chunk
    // Seven bytes cannot hold the 8-byte signature; the last 12 bytes dropped are the empty IEND
    // chunk's length, type and CRC.
    const Case cases[] = {
        {"signature", badSignature, 1},
        {"short", Bytes(whole.begin(), whole.begin() + 7), 1},
        {"truncated", truncated, 3},
        {"no_iend", Bytes(whole.begin(), whole.end() - 12), 3},
        {"no_idat", rgbImage().iend().bytes(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngBuilder raw;
        Loaded l;
        const std::string path = std::filesystem::temp_directory_path() / (std::string("png_test_err_") + c.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        // For each of these files OpenPNG returns 0 and leaves the reason in ErrorNumber.
        EXPECT_EQ(l.loader.OpenPNG(path), 0);
        EXPECT_EQ(l.loader.ErrorNumber(), c.error);
        EXPECT_TRUE(l.pixels().empty()) << "nothing drawn";
        // The code stays after a load that succeeds.
        l.loader.OpenPNG(rgbImage().idat(kRgbRows).iend().write("after_error"));
        EXPECT_EQ(l.loader.ErrorNumber(), c.error);
        EXPECT_EQ(l.pixels(), kRgbPixels);
    }
    Loaded l;
    l.loader.OpenPNG(std::filesystem::temp_directory_path() / "png_test_no_such_file.png");
    EXPECT_EQ(l.loader.ErrorNumber(), 1) << "a missing file in an existing folder";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "png_test_no_such_file.png"));
    // A folder that does not exist raises DecoderError instead of setting a number.
    EXPECT_THROW(l.loader.OpenPNG("/no-such-folder-for-png-tests/a.png"), png::DecoderError);
}

TEST(ChunkReader, TimeText)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    const Case cases[] = {
        {2009, 1, 5, 7, 8, 9, "05.01.2009 07:08:09"},
        {999, 1, 5, 7, 8, 9, "05.01.999 07:08:09"},
        {2026, 12, 31, 23, 59, 60, "31.12.2026 23:59:60"},
        {7, 200, 100, 0, 0, 0, "100.200.7 00:00:00"},
    };
    png::LoadPNG loader; // no box: a file without image data draws nothing
    EXPECT_TRUE(loader.ModiTime().empty());
    // The cases show the text as day.month.year hh:mm:ss, with the year unpadded, a second of 60
    // accepted and fields over 99 printed in full.
    for (const Case& c : cases) {
        // The year is written high byte first, then one byte each for month, day, hour, minute and
        // second.
        const Bytes time = {static_cast<uint8_t>(c.year >> 8), static_cast<uint8_t>(c.year),
                            static_cast<uint8_t>(c.month), static_cast<uint8_t>(c.day),
                            static_cast<uint8_t>(c.hour), static_cast<uint8_t>(c.minute),
                            static_cast<uint8_t>(c.second)};
        loader.OpenPNG(rgbImage().chunk("tIME", time).iend().write("time"));
        EXPECT_EQ(loader.ModiTime(), c.text);
    }
    const std::string kept = loader.ModiTime();
    loader.OpenPNG(rgbImage().iend().write("no_time"));
    EXPECT_EQ(loader.ModiTime(), kept) << "a file without tIME keeps the last one";
}

TEST(ChunkReader, TextsAccumulateAcrossLoadsAndAreCopies)
{
    png::LoadPNG loader;
    loader.OpenPNG(rgbImage()
                       .chunk("tEXt", tEXt("Title", "A"))
                       .chunk("zTXt", zTXt("Comment", {'H', 'i', '!'}))
                       .chunk("tIME", {0x07, 0xD9, 1, 5, 7, 8, 9})
                       .chunk("zTXt", zTXt("Long", Bytes(3000, 'z')))
                       .iend()
                       .write("text1"));
    // Bound as references: a getter that handed out its member would show
    // the next load's texts through them.
    const std::string& text = loader.Text();
    const std::string& ztext = loader.zText();
    const std::string& time = loader.ModiTime();
    // The getters must return by value; binding a const reference to the returned temporary keeps
    // it alive to the end of the test.
    static_assert(!std::is_reference_v<decltype(loader.Text())>);
    static_assert(!std::is_reference_v<decltype(loader.zText())>);
    static_assert(!std::is_reference_v<decltype(loader.ModiTime())>);
    EXPECT_EQ(text, std::string("Title\0A\0", 8));
    // A text that packs tighter than 12 to 1 is cut where the inflater's
    // capacity, 12 x (compressed bytes - 1) + 100, ends.
    const size_t cut = 12 * (PngBuilder::compress(Bytes(3000, 'z')).size() - 2 - 1) + 100;
    // The check only means something if the cut falls inside the 3000 bytes.
    ASSERT_LT(cut, 3000u);
    // The zTXt texts join as Comment, Hi! and Long, each ended by a zero: 7 + 1 + 3 + 1 + 4 + 1 =
    // 17 bytes before the cut text.
    EXPECT_EQ(ztext, std::string("Comment\0Hi!\0Long\0", 17) + std::string(cut, 'z') + std::string(1, '\0'));

    // Latin-1 text shows as UTF-8.
    loader.OpenPNG(rgbImage()
                       .chunk("tEXt", tEXt("Author", "J\xF6rg"))
                       .chunk("zTXt", zTXt("Place", {'M', 0xFC, 'n'}))
                       .chunk("tIME", {0x07, 0xEA, 12, 13, 1, 2, 3})
                       .iend()
                       .write("text2"));
    // The second load's texts are appended, and 0xF6 becomes the two bytes C3 B6: 8 + 7 + 6 = 21
    // bytes.
    EXPECT_EQ(loader.Text(), std::string("Title\0A\0Author\0J\xC3\xB6rg\0", 21));
    // 0xFC likewise becomes C3 BC, behind the first load's zTXt texts.
    EXPECT_EQ(loader.zText(), ztext + std::string("Place\0M\xC3\xBCn\0", 11));
    EXPECT_EQ(text, std::string("Title\0A\0", 8)) << "what was returned earlier does not change";
    EXPECT_EQ(ztext.substr(0, 13), std::string("Comment\0Hi!\0L", 13));
    // time was bound before the second load, so it keeps the first tIME text.
    EXPECT_EQ(time, "05.01.2009 07:08:09");
}

TEST(ChunkReader, BackgroundColourPerColourType)
{
    struct Case {
        const char* name;
        uint8_t colourType;
        uint8_t depth;
        Bytes plte;
        Bytes bkgd;
        png::Colour expected;
    };
    const Bytes plte = {10, 20, 30, 40, 50, 60};
    // Colour holds red in its low byte and blue in its third: palette entry 1 is 40, 50, 60,
    // giving 40 + 256 x 50 + 65536 x 60. At 2 bits the grey ramp steps by 85, so level 2 reads
    // 0xAA; at 4 bits level 16 lies past the ramp's 15 and gives 0. A red of 0x0100 at 8 bits
    // reads 255. Wrong lengths, and an index equal to the number of entries, give 0.
    const Case cases[] = {
        {"grey 8", 0, 8, {}, {0, 0x80}, 0x808080},
        {"grey 2", 0, 2, {}, {0, 2}, 0xAAAAAA},
        {"grey 4 past the ramp", 0, 4, {}, {0, 16}, 0},
        // 16 bits: the level's high byte, the grey the samples show.
        {"grey 16 level 0x0100", 0, 16, {}, {1, 0}, 0x010101},
        {"grey 16 level 0x0007", 0, 16, {}, {0, 7}, 0},
        {"grey 16 level 0xAB84", 0, 16, {}, {0xAB, 0x84}, 0xABABAB},
        {"grey 16 level 0xFFFF", 0, 16, {}, {0xFF, 0xFF}, 0xFFFFFF},
        {"grey+alpha 16 level 0x80FF", 4, 16, {}, {0x80, 0xFF}, 0x808080},
        {"grey+alpha 8", 4, 8, {}, {0, 0x40}, 0x404040},
        {"grey wrong length", 0, 8, {}, {0x80}, 0},
        {"rgb 8", 2, 8, {}, {0, 0, 0, 0x80, 0, 0xFF}, 0 + 256 * 128 + 65536 * 255},
        {"rgb 16", 2, 16, {}, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF}, 255 + 256 * 128 + 65536 * 1},
        {"rgba 8 past 255", 6, 8, {}, {0x01, 0x00, 0, 0, 0, 0}, 255},
        {"rgb wrong length", 2, 8, {}, {0, 0, 0, 0x80}, 0},
        {"palette", 3, 8, plte, {1}, 40 + 256 * 50 + 65536 * 60},
        {"palette index = entries", 3, 8, plte, {2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        png::LoadPNG loader;
        PngBuilder b;
        b.ihdr(1, 1, c.depth, c.colourType);
        if (!c.plte.empty())
            b.chunk("PLTE", c.plte);
        loader.OpenPNG(b.chunk("bKGD", c.bkgd).iend().write("bkgd"));
        // HasBKGDChunk is true even where the chunk's contents are refused and the colour reads 0.
        EXPECT_TRUE(loader.HasBKGDChunk());
        EXPECT_EQ(loader.BkgdColor(), c.expected);
    }
}

TEST(ChunkReader, GammaAndFlagsOfOneLoad)
{
    png::LoadPNG loader;
    loader.OpenPNG(rgbImage().chunk("gAMA", {0, 0, 0xB1, 0x8F}).chunk("tRNS", {0, 1, 0, 2, 0, 3}).iend().write("g"));
    // The gAMA body is 0x0000B18F = 45455, read over 100000.
    EXPECT_DOUBLE_EQ(loader.gama(), 0.45455);
    EXPECT_TRUE(loader.HaveTransparence());
    loader.OpenPNG(rgbImage().iend().write("g2"));
    // Transparency is set afresh on each load, while the gamma stays.
    EXPECT_FALSE(loader.HaveTransparence());
    EXPECT_DOUBLE_EQ(loader.gama(), 0.45455) << "kept until another gAMA";
}

// Files whose announced sizes or lengths would make the reader index,
// allocate or compute past its limits.
TEST(ChunkReader, HostileFilesRaiseErrors)
{
    // A chunk length of 0x80000010 has its top bit set, past what PNG allows for a length.
    Bytes longLength = rgbImage().bytes();
    longLength.insert(longLength.end(), {0x80, 0, 0, 0x10, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 5, 6, 7, 8});
    PngBuilder huge;
    // 20000 x 20000 one-byte grey samples announce 400,000,000 bytes of rows over 64 bytes of
    // data.
    huge.ihdr(20000, 20000, 8, 0).idat(Bytes(64, 0)).iend();
    PngBuilder hugeInterlaced;
    hugeInterlaced.ihdr(20000, 20000, 8, 0, 1).idat(Bytes(64, 0)).iend();
    PngBuilder noBits;
    // A bit depth of 0 gives pixels of no bits.
    noBits.ihdr(32, 1 << 25, 0, 4, 1).idat(Bytes(64, 0)).iend();
    PngBuilder wideWithoutRows;
    // A width of 2^25 - 1 at 16-bit RGBA, 8 bytes a pixel, makes pass rows of about 256 MiB, while
    // a height of 0 gives none.
    wideWithoutRows.ihdr((1 << 25) - 1, 0, 16, 6, 1).idat(Bytes(64, 0)).iend();
    PngBuilder negativeSides;
    // Both sides past 31 bits, their product a positive 531 MB.
    negativeSides.chunk("IHDR", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x74, 0x45, 0x58, 116, 6, 0, 0, 1})
        .idat(Bytes(64, 0))
        .iend();
    PngBuilder heightPast31Bits;
    // An unknown compression method: the data is unfiltered as it is.
    heightPast31Bits.chunk("IHDR", {0, 0, 0, 12, 0xF9, 0, 0, 2, 8, 0, 128, 0, 0})
        .chunk("IDAT", Bytes(64, 0))
        .iend();
    PngBuilder overflow;
    // A width of 0x7FFFFFFF at 8 bytes a pixel makes a row past 32 bits, the one case that must
    // raise OverflowError rather than RangeError.
    overflow.ihdr(0x7FFFFFFF, 4, 16, 6).idat(Bytes(8, 0)).iend();
    PngBuilder shortHeader;
    // The remaining files have IHDR, tIME, zTXt and gAMA bodies shorter than their fields.
    shortHeader.chunk("IHDR", {0, 0, 0, 3}).iend();
    PngBuilder shortTime;
    shortTime.ihdr(1, 1, 8, 0).chunk("tIME", {7, 0xD9, 1, 5}).iend();
    PngBuilder emptyZtxt;
    emptyZtxt.ihdr(1, 1, 8, 0).chunk("zTXt", {'k', 'e', 'y', 0, 0}).iend();
    PngBuilder shortGamma;
    shortGamma.ihdr(1, 1, 8, 0).chunk("gAMA", {0, 1}).iend();

    struct Case {
        const char* name;
        Bytes file;
        bool overflows;
    };
    const Case cases[] = {
        {"length with its top bit set", longLength, false},
        {"20000 x 20000 over 64 bytes", huge.bytes(), false},
        {"interlaced 20000 x 20000 over 64 bytes", hugeInterlaced.bytes(), false},
        {"interlaced 32 x 2^25 of no bits per pixel", noBits.bytes(), false},
        {"interlaced, 256 MB pass rows and no rows", wideWithoutRows.bytes(), false},
        {"interlaced, width and height past 31 bits", negativeSides.bytes(), false},
        {"height past 31 bits", heightPast31Bits.bytes(), false},
        {"rows past 32 bits", overflow.bytes(), true},
        {"IHDR of 4 bytes", shortHeader.bytes(), false},
        {"tIME of 4 bytes", shortTime.bytes(), false},
        {"zTXt without text", emptyZtxt.bytes(), false},
        {"gAMA of 2 bytes", shortGamma.bytes(), false},
    };
    // The peak is read once before all cases; since it only grows, the final difference covers the
    // largest allocation of any case.
    const long peakBefore = peakMemoryKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        const std::string path = std::filesystem::temp_directory_path() / "png_test_hostile.png";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        if (c.overflows)
            EXPECT_THROW(l.loader.OpenPNG(path), png::OverflowError);
        else
            EXPECT_THROW(l.loader.OpenPNG(path), png::RangeError);
        // A refused file leaves the box without a picture.
        EXPECT_TRUE(l.pixels().empty());
    }
    // The 400 MB, 1 GB, 256 MB and 531 MB those headers announce were never allocated.
    EXPECT_LT(peakMemoryKiB() - peakBefore, 64 * 1024);
}

// Image data that inflates to as much as the inflater would take from it
// and still cannot fill the rows announced is refused before it is inflated
// (it used to be decoded in full, then thrown away). One process per case:
// the peak memory is the process's.
class DataTooShortForTheRows : public ::testing::TestWithParam<uint8_t> {};

TEST_P(DataTooShortForTheRows, IsRefusedUninflated)
{
    // 97 MB of rows announced; 64 KB of stream is capped at about 66 MB,
    // which it would all have filled with real bytes.
    const Bytes stream = deflatedZeros(size_t{66} * 1024 * 1024);
    ASSERT_LT(stream.size(), 66 * 1024u);
    PngBuilder tall;
    // 32 RGB pixels make 96 bytes a row plus the filter byte, and 1,000,000 rows of 97 bytes come
    // to 97 MB; the parameter sets interlacing.
    tall.ihdr(32, 1'000'000, 8, 2, GetParam()).chunk("IDAT", stream).iend();
    const std::string path = tall.write("too_short_for_its_rows");
    // The picture box first: starting Qt is not what is measured.
    Loaded l;
    const long peakBefore = peakMemoryKiB();
    EXPECT_THROW(l.loader.OpenPNG(path), png::RangeError);
    EXPECT_TRUE(l.pixels().empty());
    // At most 16 MiB of growth shows that the stream was not inflated.
    EXPECT_LT(peakMemoryKiB() - peakBefore, 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(ChunkReader, DataTooShortForTheRows, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "interlaced" : "not_interlaced"; });

// A stream as close to the inflater's limit as zlib gets, under a header its
// rows do fill, is decoded whole.
TEST(ChunkReader, DataThatFillsItsRowsAtTheLimitIsDecoded)
{
    PngBuilder fits;
    // 32 grey pixels plus the filter byte make 33 bytes a row, so 33 x 60,000 = 1,980,000 zero
    // bytes fill the rows exactly.
    fits.ihdr(32, 60'000, 8, 0).chunk("IDAT", deflatedZeros(size_t{33} * 60'000)).iend();
    Loaded l;
    l.loader.OpenPNG(fits.write("fills_its_rows"));
    EXPECT_EQ(l.loader.ErrorNumber(), 0);
    EXPECT_EQ(l.loader.Height(), 60'000);
}

TEST(ChunkReader, ResourcesPresentAndMissing)
{
    platform::installQtResourceStore();
    Loaded fromResource;
    // The resource is named by a number here and by a string for the seal below.
    fromResource.loader.OpenPNGfromRes(101, std::string("PNG"));
    Loaded fromFile;
    fromFile.loader.OpenPNG(NORVEL_TESTDATA "/pngsuite/basn2c08.png");
    EXPECT_EQ(fromResource.loader.ErrorNumber(), 0);
    EXPECT_EQ(fromResource.loader.Width(), 32);
    // Equal pixels show the resource decodes as the file basn2c08.png does.
    EXPECT_EQ(fromResource.pixels(), fromFile.pixels());

    // The seal: a palette with tRNS and a white bKGD; with SetTrans its
    // transparent corner shows the bKGD colour.
    Loaded seal;
    seal.loader.SetTrans(true);
    seal.loader.OpenPNGfromRes(std::string("200"), std::string("PNG"));
    EXPECT_EQ(seal.loader.Width(), 400);
    EXPECT_TRUE(seal.loader.HaveTransparence());
    ASSERT_EQ(seal.pixels().size(), 400u * 400u);
    // Pixel 0 is the transparent corner, shown as white through SetTrans.
    EXPECT_EQ(seal.pixels()[0], 0xFFFFFFu);

    Loaded missing;
    // A missing resource raises ResourceError rather than setting an error number.
    EXPECT_THROW(missing.loader.OpenPNGfromRes(404, std::string("PNG")), platform::ResourceError);
    // Clearing the store keeps it from reaching later tests in the process.
    platform::setResourceStore({});
}

} // namespace
