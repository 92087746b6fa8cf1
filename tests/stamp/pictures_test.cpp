// Page pictures: each option on small fixtures, and every bad input gets its
// one line, its exit status and no output.

#include "norvel/version.h"
#include "stamp/core/error.h"
#include "stamp/core/options.h"
#include "stamp/pictures/pictures.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using namespace stamptest;

namespace {

// Colours packed as 0xRRGGBB, the same form rgbAt returns.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

// An 80x40 seal of four colour bands inside a transparent margin of 10.
img::RgbaImage bandSeal()
{
    // By the pixel checks below, the bands run left to right in the order given, 20 pixels each:
    // red, green, blue, yellow.
    const img::RgbaImage inner = bands(80, 40, {kRed, kGreen, kBlue, kYellow});
    // A fully transparent 100x60 canvas. Each inner row is copied into it 10 pixels in and 10
    // down, 80 * 4 bytes of RGBA per row.
    img::RgbaImage seal = solid(100, 60, 0, 0, 0, 0);
    for (int y = 0; y < 40; ++y)
        std::memcpy(seal.pixel(10, 10 + y), inner.pixel(0, y), 80 * 4);
    return seal;
}

// Packs the pixel's RGB and ignores alpha.
uint32_t rgbAt(const img::RgbaImage& image, int x, int y)
{
    const uint8_t* p = image.pixel(x, y);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

class Pictures : public ::testing::Test {
protected:
    // The four pages are plain white 200x300 PNGs that state no resolution, so tests that size in
    // millimetres must give a dpi or write their own pages.
    void SetUp() override
    {
        writePng(bandSeal(), dir / "seal.png");
        for (int k = 1; k <= 4; ++k)
            writePng(solid(200, 300, 255, 255, 255), dir / ("p" + std::to_string(k) + ".png"));
    }
    // Uses pages p1 up to p{pages} in order, written into the "out" folder; options(0) gives no
    // inputs at all.
    stamp::Options options(int pages)
    {
        stamp::Options o;
        o.seal = (dir / "seal.png").string();
        for (int k = 1; k <= pages; ++k)
            o.inputs.push_back((dir / ("p" + std::to_string(k) + ".png")).string());
        o.output = (dir / "out").string();
        return o;
    }
    img::RgbaImage out(int k) { return readPicture(dir / "out" / ("p" + std::to_string(k) + ".png")); }

    TempDir dir;
};

TEST_F(Pictures, TrimCutsTheTransparentMarginBeforeSplitting)
{
    // The defaults trim the seal and put it flush against the right side of each page.
    stamp::Report r = stamp::stampPictures(options(2), {});
    ASSERT_EQ(r.failures(), 0);
    // 80x40 after trimming: slices of 40, at x 160, top (300 - 40) / 2.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(r.pages[static_cast<size_t>(k)].x, 160);
        EXPECT_EQ(r.pages[static_cast<size_t>(k)].y, 130);
        EXPECT_EQ(r.pages[static_cast<size_t>(k)].width, 40);
        EXPECT_EQ(r.pages[static_cast<size_t>(k)].height, 40);
    }
    const img::RgbaImage p1 = out(1), p2 = out(2);
    // Pixel 159 is page and pixel 160 is seal. On page 2, rows 129 and 170 are page and rows 130
    // to 169 are seal.
    EXPECT_EQ(rgbAt(p1, 159, 150), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(p1, 160, 150), kRed);
    EXPECT_EQ(rgbAt(p1, 199, 150), kGreen);
    EXPECT_EQ(rgbAt(p2, 160, 150), kBlue);
    EXPECT_EQ(rgbAt(p2, 199, 150), kYellow);
    EXPECT_EQ(rgbAt(p2, 170, 129), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(p2, 170, 130), kBlue);
    EXPECT_EQ(rgbAt(p2, 170, 169), kBlue);
    EXPECT_EQ(rgbAt(p2, 170, 170), 0xFFFFFFu);

    // Untrimmed, the 100x60 seal splits into two 50-wide slices at x = 150 and y = (300 - 60) / 2
    // = 120. Force is needed because the first run already filled out.
    stamp::Options o = options(2);
    o.trim = false;
    o.force = true;
    r = stamp::stampPictures(o, {});
    EXPECT_EQ(r.pages[0].x, 150);
    EXPECT_EQ(r.pages[0].y, 120);
    EXPECT_EQ(r.pages[0].width, 50);
    EXPECT_EQ(r.pages[0].height, 60);
    EXPECT_EQ(rgbAt(out(1), 159, 150), 0xFFFFFFu); // the margin shows the page
    EXPECT_EQ(rgbAt(out(1), 160, 150), kRed);
}

TEST_F(Pictures, PagesChooseWhichAreStampedAndSplitTheSealOverThem)
{
    stamp::Options o = options(4);
    // Pages outside the choice stay in the report as Skipped but are not written. The whole seal
    // splits over pages 2 and 3 alone, so page 2 starts red and page 3 ends yellow.
    o.pages = stamp::PageChoice::parse("2-3");
    const stamp::Report r = stamp::stampPictures(o, {});
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"p2.png", "p3.png"}));
    EXPECT_EQ(r.pages[0].status, stamp::PageReport::Status::Skipped);
    EXPECT_EQ(r.pages[3].status, stamp::PageReport::Status::Skipped);
    EXPECT_EQ(rgbAt(out(2), 160, 150), kRed);
    EXPECT_EQ(rgbAt(out(3), 199, 150), kYellow);

    o.pages = stamp::PageChoice::parse("odd");
    // A fresh folder keeps this run's listing apart from the first one.
    o.output = (dir / "odd").string();
    stamp::stampPictures(o, {});
    EXPECT_EQ(dir.names("odd"), (std::vector<std::string>{"p1.png", "p3.png"}));

    // Choosing a single page is refused as a usage error, because a seal cannot be split over one
    // page.
    o.pages = stamp::PageChoice::parse("3");
    EXPECT_THROW(stamp::stampPictures(o, {}), stamp::UsageError);
}

TEST_F(Pictures, GroupGivesEachRunAWholeSeal)
{
    stamp::Options o = options(4);
    // Pages 1-2 share one whole seal and pages 3-4 another. Each slice is 80 / 2 = 40 wide, so odd
    // pages start red and even pages start blue.
    o.group = 2;
    const stamp::Report r = stamp::stampPictures(o, {});
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(r.pages[static_cast<size_t>(k - 1)].width, 40);
        EXPECT_EQ(rgbAt(out(k), 160, 150), k % 2 ? kRed : kBlue) << k;
    }
}

TEST_F(Pictures, SlicesTooThinToRecogniseAreReported)
{
    stamp::Options o = options(4);
    o.dpi = 254; // 10 pixels a millimetre: the trimmed seal is 8 mm, slices 2 mm
    stamp::Report r = stamp::stampPictures(o, {});
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"slices are 2.0 mm wide, narrower than about 3 mm; --group N "
                                                    "gives every N pages a seal of their own"}));
    // 8 mm split over two pages gives 4 mm slices, above the threshold of about 3 mm.
    o.group = 2; // 4 mm
    o.output = (dir / "grouped").string();
    r = stamp::stampPictures(o, {});
    EXPECT_TRUE(r.warnings.empty());
    o.dpi.reset(); // pages that tell no resolution: nothing to say
    o.group = 0;
    o.output = (dir / "unknown").string();
    EXPECT_TRUE(stamp::stampPictures(o, {}).warnings.empty());
}

TEST_F(Pictures, OpacityLetsThePageShowThrough)
{
    stamp::Options o = options(2);
    o.opacity = 50;
    stamp::stampPictures(o, {});
    // Red at alpha 128 over white: (255, 127, 127).
    EXPECT_EQ(rgbAt(out(1), 170, 150), 0xFF7F7Fu);
}

TEST_F(Pictures, SealMmTakesPixelsFromEachPagesResolution)
{
    // 508 dpi is 20 pixels per millimetre, so 10 mm is 200 pixels. The trimmed seal becomes
    // 200x100, and each slice on this page is 100x100 at x = 400 - 100.
    writePngWithDpi(solid(400, 600, 255, 255, 255), dir / "p1.png", 508);
    stamp::Options o = options(2);
    o.sealMm = 10; // 200 px at 508 dpi, 100 px at 254 dpi
    o.dpi = 254;   // for p2, which states none
    const stamp::Report r = stamp::stampPictures(o, {});
    ASSERT_EQ(r.failures(), 0) << r.pages[0].error << r.pages[1].error;
    EXPECT_EQ(r.pages[0].width, 100); // half of 200
    EXPECT_EQ(r.pages[0].height, 100);
    EXPECT_EQ(r.pages[0].x, 300);
    // At 254 dpi the seal is 100x50, so each slice is 50x50.
    EXPECT_EQ(r.pages[1].width, 50);
    EXPECT_EQ(r.pages[1].height, 50);
    // At 200 pixels wide each band is 50, so page 1's slice shows red from x 300 and green from x
    // 350.
    EXPECT_EQ(rgbAt(out(1), 310, 300), kRed);
    EXPECT_EQ(rgbAt(out(1), 375, 300), kGreen);

    // Without --dpi the page that states nothing fails, says why, and the
    // batch is not written: p1 alone would carry half a seal.
    o.dpi.reset();
    o.output = (dir / "nodpi").string();
    const stamp::Report failed = stamp::stampPictures(o, {});
    EXPECT_EQ(failed.failures(), 1);
    // The failing page gets its own message, the other is held back as Unwritten, and the report's
    // error says nothing was written.
    EXPECT_EQ(failed.pages[1].error, (dir / "p2.png").string() + ": the picture states no resolution; give --dpi");
    EXPECT_EQ(failed.pages[0].status, stamp::PageReport::Status::Unwritten);
    EXPECT_EQ(failed.error, "1 of 2 pages cannot be stamped; nothing is written (--keep-going writes the others)");
    EXPECT_FALSE(fs::exists(dir / "nodpi"));
    // Asked to keep going, the page that can be stamped is written.
    o.keepGoing = true;
    const stamp::Report kept = stamp::stampPictures(o, {});
    EXPECT_EQ(kept.failures(), 1);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(dir.names("nodpi"), (std::vector<std::string>{"p1.png"}));
}

TEST_F(Pictures, PagesKeepTheirFormatWhateverTheirNames)
{
    // Contents decide the format, and output names copy input names, including none and a wrong
    // extension. First bytes: JPEG 0xFF, PNG 0x89.
    fs::copy_file(kShipped / "page1.jpg", dir / "scan-a");
    fs::copy_file(kShipped / "page2.jpg", dir / "scan-b.JPEG");
    writePng(solid(200, 300, 255, 255, 255), dir / "scan-c.tif"); // misnamed PNG
    stamp::Options o = options(0);
    o.inputs = {(dir / "scan-a").string(), (dir / "scan-b.JPEG").string(), (dir / "scan-c.tif").string()};
    const stamp::Report r = stamp::stampPictures(o, {});
    ASSERT_EQ(r.failures(), 0) << r.pages[0].error << r.pages[1].error << r.pages[2].error;
    EXPECT_EQ(readBytes(dir / "out" / "scan-a")[0], 0xFF);
    EXPECT_EQ(readBytes(dir / "out" / "scan-b.JPEG")[0], 0xFF);
    EXPECT_EQ(readBytes(dir / "out" / "scan-c.tif")[0], 0x89);
}

TEST_F(Pictures, AnyNumberOfThreadsWritesTheSameBytes)
{
    std::vector<std::string> args{"--seal", (kShipped / "seal.png").string()};
    for (int k = 1; k <= 3; ++k)
        args.push_back((kShipped / ("page" + std::to_string(k) + ".jpg")).string());
    // Each job count writes into a folder named after it, and the bytes of each page are then
    // compared.
    for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--jobs", jobs, "-o", (dir / jobs).string()});
        ASSERT_EQ(runStamp(a).status, 0);
    }
    for (int k = 1; k <= 3; ++k) {
        const std::string name = "page" + std::to_string(k) + ".jpg";
        EXPECT_TRUE(readBytes(dir / "1" / name) == readBytes(dir / "3" / name)) << name;
    }
}

// The program itself: messages, exit status, nothing written by a refusal.
struct BadCase {
    const char* name;
    // Arguments are written with "$D" so the table can be built before the temporary folder
    // exists.
    std::vector<std::string> args; // "$D" stands for the fixture folder
    int status;
    std::string message;           // a line of stderr, "$D" expanded
    // The expected listing of $D/out afterwards; it is empty for every case except an existing
    // output.
    std::vector<std::string> written; // what lands in $D/out
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneClearLineAndNothingLost)
{
    const BadCase& c = GetParam();
    TempDir dir;
    // Every case gets the same full set of fixtures, whichever ones its arguments name.
    const std::string d = dir.path().string();
    writePng(bandSeal(), dir / "seal.png");
    writePng(solid(30, 30, 0, 0, 0, 0), dir / "clear.png");
    writeJpeg(bandSeal(), dir / "seal.jpg");
    for (int k = 1; k <= 3; ++k)
        writePng(solid(200, 300, 255, 255, 255), dir / ("p" + std::to_string(k) + ".png"));
    writeBytes(dir / "notes.png", {'h', 'e', 'l', 'l', 'o'});
    writeBytes(dir / "garbage.pdf", {'h', 'e', 'l', 'l', 'o'});
    writePng(solid(3000, 40, 200, 20, 30, 128), dir / "wide.png");
    writeJpeg(paper(200, 300, 1), dir / "whole.jpg");
    std::vector<uint8_t> cut = readBytes(dir / "whole.jpg");
    // Keeping only the first third of a whole JPEG gives a file whose data ends early.
    cut.resize(cut.size() / 3);
    writeBytes(dir / "cut.jpg", cut);
    // Only the PDF header, enough for the file to be taken as a PDF.
    writeBytes(dir / "doc.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
    // Cases whose name starts with "Existing" get an out/p2.png beforehand, and it must come
    // through byte for byte.
    if (std::string(c.name).rfind("Existing", 0) == 0) {
        fs::create_directories(dir / "out");
        writeBytes(dir / "out" / "p2.png", {'m', 'i', 'n', 'e'});
    }

    auto expand = [&](std::string s) {
        for (size_t at; (at = s.find("$D")) != std::string::npos;)
            s.replace(at, 2, d);
        return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(expand(a));
    const RunResult r = runStamp(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The expected message must appear as a whole line ending in a newline, anywhere in stderr.
    EXPECT_NE(r.err.find(expand(c.message) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names("out"), c.written) << r.err;
    if (std::string(c.name).rfind("Existing", 0) == 0) {
        EXPECT_EQ(readBytes(dir / "out" / "p2.png"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    }
    // A refusal prints nothing on stdout.
    EXPECT_EQ(r.out, "");
    // No temporary is left behind anywhere.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

const std::vector<std::string> kPages{"$D/p1.png", "$D/p2.png", "$D/p3.png"};

// Appends the pages after the options; without a second argument the pages are p1 to p3.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail = kPages)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Status 2 marks a problem with the arguments or the fit; status 1 marks a file that cannot be
// read or replaced. In SealTooNarrowForThePages, 1 mm at 50 dpi is 1.97 pixels, so 2, fewer than
// the 3 slices. In SealMmTooLargeForThePages, 500 mm at 50 dpi is about 984 pixels against
// 200-pixel pages.
INSTANTIATE_TEST_SUITE_P(
    Stamp, BadInput,
    ::testing::Values(
        BadCase{"OnePageChosen", {"--seal", "$D/seal.png", "--pages", "1", "$D/p1.png", "$D/p2.png", "-o", "$D/out"}, 2,
                "norvel-stamp: a cross-page seal needs at least two pages; only one is chosen", {}},
        BadCase{"SealIsAJpeg", with({"--seal", "$D/seal.jpg", "-o", "$D/out"}), 1,
                "norvel-stamp: $D/seal.jpg: the seal must be a PNG picture", {}},
        BadCase{"SealFullyTransparent", with({"--seal", "$D/clear.png", "-o", "$D/out"}), 1,
                "norvel-stamp: $D/clear.png: the seal is fully transparent", {}},
        BadCase{"SealMissing", with({"--seal", "$D/none.png", "-o", "$D/out"}), 1,
                "norvel-stamp: $D/none.png: cannot open: No such file or directory", {}},
        BadCase{"PageNotAPicture", with({"--seal", "$D/seal.png", "-o", "$D/out"}, {"$D/p1.png", "$D/notes.png", "$D/p3.png"}),
                1, "norvel-stamp: $D/notes.png: not a JPEG or PNG picture", {}},
        BadCase{"PageDamaged", with({"--seal", "$D/seal.png", "-o", "$D/out"}, {"$D/p1.png", "$D/cut.jpg"}), 1,
                "norvel-stamp: $D/cut.jpg: damaged picture, the JPEG data ends early", {}},
        BadCase{"PageMissing", with({"--seal", "$D/seal.png", "-o", "$D/out"}, {"$D/p1.png", "$D/gone.png"}), 1,
                "norvel-stamp: $D/gone.png: cannot open: No such file or directory", {}},
        BadCase{"OnlyInputMissing", {"--seal", "$D/seal.png", "$D/missing.pdf", "-o", "$D/out"}, 1,
                "norvel-stamp: $D/missing.pdf: cannot open: No such file or directory", {}},
        BadCase{"OnlyInputNamedPdfIsNone", {"--seal", "$D/seal.png", "$D/garbage.pdf", "-o", "$D/out"}, 1,
                "norvel-stamp: $D/garbage.pdf: is not a PDF (no %PDF- header in its first kilobyte)", {}},
        BadCase{"PicturesIntoAFileNamedJpeg", with({"--seal", "$D/seal.png", "-o", "$D/out/stamped.jpg"}), 2,
                "norvel-stamp: $D/out/stamped.jpg: page pictures are written into a folder (-o DIR), not into one "
                "file",
                {}},
        BadCase{"PicturesIntoAPdfWithoutResolution", with({"--seal", "$D/seal.png", "-o", "$D/out/stamped.pdf"}), 2,
                "norvel-stamp: $D/p1.png: the picture states no resolution, which its PDF page's size comes from; "
                "give --dpi",
                {}},
        BadCase{"NoPageStatesItsResolution", with({"--seal", "$D/seal.png", "--seal-mm", "40", "-o", "$D/out"}), 2,
                "norvel-stamp: no page states its resolution; give --dpi to size the seal with --seal-mm", {}},
        BadCase{"SealMmTooLargeForThePages", with({"--seal", "$D/seal.png", "--seal-mm", "500", "--dpi", "50",
                                                   "-o", "$D/out"}), 2,
                "norvel-stamp: the seal does not fit on any page; choose a smaller --seal-mm", {}},
        BadCase{"SealWiderThanThePages", with({"--seal", "$D/wide.png", "--no-trim", "-o", "$D/out"}, {"$D/p1.png", "$D/p2.png"}),
                2, "norvel-stamp: the seal does not fit on any page; give --seal-mm, or use a smaller seal", {}},
        BadCase{"ExistingOutputWithoutForce", with({"--seal", "$D/seal.png", "-o", "$D/out"}), 1,
                "norvel-stamp: $D/out/p2.png: exists; use --force to replace it", {"p2.png"}},
        BadCase{"OutputIsThePagesFolder", with({"--seal", "$D/seal.png", "-o", "$D"}), 2,
                "norvel-stamp: $D/p1.png: is the page $D/p1.png itself; choose another output folder", {}},
        BadCase{"PositionOutOfRange", with({"--seal", "$D/seal.png", "--position", "101", "-o", "$D/out"}), 2,
                "norvel-stamp: --position: 101 is out of range (0 to 100)", {}},
        BadCase{"PdfAmongPictures", with({"--seal", "$D/seal.png", "-o", "$D/out"}, {"$D/p1.png", "$D/doc.pdf"}), 2,
                "norvel-stamp: a PDF is stamped on its own: give one PDF, or page pictures only", {}},
        BadCase{"SealTooNarrowForThePages", with({"--seal", "$D/seal.png", "--seal-mm", "1", "--dpi", "50",
                                                   "-o", "$D/out"}), 2,
                "norvel-stamp: $D/seal.png: the seal is 2 pixels wide, too narrow for 3 slices", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Help and version print to stdout with status 0. An unknown option prints two lines to stderr
// with status 2.
TEST(Program, HelpVersionAndJson)
{
    RunResult r = runStamp({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: norvel-stamp --seal SEAL.png [options] PAGE... -o DIR\n", 0), 0u);
    EXPECT_NE(r.out.find("narrower than about 3 mm"), std::string::npos);
    r = runStamp({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "norvel-stamp (norvel-seal) " NORVEL_VERSION "\n");
    r = runStamp({"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "norvel-stamp: unknown option --bogus\nTry 'norvel-stamp --help'.\n");

    TempDir dir;
    writePng(bandSeal(), dir / "seal.png");
    writePng(solid(200, 300, 255, 255, 255), dir / "a.png");
    // b.png is a single byte, so it is not a picture and its page fails.
    writeBytes(dir / "b.png", {'x'});
    writePng(solid(200, 300, 255, 255, 255), dir / "c.png");
    const std::string d = dir.path().string();
    // A page that cannot be stamped: nothing is written, the report says
    // why and which pages were held back.
    r = runStamp({"--seal", (dir / "seal.png").string(), "--json", (dir / "a.png").string(), (dir / "b.png").string(),
                  (dir / "c.png").string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_NE(r.out.find("\"error\": \"1 of 3 pages cannot be stamped; nothing is written (--keep-going writes the "
                         "others)\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"input\": \"" + d + "/a.png\", \"page\": 1, \"status\": \"unwritten\"}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"page\": 2, \"status\": \"failed\", \"error\": \"" + d +
                         "/b.png: not a JPEG or PNG picture\"}"),
              std::string::npos)
        << r.out;

    // With --keep-going the status is still 1 and a.png is stamped. The seal still splits over all
    // three pages: 80 / 3 makes each slice about 27 wide, flush at 200 - 27 = 173, and 40 tall at
    // (300 - 40) / 2 = 130.
    r = runStamp({"--seal", (dir / "seal.png").string(), "--json", "--keep-going", (dir / "a.png").string(),
                  (dir / "b.png").string(), (dir / "c.png").string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("{\"input\": \"" + d + "/a.png\", \"page\": 1, \"status\": \"stamped\", \"output\": \"" + d +
                         "/out/a.png\", \"slice\": {\"x\": 173, \"y\": 130, \"width\": 27, \"height\": 40}, "
                         "\"size\": {\"width\": 200, \"height\": 300}}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"page\": 2, \"status\": \"failed\", \"error\": \"" + d +
                         "/b.png: not a JPEG or PNG picture\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"failed\": 1,"), std::string::npos);
}

} // namespace
