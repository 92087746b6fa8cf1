// Which pages get which slice, and where.

#include "stamp/error.h"
#include "stamp/options.h"
#include "stamp/plan.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(stamp::PageChoice().resolve(3, "doc.pdf"), (std::vector<int>{0, 1, 2}));

    for (const char* bad : {"", "0", "3-1", "a", "1,,2", "-3", "1-2-3", "odd,1", " 1"})
        EXPECT_THROW(stamp::PageChoice::parse(bad), stamp::UsageError) << bad;
    try {
        stamp::PageChoice::parse("2,9").resolve(4, "doc.pdf");
        ADD_FAILURE();
    } catch (const stamp::StampError& e) {
        EXPECT_STREQ(e.what(), "doc.pdf: has 4 pages; --pages asks for page 9");
    }
}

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
    EXPECT_THROW(stamp::assignSlices({4}, 0), stamp::UsageError);
    EXPECT_THROW(stamp::assignSlices({}, 0), stamp::UsageError);
}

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
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {{"--position", "101"}, "--position: 101 is out of range (0 to 100)"},
        {{"--position", "5.5"}, "--position: '5.5' is not a whole number"},
        {{"--opacity", "0"}, "--opacity: 0 is out of range (1 to 100)"},
        {{"--group", "1"}, "--group: 1 is out of range (2 to 1e+06)"},
        {{"--jobs", "0"}, "--jobs: 0 is out of range (1 to 256)"},
        {{"--seal-mm", "abc"}, "--seal-mm: 'abc' is not a number"},
        {{"--seal-mm", "nan"}, "--seal-mm: 'nan' is not a number"},
        {{"--dpi", "-3"}, "--dpi: -3 is out of range (10 to 10000)"},
        {{"--pages", "x"}, "--pages: 'x' is not odd, even or a list like 1-3,7"},
        {{"--colour"}, "unknown option --colour"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--position"}, "--position needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--seal", "s.png", "a.jpg", "b.jpg", "-o", "out"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        try {
            stamp::parseOptions(args);
            ADD_FAILURE() << c.message;
        } catch (const stamp::UsageError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"a.jpg", "b.jpg", "-o", "out"}), stamp::UsageError);
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"--seal", "s.png", "-o", "out"}), stamp::UsageError);
    EXPECT_THROW(stamp::parseOptions(std::vector<std::string>{"--seal", "s.png", "a.jpg"}), stamp::UsageError);
    EXPECT_TRUE(stamp::parseOptions(std::vector<std::string>{"--help"}).help);
}

} // namespace
