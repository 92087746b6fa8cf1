// A seal scanned on white paper made transparent: the paper goes, the ink
// keeps its colour, the edge between them becomes partial alpha.

#include "stamp/seal/white_to_alpha.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace stamptest;

namespace {

// A red ring of ink (220, 30, 40) on paper of `paper`, its edges
// anti-aliased: each pixel is the ink laid over the paper at the share of
// it the ring covers.
img::RgbaImage ringOnPaper(int size, const std::array<uint8_t, 3>& paper)
{
    img::RgbaImage seal = solid(size, size, paper[0], paper[1], paper[2]);
    const uint8_t ink[3] = {220, 30, 40};
    const double c = (size - 1) / 2.0, outer = size * 0.42, inner = size * 0.30;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double r = std::hypot(x - c, y - c);
            const double cover = std::clamp(std::min(outer - r, r - inner) + 0.5, 0.0, 1.0);
            uint8_t* p = seal.pixel(x, y);
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::lround(cover * ink[k] + (1 - cover) * paper[static_cast<size_t>(k)]));
        }
    return seal;
}

TEST(WhiteToAlpha, PaperGoesInkStaysEdgesTurnPartial)
{
    // Pure white, and a scan's slightly yellow paper.
    for (const std::array<uint8_t, 3> paper : {std::array<uint8_t, 3> {255, 255, 255}, {247, 243, 228}}) {
        SCOPED_TRACE(int(paper[2]));
        const img::RgbaImage scanned = ringOnPaper(101, paper);
        EXPECT_EQ(stamp::paperColour(scanned), paper);
        img::RgbaImage seal = scanned;
        stamp::whiteToAlpha(seal);
        EXPECT_TRUE(seal.hasAlpha);
        int partial = 0;
        for (int y = 0; y < seal.height; ++y)
            for (int x = 0; x < seal.width; ++x) {
                const uint8_t* s = scanned.pixel(x, y);
                const uint8_t* p = seal.pixel(x, y);
                if (s[0] == paper[0] && s[1] == paper[1] && s[2] == paper[2]) {
                    ASSERT_EQ(p[3], 0) << x << "," << y;
                    continue;
                }
                // Laid over white and seen in the paper's light, the pixel
                // shows what was scanned.
                for (int k = 0; k < 3; ++k) {
                    const double overWhite = (p[k] * p[3] + 255.0 * (255 - p[3])) / 255.0;
                    const double shown = overWhite * paper[static_cast<size_t>(k)] / 255.0;
                    ASSERT_NEAR(shown, s[k], 1.5) << x << "," << y << " channel " << k;
                }
                if (p[3] > 20 && p[3] < 235) {
                    ++partial;
                    // The edge is the ink, fainter, never a paler pink.
                    EXPECT_GT(p[0], 200);
                    EXPECT_LT(p[1], 60);
                }
            }
        EXPECT_GT(partial, 50);
        // A fully covered pixel is the ink at its most opaque: the channel
        // that falls most below the paper's goes to nothing, red stays.
        const uint8_t* inked = seal.pixel(50, 50 - 36);
        int most = 0;
        for (size_t i = 3; i < seal.rgba.size(); i += 4)
            most = std::max<int>(most, seal.rgba[i]);
        EXPECT_EQ(inked[3], most);
        EXPECT_GT(inked[3], 215);
        EXPECT_EQ(inked[1], 0);
        EXPECT_GT(inked[0], 200);
        EXPECT_LT(inked[2], 40);
    }
}

TEST(WhiteToAlpha, AlphaAlreadyThereMultipliesAndDarkMarginsCountAsWhite)
{
    img::RgbaImage seal = solid(4, 4, 0, 0, 0, 255);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 3; ++x) {
            uint8_t* p = seal.pixel(x, y);
            p[0] = 255;
            p[1] = 0;
            p[2] = 0;
            p[3] = 128;
        }
    // A ring of black ink is no paper: white is taken as the paper's colour.
    EXPECT_EQ(stamp::paperColour(seal), (std::array<uint8_t, 3> {255, 255, 255}));
    stamp::whiteToAlpha(seal);
    EXPECT_EQ(seal.pixel(0, 0)[3], 255); // black stays black
    EXPECT_EQ(seal.pixel(0, 0)[0], 0);
    const uint8_t* red = seal.pixel(1, 1);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[3], 128);
}

// On the command line: without the option the white paper covers the page
// and the run warns; with it the page shows through around the ink.
TEST(WhiteToAlpha, TheStampedPageShowsThroughThePaper)
{
    TempDir dir;
    writePng(ringOnPaper(60, {255, 255, 255}), dir / "seal.png");
    for (int i = 1; i <= 2; ++i)
        writePng(solid(200, 200, 0, 0, 200), dir / ("p" + std::to_string(i) + ".png"));
    const std::vector<std::string> pages = {(dir / "p1.png").string(), (dir / "p2.png").string()};
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        const std::string out = (dir / (clear ? "clear" : "opaque")).string();
        std::vector<std::string> args = {"--seal", (dir / "seal.png").string(), "--no-trim", "-o", out};
        if (clear)
            args.push_back("--white-to-alpha");
        args.insert(args.end(), pages.begin(), pages.end());
        const RunResult r = runStamp(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("has no transparency") == std::string::npos, clear) << r.err;
        const img::RgbaImage stamped = readPicture(out + "/p1.png");
        // Slice 1 of 2: the seal's left half, flush right, centred down.
        const uint8_t* corner = stamped.pixel(200 - 30, 70);  // the seal's paper
        const uint8_t* ink = stamped.pixel(200 - 30 + 5, 100); // the ring's left side
        if (clear) {
            EXPECT_EQ(corner[2], 200);
            EXPECT_EQ(corner[0], 0);
            EXPECT_GT(ink[0], 150); // red ink over the blue page
            EXPECT_LT(ink[2], 80);
        } else {
            EXPECT_EQ(corner[0], 255);
            EXPECT_EQ(corner[2], 255);
            EXPECT_EQ(ink[0], 220);
            EXPECT_EQ(ink[1], 30);
        }
    }
}

} // namespace
