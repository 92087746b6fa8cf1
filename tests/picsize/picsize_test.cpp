/*
 * Checks the mdLSPicSize probe on JPEG, BMP, PNG and GIF headers built by the fixtures, both
 * through readPicSize on a Windows-form name and through readPicSizeFromBytes on the same bytes,
 * and expects the same answer text and outputs from each. Each content case is written as a file
 * on one D: drive shared by every test here, then probed by name. Further tests cover names that
 * should reach no ordinary file, host files reached through Z:, and real pictures from
 * NORVEL_TESTDATA. Error answers such as "null", "not exist", "unknow" and "JPEG error" must come
 * with both outputs zero.
 */
#include "picsize/mdLSPicSize.h"
#include "tests/picsize/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace picsize_fixtures;

// Built on the first call and kept for the whole run, so all tests in this file write into the
// same folder behind D:, and file names from different tests must differ.
const testsupport::TempDriveD& drive()
{
    static testsupport::TempDriveD d;
    return d;
}

// Writes `bytes` as D:\<name> and returns that Windows-form path.
std::string writeOnD(const std::string& name, const Bytes& bytes)
{
    // The stream is destroyed as the function returns, so the file is complete and closed before
    // the caller probes it; the tests rely on D:\<name> reaching root()/<name>.
    std::ofstream out(drive().root() / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "D:\\" + name;
}

// One expected result: text is the exact answer string, and width and height are the outputs it
// must leave. name serves as both the test name and the file name.
struct ContentCase {
    std::string name;
    Bytes bytes;
    std::string text;
    std::int32_t width;
    std::int32_t height;
};

std::vector<ContentCase> contentCases()
{
    // The cut cases count bytes from the fixtures. For JPEG, SOI 2 + APP0 18 + DQT 69 = 89 bytes
    // precede the frame header, whose width ends at its ninth byte, so a 98-byte prefix ends
    // exactly on it and 97 cuts it. BMP height ends at byte 26 and PNG height at byte 24 (8
    // signature, 4 length, 4 type, 8 size).
    std::vector<ContentCase> cases = {
        { "jpeg_baseline", jpeg(0xC0, 640, 480), "640:480", 640, 480 },
        { "jpeg_extended", jpeg(0xC1, 33, 17), "33:17", 33, 17 },
        { "jpeg_progressive", jpeg(0xC2, 1240, 1754), "1240:1754", 1240, 1754 },
        { "jpeg_lossless", jpeg(0xC3, 5, 7), "5:7", 5, 7 },
        { "jpeg_dht_before_sof", cat({ soi(), app0(), dqt(), dht(), sof(0xC0, 640, 480), sos(), eoi() }), "JPEG error", 0, 0 },
        // The segment at offset 2 is skipped by its length whatever it is.
        { "jpeg_first_segment_not_looked_at", cat({ soi(), sof(0xC0, 10, 10), sof(0xC2, 20, 30), eoi() }), "20:30", 20, 30 },
        // Sizes and lengths past 16-bit signed range.
        { "jpeg_large_dimensions", jpeg(0xC0, 40000, 65535), "40000:65535", 40000, 65535 },
        { "jpeg_long_first_segment", cat({ soi(), segment(0xE1, 0xFFF0), sof(0xC0, 8, 9), eoi() }), "8:9", 8, 9 },
        { "jpeg_long_later_segment", cat({ soi(), app0(), segment(0xE2, 0xFFFD), sof(0xC2, 8, 9), eoi() }), "8:9", 8, 9 },
        // Runs off the end with neither a frame header nor a Huffman table.
        { "jpeg_walk_off_end", cat({ soi(), app0(), dqt(), sos(), eoi() }), "JPEG error", 0, 0 },
        { "jpeg_only_soi", soi(), "JPEG error", 0, 0 },
        { "jpeg_cut_in_lead_in", cat({ soi(), { 0xFF, 0xE0, 0x00 } }), "JPEG error", 0, 0 },
        { "jpeg_cut_in_frame_header", prefix(jpeg(0xC0, 640, 480), 2 + 18 + 69 + 8), "JPEG error", 0, 0 },
        { "jpeg_frame_header_at_very_end", prefix(jpeg(0xC0, 640, 480), 2 + 18 + 69 + 9), "640:480", 640, 480 },
        { "bmp_bottom_up", bmp(4, 3), "BMP", 4, 3 },
        { "bmp_top_down", bmp(300, -200), "BMP", 300, -200 },
        { "bmp_wide", bmp(100000, 70000), "BMP", 100000, 70000 },
        { "bmp_three_bytes", { 'B', 'M', 0 }, "unknow", 0, 0 },
        { "bmp_cut_in_info_head", prefix(bmp(4, 3), 25), "unknow", 0, 0 },
        { "bmp_info_head_at_very_end", prefix(bmp(4, 3), 26), "BMP", 4, 3 },
        { "png_300x200", png(300, 200), "300:200", 300, 200 },
        { "png_bit15_set", png(40000, 33000), "40000:33000", 40000, 33000 },
        { "png_largest", png(0x7FFFFFFF, 1), "2147483647:1", 0x7FFFFFFF, 1 },
        // Beyond what a PNG may hold: read as a signed 32-bit number.
        { "png_bit31_set", png(0x80000000u, 1), "-2147483648:1", INT32_MIN, 1 },
        { "png_cut_in_ihdr", prefix(png(300, 200), 23), "unknow", 0, 0 },
        { "png_ihdr_at_very_end", prefix(png(300, 200), 24), "300:200", 300, 200 },
        { "gif89a_16x16", gif("GIF89a", 16, 16), "GIF--Width：16,Height：16", 16, 16 },
        { "gif87a_320x7", gif("GIF87a", 320, 7), "GIF--Width：320,Height：7", 320, 7 },
        // The screen fields are signed 16-bit numbers.
        { "gif_top_bit_set", gif("GIF89a", 0xFFFF, 0x8000), "GIF--Width：-1,Height：-32768", -1, -32768 },
        { "gif_cut_short", prefix(gif("GIF89a", 16, 16), 20), "unknow", 0, 0 },
        { "text_file", text("width=300, height=200\n"), "unknow", 0, 0 },
        { "empty_file", {}, "unknow", 0, 0 },
        { "one_byte_ff", { 0xFF }, "unknow", 0, 0 },
        { "jpeg_signature_reversed", { 0xD8, 0xFF, 0, 0, 0, 0, 0, 0 }, "unknow", 0, 0 },
    };
    // Frame kinds other than the four size-bearing ones are passed over
    // like any segment (FF C4 excepted: it ends the search).
    for (int m = 0xC5; m <= 0xCF; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "jpeg_skips_ff%02x", m);
        // Puts a 1x2 frame of kind m before a 300x400 baseline frame, so a 300:400 answer shows
        // the first was passed over.
        cases.push_back({ name, cat({ soi(), app0(), sof(static_cast<std::uint8_t>(m), 1, 2), sof(0xC0, 300, 400), eoi() }),
                          "300:400", 300, 400 });
    }
    return cases;
}

// Lets googletest show a failing parameter by its name rather than as raw bytes.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class ContentTest : public testing::TestWithParam<ContentCase> { };

TEST_P(ContentTest, FileAnswersTextAndSize)
{
    const auto& c = GetParam();
    // Seeded with 77 so the checks show that the probe writes both outputs on every answer,
    // including the zeros.
    std::int32_t w = 77, h = 77;
    EXPECT_EQ(mdLSPicSize::readPicSize(writeOnD(c.name + ".bin", c.bytes), w, h),
              c.text);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

TEST_P(ContentTest, BytesAnswerLikeTheFile)
{
    const auto& c = GetParam();
    std::int32_t w = 77, h = 77;
    EXPECT_EQ(mdLSPicSize::readPicSizeFromBytes(c.bytes, w, h), c.text);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

// googletest uses these names as test names, so each must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Probe, ContentTest, testing::ValuesIn(contentCases()),
                         [](const testing::TestParamInfo<ContentCase>& info) {
                             return info.param.name;
                         });

// Names that lead to no ordinary file.
TEST(ReadPicSizeLookup, NamesWithoutAFile)
{
    // The file with a star in its name has a different size from seal.png, so the answer tells
    // which file a name reached.
    writeOnD("seal.png", png(300, 200));
    writeOnD("s*al.png", png(30, 20));
    fs::create_directories(drive().root() / "folder.png");
    fs::create_symlink(drive().root() / "folder.png", drive().root() / "link_to_folder.png");

    struct Case {
        std::string name;
        std::string text;
    };
    // The last name is 13 characters: D:\seal.png (11), then a NUL and x. It must not be cut at
    // the NUL, which would reach seal.png.
    const Case cases[] = {
        { "", "null" },
        { "D:\\missing.png", "not exist" },
        { "D:\\folder.png", "not exist" },
        { "D:\\link_to_folder.png", "not exist" },
        { "D:\\*.png", "not exist" },    // wildcards are not a pattern
        { "D:\\se?l.png", "not exist" },
        { "D:\\s*al.png", "30:20" },   // a name with a star is found by itself
        { " ", "not exist" },            // what a batch dialog leaves in the name
        { "seal.png", "not exist" },     // no drive
        { "Q:\\seal.png", "not exist" }, // unknown drive
        { "D:\\..\\seal.png", "not exist" },
        { std::string("D:\\seal.png\0x", 13), "not exist" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: \"" + c.name + "\"");
        std::int32_t w = 5, h = 5;
        EXPECT_EQ(mdLSPicSize::readPicSize(c.name, w, h), c.text);
        // Every answer here without a colon is an error, and it must zero outputs that started at
        // 5.
        if (c.text.find(':') == std::string::npos) {
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        }
    }
}

TEST(ReadPicSizeLookup, ReachesHostFilesThroughDriveZ)
{
    writeOnD("z_reach.png", png(12, 34));
    // Z: followed by the host's absolute path, so /tmp/d/z_reach.png becomes Z:\tmp\d\z_reach.png.
    std::string name = "Z:" + (drive().root() / "z_reach.png").string();
    std::replace(name.begin(), name.end(), '/', '\\');
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(mdLSPicSize::readPicSize(name, w, h), "12:34");
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 34);
}

// Real pictures from the shared test data.
TEST(ReadPicSizeCorpus, SharedPictures)
{
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        { "stamp/page1.jpg", "1240:1754" },
        { "stamp/seal.png", "400:400" },
        { "photos/kodim02.png", "768:512" },
        { "photos/Exoplanet_Phase_Curve_(Diagram).png", "3840:2160" },
        { "pngsuite/basn0g01.png", "32:32" },
        { "pngsuite/s01i3p01.png", "1:1" },
        { "pngsuite/s39n3p04.png", "39:39" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // lexically_normal drops . and .. parts, so none reach the lookup, which answered
        // D:\..\seal.png with not exist. The slashes stay '/', unlike in the test above.
        const fs::path host = fs::absolute(fs::path(NORVEL_TESTDATA) / c.file).lexically_normal();
        // A missing data file stops the test instead of showing up as a wrong answer.
        ASSERT_TRUE(fs::exists(host));
        std::int32_t w = 0, h = 0;
        EXPECT_EQ(mdLSPicSize::readPicSize("Z:" + host.string(), w, h), c.text);
    }
}

} // namespace
