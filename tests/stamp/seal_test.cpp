// Getting the seal ready: trim, scale, fade and split.

#include "img/pixels/crop.h"
#include "stamp/core/error.h"
#include "stamp/seal/seal.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace stamptest;

namespace {

std::vector<uint8_t> encoded(const img::RgbaImage& image)
{
    TempDir dir;
    writePng(image, dir / "s.png");
    return readBytes(dir / "s.png");
}

TEST(Seal, LoadRefusesWhatIsNoVisiblePng)
{
    TempDir dir;
    writeJpeg(solid(40, 40, 200, 0, 0), dir / "seal.jpg");
    struct Bad {
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {readBytes(dir / "seal.jpg"), "seal.png: the seal must be a PNG picture"},
        {encoded(solid(30, 20, 255, 0, 0, 0)), "seal.png: the seal is fully transparent"},
        {{'G', 'I', 'F', '8'}, "seal.png: not a JPEG or PNG picture"},
    };
    for (const Bad& c : cases) {
        try {
            stamp::loadSeal(c.file, "seal.png");
            ADD_FAILURE() << c.reason;
        } catch (const stamp::StampError& e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
    std::vector<uint8_t> cut = encoded(solid(30, 20, 255, 0, 0));
    cut.resize(cut.size() / 2);
    EXPECT_THROW(stamp::loadSeal(cut, "seal.png"), stamp::StampError);
}

TEST(Seal, TrimKeepsTheBoxOfVisiblePixels)
{
    img::RgbaImage seal = solid(50, 40, 9, 9, 9, 0);
    seal.pixel(7, 5)[3] = 1;    // faintest visible pixel, top-left of the box
    seal.pixel(31, 22)[3] = 255; // bottom-right
    const img::RgbaImage trimmed = stamp::trimSeal(seal);
    EXPECT_EQ(trimmed.width, 25);
    EXPECT_EQ(trimmed.height, 18);
    EXPECT_EQ(trimmed.pixel(0, 0)[3], 1);
    EXPECT_EQ(trimmed.pixel(24, 17)[3], 255);
    // The shipped seal has margins of its own, and trimming twice changes nothing.
    const img::RgbaImage shipped = stamp::trimSeal(stamp::loadSeal(readBytes(kShipped / "seal.png"), "seal.png"));
    EXPECT_LT(shipped.width, 400);
    const img::RgbaImage again = stamp::trimSeal(shipped);
    EXPECT_EQ(again.width, shipped.width);
    EXPECT_EQ(again.rgba, shipped.rgba);
}

// A red disc on transparent black: scaled down, no edge pixel may darken
// toward the black that the transparent pixels hold.
TEST(Seal, ScalingLeavesNoDarkFringe)
{
    img::RgbaImage seal = solid(300, 300, 0, 0, 0, 0);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (std::hypot(x - 149.5, y - 149.5) < 120) {
                uint8_t* p = seal.pixel(x, y);
                p[0] = 220;
                p[1] = 30;
                p[2] = 40;
                p[3] = 255;
            }
    for (const auto& [w, h] : {std::pair{97, 97}, {640, 640}, {50, 120}}) {
        const img::RgbaImage small = stamp::scaleSeal(seal, w, h);
        ASSERT_EQ(small.width, w);
        ASSERT_EQ(small.height, h);
        int edges = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = small.pixel(x, y);
                if (p[3] < 8)
                    continue; // too faint for its colour to be meaningful
                edges += p[3] < 250;
                // Unpremultiplied filtering pulls a half-covered edge pixel
                // halfway to black (red about 110).
                EXPECT_NEAR(p[0], 220, 2) << w << " at " << x << "," << y;
                EXPECT_NEAR(p[1], 30, 2);
            }
        EXPECT_GT(edges, 0) << "the disc's edge should be soft";
        // The centre stays solid, the corners transparent.
        EXPECT_EQ(small.pixel(w / 2, h / 2)[3], 255);
        EXPECT_EQ(small.pixel(0, 0)[3], 0);
    }
}

TEST(Seal, FadeScalesEveryAlpha)
{
    img::RgbaImage seal = solid(2, 1, 1, 2, 3, 255);
    seal.pixel(1, 0)[3] = 101;
    stamp::fadeSeal(seal, 50);
    EXPECT_EQ(seal.pixel(0, 0)[3], 128);
    EXPECT_EQ(seal.pixel(1, 0)[3], 51);
    EXPECT_EQ(seal.pixel(0, 0)[0], 1); // colour untouched
}

TEST(Seal, SplitCutsAsTheCropCommandDoes)
{
    const struct {
        int width, count;
    } cases[] = {{300, 5}, {300, 7}, {400, 3}, {7, 7}, {1000, 999}};
    for (const auto& c : cases) {
        const img::RgbaImage seal = bands(c.width, 3, {0xFF0000, 0x00FF00, 0x0000FF});
        const std::vector<img::RgbaImage> slices = stamp::splitSeal(seal, c.count, "s.png");
        ASSERT_EQ(slices.size(), static_cast<size_t>(c.count));
        const auto spans = img::tileSpans(c.width, stamp::tileWidthFor(c.width, c.count));
        int x = 0;
        for (size_t k = 0; k < slices.size(); ++k) {
            EXPECT_EQ(slices[k].width, spans[k].end - spans[k].start);
            EXPECT_EQ(slices[k].pixel(0, 0)[0], seal.pixel(x, 0)[0]);
            x += slices[k].width;
        }
        EXPECT_EQ(x, c.width); // nothing lost, nothing added
    }
    EXPECT_DOUBLE_EQ(stamp::tileWidthFor(300, 7), 42.8571428571429);
    // Too many pages for the seal is the command line's fault.
    EXPECT_THROW(stamp::splitSeal(solid(3, 3, 0, 0, 0), 4, "s.png"), stamp::UsageError);
}

} // namespace
