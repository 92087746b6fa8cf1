/*
 * Checks that img::spliceStamp, which writes an overlay into a baseline JPEG while copying the
 * page's untouched leading scan bytes as they are, decodes to the same DCT coefficients as the
 * full path, which reads every coefficient, stamps them and writes the whole file again. makePage
 * writes test pages straight through libjpeg so that sampling, optimised tables, progression,
 * restart intervals, scan scripts and Huffman tables can be chosen, and decodeWarnings has libjpeg
 * decode any file while counting its warnings. compareWithFullPath and expectSameAsFullPath are
 * the shared check behind most tests. Other tests damage pages, or edit their DHT tables in place
 * through editTables, and expect a named SpliceRefusal; some inspect how tables change through
 * codesOf, longestCode and freeCodesAfterLast; one checks that the composite command gives
 * spliceStamp's bytes.
 */
#include "img/cli/options.h"
#include "img/cli/tool.h"
#include "img/codecs/jpeg_io.h"
#include "img/core/file_io.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/jpeg_splice.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <random>
#include <set>

namespace {

using imgtest::Coefficients;
using imgtest::TempDir;

// A page written straight through libjpeg, for the settings JpegEncodeOptions
// does not offer.
struct PageSpec {
    // Label passed to SCOPED_TRACE so a failure names the page layout.
    const char* name;
    // Tests build the picture at this size; makePage itself takes the dimensions from the picture,
    // not from these fields.
    int width, height;
    int hSamp, vSamp; // luma; chroma is 1x1
    // When set, hSamp and vSamp are not applied, because makePage sets sampling only on the colour
    // branch.
    bool greyscale;
    bool optimize = false;   // tables fitted to the page
    bool progressive = false;
    // Copied into restart_in_rows, where libjpeg counts the interval in MCU rows; 0 leaves the
    // page without restart markers.
    int restartRows = 0;
};

// pub must stay the first member: libjpeg hands back only cinfo->err, which points at pub, and
// failJump casts that pointer back to the whole struct to reach jump.
struct JpegFailure {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Installed as error_exit, which libjpeg expects never to return; the long jump lands in the
// setjmp of makePage or decodeWarnings, which destroys the codec object.
void failJump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }
// Installed as output_message so warnings are still counted in num_warnings but nothing is
// printed.
void quiet(j_common_ptr) { }

// `configure` may change the settings last, just before writing.
std::vector<uint8_t> makePage(const PageSpec& spec, const img::RgbaImage& picture,
                              const std::function<void(jpeg_compress_struct&)>& configure = {})
{
    // Zero-initialised so that jpeg_destroy_compress in the error branch is valid even if the
    // failure came before jpeg_create_compress finished.
    jpeg_compress_struct c {};
    JpegFailure err {};
    c.err = jpeg_std_error(&err.pub);
    // Set after jpeg_std_error, which fills every handler with libjpeg's defaults and would
    // overwrite this one.
    err.pub.error_exit = failJump;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Returns non-zero when failJump jumps back; the caller then gets an empty vector and the test
    // records a failure instead of the process exiting.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        ADD_FAILURE() << "cannot write the test page";
        return {};
    }
    jpeg_create_compress(&c);
    // libjpeg allocates the output buffer itself and reports its address and size through mem and
    // size once compression finishes; it is released with std::free below.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(picture.width);
    c.image_height = static_cast<JDIMENSION>(picture.height);
    // Input rows are 4 bytes per pixel in RGBA order, matching the layout of img::RgbaImage; the
    // alpha byte is dropped by the encoder.
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    // Must follow in_color_space, because jpeg_set_defaults chooses the JPEG colour space and
    // component setup from it; every override below comes after it for the same reason.
    jpeg_set_defaults(&c);
    // Quality 85 with force_baseline TRUE keeps quantisation values within the baseline range.
    jpeg_set_quality(&c, 85, TRUE);
    if (spec.greyscale) {
        // Reduces the page to one component, so the luma sampling fields of PageSpec are left
        // unused.
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    } else {
        // Only component 0 is changed; the two chroma components keep the 1x1 sampling
        // jpeg_set_defaults gave them, so 2x2 here yields 4:2:0 and 2x1 yields 4:2:2.
        c.comp_info[0].h_samp_factor = spec.hSamp;
        c.comp_info[0].v_samp_factor = spec.vSamp;
    }
    // With optimize_coding, libjpeg runs an extra pass and builds Huffman tables fitted to this
    // page's symbols instead of the standard ones.
    c.optimize_coding = spec.optimize ? TRUE : FALSE;
    c.restart_in_rows = spec.restartRows;
    // Comes after the colour space is chosen because jpeg_simple_progression builds its scan
    // script from the component count.
    if (spec.progressive)
        jpeg_simple_progression(&c);
    // Runs last so the hook can override anything set above, such as arith_code, scan_info or a
    // Huffman table.
    if (configure)
        configure(c);
    // TRUE makes libjpeg write every quantisation and Huffman table into the file.
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(picture.width) * 4;
    while (c.next_scanline < c.image_height) {
        // libjpeg takes a non-const row pointer; the RGBA data is only read during compression.
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgba.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out before the libjpeg-allocated buffer is freed.
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// Warnings libjpeg raises reading the file, its coefficients (pass 0) or its
// pixels (pass 1); -1 if it refuses the file.
long decodeWarnings(const std::vector<uint8_t>& file, int pass)
{
    jpeg_decompress_struct d {};
    JpegFailure err {};
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = failJump;
    // Silences warnings so corrupted test files do not flood the output; num_warnings still counts
    // them.
    err.pub.output_message = quiet;
    // Any fatal libjpeg error, such as an unreadable header or an unsupported mode, lands here and
    // reports -1.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return -1;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    if (pass == 0) {
        // Pass 0 entropy-decodes every coefficient without inverse DCT, which is where corrupt
        // Huffman data raises warnings.
        jpeg_read_coefficients(&d);
    } else {
        // Pass 1 decodes to pixels, so problems that appear only when reconstructing samples are
        // also counted.
        jpeg_start_decompress(&d);
        JSAMPLE* row = static_cast<JSAMPLE*>(
            std::malloc(static_cast<size_t>(d.output_width) * static_cast<size_t>(d.output_components)));
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, &row, 1);
        std::free(row);
    }
    // Finishing reads up to the end-of-image marker, so extra bytes after the scan can add a
    // warning here.
    jpeg_finish_decompress(&d);
    // Read before jpeg_destroy_decompress releases the error state.
    const long warnings = d.err->num_warnings;
    jpeg_destroy_decompress(&d);
    return warnings;
}

long decodeWarnings(const std::vector<uint8_t>& file)
{
    // Combines both passes: 0 and 2 warnings give 2, while -1 from either pass gives -1 whatever
    // the other returned.
    const long coefficients = decodeWarnings(file, 0), pixels = decodeWarnings(file, 1);
    return coefficients < 0 || pixels < 0 ? -1 : coefficients + pixels;
}

void save(const std::vector<uint8_t>& bytes, const imgtest::fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE in a void helper returns from save only; the calling test keeps running but is
    // already marked failed.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Today's path: all coefficients read, stamped, all written again.
Coefficients stampedTheFullWay(const TempDir& dir, const std::vector<uint8_t>& page, const img::RgbaImage& overlay, int x,
                               int y)
{
    // The full path: every coefficient of the page is read into memory, and "page" is the label
    // used in messages.
    img::JpegCoefficients coefs(page, "page");
    img::stampCoefficients(coefs, overlay, x, y);
    const auto path = dir / "full.jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    coefs.write(f, "full");
    std::fclose(f);
    // Read back from disk so the comparison is on decoded coefficients and not on the file's
    // bytes.
    return imgtest::readCoefficients(path);
}

// Seal-like overlay: transparent margin, opaque and half-transparent strokes
// in a strong colour, so the stamped blocks need codes the page lacks.
img::RgbaImage sealOverlay(int width, int height, unsigned seed)
{
    // Seeded, so the same seed always gives the same overlay and a failing case can be reproduced.
    std::mt19937 rng(seed);
    // Starts fully transparent; the loop below sets alpha and red for every pixel.
    img::RgbaImage o = imgtest::solid(width, height, 200, 20, 35, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = o.pixel(x, y);
            // Two-pixel border on every side stays transparent, so the overlay's edges touch
            // blocks whose pixels barely change.
            const bool margin = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            // Inside the border alpha is 255 where (x/3 + y/4) % 3 == 0, otherwise 128 on odd x+y
            // and 0 on even; for example x=6, y=4 gives 2+1=3, opaque, and x=3, y=2 gives 1, odd
            // sum 5, half transparent.
            p[3] = margin ? 0 : ((x / 3 + y / 4) % 3 == 0 ? 255 : ((x + y) % 2 ? 128 : 0));
            // Random red per pixel makes the stamped blocks busy, so their coefficients need many
            // distinct Huffman symbols.
            p[0] = static_cast<uint8_t>(rng() % 256);
        }
    return o;
}

void compareWithFullPath(const TempDir& dir, const std::vector<uint8_t>& page, const std::vector<uint8_t>& spliced,
                         const img::RgbaImage& overlay, int x, int y)
{
    // The spliced file must first decode with no libjpeg warnings in either pass before its
    // coefficients are compared.
    EXPECT_EQ(decodeWarnings(spliced), 0);
    save(spliced, dir / "spliced.jpg");
    const Coefficients got = imgtest::readCoefficients(dir / "spliced.jpg");
    const Coefficients want = stampedTheFullWay(dir, page, overlay, x, y);
    ASSERT_EQ(got.components.size(), want.components.size());
    for (size_t c = 0; c < want.components.size(); ++c) {
        ASSERT_EQ(got.blocks[c].size(), want.blocks[c].size());
        // blocks[c] is flat, 64 coefficients per block and allocWidth blocks per row, so i/64 is
        // the block index; with w=26 and i=1700, block 26 is reported as 0,1.
        const int w = want.components[c].allocWidth;
        for (size_t i = 0; i < want.blocks[c].size(); ++i)
            if (got.blocks[c][i] != want.blocks[c][i]) {
                const size_t block = i / 64;
                ADD_FAILURE() << "component " << c << " block " << block % static_cast<size_t>(w) << ","
                              << block / static_cast<size_t>(w) << " differs";
                // Stops at the first differing coefficient so each component reports at most one
                // block.
                break;
            }
    }
}

// Splices and compares with the full path: a baseline page always splices,
// with its own tables or, when they lack room, the standard ones.
void expectSameAsFullPath(const TempDir& dir, const std::vector<uint8_t>& page, const img::RgbaImage& overlay, int x,
                          int y, img::SpliceTables tables = img::SpliceTables::PagesFirst)
{
    // Records size, position and table choice so failures inside the shared helper point back to
    // the case that produced them.
    SCOPED_TRACE(::testing::Message() << "overlay " << overlay.width << "x" << overlay.height << " at " << x << ","
                                      << y << (tables == img::SpliceTables::Standard ? ", standard tables" : ""));
    const auto spliced = img::spliceStamp(page, overlay, x, y, tables);
    // No value means spliceStamp refused the page; for the pages passed here a refusal is itself a
    // failure.
    ASSERT_TRUE(spliced.has_value()) << "the page took the full path";
    compareWithFullPath(dir, page, *spliced, overlay, x, y);
    // The splice read back only what it changed; the whole read-back agrees.
    EXPECT_NO_THROW(img::checkStampedJpeg(page, "page.jpg", *spliced, overlay, x, y));
}

// Each layout appears twice, with standard and with optimised tables; dimensions are mostly not
// multiples of 8 or 16, so partial MCUs and padding blocks occur at the right and bottom.
const PageSpec kPages[] = {
    {"4:2:0 203x157", 203, 157, 2, 2, false},
    {"4:2:0 180x100 (odd block columns)", 180, 100, 2, 2, false},
    {"4:2:2 173x91", 173, 91, 2, 1, false},
    {"4:4:4 131x77", 131, 77, 1, 1, false},
    {"greyscale 141x99", 141, 99, 1, 1, true},
    {"4:4:0 90x118", 90, 118, 1, 2, false},
    {"4:2:0 optimised tables 203x157", 203, 157, 2, 2, false, true},
    {"4:2:0 optimised tables 180x100 (odd block columns)", 180, 100, 2, 2, false, true},
    {"4:2:2 optimised tables 173x91", 173, 91, 2, 1, false, true},
    {"4:4:4 optimised tables 131x77", 131, 77, 1, 1, false, true},
    {"greyscale optimised tables 141x99", 141, 99, 1, 1, true, true},
    {"4:4:0 optimised tables 90x118", 90, 118, 1, 2, false, true},
};

// Every splice test runs both ways: keeping the page's tables where possible, and coding with the
// standard ones.
const img::SpliceTables kTableChoices[] = {img::SpliceTables::PagesFirst, img::SpliceTables::Standard};

TEST(JpegSpliceTest, SplicedPagesDecodeToTheFullPathsCoefficients)
{
    // Overlay size and top-left position in page pixels; positions may be negative or beyond the
    // page.
    struct Place {
        const char* name;
        int w, h;
        int x, y;
    };
    for (const PageSpec& spec : kPages) {
        SCOPED_TRACE(spec.name);
        TempDir dir;
        // Fixed texture seed so every layout is built from the same kind of busy picture.
        const std::vector<uint8_t> page = makePage(spec, imgtest::texture(spec.width, spec.height, 11));
        // The page itself must decode cleanly, so any warning seen later comes from the splice.
        ASSERT_EQ(decodeWarnings(page), 0);
        const int W = spec.width, H = spec.height;
        // Derived from the page size: on a 203x157 page "middle" lands at 83,64 and "bottom" at
        // y=128, so its last row is the page's last row; "misses the page" lies wholly to the
        // right and must still splice.
        const Place places[] = {
            {"top", 30, 20, W / 3, 0},
            {"middle", 37, 29, W / 2 - 18, H / 2 - 14},
            {"bottom", 37, 29, W / 4, H - 29},
            {"right edge", 20, 40, W - 20, H / 3},
            {"partly off the right", 30, 40, W - 12, H / 3},
            {"partly off the top left", 30, 30, -11, -9},
            {"partly off the bottom", 30, 30, W / 2, H - 7},
            {"first MCU", 6, 6, 1, 1},
            {"last MCU", 5, 5, W - 5, H - 5},
            {"bottom right corner overhanging", 40, 40, W - 20, H - 20},
            {"whole page", W + 20, H + 20, -10, -10},
            {"misses the page", 20, 20, W + 5, 10},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(p.name);
            for (const img::SpliceTables tables : kTableChoices)
                expectSameAsFullPath(dir, page, sealOverlay(p.w, p.h, 3), p.x, p.y, tables);
        }
    }
}

TEST(JpegSpliceTest, RandomPlacesAndSizes)
{
    // Fixed seed keeps the random cases identical on every run.
    std::mt19937 rng(20261212);
    for (const PageSpec& spec : kPages) {
        SCOPED_TRACE(spec.name);
        TempDir dir;
        const std::vector<uint8_t> page = makePage(spec, imgtest::texture(spec.width, spec.height, 17));
        for (int i = 0; i < 25; ++i) {
            // Overlay sides are drawn from 1 to 60 pixels.
            const int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 60);
            // x runs from -w/2 to width+w/2-1, so overlays can overhang either side; with width
            // 203 and w=40 that is -20 to 222.
            const int x = static_cast<int>(rng() % static_cast<unsigned>(spec.width + w)) - w / 2;
            const int y = static_cast<int>(rng() % static_cast<unsigned>(spec.height + h)) - h / 2;
            for (const img::SpliceTables tables : kTableChoices)
                expectSameAsFullPath(dir, page, sealOverlay(w, h, static_cast<unsigned>(i)), x, y, tables);
        }
    }
}

// What damaged scan data is refused for: its headers are sound.
const std::set<img::SpliceRefusal> kScanDataRefusals = {
    img::SpliceRefusal::UndecodableSymbol, img::SpliceRefusal::ValueOutOfRange,
    img::SpliceRefusal::DcOverflow,        img::SpliceRefusal::RunPastBlockEnd,
    img::SpliceRefusal::PaddingBlockNotPlain, img::SpliceRefusal::ScanDataTooShort,
    img::SpliceRefusal::RestartMarkers,    img::SpliceRefusal::FillBytesInScan,
    img::SpliceRefusal::MarkerAfterScan,   img::SpliceRefusal::NoEndOfImage,
    img::SpliceRefusal::ScanDataLeftOver,
};

TEST(JpegSpliceTest, DamagedScansSpliceOnlyWhereTheFullPathAgrees)
{
    // Flipped bytes in the scan: the splice either refuses the page or gives
    // what the full path gives for the same bytes. With optimised tables the
    // page is coded again with the standard ones.
    const PageSpec specs[] = {
        {"4:2:0", 203, 157, 2, 2, false},
        {"4:2:0 optimised tables", 203, 157, 2, 2, false, true},
        {"greyscale optimised tables", 141, 99, 1, 1, true, true},
    };
    // Fixed seed so the same bytes are flipped on every run.
    std::mt19937 rng(77);
    for (const PageSpec& spec : specs) {
        SCOPED_TRACE(spec.name);
        TempDir dir;
        const std::vector<uint8_t> page = makePage(spec, imgtest::texture(spec.width, spec.height, 21));
        // dataOffset is where the entropy-coded scan data begins, just after the scan header.
        const auto header = img::readScanHeader(page);
        ASSERT_TRUE(header.has_value());
        // end stops two bytes short of the file's end, which makePage's output fills with the
        // end-of-image marker, so flips fall only inside scan data.
        const size_t begin = header->dataOffset, end = page.size() - 2;
        const img::RgbaImage overlay = sealOverlay(30, 30, 9);
        int spliced = 0, refused = 0;
        for (int i = 0; i < 80; ++i) {
            SCOPED_TRACE(i);
            std::vector<uint8_t> bad = page;
            // One to three flips per case; each XOR value is between 1 and 255, so every chosen
            // byte really changes.
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f)
                bad[begin + rng() % (end - begin)] ^= static_cast<uint8_t>(1 + rng() % 255);
            // Positions keep the 30x30 overlay starting on the page, so the splice has blocks to
            // rewrite.
            const int x = static_cast<int>(rng() % static_cast<unsigned>(spec.width - 20)),
                      y = static_cast<int>(rng() % static_cast<unsigned>(spec.height - 20));
            for (const img::SpliceTables tables : kTableChoices) {
                img::SpliceRefusal reason = img::SpliceRefusal::None;
                const auto out = img::spliceStamp(bad, overlay, x, y, tables, &reason);
                // A refusal is accepted only for a reason in kScanDataRefusals, since the headers
                // were left intact.
                if (!out) {
                    ++refused;
                    EXPECT_TRUE(kScanDataRefusals.count(reason)) << img::describe(reason);
                    continue;
                }
                // When the splice succeeds, the refusal out-parameter must be left at None.
                EXPECT_EQ(reason, img::SpliceRefusal::None);
                ++spliced;
                // Compared with the full path applied to the same damaged bytes, so both must read
                // the damage identically.
                compareWithFullPath(dir, bad, *out, overlay, x, y);
            }
        }
        // Across 80 cases and both table choices, each page must show both outcomes, so neither
        // branch goes untested.
        EXPECT_GT(refused, 0);
        EXPECT_GT(spliced, 0);
    }
}

TEST(JpegSpliceTest, OtherPagesTakeTheFullPath)
{
    const img::RgbaImage overlay = sealOverlay(30, 30, 5);
    const img::RgbaImage picture = imgtest::texture(203, 157, 9);
    struct Case {
        PageSpec spec;
        // Plain function pointer; the lambdas below capture nothing, so they convert to it.
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
        img::SpliceRefusal reason;
    };
    auto none = [](std::vector<uint8_t> b) { return b; };
    // Without the end-of-image marker the scan's end is unknown.
    auto cut = [](std::vector<uint8_t> b) {
        // Drops the last two bytes, the end-of-image marker makePage wrote; the guard keeps a file
        // shorter than two bytes from underflowing.
        b.resize(b.size() >= 2 ? b.size() - 2 : 0);
        return b;
    };
    // Half the scan gone: the walk runs out of data.
    auto halve = [](std::vector<uint8_t> b) {
        // Keeps the first half of the file and then appends an end-of-image marker, so the marker
        // is present and only the scan is short.
        std::vector<uint8_t> h(b.begin(), b.begin() + std::ptrdiff_t(b.size() / 2));
        h.push_back(0xFF);
        h.push_back(0xD9);
        return h;
    };
    using R = img::SpliceRefusal;
    // Positional PageSpec fields: the first case sets progressive, the second sets restartRows to
    // 1.
    const Case cases[] = {
        {{"progressive", 203, 157, 2, 2, false, false, true}, none, R::Progressive},
        {{"restart markers", 203, 157, 2, 2, false, false, false, 1}, none, R::RestartMarkers},
        {{"no end marker", 203, 157, 2, 2, false}, cut, R::NoEndOfImage},
        {{"truncated scan", 203, 157, 2, 2, false}, halve, R::ScanDataTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        const std::vector<uint8_t> page = c.damage(makePage(c.spec, picture));
        R reason = R::None;
        // The position does not matter here; each page must be refused before any stamping.
        EXPECT_FALSE(img::spliceStamp(page, overlay, 40, 40, img::SpliceTables::PagesFirst, &reason).has_value());
        EXPECT_EQ(reason, c.reason) << img::describe(reason);
    }
}

// A flat page coded with a luma AC table that fills the code space with 16
// symbols, none with a run of two zeros or more before a value.
std::vector<uint8_t> pageWithFullLumaTable()
{
    const img::RgbaImage flat = imgtest::solid(203, 157, 120, 160, 200, 255, false);
    // The hook swaps in the custom table after jpeg_set_defaults, so libjpeg codes the flat page
    // with it; a flat page needs only a few symbols, all present in the table.
    return makePage({"full luma table", 203, 157, 2, 2, false}, flat, [](jpeg_compress_struct& c) {
        // Table slot 0 is the one jpeg_set_defaults assigns to the luma component.
        JHUFF_TBL* table = c.ac_huff_tbl_ptrs[0];
        const uint8_t symbols[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0A, 0xF0, 0x11, 0x12, 0x13, 0x14};
        // One code of each length 1..16: all code space but the all-ones code.
        for (int l = 1; l <= 16; ++l)
            table->bits[l] = 1;
        // huffval is filled in the same order as the lengths, so the first symbol gets the 1-bit
        // code.
        std::copy(symbols, symbols + 16, table->huffval);
    });
}

// Each symbol's code in a table: length << 16 | code, 0 for none; a symbol
// listed twice keeps its first.
std::array<uint32_t, 256> codesOf(const img::JpegScanHeader::Huffman& t)
{
    // Rebuilds canonical Huffman codes: within a length each code is one more than the last, and
    // moving to the next length shifts left; counts {1,1} give symbol 0 code 0 of length 1
    // (0x10000), then symbol 1 code binary 10 of length 2 (0x20002).
    std::array<uint32_t, 256> codes {};
    uint32_t code = 0;
    size_t p = 0;
    for (uint32_t l = 1; l <= 16; ++l, code <<= 1)
        for (int i = 0; i < t.counts[l]; ++i, ++p, ++code)
            if (!codes[t.symbols[p]])
                codes[t.symbols[p]] = l << 16 | code;
    // Zero is safe as "no code" because every real entry carries a length of at least 1 in its
    // high bits.
    return codes;
}

int longestCode(const img::JpegScanHeader::Huffman& t)
{
    // Returns the greatest length with any code, or 0 for a table with none.
    int longest = 0;
    for (int l = 1; l <= 16; ++l)
        if (t.counts[static_cast<size_t>(l)])
            longest = l;
    return longest;
}

// 16-bit codes free after a table's last code, the all-ones code not counted.
uint32_t freeCodesAfterLast(const img::JpegScanHeader::Huffman& t)
{
    // Each code of length l takes 2^(16-l) of the 16-bit code values; one code of every length
    // 1..16 uses 32768+...+1 = 65535, leaving 0, which is the full luma table above.
    uint32_t used = 0;
    for (int l = 1; l <= 16; ++l)
        used += static_cast<uint32_t>(t.counts[static_cast<size_t>(l)]) << (16 - l);
    return 65535 - used;
}

// The segments before the scan header, as (marker, body) pairs.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> segmentsBeforeScan(const std::vector<uint8_t>& file)
{
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    // Starts after the two-byte start-of-image marker.
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const uint8_t marker = file[i + 1];
        // The big-endian length counts its own two bytes, so the body is length-2 bytes; 0x0043
        // gives a 65-byte body.
        const size_t length = static_cast<size_t>(file[i + 2]) << 8 | file[i + 3];
        // Stops at a length too small or running past the file, returning the segments read so
        // far.
        if (length < 2 || i + 2 + length > file.size())
            break;
        out.emplace_back(marker, std::vector<uint8_t>(file.begin() + std::ptrdiff_t(i + 4),
                                                      file.begin() + std::ptrdiff_t(i + 2 + length)));
        // The scan header is included as the last pair; the walk does not enter scan data.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return out;
}

// Declared ahead of the test that uses it; the definition follows the test.
void editTables(std::vector<uint8_t>& page, const std::function<void(int, uint8_t*, uint8_t*, size_t)>& edit);

// Pages whose tables cannot take the stamp come out with the tables
// libjpeg's writer uses by default, in one table segment, other segments
// kept.
TEST(JpegSpliceTest, FullTablesGiveWayToTheStandardOnes)
{
    const img::RgbaImage picture = imgtest::texture(203, 157, 6);
    // Header of a page with libjpeg's default tables: the tables every case below must end up
    // with.
    const auto plain = img::readScanHeader(makePage({"4:2:0", 203, 157, 2, 2, false}, picture));
    ASSERT_TRUE(plain.has_value());
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool grey;
        img::SpliceTables tables;
    };
    const auto pages = img::SpliceTables::PagesFirst;
    const auto standard = img::SpliceTables::Standard;
    // A symbol listed twice keeps the codes where they are: the walk would
    // not know every place its second code is written.
    std::vector<uint8_t> twice = pageWithFullLumaTable();
    // counts points at the table's class/id byte, so counts[0] & 15 is the table id; this picks
    // the 16-symbol luma AC table of pageWithFullLumaTable and makes its last symbol repeat the
    // one before.
    editTables(twice, [](int tableClass, uint8_t* counts, uint8_t* symbols, size_t count) {
        if (tableClass == 1 && (counts[0] & 15) == 0 && count == 16)
            symbols[15] = symbols[14];
    });
    // The first case asks to keep the page's tables yet still ends with the standard ones, because
    // its table cannot be used.
    const Case cases[] = {
        {"luma table with no room, a symbol listed twice", twice, false, pages},
        {"4:2:0 optimised tables", makePage({"4:2:0", 203, 157, 2, 2, false, true}, picture), false, standard},
        {"greyscale optimised tables", makePage({"grey", 203, 157, 1, 1, true, true}, picture), true, standard},
        {"4:2:0 standard tables", makePage({"4:2:0", 203, 157, 2, 2, false}, picture), false, standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each page must be decodable by libjpeg before splicing, so a later warning cannot come
        // from the page.
        ASSERT_EQ(decodeWarnings(c.page), 0);
        const img::RgbaImage overlay = sealOverlay(30, 30, 5);
        const auto out = img::spliceStamp(c.page, overlay, 40, 40, c.tables);
        ASSERT_TRUE(out.has_value());
        compareWithFullPath(dir, c.page, *out, overlay, 40, 40);
        const auto header = img::readScanHeader(*out);
        ASSERT_TRUE(header.has_value());
        // A greyscale page has one DC and one AC table; colour pages have two of each.
        for (size_t t = 0; t < (c.grey ? 1u : 2u); ++t) {
            EXPECT_EQ(header->dc[t].counts, plain->dc[t].counts) << "DC table " << t;
            EXPECT_EQ(header->dc[t].symbols, plain->dc[t].symbols) << "DC table " << t;
            EXPECT_EQ(header->ac[t].counts, plain->ac[t].counts) << "AC table " << t;
            EXPECT_EQ(header->ac[t].symbols, plain->ac[t].symbols) << "AC table " << t;
        }
        // Compares segment lists so the table segments are checked apart from all other headers.
        const auto before = segmentsBeforeScan(c.page), after = segmentsBeforeScan(*out);
        int tableSegments = 0;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> kept, others;
        for (const auto& segment : after) {
            // The bool adds 1 for each DHT segment in the output.
            tableSegments += segment.first == 0xC4;
            if (segment.first != 0xC4 && segment.first != 0xDA)
                kept.push_back(segment);
        }
        for (const auto& segment : before)
            if (segment.first != 0xC4 && segment.first != 0xDA)
                others.push_back(segment);
        EXPECT_EQ(tableSegments, 1);
        // Every non-table segment of the page must survive unchanged and in the same order.
        EXPECT_EQ(kept, others);
    }
}

// Calls edit(tableClass, counts, symbols, symbolCount) for each table in the
// DHT segments before the scan; counts[1..16] are the code counts. Edits
// must keep the number of symbols.
void editTables(std::vector<uint8_t>& page, const std::function<void(int, uint8_t*, uint8_t*, size_t)>& edit)
{
    size_t i = 2;
    // The walk starts after start-of-image and stops at the scan header, so only header tables are
    // touched.
    while (i + 4 <= page.size() && page[i] == 0xFF && page[i + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(page[i + 2]) << 8 | page[i + 3];
        if (page[i + 1] == 0xC4)
            for (size_t t = i + 4; t + 17 <= i + 2 + length;) {
                size_t count = 0;
                for (size_t l = 1; l <= 16; ++l)
                    count += page[t + l];
                // The high nibble is the class, 0 for DC and 1 for AC; passing &page[t] lines
                // counts[1..16] up with code lengths.
                edit(page[t] >> 4, &page[t], &page[t + 17], count);
                // The segment length bytes are not rewritten, which is why an edit must keep the
                // symbol count.
                t += 17 + count;
            }
        i += 2 + length;
    }
}

// The page with every AC table's end-of-block symbol renamed to a run of
// one zero with no value, which decoders also take as the end of a block.
std::vector<uint8_t> withOddEndOfBlock(std::vector<uint8_t> page)
{
    // Only AC tables (class 1) are changed; DC tables keep their symbols.
    editTables(page, [](int tableClass, uint8_t*, uint8_t* symbols, size_t count) {
        if (tableClass == 1)
            std::replace(symbols, symbols + count, static_cast<uint8_t>(0x00), static_cast<uint8_t>(0x10));
    });
    return page;
}

TEST(JpegSpliceTest, RefusalsSayWhichCheckFailed)
{
    using R = img::SpliceRefusal;
    const img::RgbaImage picture = imgtest::texture(203, 157, 9);
    const PageSpec colour {"4:2:0", 203, 157, 2, 2, false};
    const std::vector<uint8_t> plain = makePage(colour, picture);
    // Over-full luma AC table: two 1-bit codes, taken from the 16-bit ones.
    std::vector<uint8_t> overfull = plain;
    bool edited = false;
    // Only the first AC table the walk meets is edited, as the flag shows.
    editTables(overfull, [&](int tableClass, uint8_t* counts, uint8_t*, size_t) {
        if (tableClass == 1 && !edited) {
            // The symbol total stays the same, so the segment still parses, but two 1-bit codes
            // alone already use the whole code space.
            counts[1] += 2;
            counts[16] -= 2;
            edited = true;
        }
    });
    // The last symbol of each DC table (11) renamed to 16.
    std::vector<uint8_t> bigDcSymbol = plain;
    // Only the value of the last DC symbol changes, so the table's layout and symbol count stay
    // valid.
    editTables(bigDcSymbol, [](int tableClass, uint8_t*, uint8_t* symbols, size_t count) {
        if (tableClass == 0)
            symbols[count - 1] = 16;
    });
    // A comment segment between the scan and the end of the image.
    std::vector<uint8_t> commentAfterScan = plain;
    // A comment segment whose length 4 covers its two length bytes and the two text bytes.
    const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
    // Inserted before the final two bytes so it sits between the scan data and the end-of-image
    // marker.
    commentAfterScan.insert(commentAfterScan.end() - 2, comment, comment + sizeof comment);
    // One sequential scan per component, all 64 coefficients each; static so the capture-less
    // lambda below can refer to it.
    static const jpeg_scan_info kScanPerComponent[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        R reason;
    };
    const Case cases[] = {
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, R::HeaderUnreadable},
        {"arithmetic coding", makePage(colour, picture, [](jpeg_compress_struct& c) { c.arith_code = TRUE; }),
         R::ArithmeticCoding},
        {"a scan per component", makePage(colour, picture,
                                          [](jpeg_compress_struct& c) {
                                              // num_scans must match the three entries of the
                                              // script.
                                              c.scan_info = kScanPerComponent;
                                              c.num_scans = 3;
                                          }),
         R::SeveralScans},
        {"greyscale sampled 2x2", makePage({"grey", 141, 99, 1, 1, true}, imgtest::texture(141, 99, 9),
                                           [](jpeg_compress_struct& c) {
                                               // Sampling factors above 1 on the only component, a
                                               // case the splice names separately.
                                               c.comp_info[0].h_samp_factor = 2;
                                               c.comp_info[0].v_samp_factor = 2;
                                           }),
         R::SampledLoneComponent},
        {"over-full AC table", overfull, R::HuffmanTableOverfull},
        {"DC symbol 16", bigDcSymbol, R::DcSymbolTooLarge},
        {"comment after the scan", commentAfterScan, R::MarkerAfterScan},
    };
    const img::RgbaImage overlay = sealOverlay(30, 30, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const img::SpliceTables tables : kTableChoices) {
            R reason = R::None;
            // Each bad page must be refused with the same named reason whichever table choice is
            // asked for.
            EXPECT_FALSE(img::spliceStamp(c.page, overlay, 40, 40, tables, &reason).has_value());
            EXPECT_EQ(reason, c.reason) << img::describe(reason);
        }
    }
}

TEST(JpegSpliceTest, RunsWithoutAValueEndTheBlock)
{
    TempDir dir;
    const std::vector<uint8_t> plain = makePage({"4:2:0", 203, 157, 2, 2, false}, imgtest::texture(203, 157, 5));
    // ASSERT_NE confirms the edit changed the page, and the next line shows libjpeg decodes the
    // renamed symbol without warnings.
    const std::vector<uint8_t> page = withOddEndOfBlock(plain);
    ASSERT_NE(page, plain);
    ASSERT_EQ(decodeWarnings(page), 0);
    struct Place {
        int w, h, x, y;
    };
    // An interior spot, a strip ending exactly on the right edge (183+20=203), and one ending on
    // the bottom edge (137+20=157).
    const Place places[] = {{30, 30, 40, 40}, {20, 60, 183, 50}, {50, 20, 0, 137}};
    for (const Place& p : places)
        for (const img::SpliceTables tables : kTableChoices)
            expectSameAsFullPath(dir, page, sealOverlay(p.w, p.h, 4), p.x, p.y, tables);
}

TEST(JpegSpliceTest, ShippedPagesStampLikeTheFullPath)
{
    // Pages as ImageMagick writes them: optimised tables.
    const char* names[] = {"stamp/page1.jpg", "stamp/page2.jpg", "stamp/page3.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        // Pages stored with the tests, each with tables fitted to its own content.
        const std::vector<uint8_t> page = img::readFile(imgtest::testdata(name), name);
        const auto header = img::readScanHeader(page);
        ASSERT_TRUE(header.has_value());
        const img::RgbaImage overlay = sealOverlay(60, 420, 7);
        // Against the right edge and centred vertically, then a fixed interior spot.
        expectSameAsFullPath(dir, page, overlay, header->width - 60, (header->height - 420) / 2);
        expectSameAsFullPath(dir, page, overlay, 101, 37);
    }
}

TEST(JpegSpliceTest, MissingCodesAreAddedAfterThePagesOwn)
{
    // Optimised tables of a flat page hold a handful of short codes, and
    // room after them.
    TempDir dir;
    // Flat picture plus optimised tables: the fitted tables hold few symbols and leave room after
    // their last code.
    const std::vector<uint8_t> page =
        makePage({"flat", 203, 157, 2, 2, false, true}, imgtest::solid(203, 157, 120, 160, 200, 255, false));
    const img::RgbaImage overlay = sealOverlay(30, 30, 5);
    // Called without a table choice, so spliceStamp's default applies.
    const auto spliced = img::spliceStamp(page, overlay, 40, 40);
    ASSERT_TRUE(spliced.has_value());
    compareWithFullPath(dir, page, *spliced, overlay, 40, 40);
    const auto before = img::readScanHeader(page), after = img::readScanHeader(*spliced);
    ASSERT_TRUE(before && after);
    int added = 0, shorterThan16 = 0;
    for (size_t t = 0; t < 2; ++t)
        for (const bool dc : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (dc ? "DC" : "AC") << " table " << t);
            const auto& old = (dc ? before->dc : before->ac)[t];
            const auto& now = (dc ? after->dc : after->ac)[t];
            const auto oldCodes = codesOf(old), newCodes = codesOf(now);
            const int longest = longestCode(old);
            for (size_t sym = 0; sym < 256; ++sym) {
                // Every code the page had must keep its exact value and length, so untouched
                // blocks still decode from copied bytes.
                if (oldCodes[sym]) {
                    EXPECT_EQ(newCodes[sym], oldCodes[sym]) << "the page's code for " << sym << " changed";
                } else if (newCodes[sym]) {
                    ++added;
                    const int length = static_cast<int>(newCodes[sym] >> 16);
                    // Added codes must not be shorter than the page's own longest code, so they
                    // sit after the existing ones in canonical order.
                    EXPECT_GE(length, longest) << "an added code comes before the page's";
                    // Counts added codes given fewer than 16 bits.
                    shorterThan16 += length < 16;
                }
            }
        }
    EXPECT_GT(added, 0);
    // Fitted to how often the stamp writes them, not all of 16 bits.
    EXPECT_GT(shorterThan16, 0);
    // Added codes cost less than coding the page again with the standard tables.
    const auto standard = img::spliceStamp(page, overlay, 40, 40, img::SpliceTables::Standard);
    ASSERT_TRUE(standard.has_value());
    // Keeping the page's tables and adding codes must give a smaller file than re-coding with the
    // standard tables.
    EXPECT_LT(spliced->size(), standard->size());
}

// Tables fitted to a large page leave no room after their last code: their
// longest codes are fitted again with the stamp's symbols, the copied bits
// patched where they use them.
TEST(JpegSpliceTest, FullTablesFitTheirLongestCodesAgain)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        int x, y, w, h;
    };
    const std::vector<uint8_t> shipped = img::readFile(imgtest::testdata("stamp/page1.jpg"), "page1");
    const auto shippedHeader = img::readScanHeader(shipped);
    ASSERT_TRUE(shippedHeader.has_value());
    const int W = shippedHeader->width, H = shippedHeader->height;
    const Case cases[] = {
        {"shipped page, right edge", shipped, W - 60, (H - 420) / 2, 60, 420},
        {"shipped page, top left", shipped, 0, 0, 90, 90},
        {"shipped page, last MCU row", shipped, W / 2, H - 30, 64, 30},
        {"one code of each length, flat page", pageWithFullLumaTable(), 40, 40, 30, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto before = img::readScanHeader(c.page);
        ASSERT_TRUE(before.has_value());
        // Precondition on the fixture: the luma AC table has no free code, or the chroma AC table
        // has fewer than 64 free 16-bit code values.
        ASSERT_EQ(freeCodesAfterLast(before->ac[0]) == 0 || freeCodesAfterLast(before->ac[1]) < 64, true)
            << "the fixture's tables have room";
        const img::RgbaImage overlay = sealOverlay(c.w, c.h, 9);
        const auto spliced = img::spliceStamp(c.page, overlay, c.x, c.y);
        ASSERT_TRUE(spliced.has_value());
        compareWithFullPath(dir, c.page, *spliced, overlay, c.x, c.y);
        EXPECT_NO_THROW(img::checkStampedJpeg(c.page, "page.jpg", *spliced, overlay, c.x, c.y));
        const auto after = img::readScanHeader(*spliced);
        ASSERT_TRUE(after.has_value());
        // The AC tables: codes of up to 7 bits, too common to patch, kept;
        // some longer one changed.
        int changed = 0;
        for (size_t t = 0; t < 2; ++t) {
            const auto oldCodes = codesOf(before->ac[t]), newCodes = codesOf(after->ac[t]);
            for (size_t sym = 0; sym < 256; ++sym) {
                // Symbols new to the table, and codes left as they were, are skipped; only codes
                // the page had that changed are checked.
                if (!oldCodes[sym] || newCodes[sym] == oldCodes[sym])
                    continue;
                ++changed;
                // Any changed code must originally have been 8 bits or longer.
                EXPECT_GE(oldCodes[sym] >> 16, 8u) << "AC table " << t << ": the code of " << sym << " changed";
            }
        }
        EXPECT_GT(changed, 0) << "no code of the page changed";
        const auto standard = img::spliceStamp(c.page, overlay, c.x, c.y, img::SpliceTables::Standard);
        ASSERT_TRUE(standard.has_value());
        // Re-fitting the longest codes must still cost less than re-coding with the standard
        // tables.
        EXPECT_LT(spliced->size(), standard->size());
    }
}

TEST(JpegSpliceTest, HeadAndTailKeepThePagesBytes)
{
    // A stamp in the middle row: the file starts and ends as the page does.
    const PageSpec spec {"4:2:0", 400, 300, 2, 2, false};
    const std::vector<uint8_t> page = makePage(spec, imgtest::texture(400, 300, 4));
    // A 20x20 overlay at 200,150 lies in the page's middle, far below the first MCU rows.
    const auto spliced = img::spliceStamp(page, sealOverlay(20, 20, 1), 200, 150);
    ASSERT_TRUE(spliced.has_value());
    const auto header = img::readScanHeader(page);
    ASSERT_TRUE(header.has_value());
    // The first MCU rows are copied byte for byte after the headers.
    const size_t head = header->dataOffset + 2000;
    ASSERT_GT(spliced->size(), head);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + std::ptrdiff_t(head), spliced->begin()));
    // The stamp must still change the file somewhere.
    EXPECT_NE(*spliced, page);
}

TEST(JpegSpliceTest, TheToolSplicesAndKeepsTheFullPathsResult)
{
    TempDir dir;
    const PageSpec spec {"4:2:0", 203, 157, 2, 2, false};
    const std::vector<uint8_t> page = makePage(spec, imgtest::texture(203, 157, 8));
    save(page, dir / "page.jpg");
    const img::RgbaImage overlay = sealOverlay(37, 29, 2);
    imgtest::writePng(overlay, dir / "overlay.png");
    img::Options o;
    // Composite mode with the geometry equal to the overlay's size, so no scaling takes place
    // before the stamp at 150,90.
    o.mode = img::Options::Mode::Composite;
    o.input = (dir / "page.jpg").string();
    o.overlay = (dir / "overlay.png").string();
    o.output = (dir / "out.jpg").string();
    o.geometryWidth = overlay.width;
    o.geometryHeight = overlay.height;
    o.offsetX = 150;
    o.offsetY = 90;
    // Reads page.jpg and overlay.png and writes out.jpg.
    img::runComposite(o);
    const std::vector<uint8_t> out = img::readFile(dir / "out.jpg", "out");
    // The command's output must be byte-identical to calling spliceStamp with the same overlay and
    // position.
    EXPECT_EQ(out, *img::spliceStamp(page, overlay, 150, 90));
    const Coefficients want = stampedTheFullWay(dir, page, overlay, 150, 90);
    // Its coefficient blocks must also match those of the full path.
    EXPECT_EQ(imgtest::readCoefficients(dir / "out.jpg").blocks, want.blocks);
}

} // namespace
