// The placement model: every edge on pages turned every way and cropped
// anywhere lands where a viewer shows that edge; ordinary seals' places,
// pages and variation; at most N slices a seal.

#include "stamp/core/error.h"
#include "stamp/placement/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace stamp;

namespace {

// Where a viewer shows the user-space point (u, v) of a page: points from
// the top-left of the page as shown. Written from the corners: a page
// turned 90 degrees clockwise shows its user lower-left corner at the top-left.
Point viewerShows(const PageBox& b, double u, double v)
{
    // Moves the point to the box's lower-left and scales it by UserUnit, so x and y are points
    // with y up before the turn is applied.
    const double x = (u - b.llx) * b.unit, y = (v - b.lly) * b.unit; // from the box's lower-left, y up
    // w and h are the unturned box's width and height in points.
    const double w = b.width * b.unit, h = b.height * b.unit;
    // Each case maps the unturned corners. For 90, the lower-left (0,0) shows at the top-left
    // (0,0) and the upper-right (w,h) at (h,w), so the shown page is h wide. For 180 the
    // lower-left shows at the top-right (w,0), for 270 at the bottom-right (h,w), and upright at
    // the bottom-left (0,h).
    switch (b.rotate) {
    case 90:
        return {y, x};
    case 180:
        return {w - x, y};
    case 270:
        return {h - y, w - x};
    default:
        return {x, h - y};
    }
}

// A page box in user units with its UserUnit, made into a PageBox for each rotation.
struct Frame {
    const char* name;
    double llx, lly, width, height, unit;
};

} // namespace

TEST(PlacementModel, EveryEdgeLandsOnTheEdgeAViewerShowsForEveryRotationAndBox)
{
    // Boxes at the origin, off it, with a negative origin, and with UserUnit 2, so both the offset
    // and the scale in viewerShows are exercised.
    const Frame frames[] = {
        {"A4 at the origin", 0, 0, 595, 842, 1},
        {"CropBox away from the origin", 100, -50, 400, 600, 1},
        {"landscape box, negative origin", -300, -200, 842, 595, 1},
        {"UserUnit 2", 10, 20, 300, 420, 2},
    };
    const Edge edges[] = {Edge::Right, Edge::Left, Edge::Top, Edge::Bottom};
    for (const Frame& f : frames)
        for (int rotate : {0, 90, 180, 270})
            for (Edge edge : edges) {
                SCOPED_TRACE(std::string(f.name) + ", /Rotate " + std::to_string(rotate) + ", edge " + edgeName(edge));
                const PageBox page {f.llx, f.lly, f.width, f.height, rotate, f.unit};
                const double W = page.shownWidthPt(), H = page.shownHeightPt();
                // The slice is 60 along its edge and 12 across it, so on any of these pages it
                // touches one edge only.
                const double sw = slicesAcross(edge) ? 60 : 12, sh = slicesAcross(edge) ? 12 : 60;
                const Box box = ridingBox(edge, W, H, sw, sh, 30);
                // The slice touches the named edge and no other.
                const double eps = 1e-6;
                // Each line compares a bool with whether this is the named edge, so touching a
                // wrong edge fails, as does missing the right one.
                EXPECT_EQ(std::abs(box.x + box.width - W) < eps, edge == Edge::Right);
                EXPECT_EQ(std::abs(box.x) < eps, edge == Edge::Left);
                EXPECT_EQ(std::abs(box.y) < eps, edge == Edge::Top);
                EXPECT_EQ(std::abs(box.y + box.height - H) < eps, edge == Edge::Bottom);
                // The last argument of ridingBox is the slice's offset along the edge: x for top
                // and bottom, y for left and right.
                EXPECT_NEAR(slicesAcross(edge) ? box.x : box.y, 30, eps);

                // The image's corners, drawn into user space, show at the box's corners.
                const Matrix m = imageToUser(page, box, 0);
                // Image space is the unit square with y up, so (0,1) is the image's top-left.
                const Point corners[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}}; // image top-left, top-right, ...
                const Point expected[] = {{box.x, box.y},
                                          {box.x + box.width, box.y},
                                          {box.x, box.y + box.height},
                                          {box.x + box.width, box.y + box.height}};
                // Each corner goes from image to user space through m, then from user space to
                // shown through viewerShows, which is written independently of the model.
                for (int c = 0; c < 4; ++c) {
                    const Point user = apply(m, corners[c]);
                    const Point shown = viewerShows(page, user.x, user.y);
                    EXPECT_NEAR(shown.x, expected[c].x, 1e-6) << "corner " << c;
                    EXPECT_NEAR(shown.y, expected[c].y, 1e-6) << "corner " << c;
                }
            }
}

TEST(PlacementModel, TurnedImageKeepsItsCentreAndTurnsClockwiseAsShown)
{
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        // The box is off the origin, so a turn that ignored llx or lly would move the centre.
        const PageBox page {50, 70, 595, 842, rotate, 1};
        // An 80 by 40 box at 100,200 has its centre at 140,220.
        const Box box {100, 200, 80, 40};
        const Matrix m = imageToUser(page, box, 90);
        const Point centre = viewerShows(page, apply(m, {0.5, 0.5}).x, apply(m, {0.5, 0.5}).y);
        EXPECT_NEAR(centre.x, 140, 1e-6);
        EXPECT_NEAR(centre.y, 220, 1e-6);
        // A quarter turn clockwise: the image's top-left corner goes to the top-right.
        const Point tl = apply(m, {0, 1});
        const Point shown = viewerShows(page, tl.x, tl.y);
        // Clockwise as shown, with y down, the top-left corner's offset from the centre,
        // (-40,-20), becomes (20,-40), so the corner lands at 160,180.
        EXPECT_NEAR(shown.x, 140 + 20, 1e-6);
        EXPECT_NEAR(shown.y, 220 - 40, 1e-6);
        // The box around the quarter-turned image swaps its sides.
        const Box around = turnedBox({140, 220}, 80, 40, 90);
        EXPECT_NEAR(around.width, 40, 1e-9);
        EXPECT_NEAR(around.height, 80, 1e-9);
    }
}

TEST(PlacementModel, SlicesGoToPagesInTheOrderTheFannedPagesShowThem)
{
    // Fanned toward the right or the bottom, the first page shows the first slice.
    EXPECT_EQ(sliceForPage(Edge::Right, 0, 3), 0);
    EXPECT_EQ(sliceForPage(Edge::Bottom, 0, 3), 0);
    // Pages and slices count from 0 here. Fanned toward the left or top, page 0 takes the last
    // slice and page 2 the first.
    EXPECT_EQ(sliceForPage(Edge::Left, 0, 3), 2);
    EXPECT_EQ(sliceForPage(Edge::Top, 0, 3), 2);
    EXPECT_EQ(sliceForPage(Edge::Left, 2, 3), 0);
}

TEST(PlacementModel, NamedPlacesKeepTheMarginAndPointsAreTaken)
{
    const struct {
        const char* text;
        double x, y;
    } cases[] = {
        {"bottom-right", 210 - 15 - 20, 297 - 15 - 10},
        {"top-left", 15 + 20, 15 + 10},
        {"centre", 105, 148.5},
        {"bottom", 105, 297 - 15 - 10},
        {"120.5,200", 120.5, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // stampCentre gets a 210 by 297 mm page and a 40 by 20 mm seal. With the 15 mm margin,
        // bottom-right puts the centre at 210 - 15 - 20 = 175 and 297 - 15 - 10 = 272. A point is
        // taken as the centre unchanged.
        const Point p = stampCentre(parseStampAt(c.text), 210, 297, 40, 20);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
    // Empty text, a single number, a missing or non-numeric coordinate, a negative one, an unknown
    // name and three coordinates are each refused as usage errors.
    for (const char* bad : {"", "10", "10,", "x,3", "-1,5", "middle", "1,2,3"})
        EXPECT_THROW(parseStampAt(bad), UsageError) << bad;
}

TEST(PlacementModel, StampPagesChooseTheirPages)
{
    const struct {
        const char* text;
        std::vector<int> pages;
    } cases[] = {
        {"last", {4}}, {"first", {0}}, {"all", {0, 1, 2, 3, 4}}, {"not-first", {1, 2, 3, 4}},
        {"not-last", {0, 1, 2, 3}}, {"2,4-", {1, 3, 4}},
    };
    // resolve returns 0-based pages of a 5-page document, so "2,4-" names pages 2 and 4 onward and
    // gives 1, 3 and 4.
    for (const auto& c : cases)
        EXPECT_EQ(StampPages::parse(c.text).resolve(5, "doc"), c.pages) << c.text;
    // With nothing given, the last page is chosen.
    EXPECT_EQ(StampPages().resolve(3, "doc"), std::vector<int>({2}));
    // not-first on a one-page document chooses no pages rather than failing.
    EXPECT_EQ(StampPages::parse("not-first").resolve(1, "doc"), std::vector<int>());
    // A page past the end parses but fails at resolve, as a StampError rather than a usage error;
    // an unknown word fails at parse.
    EXPECT_THROW(StampPages::parse("7").resolve(5, "doc"), StampError);
    EXPECT_THROW(StampPages::parse("lastly"), UsageError);
}

TEST(PlacementModel, VariationIsRepeatableSmallAndDiffersByPageAndSeed)
{
    std::set<double> seen;
    for (int page = 0; page < 50; ++page) {
        // Two calls with the same arguments must give identical values, and the bounds must hold
        // for each of 50 pages.
        const Variation a = stampVariation(42, 0, page), b = stampVariation(42, 0, page);
        EXPECT_EQ(a.dx, b.dx);
        EXPECT_EQ(a.degrees, b.degrees);
        EXPECT_LE(std::abs(a.dx), kJitterMm);
        EXPECT_LE(std::abs(a.dy), kJitterMm);
        EXPECT_LE(std::abs(a.degrees), kJitterDegrees);
        seen.insert(a.dx);
    }
    // More than 45 distinct dx values over 50 pages shows the page number changes the variation,
    // rather than a few values repeating.
    EXPECT_GT(seen.size(), 45u);
    // Changing the seed alone, or the second argument alone, must change dx.
    EXPECT_NE(stampVariation(42, 0, 3).dx, stampVariation(43, 0, 3).dx);
    EXPECT_NE(stampVariation(42, 0, 3).dx, stampVariation(42, 1, 3).dx);
    EXPECT_EQ(ridingVariation(7, 0).degrees, ridingVariation(7, 0).degrees);
}

TEST(PlacementModel, AtMostNSlicesShareThePagesEvenly)
{
    const struct {
        int pages, most;
        std::vector<int> runs;
    } cases[] = {
        {7, 3, {2, 2, 3}}, {6, 3, {3, 3}}, {10, 4, {3, 3, 4}}, {3, 5, {3}}, {5, 2, {2, 3}}, {2, 2, {2}},
    };
    for (const auto& c : cases) {
        std::vector<int> chosen;
        // Chooses pages 0 to pages - 1, so the plan must list them back in order.
        for (int p = 0; p < c.pages; ++p)
            chosen.push_back(p);
        const std::vector<Assignment> plan = assignAtMost(chosen, c.most);
        ASSERT_EQ(plan.size(), static_cast<size_t>(c.pages));
        std::vector<int> runs;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].page, static_cast<int>(i));
            // Each seal's first slice carries its run length, so collecting them lists the seals'
            // sizes. For example, 7 pages at most 3 give 3 seals of 2, 2 and 3, with the longer
            // ones last.
            if (plan[i].slice == 0)
                runs.push_back(plan[i].runLength);
        }
        EXPECT_EQ(runs, c.runs) << c.pages << " pages, at most " << c.most;
    }
}

#include "stamp/core/options.h"

TEST(PlacementOptions, EachStampTakesTheStampOptionsAfterIt)
{
    // Stamp options apply to the --stamp before them, while --seal, --edge, --rotate, --jitter,
    // --seed and --max-slices are whole-run options.
    const std::vector<std::string> args {"--stamp", "a.png", "--stamp-pages", "first", "--stamp-at", "10,20",
                                         "--seal", "s.png", "--edge", "bottom", "--stamp", "b.png", "--stamp-mm",
                                         "30", "--stamp-rotate", "-15", "--rotate", "5", "--jitter", "--seed", "9",
                                         "--max-slices", "4", "doc.pdf", "-o", "out.pdf"};
    const Options o = parseOptions(args);
    ASSERT_EQ(o.stamps.size(), 2u);
    EXPECT_EQ(o.stamps[0].seal, "a.png");
    // The first stamp's pages, first, resolve to page 0 of four, and its size stays unset.
    EXPECT_EQ(o.stamps[0].pages.resolve(4, "doc"), std::vector<int>({0}));
    EXPECT_EQ(o.stamps[0].at.place, Place::At);
    EXPECT_DOUBLE_EQ(o.stamps[0].at.mm.y, 20);
    EXPECT_FALSE(o.stamps[0].mm);
    EXPECT_EQ(o.stamps[1].seal, "b.png");
    // The second stamp gave no pages or place, so it takes the last page and the bottom-right
    // place.
    EXPECT_EQ(o.stamps[1].pages.resolve(4, "doc"), std::vector<int>({3}));
    EXPECT_EQ(o.stamps[1].at.place, Place::BottomRight);
    EXPECT_EQ(o.stamps[1].mm, 30);
    EXPECT_EQ(o.stamps[1].rotate, -15);
    EXPECT_EQ(o.edge, Edge::Bottom);
    EXPECT_EQ(o.rotate, 5);
    EXPECT_TRUE(o.jitter);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.maxSlices, 4);
    // Ordinary seals alone need no --seal; --jitter alone gets a seed.
    const Options alone = parseOptions(std::vector<std::string> {"--stamp", "a.png", "--jitter", "d.pdf", "-o", "o.pdf"});
    EXPECT_TRUE(alone.seal.empty());
    EXPECT_TRUE(alone.seed.has_value());
}

TEST(PlacementOptions, MisplacedOrConflictingOptionsAreRefused)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--seal", "s.png", "--stamp-at", "bottom", "d.pdf", "-o", "o.pdf"},
         "--stamp-at applies to the --stamp before it; give --stamp SEAL.png first"},
        {{"--seal", "s.png", "--group", "3", "--max-slices", "4", "d.pdf", "-o", "o.pdf"},
         "--max-slices and --group both split the pages; give one of them"},
        {{"--seal", "s.png", "--seed", "3", "d.pdf", "-o", "o.pdf"}, "--seed is for --jitter"},
        {{"--seal", "s.png", "--edge", "middle", "d.pdf", "-o", "o.pdf"}, "--edge: 'middle' is not right, left, top or bottom"},
        {{"--seal", "s.png", "--max-slices", "1", "d.pdf", "-o", "o.pdf"}, "--max-slices: 1 is out of range (2 to 1000000)"},
        {{"d.pdf", "-o", "o.pdf"}, "no seal: give --seal SEAL.png, or --stamp SEAL.png for ordinary seals"},
        {{"--stamp", "a.png", "--preview", "s.png", "d.pdf", "-o", "o.pdf"},
         "--preview shows how the riding seal reassembles; it needs --seal"},
    };
    // Each case must throw UsageError with exactly its message. A case that parses is reported as
    // a failure, and the loop goes on.
    for (const auto& c : cases) {
        try {
            parseOptions(c.args);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

#include "stamp/seal/seal.h"

TEST(TurnedSeal, QuarterTurnsAreExactAndOtherTurnsKeepTheInkAndClearTheCorners)
{
    img::RgbaImage seal;
    seal.width = 3;
    seal.height = 2;
    seal.rgba.assign(3 * 2 * 4, 255);
    for (int i = 0; i < 6; ++i)
        seal.rgba[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i); // red counts the pixels row by row
    auto red = [](const img::RgbaImage& im, int x, int y) {
        return im.rgba[(static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)) * 4];
    };
    // Clockwise: the bottom-left pixel (3) goes to the top-left, the top-left (0) to the top-right.
    const img::RgbaImage q1 = turnSeal(seal, 90);
    ASSERT_EQ(q1.width, 2);
    ASSERT_EQ(q1.height, 3);
    // The rows are 0 1 2 and 3 4 5; turned clockwise, the result is 2 wide and 3 tall, with rows 3
    // 0, 4 1 and 5 2.
    EXPECT_EQ(red(q1, 0, 0), 3);
    EXPECT_EQ(red(q1, 1, 0), 0);
    EXPECT_EQ(red(q1, 1, 2), 2);
    // -180 and 180 are the same turn, so the bottom-right pixel (5) comes to the top-left.
    const img::RgbaImage q2 = turnSeal(seal, -180);
    EXPECT_EQ(red(q2, 0, 0), 5);
    // Turned 270 clockwise, the rows become 2 5, 1 4 and 0 3.
    const img::RgbaImage q3 = turnSeal(seal, 270);
    EXPECT_EQ(red(q3, 0, 0), 2);
    EXPECT_EQ(red(q3, 1, 2), 3);

    img::RgbaImage ink;
    ink.width = 60;
    ink.height = 40;
    // A uniform opaque colour, so any mixing with the transparent corners would show near the
    // edges but not at the centre.
    ink.rgba.resize(60 * 40 * 4);
    for (size_t i = 0; i < ink.rgba.size(); i += 4) {
        ink.rgba[i] = 200;
        ink.rgba[i + 1] = 10;
        ink.rgba[i + 2] = 20;
        ink.rgba[i + 3] = 255;
    }
    // Angles that are not quarter turns, including a negative one and one past 90.
    for (double degrees : {10.0, -37.5, 135.0}) {
        SCOPED_TRACE(degrees);
        const img::RgbaImage t = turnSeal(ink, degrees);
        const TurnedSize size = turnedSize(60, 40, degrees);
        // The turned image takes the pixel size turnedSize gives, within a pixel of the exact
        // turned box.
        EXPECT_EQ(t.width, size.width);
        EXPECT_EQ(t.height, size.height);
        const Box box = turnedBox({0, 0}, 60, 40, degrees);
        EXPECT_NEAR(t.width, box.width, 1);
        EXPECT_NEAR(t.height, box.height, 1);
        // The corners lie outside the turned seal; the centre is its ink, unmixed.
        EXPECT_EQ(t.rgba[3], 0);
        // Byte offset of the middle pixel, at row height/2 and column width/2.
        const size_t centre = (static_cast<size_t>(t.height / 2) * static_cast<size_t>(t.width) + t.width / 2) * 4;
        EXPECT_EQ(t.rgba[centre], 200);
        EXPECT_EQ(t.rgba[centre + 1], 10);
        EXPECT_EQ(t.rgba[centre + 3], 255);
    }
}
