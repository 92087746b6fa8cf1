// A PDF's pages of different sizes: every slice at one distance from the
// edges the pages are stacked by, a seal larger than a page refused, and
// the report printed when the document fails.

#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdlib>

using namespace stamptest;

namespace {

// Empty pages of the given widths and heights in points.
void makePages(const fs::path& path, const std::vector<std::pair<double, double>>& sizes)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (const auto& [w, h] : sizes) {
        // Each page becomes an indirect object holding a MediaBox from (0, 0) to (w, h), an empty
        // resources dictionary and a content stream that fills a blue 50-point square near the
        // lower left corner, and addPage with false appends it after the pages already added.
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 50 50 re f\n"));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// The "y" of every page's slice in a --json report, in order.
std::vector<double> sliceTops(const std::string& json)
{
    std::vector<double> tops;
    // The search restarts one character past each "slice": { match so that the same match is not
    // found twice; the first "y": after it belongs to that slice, and the 5 skipped characters are
    // exactly the quote, y, quote, colon and space before the number.
    for (size_t at = 0; (at = json.find("\"slice\": {", at)) != std::string::npos; ++at) {
        const size_t y = json.find("\"y\": ", at);
        tops.push_back(std::strtod(json.c_str() + y + 5, nullptr));
    }
    return tops;
}

class PdfPlacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The warning for a seal without transparency is not expected at the start of stderr here,
        // unlike in ASealWithoutTransparencyIsWarnedOf, whose seal is made without this sixth
        // argument.
        img::RgbaImage seal = solid(100, 100, 220, 0, 0, 200);
        writePng(seal, dir / "seal.png");
        // A4, A5 and A4 again.
        makePages(dir / "mixed.pdf", {{595, 842}, {420, 595}, {595, 842}});
    }
    // A fresh directory per test, so seal.png and mixed.pdf are rebuilt and outputs from one test
    // cannot show up in another.
    TempDir dir;
};

TEST_F(PdfPlacement, SlicesLineUpByTheEdgesTheStackIsAlignedBy)
{
    // A 40 mm seal is 113.39 points high; the A5 page leaves 481.61 free.
    const double seal = 40 / 25.4 * 72;
    // The free height is taken on the shortest page, the A5: (595 - 113.39) * 0.3 = 144.48 points
    // from the edge.
    const double fromEdge = (595 - seal) * 0.3;
    // The A4 pages are 247 points higher than the A5, so centring adds 123.5 (267.98 in all) and
    // bottom alignment adds 247 (391.48), while the A5 page keeps 144.48 in every case.
    const struct {
        const char* align;
        std::vector<double> tops;
    } cases[] = {
        {"top", {fromEdge, fromEdge, fromEdge}},
        {"centre", {fromEdge + (842 - 595) / 2.0, fromEdge, fromEdge + (842 - 595) / 2.0}},
        {"bottom", {fromEdge + 842 - 595, fromEdge, fromEdge + 842 - 595}},
    };
    for (const auto& c : cases) {
        const fs::path out = dir / (std::string(c.align) + ".pdf");
        const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--position", "30", "--align", c.align,
                                      "--json", (dir / "mixed.pdf").string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // rfind(..., 0) == 0 checks that stderr starts with the warning; the smallest size, A5, is
        // named before the largest, A4.
        EXPECT_EQ(r.err.rfind("norvel-stamp: warning: pages differ in size (148 x 210 mm to 210 x 297 mm)", 0), 0u)
            << r.err;
        const std::vector<double> tops = sliceTops(r.out);
        ASSERT_EQ(tops.size(), 3u) << r.out;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(tops[k], c.tops[k], 0.01) << c.align << " page " << k + 1;
    }
}

TEST_F(PdfPlacement, ASealLargerThanAPageIsRefused)
{
    // The square seal at 500 mm, split over three pages, gives slices about 167 mm wide and 500 mm
    // high, more than any page.
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--seal-mm", "500",
                                  (dir / "mixed.pdf").string(), "-o", (dir / "out.pdf").string()});
    // Status 2 marks a refused request, with a hint to --help after the message; nothing is
    // written to the output path.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "mixed.pdf").string() +
                         ": page 1 (210 x 297 mm) is too small for its slice of the seal (167 x 500 mm); choose a "
                         "smaller --seal-mm\nTry 'norvel-stamp --help'.\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST_F(PdfPlacement, TheReportIsPrintedWhenTheDocumentFails)
{
    // Only a PDF header followed by the word none, with no objects, so the document cannot be
    // read.
    writeBytes(dir / "junk.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'n', 'o', 'n', 'e'});
    const RunResult r = runStamp({"--json", "--seal", (dir / "seal.png").string(), (dir / "junk.pdf").string(), "-o",
                                  (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 1);
    // Although the run fails with status 1, --json still prints the whole report on stdout, with
    // the error and an empty page list.
    EXPECT_EQ(r.out.rfind("{\n  \"kind\": \"pdf\",", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  \"error\": \"" + (dir / "junk.pdf").string() + ": damaged beyond repair"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"pages\": []"), std::string::npos) << r.out;
}

TEST_F(PdfPlacement, ASealWithoutTransparencyIsWarnedOf)
{
    // Without the sixth argument the seal has no transparency; stamping still succeeds, and the
    // warning naming the seal file comes first on stderr.
    writePng(solid(100, 100, 220, 0, 0), dir / "scanned.png");
    const RunResult r = runStamp({"--seal", (dir / "scanned.png").string(), (dir / "mixed.pdf").string(), "-o",
                                  (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("norvel-stamp: warning: " + (dir / "scanned.png").string() +
                              ": the seal has no transparency; its background will hide what the pages show under it",
                          0),
              0u)
        << r.err;
}

} // namespace
