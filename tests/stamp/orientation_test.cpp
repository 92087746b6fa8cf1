// Pages stored turned, as phones save them: the slice lands on the right
// edge of the page as it is shown, the page's blocks elsewhere are its own
// and the orientation tag stays.

#include "img/codecs/jpeg_io.h"
#include "picsize/exif_orientation.h"
#include "stamp/placement/orientation.h"
#include "stamp/pictures/pictures.h"
#include "tests/picsize/exif_builder.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace stamptest;

namespace {

// The stored picture's edge that shows as the right edge.
enum class Edge { Right, Left, Top, Bottom };
const Edge kShownRight[9] = {Edge::Right, Edge::Right, Edge::Left, Edge::Left, Edge::Right,
                             Edge::Bottom, Edge::Top, Edge::Top, Edge::Bottom};

TEST(OrientedPages, SliceOnTheShownRightEdgeAndTheRestKept)
{
    TempDir dir;
    // A seal of a single opaque red, so that its slices are easy to find:
    // two pages, two slices 40 pixels wide.
    writePng(solid(80, 90, 230, 20, 20), dir / "seal.png");
    const img::RgbaImage page = paper(320, 208, 7); // stored 320x208: neither side whole 16-pixel MCUs
    writeJpeg(page, dir / "plain.jpg");
    const std::vector<uint8_t> plain = readBytes(dir / "plain.jpg");
    writeJpeg(paper(400, 400, 8), dir / "second.jpg"); // taller: the turned page is the shortest
    const img::RgbaImage stored = readPicture(dir / "plain.jpg");

    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string name = "turned" + std::to_string(orientation) + ".jpg";
        writeBytes(dir / name, exiftest::withOrientation(plain, orientation, orientation % 2 == 0));

        stamp::Options o;
        o.seal = (dir / "seal.png").string();
        o.inputs = {(dir / name).string(), (dir / "second.jpg").string()};
        o.output = (dir / "out").string();
        o.position = 20;
        o.trim = false;
        o.force = true;
        const stamp::Report report = stamp::stampPictures(o, {});
        ASSERT_EQ(report.failures(), 0) << report.pages[0].error;

        const std::vector<uint8_t> out = readBytes(dir / "out" / name);
        EXPECT_EQ(picsize::exifOrientation(out), orientation) << "the tag was lost";
        const bool swapped = orientation >= 5;
        const int shownW = swapped ? 208 : 320, shownH = swapped ? 320 : 208;
        const stamp::PageReport& p = report.pages[0];
        EXPECT_EQ(p.pageWidth, shownW);
        EXPECT_EQ(p.pageHeight, shownH);
        EXPECT_EQ(p.x, shownW - 40);
        const int top = static_cast<int>(std::lround((shownH - 90) * 0.2));
        EXPECT_EQ(p.y, top);

        // Shown upright, red fills the slice's box and nothing left of it.
        const img::RgbaImage shown = stamp::upright(orientation, readPicture(dir / "out" / name));
        ASSERT_EQ(shown.width, shownW);
        ASSERT_EQ(shown.height, shownH);
        for (int y = top + 4; y < top + 90 - 4; y += 3)
            for (int x = shownW - 40 + 4; x < shownW - 4; x += 3) {
                const uint8_t* px = shown.pixel(x, y);
                ASSERT_TRUE(px[0] > 180 && px[1] < 70 && px[2] < 70) << x << "," << y;
            }
        const img::RgbaImage before = stamp::upright(orientation, stored);
        for (int y = 0; y < shownH; y += 5)
            for (int x = 0; x < shownW - 40 - 24; x += 5)
                ASSERT_EQ(std::memcmp(shown.pixel(x, y), before.pixel(x, y), 3), 0) << x << "," << y;

        // Every changed block of the stored picture lies along the stored
        // edge that shows as the right one, within the slice and one MCU.
        img::JpegCoefficients a(plain, "page"), b(out, "out");
        int changed = 0;
        for (size_t c = 0; c < a.components().size(); ++c) {
            const img::CoefComponent& comp = a.components()[c];
            const int sx = a.maxHSamp() / comp.hSamp * 8, sy = a.maxVSamp() / comp.vSamp * 8;
            for (int by = 0; by < comp.heightInBlocks; ++by) {
                std::vector<int16_t> rowA(a.blockRow(static_cast<int>(c), by, false), a.blockRow(static_cast<int>(c), by, false) + comp.allocWidth * 64);
                const int16_t* rowB = b.blockRow(static_cast<int>(c), by, false);
                for (int bx = 0; bx < comp.widthInBlocks; ++bx) {
                    if (std::memcmp(rowA.data() + bx * 64, rowB + bx * 64, 64 * sizeof(int16_t)) == 0)
                        continue;
                    ++changed;
                    const int x0 = bx * sx, y0 = by * sy; // the block's pixels: [x0, x0+sx) x [y0, y0+sy)
                    const int reach = 40 + 16;
                    switch (kShownRight[orientation]) {
                    case Edge::Right: EXPECT_GE(x0 + sx, 320 - reach); break;
                    case Edge::Left: EXPECT_LT(x0, reach); break;
                    case Edge::Top: EXPECT_LT(y0, reach); break;
                    case Edge::Bottom: EXPECT_GE(y0 + sy, 208 - reach); break;
                    }
                }
            }
        }
        EXPECT_GT(changed, 0);
    }
}

} // namespace
