// The placement worked out from the pages' boxes alone (what the window
// frames while options change) against what norvel-stamp reports having
// laid when it stamps the same document with the same options.

#include "stamp/core/error.h"
#include "stamp/core/files.h"
#include "stamp/core/options.h"
#include "stamp/core/report.h"
#include "stamp/pictures/pictures.h"
#include "stamp/placement/pdf_layout.h"
#include "stamp/seal/seal.h"

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Checks that the seal placement worked out in-process matches what norvel-stamp reports when it
// really stamps. Each case runs the executable with --json and keeps the "seals" part of its
// output. It then feeds the same arguments through parseOptions, PdfPageBoxes, readySeal and
// layOutPdf (or layOutPictures for pictures) and compares the JSON of the resulting seals. Refusal
// cases turn this round: the run must fail, and the in-process layout must fail with words that
// appear in the run's stderr. Each test builds its own seven-page PDF from kMixedPages in a fresh
// TempDir.
const fs::path kSeal = fs::path(NORVEL_TESTDATA) / "stamp" / "seal.png";

// One page to build: MediaBox and CropBox are PDF array text parsed by qpdf, /Rotate is set only
// when nonzero, and /UserUnit only when positive.
struct PageSpec {
    const char* mediaBox;
    const char* cropBox; // or null
    int rotate;
    double userUnit; // 0: none
};

// Pages of several sizes, turns, crops and units: what can move a seal.
const std::vector<PageSpec> kMixedPages = {
    {"[0 0 595 842]", nullptr, 0, 0},
    {"[0 0 612 792]", nullptr, 90, 0},
    {"[0 0 595 842]", "[20 30 580 820]", 0, 0},
    {"[-100 -50 495 792]", nullptr, 270, 0},
    {"[0 0 595 842]", nullptr, 180, 0},
    {"[0 0 300 421]", nullptr, 0, 2},
    {"[0 0 595 842]", nullptr, 0, 0},
};

// Writes a PDF with one page per spec, in the given order, each drawing a small filled blue square
// so that no page is empty.
void makePdf(const fs::path& path, const std::vector<PageSpec>& pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (size_t i = 0; i < pages.size(); ++i) {
        const PageSpec& spec = pages[i];
        // The page dictionary is made indirect before it is added, since a page in the tree is
        // referred to as an object of its own.
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse(std::string("<< /Type /Page /MediaBox ") + spec.mediaBox + " >>"));
        if (spec.cropBox)
            page.replaceKey("/CropBox", QPDFObjectHandle::parse(spec.cropBox));
        if (spec.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
        // The real is written with two decimals, so a UserUnit of 2 appears as 2.00.
        if (spec.userUnit > 0)
            page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(spec.userUnit, 2));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 50 50 re f\n"));
        // With false the page goes after the last one, so page index i is kMixedPages[i].
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// The report's "seals" list as the --json text gives it.
std::string sealsPart(const std::string& json)
{
    // Keeps the text from the "seals" key to the end, so the two texts must agree from that list
    // onward. The result is empty when the key is absent.
    const size_t at = json.find("\"seals\": [");
    return at == std::string::npos ? std::string() : json.substr(at);
}

// One option set to check. riding defaults to true, which adds --seal kSeal; it is false for runs
// that lay only --stamp seals.
struct LayoutCase {
    const char* name;
    std::vector<std::string> args; // besides --seal, -o and the document
    bool riding = true;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the layout says for the document and options, given as norvel-stamp
// takes them.
struct Laid {
    stamp::PdfLayout layout;
    std::string json; // its seals as a report gives them
};

// Follows the run's steps without writing anything: parse the options, read the first input's page
// boxes, prepare the riding seal only when --seal was given, then prepare each --stamp seal with
// the same trim, opacity and white-to-alpha settings. The seed reaches layOutPdf only under
// --jitter; a missing seed counts as 0.
Laid layOut(const std::vector<std::string>& args)
{
    const stamp::Options o = stamp::parseOptions(args);
    const std::string input = o.inputs.front();
    const std::vector<uint8_t> bytes = stamp::readWholeFile(input, input);
    const stamp::PdfPageBoxes boxes(bytes, input, "");
    std::optional<img::RgbaImage> riding;
    if (!o.seal.empty())
        riding = stamp::readySeal(o.seal, o.trim, o.opacity, o.whiteToAlpha);
    std::vector<img::RgbaImage> ordinary;
    for (const stamp::Options::Ordinary& s : o.stamps)
        ordinary.push_back(stamp::readySeal(s.seal, o.trim, o.opacity, o.whiteToAlpha));
    Laid laid;
    // The callback hands the layout one page's box by index; the riding pointer is null when no
    // --seal was given.
    laid.layout = stamp::layOutPdf(
        boxes.count(), [&](int p) { return boxes.box(p); }, riding ? &*riding : nullptr, ordinary, o, input,
        o.jitter ? o.seed.value_or(0) : 0);
    stamp::Report report;
    // The report carries only the seals, so its JSON differs from an empty report's only in that
    // list.
    report.seals = laid.layout.seals;
    laid.json = sealsPart(stamp::toJson(report));
    return laid;
}

// Builds the arguments in this order: the optional --seal, the case's options, -o, then "--" so
// that the document path is never read as an option.
std::vector<std::string> arguments(const LayoutCase& c, const fs::path& document, const fs::path& output)
{
    std::vector<std::string> args;
    if (c.riding)
        args = {"--seal", kSeal.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", output.string(), "--", document.string()});
    return args;
}

class LayoutLikeTheStamping : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutLikeTheStamping, GivesTheBoxesTheRunReports)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    const fs::path document = dir / "mixed.pdf";
    makePdf(document, kMixedPages);
    const std::vector<std::string> args = arguments(c, document, dir / "out.pdf");

    // --json goes only to the executable; layOut receives the same arguments without it.
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::string reported = sealsPart(cli.out);
    // Without at least one seal the comparison below would pass on two empty lists.
    ASSERT_NE(reported.find("\"kind\""), std::string::npos) << "the run laid no seal:\n" << cli.out;

    const Laid laid = layOut(args);
    // Every box, turn and slice number printed as the run prints them.
    EXPECT_EQ(laid.json, reported);
    // Each warning the layout gives must appear in the run's output, encoded as a JSON string.
    for (const std::string& w : laid.layout.warnings)
        EXPECT_NE(cli.out.find(stamp::jsonString(w)), std::string::npos) << w;
    // The slices the layout cut are the ones it placed, each page once.
    std::vector<int> pages;
    // Each placed slice must name a cut that exists, keyed by its run length, and an index inside
    // that cut.
    for (const stamp::LaidSlice& s : laid.layout.slices) {
        ASSERT_TRUE(laid.layout.cuts.count(s.assignment.runLength));
        const auto& cut = laid.layout.cuts.at(s.assignment.runLength);
        ASSERT_LT(static_cast<size_t>(s.which), cut.size());
        pages.push_back(s.assignment.page);
    }
    // Sorted with no equal neighbours means the page numbers ascend and no page gets two slices.
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
}

// The seal path as a string, for the --stamp arguments in the case lists below.
const std::string kSealPath = kSeal.string();

INSTANTIATE_TEST_SUITE_P(
    Options, LayoutLikeTheStamping,
    ::testing::Values(
        LayoutCase {"Defaults", {}},
        LayoutCase {"LeftEdgeHighNarrow", {"--edge", "left", "--position", "10", "--seal-mm", "30"}},
        LayoutCase {"TopEdgeTurnedAtMostThree", {"--edge", "top", "--rotate", "15", "--max-slices", "3"}},
        LayoutCase {"BottomOddUntrimmedFaded", {"--edge", "bottom", "--pages", "odd", "--no-trim", "--opacity", "50"}},
        LayoutCase {"JitteredOnAList", {"--jitter", "--seed", "42", "--rotate", "-8", "--pages", "2-6"}},
        LayoutCase {"GroupsAlignedAtTheBottom", {"--group", "3", "--align", "bottom", "--position", "90"}},
        LayoutCase {"RidingAndOrdinaryTurned",
                    {"--stamp", kSealPath, "--stamp-pages", "all", "--stamp-at", "60,80", "--stamp-mm", "30",
                     "--stamp-rotate", "20"}},
        LayoutCase {"OrdinaryOnlyJittered",
                    {"--stamp", kSealPath, "--stamp-pages", "first", "--stamp-at", "centre", "--stamp", kSealPath,
                     "--stamp-pages", "3,5", "--stamp-at", "40,50", "--stamp-mm", "25", "--jitter", "--seed", "7"},
                    false},
        LayoutCase {"OrdinaryNamedPlacesTurnedByRotate",
                    {"--stamp", kSealPath, "--stamp-pages", "not-first", "--stamp-at", "top-left", "--rotate", "90",
                     "--edge", "right", "--position", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedLikeTheStamping : public ::testing::TestWithParam<RefusedCase> {};

// What the run refuses, the layout refuses with the same words.
TEST_P(RefusedLikeTheStamping, SaysWhatTheRunSays)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    const fs::path document = dir / "mixed.pdf";
    makePdf(document, kMixedPages);
    std::vector<std::string> args {"--seal", kSeal.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", (dir / "out.pdf").string(), "--", document.string()});
    std::vector<std::string> argv {NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::RunResult cli = testsupport::run(argv);
    // The run must fail and must not leave a partly written document behind.
    ASSERT_NE(cli.status, 0);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    // layOut is expected to throw; its message must be found somewhere in the run's stderr.
    try {
        layOut(args);
        ADD_FAILURE() << "the layout accepted what the run refused: " << cli.err;
    } catch (const std::exception& e) {
        EXPECT_NE(cli.err.find(e.what()), std::string::npos) << "run: " << cli.err << "\nlayout: " << e.what();
    }
}

// Each option set here is one the run refuses for this seven-page document.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedLikeTheStamping,
    ::testing::Values(RefusedCase {"OnePageChosen", {"--pages", "3"}},
                      RefusedCase {"PageListPastTheEnd", {"--pages", "2,9"}},
                      RefusedCase {"OrdinarySealOffThePage", {"--stamp", kSealPath, "--stamp-at", "5,5"}},
                      RefusedCase {"SealTooWideForThePage", {"--seal-mm", "500"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PicturesCase {
    const char* name;
    std::vector<std::string> args; // besides --seal, -o and the pictures
};

void PrintTo(const PicturesCase& c, std::ostream* os)
{
    *os << c.name;
}

class PicturesLaidLikeTheStamping : public ::testing::TestWithParam<PicturesCase> {};

// A batch of pictures laid from their headers alone, against a run.
TEST_P(PicturesLaidLikeTheStamping, GivesTheBoxesTheRunReports)
{
    const PicturesCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args {"--seal", kSeal.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The output here is a folder, and the inputs are the three shipped JPEG pages.
    args.insert(args.end(), {"-o", (dir / "out").string(), "--"});
    for (const char* page : {"page1.jpg", "page2.jpg", "page3.jpg"})
        args.push_back((fs::path(NORVEL_TESTDATA) / "stamp" / page).string());
    std::vector<std::string> argv {NORVEL_STAMP_EXE, "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::string reported = sealsPart(cli.out);
    ASSERT_NE(reported.find("\"kind\""), std::string::npos) << cli.out;
    // The run's output is removed so that the check at the end shows layOutPictures itself writes
    // nothing.
    fs::remove_all(dir / "out");

    // The pictures are laid out from their headers alone, reading no pixels, and the outcome comes
    // back as a Report.
    const stamp::Report laid = stamp::layOutPictures(stamp::parseOptions(args));
    EXPECT_TRUE(laid.error.empty()) << laid.error;
    stamp::Report seals;
    seals.seals = laid.seals;
    EXPECT_EQ(sealsPart(stamp::toJson(seals)), reported);
    EXPECT_FALSE(fs::exists(dir / "out")) << "laying out writes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Options, PicturesLaidLikeTheStamping,
    ::testing::Values(
        PicturesCase {"PixelsOnTheRight", {"--position", "20"}},
        PicturesCase {"MillimetresOnTheLeftTurned", {"--dpi", "150", "--seal-mm", "45", "--edge", "left", "--rotate", "10"}},
        PicturesCase {"TopEdgeJitteredWithOrdinarySeals",
                      {"--dpi", "150", "--seal-mm", "40", "--edge", "top", "--jitter", "--seed", "5", "--stamp",
                       kSealPath, "--stamp-pages", "last", "--stamp-at", "100,200", "--stamp-mm", "30",
                       "--stamp-rotate", "25"}},
        PicturesCase {"OddPagesBottom", {"--pages", "1,3", "--edge", "bottom", "--opacity", "70"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizing in millimetres needs a resolution that these JPEGs do not state. The layout may refuse
// either through the report's error field or by throwing; both must match the run's stderr.
TEST(PicturesLayout, RefusesWhatTheRunRefuses)
{
    TempDir dir;
    std::vector<std::string> args {"--seal",     kSeal.string(), "--seal-mm", "40", "-o", (dir / "out").string(),
                                   "--",         (fs::path(NORVEL_TESTDATA) / "stamp" / "page1.jpg").string(),
                                   (fs::path(NORVEL_TESTDATA) / "stamp" / "page2.jpg").string()};
    std::vector<std::string> argv {NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::RunResult cli = testsupport::run(argv);
    ASSERT_NE(cli.status, 0) << "pictures that state no resolution cannot be sized in millimetres";
    try {
        const stamp::Report laid = stamp::layOutPictures(stamp::parseOptions(args));
        ASSERT_FALSE(laid.error.empty()) << "the layout accepted what the run refused";
        EXPECT_TRUE(laid.seals.empty());
        EXPECT_NE(cli.err.find(laid.error), std::string::npos) << cli.err << "\n" << laid.error;
    } catch (const std::exception& e) {
        EXPECT_NE(cli.err.find(e.what()), std::string::npos) << cli.err << "\n" << e.what();
    }
}

// Page 2's CropBox [20 30 580 820] gives origin 20,30 and size 560 by 790. Page 3's MediaBox is
// 595 by 842, and /Rotate 270 swaps that to a shown width of 842. Page 5 is 300 points wide times
// UserUnit 2, so 600. Index 7 is one past the last page, and four header bytes alone are no
// readable PDF.
TEST(PdfPageBoxes, ReadsWhatEachPageShows)
{
    TempDir dir;
    makePdf(dir / "mixed.pdf", kMixedPages);
    const std::vector<uint8_t> bytes = stamp::readWholeFile((dir / "mixed.pdf").string(), "mixed.pdf");
    const stamp::PdfPageBoxes boxes(bytes, "mixed.pdf", "");
    ASSERT_EQ(boxes.count(), 7);
    const stamp::PageBox crop = boxes.box(2);
    EXPECT_DOUBLE_EQ(crop.llx, 20);
    EXPECT_DOUBLE_EQ(crop.lly, 30);
    EXPECT_DOUBLE_EQ(crop.width, 560);
    EXPECT_DOUBLE_EQ(crop.height, 790);
    EXPECT_EQ(boxes.box(3).rotate, 270);
    EXPECT_DOUBLE_EQ(boxes.box(3).shownWidthPt(), 842);
    EXPECT_DOUBLE_EQ(boxes.box(3).shownHeightPt(), 595);
    EXPECT_DOUBLE_EQ(boxes.box(5).shownWidthPt(), 600);
    EXPECT_THROW(boxes.box(7), stamp::StampError);
    EXPECT_THROW(stamp::PdfPageBoxes(std::vector<uint8_t> {'%', 'P', 'D', 'F'}, "junk.pdf", ""), stamp::StampError);
}

} // namespace
