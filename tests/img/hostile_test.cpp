// Hostile pages and seals: each one either comes out as its command asks or
// is refused with one line naming the file and the damage, exit 1 and no
// output file; never a crash, never a page changed outside the seal.

#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/core/error.h"
#include "img/splice/jpeg_splice.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include <jpeglib.h>

namespace {

using imgtest::TempDir;
namespace fs = std::filesystem;

// Path of a prepared damaged input in the hostile folder of the test data.
std::string hostile(const std::string& name) { return imgtest::testdata("hostile/" + name); }

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "OUT" stands for the output file
    // Text the single error line must contain, usually the file's name and the kind of damage.
    std::string mustMention;
};

void expectRefused(const Refusal& c, const TempDir& dir)
{
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Crop commands have four arguments and write PNG tiles; composite commands have eight and
    // write a JPEG, unless the case already replaced OUT with a .png path.
    for (std::string& a : args)
        if (a == "OUT")
            a = (dir / "out").string() + (c.args.size() == 4 ? ".png" : ".jpg");
    const imgtest::RunResult r = imgtest::runImg(args);
    EXPECT_EQ(r.status, 1) << r.errorOutput;
    // rfind at position 0 checks only a prefix: the error output must begin with "img: ".
    EXPECT_EQ(r.errorOutput.rfind("img: ", 0), 0u) << r.errorOutput;
    EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mustMention), std::string::npos) << r.errorOutput;
    // The same folder is reused across cases, so an empty folder shows that neither the output nor
    // its temporary survived this refusal or any earlier one.
    EXPECT_TRUE(dir.names().empty());
}

std::vector<std::string> composite(const std::string& page, const std::string& overlay = hostile("ov40.png"),
                                   const std::string& geometry = "40x40+10+10", const std::string& out = "OUT")
{
    // The order is the page, the compose mode, the overlay, its size and offset as a geometry,
    // then the output.
    return {page, "-compose", "over", overlay, "-geometry", geometry, "-composite", out};
}

TEST(HostileInputTest, OverfullHuffmanTablesAreRefused)
{
    TempDir dir;
    // The pages have Huffman tables that declare more codes of a length than that length can hold,
    // in AC and DC tables. One such page was found by fuzzing and comes with its own seal at
    // offset 296,228.
    const Refusal cases[] = {
        {"162 codes of length 1", composite(hostile("dht_oversub_ac162.jpg")), "dht_oversub_ac162.jpg: bad JPEG"},
        {"3 AC codes of length 1", composite(hostile("dht_oversub_ac3.jpg")), "dht_oversub_ac3.jpg: bad JPEG"},
        {"3 DC codes of length 1", composite(hostile("dht_oversub_dc3.jpg")), "dht_oversub_dc3.jpg: bad JPEG"},
        {"found by fuzzing",
         composite(hostile("dht_shuffle_fuzzfound_s444.jpg"), hostile("dht_shuffle_fuzzfound_ov.png"), "40x40+296+228"),
         "dht_shuffle_fuzzfound_s444.jpg: bad JPEG"},
    };
    for (const Refusal& c : cases)
        expectRefused(c, dir);
}

TEST(HostileInputTest, SpliceLeavesOverfullTablesToTheLibrary)
{
    // spliceStamp must decline these pages under both table choices, returning no value rather
    // than throwing, so the refusal comes from the route that reads the page through the library.
    const img::RgbaImage overlay = img::decodePicture(testsupport::readBytes(hostile("ov40.png")), "ov40.png");
    for (const char* name : {"dht_oversub_ac162.jpg", "dht_oversub_ac3.jpg", "dht_oversub_dc3.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> page = testsupport::readBytes(hostile(name));
        ASSERT_FALSE(page.empty());
        for (img::SpliceTables tables : {img::SpliceTables::PagesFirst, img::SpliceTables::Standard})
            EXPECT_FALSE(img::spliceStamp(page, overlay, 10, 10, tables).has_value());
    }
}

// Offset of the first JPEG marker `code` (FF code) after the start of image.
size_t markerAt(const std::vector<uint8_t>& jpeg, uint8_t code)
{
    // The search starts after the two-byte start of image, so 0 never names a found marker and
    // stands for "not found". The first FF code pair wins.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    return 0;
}

// Flips a bit of the CRC of the first PNG chunk of `type`.
std::vector<uint8_t> withBadCrc(std::vector<uint8_t> png, const char* type)
{
    // PNG chunks start after the 8-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, hence the 12 bytes of overhead per chunk.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const size_t length = static_cast<size_t>(png[at]) << 24 | static_cast<size_t>(png[at + 1]) << 16 |
                              static_cast<size_t>(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) {
            // at + 8 + length is where the CRC starts; the lowest bit of its last byte is flipped.
            png[at + 8 + length + 3] ^= 1;
            return png;
        }
        at += 12 + length;
    }
    // When the chunk is missing, the test fails and the PNG comes back unchanged.
    ADD_FAILURE() << "no " << type << " chunk";
    return png;
}

TEST(HostileInputTest, PageWithValuesHuffmanCannotCodeKeepsEveryBlockOutsideTheSeal)
{
    TempDir dir;
    const std::string page = hostile("arith_ac5000_valid.jpg");
    // This arithmetic-coded page must be stamped successfully rather than refused.
    const imgtest::RunResult r = imgtest::runImg(composite(page, hostile("ov40.png"), "40x40+10+10", (dir / "out.jpg").string()));
    ASSERT_EQ(r.status, 0) << r.errorOutput;
    const imgtest::Coefficients before = imgtest::readCoefficients(page);
    const imgtest::Coefficients after = imgtest::readCoefficients(dir / "out.jpg");
    ASSERT_EQ(before.components.size(), after.components.size());
    // The largest sampling factors set the MCU size.
    int maxH = 1, maxV = 1;
    for (const img::CoefComponent& c : before.components) {
        maxH = std::max(maxH, c.hSamp);
        maxV = std::max(maxV, c.vSamp);
    }
    // The seal covers pixels 10..49; whole MCUs around it may change.
    const int mcuW = 8 * maxH, mcuH = 8 * maxV;
    // The box starts at pixel 0 because offset 10 lies in the first MCU. With 16x16 MCUs, its
    // right and bottom edges round 50 up to 64.
    const int boxX1 = (50 + mcuW - 1) / mcuW * mcuW, boxY1 = (50 + mcuH - 1) / mcuH * mcuH;
    size_t compared = 0, changed = 0;
    for (size_t c = 0; c < before.components.size(); ++c) {
        const img::CoefComponent& comp = before.components[c];
        // Page pixels per block of this component: 8 for a component at full resolution, 16 for
        // one at half the maximum factor.
        const int blockW = 8 * maxH / comp.hSamp, blockH = 8 * maxV / comp.vSamp;
        // This loop covers every allocated block, padding included, not just the picture's blocks.
        for (int by = 0; by < comp.allocHeight; ++by)
            for (int bx = 0; bx < comp.allocWidth; ++bx) {
                // A block is in the box when its top-left pixel lies left of and above the box's
                // far corner.
                const bool inBox = bx * blockW < boxX1 && by * blockH < boxY1;
                const bool same = std::equal(before.block(c, bx, by), before.block(c, bx, by) + 64, after.block(c, bx, by));
                if (inBox) {
                    changed += !same;
                    continue;
                }
                ++compared;
                EXPECT_TRUE(same) << "component " << c << " block " << bx << "," << by;
            }
    }
    EXPECT_GT(changed, 0u);
    // More than 1000 compared blocks shows the check covered much of the page, not a few blocks at
    // the edge.
    EXPECT_GT(compared, 1000u);
    // The value only the page's arithmetic coding can hold is still there.
    EXPECT_NE(std::find(before.block(0, 30, 20), before.block(0, 30, 20) + 64, 5000), before.block(0, 30, 20) + 64);
    // Block 30,20 lies well past the box. It must come through with the out-of-range value intact.
    EXPECT_TRUE(std::equal(before.block(0, 30, 20), before.block(0, 30, 20) + 64, after.block(0, 30, 20)));
}

TEST(HostileInputTest, DamagedAndOversizedPicturesAreRefusedAtOnce)
{
    TempDir made, dir;
    imgtest::writeJpeg(imgtest::texture(160, 120, 3), made / "page.jpg", {.quality = 85});
    const std::vector<uint8_t> page = testsupport::readBytes((made / "page.jpg").string());
    // A marker in the middle of the entropy-coded data: the rest is lost.
    std::vector<uint8_t> corrupt = page;
    // 0xDA is the start-of-scan marker. The damage goes halfway between it and the end of the
    // file, inside the entropy-coded data.
    const size_t sos = markerAt(corrupt, 0xDA);
    ASSERT_GT(sos, 0u);
    const size_t middle = sos + (corrupt.size() - sos) / 2;
    corrupt[middle] = 0xFF;
    corrupt[middle + 1] = 0xC8;
    testsupport::writeBytes(made / "corrupt.jpg", corrupt);
    // Each of these PNGs gets a bad CRC on a chunk the picture needs: transparency, image data or
    // palette.
    testsupport::writeBytes(made / "no_trns_crc.png", withBadCrc(testsupport::readBytes(imgtest::testdata("pngsuite/tbrn2c08.png")), "tRNS"));
    testsupport::writeBytes(made / "no_idat_crc.png", withBadCrc(testsupport::readBytes(imgtest::testdata("pngsuite/basn2c08.png")), "IDAT"));
    testsupport::writeBytes(made / "no_plte_crc.png", withBadCrc(testsupport::readBytes(imgtest::testdata("pngsuite/basn3p08.png")), "PLTE"));
    // A text chunk before the image data that claims 1.1 GB.
    std::vector<uint8_t> longText = testsupport::readBytes(imgtest::testdata("pngsuite/basn6a08.png"));
    const std::vector<uint8_t> chunk = {0x43, 0x52, 0x43, 0x0C, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    // Offset 33 is just past the 8-byte signature and the 25-byte header chunk, so the inserted
    // chunk comes first after the header.
    longText.insert(longText.begin() + 33, chunk.begin(), chunk.end());
    testsupport::writeBytes(made / "long_text.png", longText);
    const auto m = [&](const char* name) { return (made / name).string(); };

    const Refusal cases[] = {
        {"truncated page", composite(hostile("truncated_half_small.jpg")), "truncated_half_small.jpg: bad JPEG: damaged: Premature end"},
        {"corrupt page", composite(m("corrupt.jpg")), "corrupt.jpg: bad JPEG: damaged: Corrupt JPEG data"},
        {"truncated page to PNG", composite(hostile("truncated_half_small.jpg"), hostile("ov40.png"), "40x40+10+10", "OUT.png"), "damaged"},
        {"30000 square page", composite(hostile("huge_30000_baseline.jpg")), "huge_30000_baseline.jpg: picture too large"},
        {"30000 square progressive page to PNG",
         composite(hostile("huge_30000_progressive.jpg"), hostile("ov40.png"), "40x40+10+10", "OUT.png"), "picture too large"},
        {"65500 square page", composite(hostile("huge_65500_baseline.jpg")), "NORVEL_IMG_MEMORY_LIMIT"},
        {"30000 square progressive seal", {hostile("huge_30000_progressive.jpg"), "-crop", "100x100", "OUT"}, "picture too large"},
        {"65500 square seal", {hostile("huge_65500_baseline.jpg"), "-crop", "100x100", "OUT"}, "picture too large"},
        {"PNG bomb", {hostile("bomb_23170_rgba_short.png"), "-crop", "100x100", "OUT"}, "bomb_23170_rgba_short.png: picture too large"},
        {"tRNS CRC", {m("no_trns_crc.png"), "-crop", "10x10", "OUT"}, "no_trns_crc.png: bad PNG: tRNS: CRC error"},
        {"IDAT CRC", {m("no_idat_crc.png"), "-crop", "10x10", "OUT"}, "no_idat_crc.png: bad PNG"},
        {"PLTE CRC", {m("no_plte_crc.png"), "-crop", "10x10", "OUT"}, "no_plte_crc.png: bad PNG"},
        {"chunk longer than the file", {m("long_text.png"), "-crop", "10x10", "OUT"}, "long_text.png: bad PNG: file is truncated"},
    };
    // Each case is copied by value so that OUT.png can be replaced with a real path. A plain OUT
    // is left for expectRefused to fill in.
    for (Refusal c : cases) {
        for (std::string& a : c.args)
            if (a == "OUT.png")
                a = (dir / "out.png").string();
        expectRefused(c, dir);
    }
}

TEST(HostileInputTest, DataTooShortForTheSizeIsRefusedWhateverTheLimit)
{
    TempDir dir;
    // With a limit of 16G the size checks let these pictures through, so each refusal has to come
    // from the shortage of data itself.
    setenv("NORVEL_IMG_MEMORY_LIMIT", "16G", 1);
    const Refusal cases[] = {
        {"PNG bomb", {hostile("bomb_23170_rgba_short.png"), "-crop", "100x100", "OUT"}, "bad PNG: not enough image data"},
        {"30000 square page", composite(hostile("huge_30000_baseline.jpg")), "bad JPEG: damaged: too little data for 30000x30000"},
        {"30000 square progressive seal", {hostile("huge_30000_progressive.jpg"), "-crop", "100x100", "OUT"}, "too little data"},
        {"65500 square page to PNG", composite(hostile("huge_65500_baseline.jpg"), hostile("ov40.png"), "40x40+10+10", (dir / "out.png").string()),
         "too little data"},
    };
    for (const Refusal& c : cases)
        expectRefused(c, dir);
    // EXPECT failures do not end the test, so the variable is always cleared before the next test.
    unsetenv("NORVEL_IMG_MEMORY_LIMIT");
}

TEST(HostileInputTest, MemoryLimitComesFromTheEnvironment)
{
    TempDir dir;
    imgtest::writePng(imgtest::solid(100, 100, 1, 2, 3, 255), dir / "seal.png");
    // Cropping the 100x100 seal into 50x100 tiles gives t-0.png and t-1.png.
    const std::vector<std::string> crop = {(dir / "seal.png").string(), "-crop", "50x100", (dir / "t.png").string()};
    struct Case {
        const char* limit;
        int status;
        const char* mustMention;
    };
    // The 100x100 seal needs 100 * 100 * 4 = 40000 bytes, so a limit of 39999 refuses it and 40000
    // lets it through. 39K is 39 * 1024 = 39936 bytes, and a value that is not a size is refused
    // with a message naming the variable.
    const Case cases[] = {
        {"39999", 1, "seal.png: picture too large: its 100x100 pixels need 40000 bytes, more than the limit of 39999 bytes"},
        {"40000", 0, ""},
        {"1M", 0, ""},
        {"39K", 1, "more than the limit of 39936 bytes"},
        {"lots", 1, "NORVEL_IMG_MEMORY_LIMIT: 'lots' is not a size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        setenv("NORVEL_IMG_MEMORY_LIMIT", c.limit, 1);
        const imgtest::RunResult r = imgtest::runImg(crop);
        EXPECT_EQ(r.status, c.status) << r.errorOutput;
        EXPECT_NE(r.errorOutput.find(c.mustMention), std::string::npos) << r.errorOutput;
        // Only a successful run leaves the first tile. Both tiles are removed so the next limit
        // starts from an empty folder.
        EXPECT_EQ(std::filesystem::exists(dir / "t-0.png"), c.status == 0);
        std::filesystem::remove(dir / "t-0.png");
        std::filesystem::remove(dir / "t-1.png");
    }
    unsetenv("NORVEL_IMG_MEMORY_LIMIT");
}

TEST(HostileInputTest, HarmlessIrregularitiesAreStillAccepted)
{
    TempDir dir;
    imgtest::writeJpeg(imgtest::texture(160, 120, 4), dir / "page.jpg", {.quality = 85});
    std::vector<uint8_t> page = testsupport::readBytes((dir / "page.jpg").string());
    // Stray bytes before the frame header, and a marker nobody knows.
    const size_t sof = markerAt(page, 0xC0);
    // A result of 0 means the marker was not found, which ASSERT_GT rejects before anything is
    // inserted.
    ASSERT_GT(sof, 0u);
    const std::vector<uint8_t> extra = {0x00, 0x12, 0x34, 0xFF, 0xE9, 0x00, 0x04, 'n', 's'};
    page.insert(page.begin() + std::ptrdiff_t(sof), extra.begin(), extra.end());
    testsupport::writeBytes(dir / "odd.jpg", page);
    // A bad CRC on a text chunk, which carries no picture data, must not stop the crop.
    testsupport::writeBytes(dir / "text_crc.png", withBadCrc(testsupport::readBytes(imgtest::testdata("pngsuite/ct1n0g04.png")), "tEXt"));
    imgtest::writePng(imgtest::solid(40, 40, 200, 0, 0, 128), dir / "seal.png");

    for (const char* out : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(out);
        const imgtest::RunResult r =
            imgtest::runImg(composite((dir / "odd.jpg").string(), (dir / "seal.png").string(), "40x40+100+60", (dir / out).string()));
        EXPECT_EQ(r.status, 0) << r.errorOutput;
        // A width of 160, the page's width, shows the page was read whole for both output formats.
        EXPECT_EQ(imgtest::readPicture(dir / out).width, 160);
    }
    const imgtest::RunResult r = imgtest::runImg({(dir / "text_crc.png").string(), "-crop", "16x32", (dir / "t.png").string()});
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    EXPECT_TRUE(std::filesystem::exists(dir / "t-1.png"));
}

TEST(HostileInputTest, CropRefusesTooManyTilesAndHoldsFewFilesOpen)
{
    TempDir dir;
    // 1000000 rows cut into 1x10 tiles would make 100000 files, ten times the limit. The message
    // names the output, which expectRefused turned into out.png.
    expectRefused({"100000 tiles", {hostile("tall_1x1000000.png"), "-crop", "1x10", "OUT"},
                   "out.png: the crop would make 100000 tiles, more than the limit of 10000"},
                  dir);

    // 5000 tiles with room for 64 open files: each tile is closed once
    // written, and all of them appear at the end.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered; saved keeps the hard limit, so the old value can be
    // restored.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const imgtest::RunResult r = imgtest::runImg({hostile("tall_1x1000000.png"), "-crop", "1x200", (dir / "t.png").string()});
    // The limit is restored before any check, so a failing ASSERT below cannot leave the test
    // process at 64 descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    const std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 5000u);
    // With 5000 tiles the index is padded to four digits, while two tiles give t-0 and t-1.
    EXPECT_EQ(names.front(), "t-0000.png");
    EXPECT_EQ(names.back(), "t-4999.png");
    // 1000000 = 5000 * 200, so even the last tile is a full 200 rows high.
    EXPECT_EQ(imgtest::readPicture(dir / "t-4999.png").height, 200);
}

// The composite of the grey seal the damaged and odd grey pages are shown with.
std::vector<std::string> greySeal(const std::string& page, const std::string& out = "OUT")
{
    return composite(page, hostile("grey_seal40.png"), "40x40+8+8", out);
}

// `page` with `junk` inserted just before its end-of-image marker: scan data
// no decoder reads.
std::vector<uint8_t> withBytesBeforeTheEnd(std::vector<uint8_t> page, std::vector<uint8_t> junk)
{
    // end() - 2 is just before the last two bytes, the end-of-image marker the page is taken to
    // end with.
    page.insert(page.end() - 2, junk.begin(), junk.end());
    return page;
}

TEST(HostileInputTest, DamagedScansAreRefusedWhicheverRouteFindsTheDamage)
{
    TempDir made, dir;
    imgtest::writeJpeg(imgtest::texture(96, 80, 6), made / "baseline.jpg", {.quality = 85});
    imgtest::writeJpeg(imgtest::texture(96, 80, 7), made / "progressive.jpg", {.quality = 85, .progressive = true});
    const std::vector<uint8_t> junk = {0x12, 0x34, 0x56, 0x78};
    for (const char* name : {"baseline.jpg", "progressive.jpg"})
        testsupport::writeBytes(made / (std::string("junk_") + name),
                                withBytesBeforeTheEnd(testsupport::readBytes((made / name).string()), junk));
    const auto m = [&](const char* name) { return (made / name).string(); };
    const Refusal cases[] = {
        // libjpeg, given the whole file at once, decoded the bad code as zeros.
        {"a third of the scan unread", greySeal(hostile("damaged_third_of_scan_unread.jpg")),
         "damaged_third_of_scan_unread.jpg: bad JPEG: damaged: "},
        {"a flipped bit", greySeal(hostile("damaged_scan_bitflip.jpg")), "damaged_scan_bitflip.jpg: bad JPEG: damaged: "},
        {"a flipped bit in arithmetic coding", greySeal(hostile("damaged_arith_bitflip.jpg")),
         "damaged_arith_bitflip.jpg: bad JPEG: damaged: Corrupt JPEG data: 26936 extraneous bytes before marker 0xd9"},
        {"bytes after a baseline scan", greySeal(m("junk_baseline.jpg")),
         "junk_baseline.jpg: bad JPEG: damaged: scan data left over after the last block"},
        {"bytes after a progressive scan", greySeal(m("junk_progressive.jpg")),
         "junk_progressive.jpg: bad JPEG: damaged: Corrupt JPEG data: "},
        {"bytes after a progressive scan, to PNG", greySeal(m("junk_progressive.jpg"), (dir / "out.png").string()),
         "extraneous bytes before marker 0xd9"},
    };
    for (const Refusal& c : cases)
        expectRefused(c, dir);
}

TEST(HostileInputTest, LibjpegReportsBadCodesInPagesReadFromMemory)
{
    const std::vector<uint8_t> page = testsupport::readBytes(hostile("damaged_third_of_scan_unread.jpg"));
    for (int route = 0; route < 2; ++route) {
        SCOPED_TRACE(route);
        try {
            // Route 0 reads coefficients and route 1 decodes pixels; both must give the same
            // bad-code message when the page is read from memory.
            if (route == 0)
                img::JpegCoefficients coefficients(page, "page.jpg");
            else
                img::decodeJpeg(page, "page.jpg");
            ADD_FAILURE() << "damage not seen";
        } catch (const img::ImgError& e) {
            EXPECT_STREQ(e.what(), "page.jpg: bad JPEG: damaged: Corrupt JPEG data: bad Huffman code");
        }
    }
}

TEST(HostileInputTest, PagesWithValuesBaselineCannotCodeComeOutWhole)
{
    // A DC value far past 8-bit range, and DC predictions that wrap: the
    // stamped blocks beside them make differences no baseline code holds.
    TempDir dir;
    for (const char* name : {"valid_grey_large_dc.jpg", "valid_grey_restart_dc_wrap.jpg"}) {
        SCOPED_TRACE(name);
        const std::string out = (dir / "out.jpg").string();
        const imgtest::RunResult r = imgtest::runImg(greySeal(hostile(name), out));
        ASSERT_EQ(r.status, 0) << r.errorOutput;
        const std::vector<uint8_t> page = testsupport::readBytes(hostile(name));
        const std::vector<uint8_t> stamped = testsupport::readBytes(out);
        const img::RgbaImage seal = img::decodePicture(testsupport::readBytes(hostile("grey_seal40.png")), "seal");
        // checkStampedJpeg must find nothing wrong with the stamped file, for the seal placed at
        // 8,8 on this page.
        EXPECT_NO_THROW(img::checkStampedJpeg(page, name, stamped, seal, 8, 8));
        // The stamp is there: the box's blocks changed.
        img::JpegCoefficients before(page, "page"), after(stamped, "out", img::JpegWarnings::AreErrors);
        // The output is read with warnings treated as errors. In this grey page, block row 2
        // covers pixel rows 16 to 23, and its first four blocks, x 0 to 31, overlap the seal at 8
        // to 47, so they must differ from the page's.
        const int16_t* stampedRow = after.blockRow(0, 2, false);
        const std::vector<int16_t> changed(stampedRow, stampedRow + 64 * 4);
        const int16_t* pageRow = before.blockRow(0, 2, false);
        EXPECT_FALSE(std::equal(changed.begin(), changed.end(), pageRow));
    }
}

// A progressive greyscale page of `acScans` AC scans after its DC scan, the
// first AC scan repeated: libjpeg decodes each again without a warning.
std::vector<uint8_t> pageOfScans(int acScans)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the buffer and sets size when compression finishes; the buffer is
    // released with free below.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // The scans start zero-initialised: scan 0 has Ss = Se = 0, making it the DC scan, and both
    // scans code component 0 without successive approximation. Scan 1's range 1 to 63 makes the
    // script progressive.
    jpeg_scan_info scans[2] = {};
    scans[0].comps_in_scan = scans[1].comps_in_scan = 1;
    scans[1].Ss = 1;
    scans[1].Se = 63;
    c.scan_info = scans;
    c.num_scans = 2;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16);
    while (c.next_scanline < c.image_height) {
        for (unsigned x = 0; x < 16; ++x)
            row[x] = static_cast<JSAMPLE>(x * 15 ^ c.next_scanline * 7);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> page(buffer, buffer + size);
    std::free(buffer);
    // The last scan header up to the end of the image: one AC scan.
    size_t last = 0;
    // The last FF DA pair is the header of the AC scan, so copying from there to just before end
    // of image takes one whole scan.
    for (size_t i = 0; i + 1 < page.size(); ++i)
        if (page[i] == 0xFF && page[i + 1] == 0xDA)
            last = i;
    const std::vector<uint8_t> scan(page.begin() + std::ptrdiff_t(last), page.end() - 2);
    // acScans - 1 copies are added, giving one DC scan plus acScans AC scans: pageOfScans(499) has
    // 500 scans and pageOfScans(500) has 501.
    for (int i = 1; i < acScans; ++i)
        page.insert(page.end() - 2, scan.begin(), scan.end());
    return page;
}

TEST(HostileInputTest, PagesOfMoreScansThanEncodersWriteAreRefusedUnread)
{
    TempDir made, dir;
    testsupport::writeBytes(made / "scans500.jpg", pageOfScans(499));
    testsupport::writeBytes(made / "scans501.jpg", pageOfScans(500));
    const std::string seal = hostile("grey_seal40.png");
    const imgtest::RunResult r =
        imgtest::runImg(composite((made / "scans500.jpg").string(), seal, "40x40+0+0", (dir / "out.jpg").string()));
    // 500 scans is still accepted; the limit refuses only a count past it.
    EXPECT_EQ(r.status, 0) << r.errorOutput;
    // The output is removed so the refusals below start from an empty folder.
    std::filesystem::remove(dir / "out.jpg");
    const std::string many = (made / "scans501.jpg").string();
    expectRefused({"501 scans", composite(many, seal, "40x40+0+0"),
                   "scans501.jpg: bad JPEG: more than 500 scans, more than any encoder writes"},
                  dir);
    // 501 scans is refused the same way whether the page goes to JPEG or to PNG, and when the file
    // is cropped as a seal.
    expectRefused({"501 scans to PNG", composite(many, seal, "40x40+0+0", (dir / "out.png").string()),
                   "more than 500 scans"},
                  dir);
    expectRefused({"501 scans as a seal", {many, "-crop", "8x8", "OUT"}, "more than 500 scans"}, dir);
}

} // namespace
