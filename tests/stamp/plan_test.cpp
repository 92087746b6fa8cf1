// Which pages get which slice, and where.

#include "stamp/core/error.h"
#include "stamp/core/options.h"
#include "stamp/placement/plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// parse reads the text alone, and resolve turns it into sorted, 0-based page indices for a
// document with `total` pages, each index listed once.
TEST(Plan, PageChoiceReadsOddEvenAndLists)
{
    const struct {
        const char* text;
        int total;
        std::vector<int> pages; // 0-based
    } cases[] = {
        {"odd", 5, {0, 2, 4}},
        {"even", 5, {1, 3}},
        {"1-3,7", 8, {0, 1, 2, 6}},
        {"5-", 7, {4, 5, 6}},
        {"3,1,3,2-2", 4, {0, 1, 2}}, // sorted, each once
    };
    for (const auto& c : cases)
        EXPECT_EQ(stamp::PageChoice::parse(c.text).resolve(c.total, "doc.pdf"), c.pages) << c.text;
    // A default-constructed choice stands for every page.
    EXPECT_EQ(stamp::PageChoice().resolve(3, "doc.pdf"), (std::vector<int>{0, 1, 2}));

    // Rejected as soon as they are parsed: an empty text, page 0, a reversed range, letters, an
    // empty item, a leading dash, a range with two dashes, a keyword mixed with a list, and a
    // leading space.
    for (const char* bad : {"", "0", "3-1", "a", "1,,2", "-3", "1-2-3", "odd,1", " 1"})
        EXPECT_THROW(stamp::PageChoice::parse(bad), stamp::UsageError) << bad;
    // A page beyond the end can only be caught by resolve, once the page count is known; its
    // message names the document, the count and the first page asked for that is missing.
    try {
        stamp::PageChoice::parse("2,9").resolve(4, "doc.pdf");
        ADD_FAILURE();
    } catch (const stamp::StampError& e) {
        EXPECT_STREQ(e.what(), "doc.pdf: has 4 pages; --pages asks for page 9");
    }
}

// With group 0 all pages form one run; otherwise pages are cut into runs of `group`. A single page
// left over joins the last run (7 by 3 gives 3 and 4), while two or more left over form their own
// run (8 by 3 gives 3, 3 and 2).
TEST(Plan, RunsOfPagesShareOneSeal)
{
    const struct {
        int pages, group;
        std::vector<int> runLengths; // per page
    } cases[] = {
        {5, 0, {5, 5, 5, 5, 5}},
        {6, 3, {3, 3, 3, 3, 3, 3}},
        {7, 3, {3, 3, 3, 4, 4, 4, 4}}, // the page left over joins the last run
        {8, 3, {3, 3, 3, 3, 3, 3, 2, 2}},
        {3, 2, {3, 3, 3}},
        {2, 5, {2, 2}},
    };
    for (const auto& c : cases) {
        std::vector<int> chosen;
        for (int p = 0; p < c.pages; ++p)
            chosen.push_back(p * 2); // page numbers need not be consecutive
        const auto plan = stamp::assignSlices(chosen, c.group);
        ASSERT_EQ(plan.size(), static_cast<size_t>(c.pages));
        // Runs must be numbered 0, 1, 2 in page order, and slices must count from 0 within each
        // run, starting again whenever the run number changes.
        int expectedSlice = 0, run = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].page, chosen[i]);
            EXPECT_EQ(plan[i].runLength, c.runLengths[i]) << c.pages << "/" << c.group << " page " << i;
            if (i > 0 && plan[i].run != plan[i - 1].run) {
                expectedSlice = 0;
                ++run;
            }
            EXPECT_EQ(plan[i].run, run);
            EXPECT_EQ(plan[i].slice, expectedSlice++);
        }
    }
    // One page alone, or no pages at all, is refused even with group 0.
    EXPECT_THROW(stamp::assignSlices({4}, 0), stamp::UsageError);
    EXPECT_THROW(stamp::assignSlices({}, 0), stamp::UsageError);
}

// The top is (page - slice) * percent / 100, rounded half to even: (1001 - 200) / 2 = 400.5 gives
// 400, (1003 - 200) / 2 = 401.5 gives 402, and a slice higher than its page gives (100 - 300) / 2
// = -100.
TEST(Plan, SliceTopFollowsThePositionAsTheWindowRoundsIt)
{
    const struct {
        int page, slice, percent, top;
    } cases[] = {
        {1000, 200, 0, 0},      {1000, 200, 100, 800},  {1000, 200, 50, 400},
        {1001, 200, 50, 400},   // 400.5 to the even neighbour
        {1003, 200, 50, 402},   // 401.5
        {100, 300, 50, -100},   // a slice higher than its page
    };
    for (const auto& c : cases)
        EXPECT_EQ(stamp::sliceTop(c.page, c.slice, c.percent), c.top) << c.page << " " << c.percent;
}

TEST(Plan, SlicesLineUpOnPagesOfDifferentHeights)
{
    // Pages 300, 500 and 400 high, a seal 40 high at 50 %: the shortest
    // page leaves 260 free, so the slice sits 130 below its top edge, and
    // as far from the edge the pages are stacked by on every other page.
    const std::vector<double> heights{300, 500, 400};
    // Centring moves each page by half its height beyond the shortest (500 gives 130 + 100 = 230),
    // and bottom alignment moves it by the whole difference (500 gives 130 + 200 = 330).
    const struct {
        stamp::Align align;
        std::vector<double> tops;
    } cases[] = {
        {stamp::Align::Top, {130, 130, 130}},
        {stamp::Align::Centre, {130, 230, 180}},
        {stamp::Align::Bottom, {130, 330, 230}},
    };
    for (const auto& c : cases) {
        const stamp::SlicePlacement place(heights, 40, 50, c.align);
        EXPECT_EQ(place.shortest(), 300);
        for (size_t i = 0; i < heights.size(); ++i)
            EXPECT_DOUBLE_EQ(place.top(heights[i]), c.tops[i]) << static_cast<int>(c.align) << " page " << i;
    }
    // On pages of one height every alignment is the window's place.
    for (const stamp::Align align : {stamp::Align::Top, stamp::Align::Centre, stamp::Align::Bottom})
        for (int percent : {0, 37, 50, 100}) {
            // top() is unrounded, so on pages of one height nearbyint, which rounds half to even
            // by default, must give the same whole number as sliceTop.
            const stamp::SlicePlacement place({1003, 1003}, 200, percent, align);
            EXPECT_EQ(std::nearbyint(place.top(1003)), stamp::sliceTop(1003, 200, percent)) << percent;
        }
}

TEST(Plan, PagesOfDifferentSizesAreToldOf)
{
    using stamp::PageSize;
    // With 1 the sizes are reported in mm and with 0 in pixels, as the expected messages show;
    // sizes differing by less than one unit from each other raise no warning.
    EXPECT_FALSE(stamp::sizesDifferWarning({{210, 297}, {210.5, 297.4}, {209.6, 297}}, 1, stamp::Align::Top));
    // The message spans from the smallest to the largest size and names the edges set by the
    // alignment, top here.
    EXPECT_EQ(stamp::sizesDifferWarning({{210, 297}, {148, 210}, {210, 297}}, 1, stamp::Align::Top),
              "pages differ in size (148 x 210 mm to 210 x 297 mm); every slice is placed at the same distance from "
              "the pages' top edges, measured on the shortest page (--align top, centre or bottom says which edges "
              "line up)");
    // A landscape page among upright ones: the same heights differ.
    const auto landscape = stamp::sizesDifferWarning({{1240, 1754}, {1754, 1240}}, 0, stamp::Align::Bottom);
    ASSERT_TRUE(landscape);
    // The landscape page, with its lower height, is named first, and the message is worded in
    // pixels.
    EXPECT_EQ(landscape->rfind("pages differ in size (1754 x 1240 pixels to 1240 x 1754 pixels); ", 0), 0u)
        << *landscape;
    EXPECT_NE(landscape->find("the pages' bottom edges"), std::string::npos);
    // The same height, another width.
    EXPECT_TRUE(stamp::sizesDifferWarning({{210, 297}, {300, 297}}, 1, stamp::Align::Top));
}

TEST(Plan, PdfPlacementRefusesASealThatDoesNotFitAPage)
{
    // Group 0 puts the three pages into one run, so each page gets one third of the seal's width.
    const std::vector<stamp::Assignment> plan = stamp::assignSlices({0, 1, 2}, 0);
    // A4, A5 and A4 in points.
    auto sizeOf = [](int p) { return p == 1 ? stamp::PageSize {420, 595} : stamp::PageSize {595, 842}; };
    std::vector<std::string> warnings;
    // The returned placement measures the free height on the A5 page, (595 - 113) * 0.5 = 241, and
    // with top alignment an A4 page gets the same top; the size warning is appended to `warnings`.
    const stamp::SlicePlacement place =
        stamp::placeOnPdfPages(plan, sizeOf, 113, 113, 50, stamp::Align::Top, "doc.pdf", warnings);
    EXPECT_DOUBLE_EQ(place.top(842), (595 - 113) * 50 * 0.01);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("pages differ in size (148 x 210 mm to 210 x 297 mm)", 0), 0u) << warnings[0];

    // 500 mm is 1417 points: higher than any of the pages.
    warnings.clear();
    try {
        // 1417 points is higher than the A4's 842, so page 1 fails first; its slice is 1417 / 3 =
        // 472.3 points wide, about 167 mm.
        stamp::placeOnPdfPages(plan, sizeOf, 1417, 1417, 50, stamp::Align::Top, "doc.pdf", warnings);
        ADD_FAILURE();
    } catch (const stamp::UsageError& e) {
        EXPECT_STREQ(e.what(), "doc.pdf: page 1 (210 x 297 mm) is too small for its slice of the seal (167 x 500 mm); "
                               "choose a smaller --seal-mm");
    }
    // Only as wide: the slice is wider than page 2 alone.
    EXPECT_THROW(stamp::placeOnPdfPages(plan, sizeOf, 3 * 500, 100, 50, stamp::Align::Top, "doc.pdf", warnings),
                 stamp::UsageError);
}

// Inputs are gathered from any position; --seal=value is read like a separate value, and after --
// the argument "-b.jpg" is taken as an input rather than an option.
TEST(Options, ReadsTheCommandLine)
{
    const std::vector<std::string> args{"--seal=s.png", "a.jpg", "--position", "0", "--no-trim", "--seal-mm", "40.5",
                                        "--dpi", "300", "--pages", "odd", "--group", "4", "--opacity", "80",
                                        "--preview", "sheet.png", "-j", "3", "-f", "--json", "-o", "out", "--", "-b.jpg"};
    const stamp::Options o = stamp::parseOptions(args);
    EXPECT_EQ(o.seal, "s.png");
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.jpg", "-b.jpg"}));
    EXPECT_EQ(o.output, "out");
    EXPECT_EQ(o.position, 0);
    EXPECT_FALSE(o.trim);
    EXPECT_DOUBLE_EQ(*o.sealMm, 40.5);
    EXPECT_DOUBLE_EQ(*o.dpi, 300);
    EXPECT_EQ(o.group, 4);
    EXPECT_EQ(o.opacity, 80);
    EXPECT_EQ(o.preview, "sheet.png");
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.force && o.json);
    EXPECT_FALSE(o.keepGoing);
    // The alignment defaults to top when --align is not given.
    EXPECT_EQ(o.align, stamp::Align::Top);
    // Both spellings, centre and center, give Centre.
    for (const auto& [text, align] : std::vector<std::pair<std::string, stamp::Align>>{
             {"top", stamp::Align::Top}, {"centre", stamp::Align::Centre}, {"center", stamp::Align::Centre},
             {"bottom", stamp::Align::Bottom}}) {
        const stamp::Options a =
            stamp::parseOptions(std::vector<std::string>{"-s", "s.png", "a", "b", "-o", "x", "--align", text, "--keep-going"});
        EXPECT_EQ(a.align, align) << text;
        EXPECT_TRUE(a.keepGoing);
    }

    // Short options take values joined to them ("-ox", "-j2"); the other fields show the defaults:
    // position 50, trimming on, no seal size, opacity 100, group 0 and every page.
    const stamp::Options d = stamp::parseOptions(std::vector<std::string>{"-s", "s.png", "a", "b", "-ox", "-j2"});
    EXPECT_EQ(d.output, "x");
    EXPECT_EQ(d.jobs, 2);
    EXPECT_EQ(d.position, 50);
    EXPECT_TRUE(d.trim);
    EXPECT_FALSE(d.sealMm);
    EXPECT_EQ(d.opacity, 100);
    EXPECT_EQ(d.group, 0);
    EXPECT_TRUE(d.pages.everyPage());
}

TEST(Options, RefusesWhatIsOutOfRange)
{
    // Each message gives the option, the offending text and, for numbers, the allowed range; whole
    // numbers, real numbers (nan is refused) and fixed words are checked separately.
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {{"--position", "101"}, "--position: 101 is out of range (0 to 100)"},
        {{"--position", "5.5"}, "--position: '5.5' is not a whole number"},
        {{"--opacity", "0"}, "--opacity: 0 is out of range (1 to 100)"},
        {{"--group", "1"}, "--group: 1 is out of range (2 to 1000000)"},
        {{"--jobs", "0"}, "--jobs: 0 is out of range (1 to 256)"},
        {{"--seal-mm", "abc"}, "--seal-mm: 'abc' is not a number"},
        {{"--seal-mm", "nan"}, "--seal-mm: 'nan' is not a number"},
        {{"--dpi", "-3"}, "--dpi: -3 is out of range (10 to 10000)"},
        {{"--pages", "x"}, "--pages: 'x' is not odd, even or a list like 1-3,7"},
        {{"--colour"}, "unknown option --colour"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--keep-going=1"}, "--keep-going takes no value"},
        {{"--align", "middle"}, "--align: 'middle' is not top, centre or bottom"},
        {{"--jobs", "300"}, "--jobs: 300 is out of range (1 to 256)"},
        {{"--position"}, "--position needs a value"},
    };
    for (const auto& c : cases) {
        // The base arguments are valid on their own, so each case's single extra option is what
        // gets refused.
        std::vector<std::string> args{"--seal", "s.png", "a.jpg", "b.jpg", "-o", "out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        try {
            stamp::parseOptions(args);
            ADD_FAILURE() << c.message;
        } catch (const stamp::UsageError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Refused without --seal, without any input, or without -o; --help alone needs none of these.
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"a.jpg", "b.jpg", "-o", "out"}), stamp::UsageError);
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"--seal", "s.png", "-o", "out"}), stamp::UsageError);
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"--seal", "s.png", "a.jpg"}), stamp::UsageError);
    EXPECT_TRUE(stamp::parseOptions(std::vector<std::string>{"--help"}).help);
}

} // namespace
