// The preview sheet of a PDF: strips drawn by poppler in child processes
// that a hostile page can neither hang nor fill, and poppler's complaints
// kept off stderr.

#include "img/codecs/picture_codec.h"
#include "stamp/preview/pdf_preview.h"
#include "stamp/core/report.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <functional>

using namespace stamptest;

namespace {

bool isGrey(const uint8_t* p, uint8_t level) { return p[0] == level && p[1] == level && p[2] == level; }

constexpr int kMargin = 16; // around the strips

std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A document of `pages` pages, 200 x 300 points, each filled blue; page
// `hostile` (1-based; every page if negative) also draws what `content`
// says with `resources`.
void makePdf(const fs::path& path, int pages, int hostile, const std::string& content,
             const std::function<QPDFObjectHandle(QPDF&)>& resources)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 200, 300)));
        std::string draw = "0 0 1 rg 0 0 200 300 re f\n";
        if (i == hostile || hostile < 0) {
            draw += content;
            page.replaceKey("/Resources", resources(pdf));
        }
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, draw));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

QPDFObjectHandle noResources(QPDF&) { return QPDFObjectHandle::newDictionary(); }

// An image that announces 100000 x 100000 pixels and holds four bytes.
QPDFObjectHandle hugeImage(QPDF& pdf)
{
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, "abcd");
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(100000));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(100000));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im1", image);
    return resources;
}

TEST(PdfPreview, AnImagePastTheMemoryBudgetIsLeftGreyInsteadOfHangingTheRun)
{
    TempDir dir;
    writePng(solid(60, 60, 255, 0, 0), dir / "seal.png");
    makePdf(dir / "doc.pdf", 3, 2, "q 200 0 0 300 0 0 cm /Im1 Do Q\n", hugeImage);
    // poppler spends minutes on this page; the timeout only bounds the
    // failure of this test, it is not what makes the run end.
    const RunResult r = run({"timeout", "-s", "KILL", "120", NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(),
                             (dir / "doc.pdf").string(), "-o", (dir / "out.pdf").string(), "--preview",
                             (dir / "sheet.png").string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("page 2: left grey in the preview sheet: it draws an image of 100000x100000 pixels"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("page 2: left grey in the preview sheet"), std::string::npos) << r.out;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"doc.pdf", "out.pdf", "seal.png", "sheet.png"}));
    const img::RgbaImage sheet = readPicture(dir / "sheet.png");
    const std::vector<int> middles = stripMiddles(sheet, 3, kMargin);
    const int y = kMargin + 100;
    EXPECT_TRUE(isGrey(sheet.pixel(middles[1], y), 0xC8));
    for (size_t i : {0u, 2u}) {
        const uint8_t* p = sheet.pixel(middles[i], y);
        EXPECT_TRUE(p[2] > 200 && p[0] < 60) << "page " << i + 1 << " is drawn, blue";
    }
}

// The pages of `pdf` as stamped, each with a slice `width` points wide.
stamp::Report stampedReport(const fs::path& pdf, int pages, double width)
{
    stamp::Report report;
    report.kind = "pdf";
    report.output = pdf.string();
    for (int i = 1; i <= pages; ++i) {
        stamp::PageReport p;
        p.input = pdf.string();
        p.page = i;
        p.status = stamp::PageReport::Status::Stamped;
        p.width = width;
        p.height = width;
        report.pages.push_back(p);
    }
    return report;
}

TEST(PdfPreview, APageThatKeepsTheRendererBusyIsCutOffByItsProcessorTime)
{
    // An inline image announcing 100000 x 100000 pixels: nothing in the
    // page's resources tells of it, only the time it takes to draw.
    TempDir dir;
    makePdf(dir / "doc.pdf", 3, 2,
            "q 200 0 0 300 0 0 cm BI /W 100000 /H 100000 /CS /RGB /BPC 8 ID\nabcd\nEI Q\n", noResources);
    stamp::Report report = stampedReport(dir / "doc.pdf", 3, 20);
    stamp::PreviewLimits limits;
    limits.cpuSecondsPerPage = 1;
    limits.renderers = 2;
    const std::vector<uint8_t> png = stamp::pdfPreviewSheet(dir / "doc.pdf", report, limits);
    const img::RgbaImage sheet = img::decodePicture(png, "sheet");
    const std::vector<int> middles = stripMiddles(sheet, 3, kMargin);
    EXPECT_TRUE(isGrey(sheet.pixel(middles[1], 100), 0xC8));
    for (size_t i : {0u, 2u}) {
        const uint8_t* p = sheet.pixel(middles[i], 100);
        EXPECT_TRUE(p[2] > 200 && p[0] < 60) << "page " << i + 1 << " is drawn, blue";
    }
    bool named = false;
    for (const std::string& w : report.warnings)
        named |= w.find("page 2: left grey in the preview sheet: drawing it took more than 1 s of processor time") !=
                 std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(report.warnings);
}

TEST(PdfPreview, StripsAreDrawnAtTheSheetsScaleWhateverTheRenderersCount)
{
    // Pages of 300 points: 800 pixels high on the sheet, a 20-point slice
    // 53 pixels wide; one renderer or three give the same sheet.
    TempDir dir;
    makePdf(dir / "doc.pdf", 5, 0, "", noResources);
    std::vector<uint8_t> sheets[2];
    for (int k = 0; k < 2; ++k) {
        stamp::Report report = stampedReport(dir / "doc.pdf", 5, 20);
        stamp::PreviewLimits limits;
        limits.renderers = k == 0 ? 1 : 3;
        sheets[k] = stamp::pdfPreviewSheet(dir / "doc.pdf", report, limits);
        EXPECT_TRUE(report.warnings.empty()) << ::testing::PrintToString(report.warnings);
    }
    EXPECT_EQ(sheets[0], sheets[1]);
    const img::RgbaImage sheet = img::decodePicture(sheets[0], "sheet");
    EXPECT_EQ(sheet.height, 800 + 2 * kMargin);
    EXPECT_EQ(sheet.width, 2 * kMargin + 5 * 53);
}

TEST(PdfPreview, PopplersOwnComplaintsBecomeWarningsNotNoiseOnStderr)
{
    TempDir dir;
    writePng(solid(60, 60, 255, 0, 0), dir / "seal.png");
    // An operator poppler does not know, on every page: it says so each
    // time, the user hears it once.
    makePdf(dir / "doc.pdf", 3, -1, "1 2 frobnicate\n", noResources);
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "doc.pdf").string(), "-o",
                                  (dir / "out.pdf").string(), "--preview", (dir / "sheet.png").string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (size_t at = 0; (at = r.err.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    size_t ours = 0;
    for (size_t at = 0; (at = r.err.find("norvel-stamp: ", at)) != std::string::npos; ++at)
        ++ours;
    EXPECT_EQ(lines, ours) << "every line on stderr is the program's own:\n" << r.err;
    EXPECT_NE(r.err.find("poppler: "), std::string::npos) << r.err;
    const std::string complaint = "Unknown operator 'frobnicate'";
    const size_t once = r.err.find(complaint);
    ASSERT_NE(once, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(complaint, once + 1), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("frobnicate"), std::string::npos) << r.out;
}

} // namespace
