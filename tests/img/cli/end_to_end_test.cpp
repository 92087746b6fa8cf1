// The window's split and stamp, run with the real img on the stamp test
// data: the command lines are built and split the way the window builds and
// starts them, drive letters included.

#include "platform/cmdline.h"

#include "tests/img/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

namespace fs = std::filesystem;

// Z: is the host's root.
std::string onDriveZ(const fs::path& host)
{
    std::string s = "Z:" + fs::canonical(host).string();
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// Starts a window command line: the program name goes, the rest are img's
// arguments.
imgtest::RunResult start(const std::string& commandLine, const fs::path& driveD)
{
    std::vector<std::string> args = platform::splitCommandLine(commandLine);
    EXPECT_EQ(args.at(0), "img");
    args.erase(args.begin());
    return imgtest::runImg(args, driveD.string());
}

TEST(EndToEndTest, SplitThenStampPutsTheSealAcrossTheRightEdges)
{
    imgtest::TempDir driveD;
    fs::create_directory(driveD / "norvelImage"); // the window's folder command
    const fs::path stamp = imgtest::testdata("stamp");
    const std::string seal = onDriveZ(stamp / "seal.png");

    // Split: 400x400 seal over 3 pages, crop width 400 / 3 as the window writes it.
    const imgtest::RunResult split = start("img " + seal + " -crop 133.333333333333x400 D:\\norvelImage\\test.png", driveD.path());
    ASSERT_EQ(split.status, 0) << split.errorOutput;
    ASSERT_EQ(driveD.names(), std::vector<std::string> {"norvelImage"});
    const fs::path out = driveD / "norvelImage";
    std::vector<std::string> tiles;
    for (const auto& e : fs::directory_iterator(out))
        tiles.push_back(e.path().filename().string());
    std::sort(tiles.begin(), tiles.end());
    ASSERT_EQ(tiles, (std::vector<std::string> {"test-0.png", "test-1.png", "test-2.png"}));

    int sealColumn = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(::testing::Message() << "page " << k + 1);
        const fs::path pagePath = stamp / ("page" + std::to_string(k + 1) + ".jpg");
        const img::RgbaImage slice = imgtest::readPicture(out / tiles[k]);
        const img::RgbaImage page = imgtest::readPicture(pagePath);
        ASSERT_TRUE(slice.hasAlpha);
        // Offsets as the window computes them at position 50.
        const int x = page.width - slice.width;
        const int y = static_cast<int>(std::nearbyint((page.height - slice.height) * 50 * 0.01));
        const std::string line = "img " + onDriveZ(pagePath) + " " + " -compose over " + "D:\\norvelImage\\" + tiles[k] +
                                 " -geometry " + std::to_string(slice.width) + "x" + std::to_string(slice.height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y) + " -composite " + "D:\\norvelImage\\" +
                                 std::to_string(k + 1) + ".jpg";
        const imgtest::RunResult r = start(line, driveD.path());
        ASSERT_EQ(r.status, 0) << line << "\n" << r.errorOutput;

        const img::RgbaImage stamped = imgtest::readPicture(out / (std::to_string(k + 1) + ".jpg"));
        ASSERT_EQ(stamped.width, page.width);
        ASSERT_EQ(stamped.height, page.height);

        // Sample the slice's solid interior (9x9 all opaque) and its clear
        // interior (9x9 all transparent): chroma subsampling blurs edges.
        int opaque = 0, clear = 0;
        for (int v = 4; v < slice.height - 4; v += 3)
            for (int u = 4; u < slice.width - 4; u += 3) {
                int minA = 255, maxA = 0;
                for (int dv = -4; dv <= 4; ++dv)
                    for (int du = -4; du <= 4; ++du) {
                        const int a = slice.pixel(u + du, v + dv)[3];
                        minA = std::min(minA, a);
                        maxA = std::max(maxA, a);
                    }
                const uint8_t* s = slice.pixel(u, v);
                const uint8_t* got = stamped.pixel(x + u, y + v);
                const uint8_t* before = page.pixel(x + u, y + v);
                // Re-quantised blocks ring around the red strokes (convert's
                // output differs as much); a misplaced seal differs by ~200.
                for (int c = 0; c < 3; ++c) {
                    if (minA == 255) {
                        EXPECT_NEAR(got[c], s[c], 40) << "seal pixel " << u << "," << v;
                    } else if (maxA == 0) {
                        EXPECT_NEAR(got[c], before[c], 32) << "page pixel " << u << "," << v;
                    }
                }
                opaque += minA == 255;
                clear += maxA == 0;
            }
        EXPECT_GT(opaque, 20);
        EXPECT_GT(clear, 20);
        // Far from the seal the page is untouched.
        for (int py = 0; py < page.height; py += 97)
            for (int px = 0; px < page.width / 2; px += 89)
                ASSERT_EQ(std::memcmp(stamped.pixel(px, py), page.pixel(px, py), 3), 0) << px << "," << py;
        sealColumn += slice.width;
    }
    EXPECT_EQ(sealColumn, 400);
}

} // namespace
