// The net under every route: a stamped page is read back and compared with
// the page before anything is written; an output that does not read back,
// or differs from the page outside the seal's box, is refused.

#include "img/codecs/jpeg_io.h"
#include "img/core/error.h"
#include "img/core/file_io.h"
#include "img/dct/dct_stamp.h"
#include "img/stamping/stamp.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using imgtest::TempDir;

// Encoding goes through a temporary file because writeJpeg writes to a path; the file's bytes are
// returned.
std::vector<uint8_t> jpegOf(const img::RgbaImage& picture, const img::JpegEncodeOptions& options)
{
    TempDir dir;
    imgtest::writeJpeg(picture, dir / "page.jpg", options);
    return img::readFile(dir / "page.jpg", "page.jpg");
}

// Writes the coefficients into a memory stream; fclose comes before the copy because only then are
// data and size final, and the buffer is freed afterwards.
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

// `stamped` with coefficient `k` of block (bx, by) of `component` moved by one.
std::vector<uint8_t> nudged(const std::vector<uint8_t>& stamped, int component, int bx, int by, int k)
{
    img::JpegCoefficients out(stamped, "out.jpg");
    // Rows hold 64 coefficients per block, so bx*64 + k addresses coefficient k of block bx in row
    // by.
    out.blockRow(component, by, true)[bx * 64 + k] += 1;
    return written(out);
}

// An empty string when the check accepts the output, otherwise the refusal's message.
std::string refusal(const std::vector<uint8_t>& page, const std::vector<uint8_t>& stamped,
                    const img::RgbaImage& overlay, int x, int y)
{
    try {
        img::checkStampedJpeg(page, "page.jpg", stamped, overlay, x, y);
    } catch (const img::ImgError& e) {
        return e.what();
    }
    return "";
}

TEST(ReadBackTest, OutputsChangedOutsideTheSealOrUnreadableAreRefused)
{
    // 4:2:0, the seal over pixels 40..69 x 24..53: MCUs 2..4 x 1..3.
    const std::vector<uint8_t> page = jpegOf(imgtest::texture(160, 120, 4), {.quality = 85});
    const img::RgbaImage seal = imgtest::solid(30, 30, 200, 20, 20, 160);
    // In luma blocks of 8 pixels the box is x 4..9, y 2..7 of a 20x15 grid; in chroma blocks of 16
    // pixels it is x 2..4, y 1..3.
    const img::StampResult r = img::stampPage(page, "page.jpg", seal, {40, 24, img::Format::Jpeg, "out.jpg"});
    ASSERT_EQ(r.route, img::StampRoute::Splice);
    // The unaltered output passes, so each refusal below comes from the one change made.
    EXPECT_EQ(refusal(page, r.bytes, seal, 40, 24), "");

    std::vector<uint8_t> truncated = r.bytes;
    // Two thirds of the stamped bytes, so the data ends early.
    truncated.resize(truncated.size() * 2 / 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> stamped;
        std::string refusal; // empty: accepted
    };
    // Luma block 3,1 starts at pixel 24, left of the box at 32; chroma block 5,2 starts at pixel
    // 80, right of the box's last pixel 79; 4,2 and 4,3 fall inside and are accepted. Expected
    // texts are matched as substrings.
    const Case cases[] = {
        {"a luma block before the box", nudged(r.bytes, 0, 3, 1, 1),
         "page.jpg: not stamped: the stamped page reads back changed outside the seal at component 0, block 3,1"},
        {"a chroma block after the box", nudged(r.bytes, 2, 5, 2, 0),
         "page.jpg: not stamped: the stamped page reads back changed outside the seal at component 2, block 5,2"},
        {"the last luma block", nudged(r.bytes, 0, 19, 14, 63), "component 0, block 19,14"},
        {"a luma block inside the box", nudged(r.bytes, 0, 4, 2, 5), ""},
        {"a chroma block inside the box", nudged(r.bytes, 1, 4, 3, 0), ""},
        {"cut short", truncated, "page.jpg: not stamped: the stamped page does not read back: page.jpg: bad JPEG: damaged: "},
        {"another page", jpegOf(imgtest::texture(160, 112, 4), {.quality = 85}), "reads back 160x112"},
        {"another sampling", jpegOf(imgtest::texture(160, 120, 4), {.quality = 85, .hSamp = 1, .vSamp = 1}),
         "reads back with another layout of component 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = refusal(page, c.stamped, seal, 40, 24);
        // An empty expectation demands acceptance; otherwise the expected text must appear in the
        // message.
        if (c.refusal.empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_NE(got.find(c.refusal), std::string::npos) << got;
    }
}

TEST(ReadBackTest, AGreyPageInColourKeepsItsLuminanceAndNeutralChroma)
{
    // The 100x70 grey page comes out 4:2:0, so the 20x20 seal at 30,20 widens to the box 16..63 x
    // 16..47.
    const std::vector<uint8_t> page = jpegOf(imgtest::texture(100, 70, 5), {.quality = 80, .greyscale = true});
    const img::RgbaImage seal = imgtest::solid(20, 20, 220, 30, 30, 200);
    const img::StampResult r = img::stampPage(page, "page.jpg", seal, {30, 20, img::Format::Jpeg, "out.jpg"});
    ASSERT_EQ(r.route, img::StampRoute::GreyInColour);
    // The output as written passes; each nudge below is refused or accepted by where it lands,
    // e.g. chroma block 0,0 covers pixels 0..15, outside the box, so it is refused as colour.
    EXPECT_EQ(refusal(page, r.bytes, seal, 30, 20), "");
    // Box: pixels 16..63 x 16..47. Colour outside it, or luminance changed.
    EXPECT_NE(refusal(page, nudged(r.bytes, 1, 0, 0, 0), seal, 30, 20).find("colour outside the seal at component 1, block 0,0"),
              std::string::npos);
    // Luma block 8,2 starts at x 64, just past the box, so it is refused; block 7,5 starts at
    // 56,40, inside, so it is accepted.
    EXPECT_NE(refusal(page, nudged(r.bytes, 0, 8, 2, 1), seal, 30, 20).find("changed outside the seal at component 0, block 8,2"),
              std::string::npos);
    EXPECT_EQ(refusal(page, nudged(r.bytes, 0, 7, 5, 1), seal, 30, 20), "");
}

TEST(ReadBackTest, EveryRouteReadsBackWholeWhereverTheSealLands)
{
    // The splice's own read-back checks only what it changed; the whole
    // check agrees with it on every page and placement here.
    struct Page {
        const char* name;
        img::JpegEncodeOptions options;
    };
    const Page pages[] = {
        {"4:2:0", {.quality = 85}},
        {"4:4:4", {.quality = 90, .hSamp = 1, .vSamp = 1}},
        {"4:2:2", {.quality = 75, .hSamp = 2, .vSamp = 1}},
        {"greyscale", {.quality = 85, .greyscale = true}},
        {"progressive", {.quality = 85, .progressive = true}},
    };
    // An opaque grey 24x36 seal.
    const img::RgbaImage seal = imgtest::solid(24, 36, 90, 90, 90, 255);
    // Placements at the corner, off the MCU grid, inside, past the right and bottom, half off the
    // left and the top, and wholly off the 161x117 page at 300,300.
    const int places[][2] = {{0, 0}, {13, 7}, {100, 50}, {137, 95}, {-10, 60}, {150, -20}, {300, 300}};
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        // The odd size leaves partial MCUs on the right and bottom in every layout.
        const std::vector<uint8_t> page = jpegOf(imgtest::texture(161, 117, 8), p.options);
        for (const auto& at : places) {
            SCOPED_TRACE(at[0]);
            SCOPED_TRACE(at[1]);
            // Whatever route each page takes, the output must pass the whole check.
            const img::StampResult r = img::stampPage(page, "page.jpg", seal, {at[0], at[1], img::Format::Jpeg, "o.jpg"});
            EXPECT_EQ(refusal(page, r.bytes, seal, at[0], at[1]), "");
        }
    }
}

} // namespace
