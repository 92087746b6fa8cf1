// JPEG pages stamped on every edge and with an ordinary seal: what changed
// on each page lies in the boxes the report names (the 16-pixel blocks
// around them, and no further), flush with the edge asked for, the
// ordinary seal 15 mm from the corner; the slices reassemble.

#include "tests/stamp/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace stamptest;

namespace {

// One seal taken from the --json report. slice stays 0 for ordinary seals; x, y, width and height
// come from its "box".
struct SealBox {
    std::string kind;
    int page = 0, slice = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Finds `"key": ` and reads the number after it with strtod, rounded to the nearest integer. The +
// 4 skips the two quotes, the colon and the space; for example `"x": 173.4` gives 173. A missing
// key is recorded as a test failure and yields 0. Only the first match counts, so callers choose
// which part of the text to search.
int field(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key << " in " << text;
    return at == std::string::npos ? 0 : static_cast<int>(std::lround(std::strtod(text.c_str() + at + key.size() + 4, nullptr)));
}

// Walks every `{"kind"` after `"seals": [`. Each item ends at the first '}' after its "box", which
// closes the box object. When the seals array is absent, start is npos and the loop never runs, so
// the result is empty.
std::vector<SealBox> sealsOf(const std::string& json)
{
    std::vector<SealBox> out;
    const size_t start = json.find("\"seals\": [");
    for (size_t at = json.find("{\"kind\"", start); start != std::string::npos && at != std::string::npos;
         at = json.find("{\"kind\"", at + 1)) {
        const std::string item = json.substr(at, json.find('}', json.find("\"box\"", at)) - at);
        SealBox b;
        // Any item containing "riding" counts as a riding seal slice; everything else is treated
        // as ordinary.
        b.kind = item.find("\"riding\"") != std::string::npos ? "riding" : "ordinary";
        b.page = field(item, "page");
        if (b.kind == "riding")
            b.slice = field(item, "slice");
        // Box fields are read from the text starting at "box", so the item's own page and slice
        // numbers cannot be mistaken for them.
        const std::string box = item.substr(item.find("\"box\""));
        b.x = field(box, "x");
        b.y = field(box, "y");
        b.width = field(box, "width");
        b.height = field(box, "height");
        out.push_back(b);
    }
    return out;
}

} // namespace

// Each edge parameter gets a fresh temporary folder.
class PictureEdges : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
};

TEST_P(PictureEdges, ChangesStayInTheReportedBoxesAndTheSlicesReassemble)
{
    // For top and bottom, each slice is a band of the seal's height. For left and right, each
    // slice is a band of its width. The mapping below uses this.
    const std::string edge = GetParam();
    const bool across = edge == "top" || edge == "bottom";
    std::vector<std::string> args {"--json", "--seal", (dir / "seal.png").string(), "--edge", edge, "--stamp",
                                   (dir / "company.png").string(), "--stamp-mm", "20", "--dpi", "100",
                                   "-o", (dir / "out").string()};
    // Per the checks below, the 120x80 seal is red where (sx < 60) == (sy < 40) and blue
    // elsewhere, with quarter borders at 60 and 40.
    writePng(quarters(120, 80, 230), dir / "seal.png");
    writePng(solid(60, 60, 0, 160, 0, 254), dir / "company.png");
    std::vector<img::RgbaImage> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(paper(400, 560, static_cast<unsigned>(i + 1)));
        const fs::path page = dir / ("p" + std::to_string(i + 1) + ".jpg");
        writeJpeg(pages.back(), page, 90);
        args.push_back(page.string());
    }
    const RunResult r = runStamp(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SealBox> seals = sealsOf(r.out);
    // Three slices, one per page, plus the company seal. The company seal appears only on page 3,
    // which is why that page is expected to carry two seals.
    ASSERT_EQ(seals.size(), 4u) << r.out;

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const img::RgbaImage before = readPicture(dir / ("p" + std::to_string(k + 1) + ".jpg"));
        const img::RgbaImage after = readPicture(dir / "out" / ("p" + std::to_string(k + 1) + ".jpg"));
        ASSERT_EQ(after.width, before.width);
        std::vector<SealBox> mine;
        for (const SealBox& s : seals)
            if (s.page == k + 1)
                mine.push_back(s);
        ASSERT_EQ(mine.size(), k == 2 ? 2u : 1u);
        const SealBox& slice = mine[0];
        // On the left and top edges the slices are numbered backwards: page 1 carries slice 3 and
        // page 3 carries slice 1. The other edges run 1, 2, 3.
        EXPECT_EQ(slice.slice, edge == "left" || edge == "top" ? 3 - k : k + 1);
        if (edge == "right") {
            EXPECT_EQ(slice.x + slice.width, 400);
        } else if (edge == "left") {
            EXPECT_EQ(slice.x, 0);
        } else if (edge == "top") {
            EXPECT_EQ(slice.y, 0);
        } else {
            EXPECT_EQ(slice.y + slice.height, 560);
        }
        // Outside the 16-pixel blocks around the seals (and a pixel of
        // chroma smoothing) the page decodes as it did.
        auto inBlocks = [&](int x, int y) {
            for (const SealBox& s : mine) {
                // Widens each box to whole 16-pixel JPEG blocks, plus 2 pixels for chroma
                // smoothing. For example, x 330 and width 70 give x0 = 320 - 2 = 318 and x1 = 400
                // + 2 = 402.
                const int x0 = s.x / 16 * 16 - 2, y0 = s.y / 16 * 16 - 2;
                const int x1 = (s.x + s.width + 15) / 16 * 16 + 2, y1 = (s.y + s.height + 15) / 16 * 16 + 2;
                if (x >= x0 && x < x1 && y >= y0 && y < y1)
                    return true;
            }
            return false;
        };
        int changedOutside = 0, sealInside = 0, insideCount = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x) {
                const uint8_t* a = after.pixel(x, y);
                const uint8_t* b = before.pixel(x, y);
                // Outside every widened box, any change in RGB counts against the stamp. Alpha is
                // not compared.
                if (!inBlocks(x, y)) {
                    changedOutside += std::memcmp(a, b, 3) != 0;
                    continue;
                }
                // Only pixels at least 2 pixels inside the slice are checked for seal colour,
                // because its rim blends with the page.
                if (x >= slice.x + 2 && x < slice.x + slice.width - 2 && y >= slice.y + 2 && y < slice.y + slice.height - 2) {
                    // Where this pixel sits in the whole seal.
                    const int sx = (across ? 0 : (slice.slice - 1) * slice.width) + (x - slice.x);
                    const int sy = (across ? (slice.slice - 1) * slice.height : 0) + (y - slice.y);
                    // Points within 3 pixels of a quarter border are skipped, since JPEG mixes red
                    // and blue there.
                    if (std::abs(sx - 60) < 3 || std::abs(sy - 40) < 3)
                        continue;
                    const bool red = (sx < 60) == (sy < 40);
                    ++insideCount;
                    sealInside += red ? (a[0] > 150 && a[2] < 90) : (a[2] > 150 && a[0] < 90);
                }
            }
        EXPECT_EQ(changedOutside, 0);
        // Ensures the colour check actually looked at a real area rather than passing on an empty
        // one.
        EXPECT_GT(insideCount, 500);
        EXPECT_EQ(sealInside, insideCount);
    }
    // The company seal, 20 mm at 100 dpi, 15 mm from the last page's right and bottom edges.
    const SealBox& company = seals[3];
    EXPECT_EQ(company.kind, "ordinary");
    EXPECT_EQ(company.page, 3);
    EXPECT_NEAR(company.width, 79, 1);
    EXPECT_NEAR(company.x + company.width, 400 - 59, 1);
    EXPECT_NEAR(company.y + company.height, 560 - 59, 1);
    const img::RgbaImage last = readPicture(dir / "out" / "p3.jpg");
    // The company picture's green channel is 160 and its red is 0, so its centre must still read
    // green after JPEG coding.
    const uint8_t* centre = last.pixel(company.x + company.width / 2, company.y + company.height / 2);
    EXPECT_GT(centre[1], 110);
    EXPECT_LT(centre[0], 90);
}

INSTANTIATE_TEST_SUITE_P(Stamp, PictureEdges, ::testing::Values("right", "left", "top", "bottom"));

// Ordinary seals alone give no page a resolution. The program exits with status 2, asks for --dpi
// and creates no output folder. With --dpi 150, "first" writes page 1 only.
TEST(PictureSeals, OrdinarySealsAloneNeedAResolutionAndTouchOnlyTheirPages)
{
    TempDir dir;
    writePng(solid(60, 60, 0, 160, 0, 254), dir / "company.png");
    for (int i = 1; i <= 3; ++i)
        writeJpeg(paper(320, 320, static_cast<unsigned>(i)), dir / ("p" + std::to_string(i) + ".jpg"));
    const std::vector<std::string> pages {(dir / "p1.jpg").string(), (dir / "p2.jpg").string(), (dir / "p3.jpg").string()};
    std::vector<std::string> args {"--stamp", (dir / "company.png").string(), "--stamp-pages", "first", "-o",
                                   (dir / "out").string()};
    args.insert(args.end(), pages.begin(), pages.end());
    RunResult r = runStamp(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("give --dpi"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    // --dpi is placed before the other arguments, so the order of options does not matter.
    args.insert(args.begin(), {"--dpi", "150"});
    r = runStamp(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"p1.jpg"}));
}

// The preview sheet puts the slices back together: the left edge's as the
// seal is, the top and bottom edges' turned a quarter clockwise; for
// picture pages and for a PDF alike.
TEST(EdgePreview, SheetShowsTheSealReassembled)
{
    // Each edge writes into its own out- folder and sheet, so the runs do not need --force.
    TempDir dir;
    writePng(quarters(120, 80, 230), dir / "seal.png");
    std::vector<std::string> pictures;
    for (int i = 1; i <= 3; ++i) {
        writeJpeg(paper(400, 560, static_cast<unsigned>(i)), dir / ("p" + std::to_string(i) + ".jpg"), 92);
        pictures.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
    }
    for (const std::string edge : {"left", "top", "bottom", "right"}) {
        SCOPED_TRACE(edge);
        std::vector<std::string> args {"--seal", (dir / "seal.png").string(), "--edge", edge, "-o",
                                       (dir / ("out-" + edge)).string(), "--preview",
                                       (dir / ("sheet-" + edge + ".png")).string()};
        args.insert(args.end(), pictures.begin(), pictures.end());
        const RunResult r = runStamp(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const img::RgbaImage sheet = readPicture(dir / ("sheet-" + edge + ".png"));
        // The bounding box of every red or blue pixel on the sheet. It starts inverted so that the
        // first hit sets it. x1 stays -1 when no seal colour is found, which the assertion
        // catches.
        int x0 = sheet.width, y0 = sheet.height, x1 = -1, y1 = -1;
        auto red = [](const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
        auto blue = [](const uint8_t* p) { return p[2] > 150 && p[0] < 90 && p[1] < 90; };
        for (int y = 0; y < sheet.height; ++y)
            for (int x = 0; x < sheet.width; ++x)
                if (red(sheet.pixel(x, y)) || blue(sheet.pixel(x, y))) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, 0);
        // Only top and bottom are expected to turn; right, like left, must show the seal upright.
        const bool turned = edge == "top" || edge == "bottom";
        // Upright: red at the top-left; turned clockwise: red at the top-right.
        const struct {
            double fx, fy;
            bool red;
        } quarter[] = {{0.25, 0.25, !turned}, {0.75, 0.25, turned}, {0.25, 0.75, turned}, {0.75, 0.75, !turned}};
        for (const auto& q : quarter) {
            const uint8_t* p = sheet.pixel(x0 + static_cast<int>((x1 - x0) * q.fx), y0 + static_cast<int>((y1 - y0) * q.fy));
            EXPECT_TRUE(q.red ? red(p) : blue(p)) << q.fx << "," << q.fy << ": " << int(p[0]) << " " << int(p[1]) << " "
                                                  << int(p[2]);
        }
        // The seal's proportions, turned or not: 3 by 2.
        const double ratio = double(x1 - x0 + 1) / (y1 - y0 + 1);
        EXPECT_NEAR(ratio, turned ? 2.0 / 3 : 1.5, 0.15);
    }
}

#include "stamp/pictures/pictures.h"
#include "stamp/placement/orientation.h"
#include "tests/picsize/exif_builder.h"

// Pages stored turned: the top edge and an ordinary seal land on the page
// as it is shown, whatever the EXIF orientation; the rest is kept.
TEST(PictureSeals, TurnedPagesTakeTheTopEdgeAndAnOrdinarySealAsShown)
{
    TempDir dir;
    writePng(solid(90, 80, 230, 20, 20), dir / "seal.png");
    writePng(solid(50, 50, 20, 160, 20, 254), dir / "company.png");
    // Stored at 320x208. plain holds its JPEG bytes, and each turned copy below is made from them.
    writeJpeg(paper(320, 208, 7), dir / "plain.jpg", 92);
    const std::vector<uint8_t> plain = readBytes(dir / "plain.jpg");
    writeJpeg(paper(400, 400, 8), dir / "second.jpg", 92);
    const img::RgbaImage stored = readPicture(dir / "plain.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string name = "turned" + std::to_string(orientation) + ".jpg";
        // Writes a copy of plain carrying the given EXIF orientation under its own name, so each
        // orientation is stamped separately.
        writeBytes(dir / name, exiftest::withOrientation(plain, orientation, orientation % 2 == 0));
        stamp::Options o;
        o.seal = (dir / "seal.png").string();
        o.inputs = {(dir / name).string(), (dir / "second.jpg").string()};
        o.output = (dir / "out").string();
        // Every iteration writes the same out/second.jpg, so force is needed from the second
        // orientation onward. Trim is off, so the 90x80 seal is split at its full size.
        o.edge = stamp::Edge::Top;
        o.trim = false;
        o.force = true;
        o.dpi = 100;
        // The company seal goes on the first page only, at the bottom-left.
        o.stamps.push_back({(dir / "company.png").string(), stamp::StampPages::parse("first"),
                            stamp::parseStampAt("bottom-left"), std::nullopt, std::nullopt});
        const stamp::Report report = stamp::stampPictures(o, {});
        ASSERT_EQ(report.failures(), 0) << report.pages[0].error;
        // Two top-edge slices, one per page, plus the company seal on page 1.
        ASSERT_EQ(report.seals.size(), 3u);
        // Orientations 5 to 8 swap width and height when the picture is shown, so page 1 shows as
        // 208x320.
        const bool swapped = orientation >= 5;
        const int shownW = swapped ? 208 : 320, shownH = swapped ? 320 : 208;
        const stamp::SealReport& slice = report.seals[0];
        const stamp::SealReport& company = report.seals[2];
        ASSERT_EQ(slice.page, 1);
        ASSERT_EQ(company.kind, "ordinary");
        EXPECT_EQ(slice.y, 0);
        // Top-edge slices are bands of the seal's height: 80 split over two pages gives 40.
        EXPECT_EQ(slice.height, 40);
        // Bottom-left: x is 59 from the left as shown, and the seal's lower side is 59 above the
        // shown bottom.
        EXPECT_EQ(company.x, 59); // 15 mm at 100 dpi
        EXPECT_EQ(company.y + company.height, shownH - 59);

        // Both pictures are turned upright so that the report's boxes, given as shown, line up
        // with the pixels.
        const img::RgbaImage shown = stamp::upright(orientation, readPicture(dir / "out" / name));
        ASSERT_EQ(shown.width, shownW);
        const img::RgbaImage before = stamp::upright(orientation, stored);
        // A negative margin shrinks the box and a positive one grows it.
        auto inside = [](const stamp::SealReport& s, int x, int y, int margin) {
            return x >= s.x - margin && x < s.x + s.width + margin && y >= s.y - margin && y < s.y + s.height + margin;
        };
        for (int y = 0; y < shownH; ++y)
            for (int x = 0; x < shownW; ++x) {
                const uint8_t* p = shown.pixel(x, y);
                // Three pixels inside a box, the pixel must be the seal's colour. More than 24
                // pixels from both boxes, it must be unchanged. The band between is left unchecked
                // for JPEG blocks.
                if (inside(slice, x, y, -3)) {
                    ASSERT_TRUE(p[0] > 180 && p[1] < 70) << x << "," << y;
                } else if (inside(company, x, y, -3)) {
                    ASSERT_TRUE(p[1] > 120 && p[0] < 70) << x << "," << y;
                } else if (!inside(slice, x, y, 24) && !inside(company, x, y, 24)) {
                    ASSERT_EQ(std::memcmp(p, before.pixel(x, y), 3), 0) << x << "," << y;
                }
            }
    }
}
