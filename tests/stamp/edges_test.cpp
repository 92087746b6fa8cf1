// PDFs made here, stamped on every edge and with an ordinary seal, then
// rendered with pdftoppm at 72 dpi (a pixel a point): the seal's pixels sit
// where the report says, within a millimetre, flush with the edge asked
// for, and the slices, put back together as the fanned pages show them,
// are the seal. Variation repeats with its seed.

#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace stamptest;

namespace {

// Scales millimetre sizes from the options to pixels, and also serves as the one-millimetre
// tolerance of the position checks below, about 2.83 pixels.
constexpr double kMm = 72 / 25.4; // points (and pixels at 72 dpi) in a millimetre

// A page set-up for makeDocument: the name only labels traces, rotate becomes /Rotate, and media
// and crop are boxes given as llx, lly, urx, ury in user space.
struct Layout {
    const char* name;
    int rotate;
    std::array<double, 4> media;
    // Without crop the page gets no /CropBox, so the MediaBox is what a viewer shows.
    std::optional<std::array<double, 4>> crop;
};

// White pages with the given boxes and turn.
void makeDocument(const fs::path& path, const Layout& layout, int pages)
{
    QPDF pdf;
    // Starts from a PDF with no pages, so the document holds exactly the pages added below.
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        const auto& m = layout.media;
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(m[0], m[1], m[2], m[3])));
        if (layout.crop) {
            const auto& c = *layout.crop;
            page.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(c[0], c[1], c[2], c[3])));
        }
        // A rotate of 0 leaves /Rotate out, which PDF reads as upright.
        if (layout.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(layout.rotate));
        // An empty /Resources suffices because the content uses only a fill colour, with no fonts
        // or images.
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        // Fills a square from -2000,-2000 to 2000,2000 in white. It is wider than any box in
        // kLayouts, including the negative origin of the last one, so the whole shown page is
        // white before stamping.
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "1 1 1 rg -2000 -2000 4000 4000 re f\n"));
        // Passing false appends each page after the previous one, so the page order is the loop
        // order.
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Sorts pixels into colour classes by channel thresholds. A pixel anti-aliased against the white
// page has its other channels raised and fails its class, so bounds come from solidly inked pixels
// only.
bool isRed(const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }
bool isBlue(const uint8_t* p) { return p[2] > 150 && p[0] < 90 && p[1] < 90; }
bool isGreen(const uint8_t* p) { return p[1] > 110 && p[0] < 90 && p[2] < 90; }

// Pixel bounds with the origin at the image's top-left and y down, the frame the test compares the
// report's boxes in. any stays false, and the rest zero, when nothing matched.
struct Found {
    double x = 0, y = 0, width = 0, height = 0;
    bool any = false;
};

template <class Test>
Found boundsOf(const img::RgbaImage& im, Test test)
{
    // Starts past the far corner with x1 = -1, so the first match sets every bound and x1 < 0
    // afterwards means none did.
    int x0 = im.width, y0 = im.height, x1 = -1, y1 = -1;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (test(im.pixel(x, y))) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return {};
    // Width counts pixels inclusively: matches in columns 10 to 19 give x 10 and width 10. Then x
    // + width is 20, the right side of the last pixel, which lines up with a box's right side in
    // points.
    return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1), true};
}

// One seal of the --json report's "seals".
struct Placed {
    // slice and slices stay 0 for ordinary seals; for riding seals slice counts from 1.
    std::string kind;
    int page = 0, slice = 0, slices = 0;
    double x = 0, y = 0, width = 0, height = 0, degrees = 0;
};

double field(const std::string& text, const std::string& key)
{
    // Matches the key with its quotes, a colon and one space, so "slice" does not match "slices";
    // the report must keep exactly that spacing.
    const size_t at = text.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key << " in " << text;
    // key.size() + 4 skips the two quotes, the colon and the space, so for "x" the number starts 5
    // characters after the match. A missing key records a test failure and gives 0.
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

std::vector<Placed> sealsOf(const std::string& json)
{
    std::vector<Placed> out;
    // Without a "seals" list the result is empty, which makes the callers' size checks fail.
    const size_t start = json.find("\"seals\": [");
    if (start == std::string::npos)
        return out;
    // Each item is taken to start with {"kind". The search runs to the end of the report, so every
    // such brace after the list's start counts as a seal.
    for (size_t at = json.find("{\"kind\"", start); at != std::string::npos; at = json.find("{\"kind\"", at + 1)) {
        // The item runs from its opening brace to the first closing brace after its "box" key.
        // That leaves out the box's own closing brace but keeps all of its fields.
        const std::string item = json.substr(at, json.find('}', json.find("\"box\"", at)) - at);
        Placed p;
        // The kind is riding if that word appears quoted anywhere in the item, and ordinary
        // otherwise.
        p.kind = item.find("\"riding\"") != std::string::npos ? "riding" : "ordinary";
        p.page = static_cast<int>(field(item, "page"));
        if (p.kind == "riding") {
            p.slice = static_cast<int>(field(item, "slice"));
            p.slices = static_cast<int>(field(item, "slices"));
        }
        p.degrees = field(item, "degrees");
        // The box's fields are read from the "box" key on, so an x, y, width or height earlier in
        // the item cannot be taken for them.
        const std::string box = item.substr(item.find("\"box\""));
        p.x = field(box, "x");
        p.y = field(box, "y");
        p.width = field(box, "width");
        p.height = field(box, "height");
        out.push_back(p);
    }
    return out;
}

// Compares all four sides of the rendered ink with the reported box, to within a millimetre. The
// ASSERT returns from this helper only, so the caller goes on with its other checks.
void expectNear(const Found& found, const Placed& placed, const std::string& what)
{
    ASSERT_TRUE(found.any) << what << ": no seal pixel on the page";
    EXPECT_NEAR(found.x, placed.x, kMm) << what;
    EXPECT_NEAR(found.y, placed.y, kMm) << what;
    EXPECT_NEAR(found.x + found.width, placed.x + placed.width, kMm) << what;
    EXPECT_NEAR(found.y + found.height, placed.y + placed.height, kMm) << what;
}

// Covers all four /Rotate values, a CropBox off the origin and a MediaBox with a negative origin.
// Other tests use entries 0 and 1 directly.
const Layout kLayouts[] = {
    {"upright A4", 0, {0, 0, 595, 842}, std::nullopt},
    {"turned 90, cropped off the origin", 90, {0, 0, 612, 792}, std::array<double, 4> {50, 40, 560, 760}},
    {"turned 180", 180, {0, 0, 595, 842}, std::nullopt},
    {"turned 270, origin below zero", 270, {-300, -400, 295, 442}, std::nullopt},
};

} // namespace

// Runs once per --edge value, and each run gets a fresh temporary directory from the fixture.
class RenderedEdges : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
};

TEST_P(RenderedEdges, SlicesSitWhereTheModelSaysAndReassemble)
{
    const std::string edge = GetParam();
    // For top and bottom the slices stack down the seal, each the seal's full width. For left and
    // right they sit side by side, each the seal's full height.
    const bool across = edge == "top" || edge == "bottom";
    writePng(quarters(120, 80, 220), dir / "seal.png");
    writePng(solid(90, 60, 0, 160, 0, 254), dir / "company.png");
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(std::string(layout.name) + ", edge " + edge);
        // The names carry the edge and rotation, so each layout writes its own files in the shared
        // directory.
        const fs::path in = dir / (edge + std::to_string(layout.rotate) + ".pdf");
        const fs::path out = dir / (edge + std::to_string(layout.rotate) + "-out.pdf");
        // Three pages give one riding seal of three slices, one slice a page.
        makeDocument(in, layout, 3);
        const RunResult r = runStamp({"--json", "--seal", (dir / "seal.png").string(), "--edge", edge, "--seal-mm", "60",
                                      "--stamp", (dir / "company.png").string(), "--stamp-mm", "30", in.string(), "-o",
                                      out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Placed> seals = sealsOf(r.out);
        // Expects three slices in page order, then the company seal fourth.
        ASSERT_EQ(seals.size(), 4u) << r.out;
        const std::vector<img::RgbaImage> pages = renderPages(out, dir / (edge + std::to_string(layout.rotate)));
        ASSERT_EQ(pages.size(), 3u);

        // Rebuilds the whole seal's size from the slices: summed in the direction they split it,
        // and taken from any one slice across it.
        double sealW = 0, sealH = 0;
        for (int k = 0; k < 3; ++k) {
            const Placed& s = seals[static_cast<size_t>(k)];
            ASSERT_EQ(s.kind, "riding");
            ASSERT_EQ(s.page, k + 1);
            ASSERT_EQ(s.slices, 3);
            // The first page shows the slice nearest the side the pages fan toward.
            EXPECT_EQ(s.slice, edge == "left" || edge == "top" ? 3 - k : k + 1);
            const img::RgbaImage& page = pages[static_cast<size_t>(k)];
            const Found found = boundsOf(page, [](const uint8_t* p) { return isRed(p) || isBlue(p); });
            // Each page's ink must match its slice's reported box, so the report and the written
            // PDF agree.
            expectNear(found, s, "page " + std::to_string(k + 1));
            // Flush with the edge asked for, centred along it (--position 50).
            const double W = page.width, H = page.height;
            // The tolerance here is one pixel, tighter than the millimetre used elsewhere, because
            // flush means no gap at all.
            if (edge == "right") {
                EXPECT_NEAR(found.x + found.width, W, 1);
            } else if (edge == "left") {
                EXPECT_NEAR(found.x, 0, 1);
            } else if (edge == "top") {
                EXPECT_NEAR(found.y, 0, 1);
            } else {
                EXPECT_NEAR(found.y + found.height, H, 1);
            }
            if (across) {
                EXPECT_NEAR(found.x + found.width / 2, W / 2, kMm);
                sealW = s.width;
                sealH += s.height;
            } else {
                EXPECT_NEAR(found.y + found.height / 2, H / 2, kMm);
                sealW += s.width;
                sealH = s.height;
            }
        }
        // The seal is 60 mm wide and, for this image, 40 mm tall as the test expects. Each slice
        // of a left or right seal is then 20 mm wide, and each slice of a top or bottom seal 40/3
        // mm tall.
        EXPECT_NEAR(sealW, 60 * kMm, 0.5);
        EXPECT_NEAR(sealH, 40 * kMm, 0.5);
        // Every pixel of every slice, put where its slice sits in the seal,
        // has the seal's colour there (a few pixels' band about the lines
        // between the quarters aside).
        int checked = 0, wrong = 0;
        for (int k = 0; k < 3; ++k) {
            const Placed& s = seals[static_cast<size_t>(k)];
            const img::RgbaImage& page = pages[static_cast<size_t>(k)];
            // Stays 2 px inside the reported box, so the slice's own anti-aliased border and the
            // truncation of s.x and s.y to whole pixels are not tested.
            for (int y = static_cast<int>(s.y) + 2; y < static_cast<int>(s.y + s.height) - 2; ++y)
                for (int x = static_cast<int>(s.x) + 2; x < static_cast<int>(s.x + s.width) - 2; ++x) {
                    // Gives the pixel centre's offset into the whole seal, taking slice 1 as its
                    // left or top part. On the right edge, slice 2, 20 mm wide, adds about 56.7 pt
                    // to sx, while sy is simply the offset inside the slice.
                    const double sx = (across ? 0 : (s.slice - 1) * s.width) + (x + 0.5 - s.x);
                    const double sy = (across ? (s.slice - 1) * s.height : 0) + (y + 0.5 - s.y);
                    // Skips a 3 pt band on each side of the lines between the quarters, where
                    // rendering blends red and blue.
                    if (std::abs(sx - sealW / 2) < 3 || std::abs(sy - sealH / 2) < 3)
                        continue;
                    // Red is expected in the top-left and bottom-right quarters, blue in the other
                    // two.
                    const bool red = (sx < sealW / 2) == (sy < sealH / 2);
                    ++checked;
                    wrong += red ? !isRed(page.pixel(x, y)) : !isBlue(page.pixel(x, y));
                }
        }
        // Guards against the loops passing with nothing checked, as an empty or shrunken box
        // would.
        EXPECT_GT(checked, 2000);
        EXPECT_EQ(wrong, 0);

        // The company seal on the last page, 15 mm from its right and bottom edges.
        const Placed& company = seals[3];
        // The ordinary seal is expected after the slices and only on the last page; the check on
        // page 1 at the end confirms the latter.
        EXPECT_EQ(company.kind, "ordinary");
        EXPECT_EQ(company.page, 3);
        const img::RgbaImage& last = pages[2];
        const Found green = boundsOf(last, isGreen);
        expectNear(green, company, "company seal");
        // The ink's right and bottom must sit 15 mm inside the shown page's right and bottom,
        // measured on the rendering of each turned layout.
        EXPECT_NEAR(green.x + green.width, last.width - 15 * kMm, kMm);
        EXPECT_NEAR(green.y + green.height, last.height - 15 * kMm, kMm);
        // The width follows --stamp-mm 30.
        EXPECT_NEAR(green.width, 30 * kMm, kMm);
        EXPECT_FALSE(boundsOf(pages[0], isGreen).any);
    }
}

INSTANTIATE_TEST_SUITE_P(Stamp, RenderedEdges, ::testing::Values("right", "left", "top", "bottom"));

// On the turned, cropped layout with one page there is no riding seal. The run must still succeed,
// note that on stderr, and place the ordinary seal turned by --stamp-rotate.
TEST(RenderedSeals, TurnedOrdinarySealOnEveryPageAndAOnePageDocument)
{
    TempDir dir;
    writePng(solid(90, 30, 0, 160, 0, 254), dir / "company.png");
    makeDocument(dir / "one.pdf", kLayouts[1], 1);
    // One page: no riding seal, a note, and the ordinary seal turned a quarter.
    const RunResult r = runStamp({"--json", "--seal", (dir / "company.png").string(), "--stamp",
                                  (dir / "company.png").string(), "--stamp-at", "100,80", "--stamp-mm", "60",
                                  "--stamp-rotate", "90", (dir / "one.pdf").string(), "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: " + (dir / "one.pdf").string() + ": has only one page; it gets no riding seal"),
              std::string::npos)
        << r.err;
    const std::vector<Placed> seals = sealsOf(r.out);
    // Only the ordinary seal is reported.
    ASSERT_EQ(seals.size(), 1u);
    EXPECT_EQ(seals[0].kind, "ordinary");
    const std::vector<img::RgbaImage> pages = renderPages(dir / "out.pdf", dir / "png");
    ASSERT_EQ(pages.size(), 1u);
    const Found green = boundsOf(pages[0], isGreen);
    expectNear(green, seals[0], "turned seal");
    // Turned a quarter: 20 mm wide, 60 mm high, centred at 100,80 mm.
    EXPECT_NEAR(green.width, 20 * kMm, kMm);
    EXPECT_NEAR(green.height, 60 * kMm, kMm);
    // --stamp-at gives the centre in millimetres from the shown page's top-left, checked here in
    // pixels after the quarter turn.
    EXPECT_NEAR(green.x + green.width / 2, 100 * kMm, kMm);
    EXPECT_NEAR(green.y + green.height / 2, 80 * kMm, kMm);
}

// The point 200,10 mm is expected to put the seal past the A4 page. The run must end with status
// 2, say so, and leave no output file.
TEST(RenderedSeals, SealOffThePageIsRefusedAndNothingWritten)
{
    TempDir dir;
    writePng(solid(90, 30, 0, 160, 0, 254), dir / "company.png");
    makeDocument(dir / "doc.pdf", kLayouts[0], 2);
    const RunResult r = runStamp({"--stamp", (dir / "company.png").string(), "--stamp-at", "200,10", (dir / "doc.pdf").string(),
                                  "-o", (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("does not fit on the page"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST(RenderedSeals, JitterRepeatsWithItsSeedAndVariesFromPageToPage)
{
    TempDir dir;
    writePng(solid(90, 30, 0, 160, 0, 254), dir / "company.png");
    writePng(quarters(120, 80, 220), dir / "seal.png");
    makeDocument(dir / "doc.pdf", kLayouts[0], 4);
    // Runs the tool with the given seed and returns its seals; the report must echo that seed.
    auto placed = [&](const std::string& seed, const std::string& name) {
        const RunResult r = runStamp({"--json", "--seal", (dir / "seal.png").string(), "--jitter", "--seed", seed,
                                      "--stamp", (dir / "company.png").string(), "--stamp-pages", "all",
                                      (dir / "doc.pdf").string(), "-o", (dir / name).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"seed\": " + seed), std::string::npos);
        return sealsOf(r.out);
    };
    // a and b share seed 7, so they must match exactly; c uses seed 8 and must differ somewhere.
    const std::vector<Placed> a = placed("7", "a.pdf"), b = placed("7", "b.pdf"), c = placed("8", "c.pdf");
    // Expects four riding slices, then four ordinary seals, one per page with --stamp-pages all.
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(c.size(), a.size());
    bool differs = false;
    for (size_t i = 0; i < a.size(); ++i) {
        // EXPECT_EQ on doubles demands bit-identical values, not merely close ones.
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        EXPECT_EQ(a[i].degrees, b[i].degrees);
        differs = differs || a[i].x != c[i].x || a[i].degrees != c[i].degrees;
    }
    EXPECT_TRUE(differs) << "another seed, the same seals";
    // The riding seal as a whole: one turn and one distance for every slice.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(a[i].degrees, a[0].degrees);
        // On the default right edge y is the slice's place along that edge, so an equal y keeps
        // the slices in line across the fanned pages.
        EXPECT_NEAR(a[i].y, a[0].y, 1e-6);
    }
    // Jitter is expected to turn the riding seal, so 0 degrees would mean no variation was
    // applied.
    EXPECT_NE(a[0].degrees, 0);
    // The ordinary seal: its own variation on each page, a few mm and degrees.
    EXPECT_NE(a[4].x, a[5].x);
    EXPECT_NE(a[4].degrees, a[5].degrees);
    for (size_t i = 4; i < 8; ++i) {
        EXPECT_LE(std::abs(a[i].degrees), 3.0);
        EXPECT_EQ(a[i].kind, "ordinary");
    }
    // Each slice of the turned seal within its box, flush with the right edge.
    const std::vector<img::RgbaImage> pages = renderPages(dir / "a.pdf", dir / "png");
    ASSERT_EQ(pages.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const Placed& s = a[static_cast<size_t>(k)];
        const Found f =
            boundsOf(pages[static_cast<size_t>(k)], [](const uint8_t* p) { return isRed(p) || isBlue(p); });
        ASSERT_TRUE(f.any);
        // Only containment is checked: the turned ink's bounds need not fill the box, but must not
        // leave it by more than a millimetre.
        EXPECT_GE(f.x, s.x - kMm);
        EXPECT_GE(f.y, s.y - kMm);
        EXPECT_LE(f.x + f.width, s.x + s.width + kMm);
        EXPECT_LE(f.y + f.height, s.y + s.height + kMm);
    }
}

// A PDF's preview sheet for the left and top edges shows the seal
// reassembled: upright for the left, turned a quarter clockwise for the top.
TEST(RenderedSeals, PreviewSheetReassemblesTheLeftAndTopEdges)
{
    TempDir dir;
    writePng(quarters(120, 80, 220), dir / "seal.png");
    // Uses the turned, cropped layout, whose user space differs from what is shown.
    makeDocument(dir / "doc.pdf", kLayouts[1], 3);
    // Copies each literal into a string, so the concatenations below work.
    for (const std::string edge : {"left", "top"}) {
        SCOPED_TRACE(edge);
        const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--edge", edge, "--seal-mm", "60",
                                      (dir / "doc.pdf").string(), "-o", (dir / (edge + ".pdf")).string(), "--preview",
                                      (dir / (edge + ".png")).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const img::RgbaImage sheet = readPicture(dir / (edge + ".png"));
        const Found seal = boundsOf(sheet, [](const uint8_t* p) { return isRed(p) || isBlue(p); });
        ASSERT_TRUE(seal.any);
        const bool turned = edge == "top";
        // Sample points at the centres of the four quarters of the ink's bounds, each with the
        // colour expected there. Upright, red is top-left and bottom-right; turned a quarter
        // clockwise, red is top-right and bottom-left.
        const struct {
            double fx, fy;
            bool red;
        } quarter[] = {{0.25, 0.25, !turned}, {0.75, 0.25, turned}, {0.25, 0.75, turned}, {0.75, 0.75, !turned}};
        for (const auto& q : quarter) {
            const uint8_t* p = sheet.pixel(static_cast<int>(seal.x + seal.width * q.fx),
                                     static_cast<int>(seal.y + seal.height * q.fy));
            EXPECT_TRUE(q.red ? isRed(p) : isBlue(p)) << q.fx << "," << q.fy;
        }
        // Upright the seal is 60 by 40, a ratio of 1.5; turned it is 40 by 60, or 2/3. The 0.15
        // allows for rounding of the ink bounds.
        EXPECT_NEAR(seal.width / seal.height, turned ? 2.0 / 3 : 1.5, 0.15);
    }
}

// --max-slices shares the pages out over as few whole seals as it allows:
// 7 pages at most 3 slices a seal are seals of 2, 2 and 3 slices.
TEST(RenderedSeals, MaxSlicesSharesThePagesEvenly)
{
    TempDir dir;
    writePng(quarters(120, 80, 220), dir / "seal.png");
    // Seven pages and no --stamp, so every reported seal is a slice, listed in page order.
    makeDocument(dir / "doc.pdf", kLayouts[0], 7);
    const RunResult r = runStamp({"--json", "--seal", (dir / "seal.png").string(), "--max-slices", "3",
                                  (dir / "doc.pdf").string(), "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> slices, which;
    for (const Placed& p : sealsOf(r.out)) {
        slices.push_back(p.slices);
        which.push_back(p.slice);
    }
    // The two two-slice seals cover pages 1 to 4 and the three-slice seal pages 5 to 7; slice
    // numbers restart at 1 with each seal.
    EXPECT_EQ(slices, (std::vector<int>{2, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(which, (std::vector<int>{1, 2, 1, 2, 1, 2, 3}));
}
