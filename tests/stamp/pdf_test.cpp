// PDF documents: made here with qpdf and with Ghostscript, stamped by the
// program, then checked with qpdf --check, pdftotext and pdftoppm.

#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <fstream>

using namespace stamptest;

namespace {

// Describes one page of a generated document. The default media box is A4 in points. A missing
// crop box leaves /CropBox unset, and a rotate of 0 writes no /Rotate key, so only the shapes a
// case asks for reach the page dictionary.
struct PageShape {
    std::array<double, 4> media{0, 0, 595, 842};
    std::optional<std::array<double, 4>> crop;
    int rotate = 0;
};

// Turns a four-number box (left, bottom, right, top) into the PDF array that qpdf writes for
// /MediaBox or /CropBox.
QPDFObjectHandle box(const std::array<double, 4>& b)
{
    return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b[0], b[1], b[2], b[3]));
}

// Pages with a line of text each; the content leaves a scaled, red-filling
// graphics state behind, as careless producers do, every other page inside
// a q that is never closed.
void makePdf(const fs::path& path, const std::vector<PageShape>& pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    // Every page reuses one indirect font object, named /F1 in each page's resources.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (size_t i = 0; i < pages.size(); ++i) {
        const PageShape& p = pages[i];
        // The text starts 80 points right of and 300 points above the media box's lower-left
        // corner, so a box with a negative origin still holds it. For the default box this gives
        // "80 300 Td". Odd indexes (pages 2, 4 and 6) also get the unclosed q.
        const std::string content = "BT /F1 14 Tf " + std::to_string(static_cast<int>(p.media[0] + 80)) + " " +
                                    std::to_string(static_cast<int>(p.media[1] + 300)) + " Td (Page " + std::to_string(i + 1) +
                                    " of the agreement) Tj ET\n0.5 0 0 0.5 30 40 cm 1 0 0 rg" +
                                    (i % 2 ? " q 2 0 0 2 0 0 cm\n" : "\n");
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        page.replaceKey("/MediaBox", box(p.media));
        if (p.crop)
            page.replaceKey("/CropBox", box(*p.crop));
        if (p.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // Passing false to addPage appends the page at the end, so the pages keep the order of
        // `pages`.
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Six 16-pixel colour bands, their top quarter black: slice k of six is
// one colour, and its black top shows it stands upright.
constexpr uint32_t kBand[6] = {0xFF0000, 0x00C000, 0x0000FF, 0xFFC000, 0xC000C0, 0x00C0C0};

void writeBandSeal(const fs::path& path)
{
    // The 96 by 40 seal holds six bands of 16 pixels, one per entry of kBand, in that order from
    // left to right.
    img::RgbaImage seal = bands(96, 40, {kBand[0], kBand[1], kBand[2], kBand[3], kBand[4], kBand[5]});
    // The top 10 of the 40 rows are painted black. A slice drawn upside down would show its black
    // rows at the bottom instead.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 96; ++x) {
            uint8_t* p = seal.pixel(x, y);
            p[0] = p[1] = p[2] = 0;
        }
    seal.hasAlpha = true; // stored with its alpha channel, as seals are
    writePng(seal, path);
}

// Extracts the text with its layout kept. A failed run is recorded without stopping the test, and
// its output is still returned for comparison.
std::string text(const fs::path& pdf)
{
    const RunResult r = run({"pdftotext", "-layout", pdf.string(), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

constexpr double kSealMm = 40;
// 40 mm is 40 / 25.4 × 72 ≈ 113.39 points.
constexpr double kSealPt = kSealMm / 25.4 * 72; // 96 px wide
// The height keeps the picture's 40:96 ratio, so 113.39 × 40 / 96 ≈ 47.24 points.
constexpr double kSealHeightPt = kSealPt * 40 / 96;

TEST(Pdf, SlicesLandAtTheRightEdgeOfWhatEachPageShows)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    // Six shapes cover a plain page, a crop box inside and past the media box, and rotations of
    // 90, 180 and 270. This is one page per band, so slice k must show band k.
    const std::vector<PageShape> pages{
        {},
        {{0, 0, 612, 792}, std::array<double, 4>{50, 60, 450, 700}, 0}, // CropBox inside the MediaBox
        {{0, 0, 595, 842}, {}, 90},
        {{0, 0, 595, 842}, {}, 180},
        {{0, 0, 500, 700}, std::array<double, 4>{20, 30, 480, 600}, 270},
        {{0, 0, 500, 700}, std::array<double, 4>{-50, -50, 550, 750}, 0}, // CropBox past the MediaBox
    };
    makePdf(dir / "doc.pdf", pages);
    // The percentage passed to --position; the test below places the slice's top at this share of
    // the free height.
    const int position = 30;
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--position", std::to_string(position),
                                  (dir / "doc.pdf").string(), "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with a start of 0 tests that stderr begins with the warning; the mixed page sizes here
    // make it appear.
    EXPECT_EQ(r.err.rfind("norvel-stamp: warning: pages differ in size", 0), 0u) << r.err;
    expectQpdfCheckPasses(dir / "out.pdf");
    // Stamping must leave the extractable text exactly as it was.
    EXPECT_EQ(text(dir / "out.pdf"), text(dir / "doc.pdf"));

    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png");
    ASSERT_EQ(shown.size(), pages.size());
    // The seal is split evenly across the pages: 113.39 / 6 ≈ 18.90 points per slice.
    const double kSlicePt = kSealPt / static_cast<double>(pages.size());
    // Every slice at one distance from the top edge, taken on the shortest page.
    int shortest = shown.front().height;
    for (const img::RgbaImage& page : shown)
        shortest = std::min(shortest, page.height);
    for (size_t k = 0; k < pages.size(); ++k) {
        const img::RgbaImage& page = shown[k];
        // With 30 percent, a shortest page of 595 would give (595 − 47.24) × 0.3 ≈ 164.3 for the
        // slice's top row. The arithmetic takes one pixel per point.
        const double top = (shortest - kSealHeightPt) * position / 100.0;
        // For a 595-wide page, lround(595 − 18.90) = 576 is the slice's left column, and the
        // middle column is int(595 − 9.45) = 585.
        const int left = static_cast<int>(std::lround(page.width - kSlicePt));
        const int middle = static_cast<int>(page.width - kSlicePt / 2);
        auto at = [&](int x, double y) { return page.pixel(x, static_cast<int>(std::lround(y))); };
        SCOPED_TRACE("page " + std::to_string(k + 1));
        // At 0.6 of the height the sample lies below the black quarter, so it must show the
        // slice's own band colour, within a tolerance of 24.
        EXPECT_TRUE(near(at(middle, top + kSealHeightPt * 0.6), kBand[k], 24)) << describe(at(middle, top + kSealHeightPt * 0.6));
        EXPECT_TRUE(near(at(page.width - 1, top + kSealHeightPt * 0.6), kBand[k], 24)); // flush with the edge
        EXPECT_TRUE(near(at(left + 2, top + kSealHeightPt * 0.6), kBand[k], 24)) << "as wide as the slice";
        // At 0.1 of the height the sample falls inside the black top quarter, which holds only
        // when the slice is upright.
        EXPECT_TRUE(near(at(middle, top + kSealHeightPt * 0.1), 0x000000, 24)) << "upright";
        // The samples three pixels outside each side must stay white, so the slice is neither
        // wider nor taller than it should be.
        EXPECT_TRUE(near(at(left - 3, top + kSealHeightPt * 0.6), 0xFFFFFF, 24)) << "left of the slice";
        EXPECT_TRUE(near(at(middle, top - 3), 0xFFFFFF, 24)) << "above the slice";
        EXPECT_TRUE(near(at(middle, top + kSealHeightPt + 3), 0xFFFFFF, 24)) << "below the slice";
    }
}

TEST(Pdf, RealProducersDocumentKeepsItsTextAndPagesLeftOutStayAsTheyWere)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    {
        std::ofstream ps(dir / "doc.ps");
        // Four pages, each with two text lines. The page number is formatted into a 3-character
        // string.
        ps << "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
              "1 1 4 { /n exch def 72 720 moveto (Contract, page ) show n 3 string cvs show\n"
              "72 700 moveto (The parties agree to the terms below.) show showpage } for\n";
    }
    // Ghostscript turns the PostScript into an A4 PDF. The stamp then runs on a document the test
    // did not build with qpdf.
    RunResult gs = run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                        "-sOutputFile=" + (dir / "doc.pdf").string(), (dir / "doc.ps").string()});
    ASSERT_EQ(gs.status, 0) << gs.err;
    // Only pages 2 and 3 are stamped. The JSON report goes to stdout, and a preview sheet is
    // written as well.
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--pages", "2-3", "--json",
                                  (dir / "doc.pdf").string(), "-o", (dir / "out.pdf").string(), "--preview",
                                  (dir / "sheet.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    expectQpdfCheckPasses(dir / "out.pdf");
    EXPECT_EQ(text(dir / "out.pdf"), text(dir / "doc.pdf"));
    EXPECT_NE(text(dir / "doc.pdf").find("Contract, page 3"), std::string::npos);
    // Page 1 lies outside --pages and must be reported as skipped, while page 2 is reported as
    // stamped.
    EXPECT_NE(r.out.find("\"page\": 1, \"status\": \"skipped\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"page\": 2, \"status\": \"stamped\""), std::string::npos) << r.out;

    // Two slices of 40 mm: each half the seal, the halves in order.
    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png");
    ASSERT_EQ(shown.size(), 4u);
    // The seal is centred vertically, and the sample sits 0.6 down it: (842 − 47.24) / 2 + 28.35 ≈
    // 425.7, which truncates to row 425.
    const int y = static_cast<int>((842 - kSealHeightPt) / 2 + kSealHeightPt * 0.6);
    // Pages 1 and 4 are outside the range, so their right edge stays white.
    EXPECT_TRUE(near(shown[0].pixel(594, y), 0xFFFFFF, 24)) << describe(shown[0].pixel(594, y));
    // Each slice is 113.39 / 2 ≈ 56.69 points wide, so x = 595 − 56 + 5 = 544 lies about 5.7
    // points into the seal's left half, inside its first band.
    EXPECT_TRUE(near(shown[1].pixel(595 - static_cast<int>(kSealPt / 2) + 5, y), kBand[0], 24));
    // The right edge of page 3 shows the seal's last band, so the halves come in order.
    EXPECT_TRUE(near(shown[2].pixel(594, y), kBand[5], 24));
    EXPECT_TRUE(near(shown[3].pixel(594, y), 0xFFFFFF, 24));

    // The sheet: two strips, each as wide as its slice, on a 16-pixel margin.
    const img::RgbaImage sheet = readPicture(dir / "sheet.png");
    // The pages are scaled to 800 rows with a 16-pixel margin above and below.
    EXPECT_EQ(sheet.height, 800 + 32);
    // Two strips of 56.69 × 800 / 842 ≈ 53.86 pixels each, plus margins, give about 139.7 pixels
    // in all.
    EXPECT_NEAR(sheet.width, 32 + 2 * kSealPt / 2 * 800 / 842, 2);
    // Row 416 is the scaled centre of the seal, 421 × 800 / 842 + 16. Column 18 lies 2 pixels into
    // the first strip.
    EXPECT_TRUE(near(sheet.pixel(18, 400 + 16), kBand[0], 24));
    EXPECT_TRUE(near(sheet.pixel(sheet.width - 18, 400 + 16), kBand[5], 24));
}

// A document encrypted by qpdf from `plain`, with these extra arguments.
fs::path encrypt(const TempDir& dir, const std::string& name, const std::vector<std::string>& how)
{
    // The source is always doc.pdf in `dir`. The arguments after --encrypt are the user password,
    // the owner password and the key length, closed by "--" before the output name.
    std::vector<std::string> argv{"qpdf", (dir / "doc.pdf").string(), "--encrypt"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.push_back("--");
    argv.push_back((dir / name).string());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / name;
}

TEST(Pdf, EncryptedDocumentsKeepTheirEncryptionOrAreRefused)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}, {}});
    // An empty user password lets the document open without one, so stamping may go ahead, but the
    // encryption must be kept.
    const fs::path open = encrypt(dir, "open.pdf", {"", "owner", "256"});
    RunResult r = runStamp({"--seal", (dir / "seal.png").string(), open.string(), "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "norvel-stamp: warning: " + open.string() +
                         ": encrypted; the stamped document keeps the same encryption\n");
    const RunResult before = run({"qpdf", "--show-encryption", open.string()});
    const RunResult after = run({"qpdf", "--show-encryption", (dir / "out.pdf").string()});
    // R = 6 is the AES-256 handler that the 256-bit encryption produces. The whole report must
    // match that of the input.
    EXPECT_NE(after.out.find("R = 6"), std::string::npos) << after.out;
    EXPECT_EQ(after.out, before.out);
    expectQpdfCheckPasses(dir / "out.pdf");
    EXPECT_EQ(text(dir / "out.pdf"), text(dir / "doc.pdf"));

    // A non-empty user password means the document cannot be opened, so it is refused with exit
    // status 1 and no output.
    const fs::path locked = encrypt(dir, "locked.pdf", {"user", "owner", "256"});
    r = runStamp({"--seal", (dir / "seal.png").string(), locked.string(), "-o", (dir / "locked-out.pdf").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norvel-stamp: " + locked.string() +
                         ": needs a password to open; give it in a file with --password-file FILE or in the "
                         "environment variable NORVEL_PDF_PASSWORD\n");
    EXPECT_FALSE(fs::exists(dir / "locked-out.pdf"));

    // --modify=none leaves it openable but forbids changes, so it is refused unless --force is
    // given.
    const fs::path readOnly = encrypt(dir, "readonly.pdf", {"", "owner", "256", "--modify=none"});
    r = runStamp({"--seal", (dir / "seal.png").string(), readOnly.string(), "-o", (dir / "ro.pdf").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("its encryption forbids changes; use --force"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "ro.pdf"));
}

// RC4 documents may state a key length that is not a whole number of
// bytes; readers take it as 128 bits, and the stamped document opens as its
// input did.
TEST(Pdf, AnRc4KeyLengthOfPartBytesIsWrittenAsItWasRead)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}, {}});
    // A 128-bit key without AES gives RC4. qpdf writes it only when weak crypto is allowed.
    const RunResult made = run({"qpdf", "--allow-weak-crypto", (dir / "doc.pdf").string(), "--encrypt", "", "owner",
                                "128", "--use-aes=n", "--", (dir / "rc4.pdf").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> bytes = readBytes(dir / "rc4.pdf");
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("/Length 128");
    ASSERT_NE(at, std::string::npos);
    // Index 10 of "/Length 128" is the final '8', so this turns it into 127.
    bytes[at + 10] = '7'; // "/Length 127"
    writeBytes(dir / "odd.pdf", bytes);
    // The changed file must still open and count three pages before the stamp is tried.
    ASSERT_EQ(run({"qpdf", "--show-npages", (dir / "odd.pdf").string()}).out, "3\n");

    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "odd.pdf").string(), "-o",
                                  (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult pages = run({"qpdf", "--show-npages", (dir / "out.pdf").string()});
    EXPECT_EQ(pages.status, 0) << pages.err;
    EXPECT_EQ(pages.out, "3\n");
    // R = 3 is the RC4 revision for 128-bit keys, so the output keeps the input's handler.
    EXPECT_NE(run({"qpdf", "--show-encryption", (dir / "out.pdf").string()}).out.find("R = 3"), std::string::npos);
    expectQpdfCheckPasses(dir / "out.pdf");
}

// A signature field holding a value, as a signing tool leaves it.
void makeSignedPdf(const fs::path& from, const fs::path& to)
{
    QPDF pdf;
    pdf.processFile(from.c_str());
    // The /ByteRange and /Contents values are placeholders, so this object holds no real
    // signature, only the shape a signed document has.
    QPDFObjectHandle sig = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
        "/Contents <00> >>"));
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>"));
    field.replaceKey("/V", sig);
    QPDFObjectHandle page = pdf.getAllPages().front();
    field.replaceKey("/P", page);
    // Replaces any annotations on the first page with the one signature widget.
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
    // SigFlags 3 marks the form as holding signatures and as to be appended to only.
    QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFWriter w(pdf, to.c_str());
    w.write();
}

// One refused invocation: its gtest name, its arguments, its exit status and the first stderr line
// it should print.
struct PdfBad {
    const char* name;
    std::vector<std::string> extra;
    int status;
    std::string message; // "$D" stands for the folder
};

class PdfBadInput : public ::testing::TestWithParam<PdfBad> {};

TEST_P(PdfBadInput, OneClearLineAndNoOutput)
{
    const PdfBad& c = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}, {}});
    makePdf(dir / "single.pdf", {{}});
    makeSignedPdf(dir / "doc.pdf", dir / "signed.pdf");
    // The file has a PDF header and nothing else, so qpdf's recovery finds no trailer.
    writeBytes(dir / "junk.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'n', 'o', 'n', 'e'});
    // Used as an existing output that must survive unchanged.
    writeBytes(dir / "taken.pdf", {'k', 'e', 'e', 'p'});

    std::vector<std::string> args{"--seal", d + "/seal.png"};
    // Each argument is copied so that every "$D" in it can be replaced by the temporary folder's
    // path.
    for (std::string a : c.extra) {
        for (size_t at; (at = a.find("$D")) != std::string::npos;)
            a.replace(at, 2, d);
        args.push_back(a);
    }
    std::string message = c.message;
    for (size_t at; (at = message.find("$D")) != std::string::npos;)
        message.replace(at, 2, d);
    const RunResult r = runStamp(args);
    EXPECT_EQ(r.status, c.status);
    // Only the first line of stderr is compared, up to and including its newline.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), message + "\n") << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    EXPECT_EQ(readBytes(dir / "taken.pdf"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // No file whose name begins with a dot may be left in the folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, PdfBadInput,
    ::testing::Values(
        PdfBad{"OnePageChosen", {"--pages", "2", "$D/doc.pdf", "-o", "$D/out.pdf"}, 1,
               "norvel-stamp: $D/doc.pdf: only one page is chosen; a cross-page seal needs at least two"},
        PdfBad{"PageBeyondTheEnd", {"--pages", "2-4", "$D/doc.pdf", "-o", "$D/out.pdf"}, 1,
               "norvel-stamp: $D/doc.pdf: has 3 pages; --pages asks for page 4"},
        PdfBad{"DamagedBeyondRepair", {"$D/junk.pdf", "-o", "$D/out.pdf"}, 1,
               "norvel-stamp: $D/junk.pdf: damaged beyond repair: unable to find trailer dictionary while "
               "recovering damaged file"},
        PdfBad{"Signed", {"$D/signed.pdf", "-o", "$D/out.pdf"}, 1,
               "norvel-stamp: $D/signed.pdf: is digitally signed; stamping would invalidate the signature (use "
               "--force to stamp it anyway)"},
        PdfBad{"ExistingOutput", {"$D/doc.pdf", "-o", "$D/taken.pdf"}, 1,
               "norvel-stamp: $D/taken.pdf: exists; use --force to replace it"},
        PdfBad{"OutputIsTheInput", {"--force", "$D/doc.pdf", "-o", "$D/doc.pdf"}, 2,
               "norvel-stamp: $D/doc.pdf: is the document $D/doc.pdf itself; choose another output name"},
        PdfBad{"DpiForAPdf", {"--dpi", "300", "$D/doc.pdf", "-o", "$D/out.pdf"}, 2,
               "norvel-stamp: --dpi is for page pictures; a PDF's seal is sized with --seal-mm"},
        PdfBad{"TwoPdfsIntoOneFile", {"$D/doc.pdf", "$D/single.pdf", "-o", "$D/out.pdf"}, 2,
               "norvel-stamp: $D/out.pdf: several documents are written into a folder; give -o DIR/ or --beside "
               "SUFFIX"}),
    [](const auto& info) { return std::string(info.param.name); });

// A signed document whose damage qpdf finds only while reading its pages
// cannot take an update after its signed bytes: it is written whole, and
// the output reads back clean.
TEST(Pdf, ASignedDocumentFoundDamagedLaterIsWrittenWhole)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}});
    makeSignedPdf(dir / "doc.pdf", dir / "signed.pdf");
    // The first page's content is not where the table says: qpdf finds it
    // only when the page is read, after the document was opened.
    std::vector<uint8_t> bytes = readBytes(dir / "signed.pdf");
    std::string text(bytes.begin(), bytes.end());
    // Takes the object number that follows the first "/Contents " in the file, such as "7" in
    // "/Contents 7 0 R".
    const size_t contents = text.find("/Contents ");
    ASSERT_NE(contents, std::string::npos);
    const std::string object = text.substr(contents + 10, text.find(' ', contents + 10) - contents - 10);
    const size_t header = text.find("\n" + object + " 0 obj");
    ASSERT_NE(header, std::string::npos);
    // The byte after "\nN " is the generation digit. Making it 1 leaves the table pointing at an
    // object header that no longer matches.
    bytes[header + 1 + object.size() + 1] = '1'; // "N 1 obj"
    writeBytes(dir / "damaged.pdf", bytes);

    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--force", (dir / "damaged.pdf").string(),
                                  "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("its digital signature is no longer valid after stamping"), std::string::npos) << r.err;
    // No "added as an update" message appears, which shows the document was rewritten in full
    // rather than appended to.
    EXPECT_EQ(r.err.find("the stamp is added as an update"), std::string::npos) << r.err;
    expectQpdfCheckPasses(dir / "out.pdf");
}

TEST(Pdf, ForceStampsASignedDocumentAsAnUpdateAfterItsSignedBytes)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}});
    makeSignedPdf(dir / "doc.pdf", dir / "signed.pdf");
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--force", (dir / "signed.pdf").string(),
                                  "-o", (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "norvel-stamp: warning: " + (dir / "signed.pdf").string() +
                         ": is digitally signed; the stamp is added as an update after the signed revision, which "
                         "the signature does not cover\n");
    expectQpdfCheckPasses(dir / "out.pdf");
    const std::vector<uint8_t> in = readBytes(dir / "signed.pdf"), out = readBytes(dir / "out.pdf");
    ASSERT_GT(out.size(), in.size());
    // The output starts with every byte of the signed input, unchanged, and only grows after it.
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
}

TEST(Pdf, RepairedDocumentIsStampedWithAWarning)
{
    TempDir dir;
    writeBandSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", {{}, {}});
    std::vector<uint8_t> f = readBytes(dir / "doc.pdf");
    // The last 40 bytes hold "startxref", its offset and %%EOF.
    const std::string tail(f.end() - 40, f.end());
    // 9 letters plus a newline put `at` on the first digit of the offset.
    const size_t at = f.size() - 40 + tail.find("startxref") + 10;
    // The digit becomes 1, or 9 when it already is 9, so the offset always changes.
    f[at] = f[at] == '9' ? '1' : '9'; // the cross-reference table is no longer where it says
    writeBytes(dir / "broken.pdf", f);
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "broken.pdf").string(), "-o",
                                  (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "norvel-stamp: warning: " + (dir / "broken.pdf").string();
    // What qpdf found, each on a line of its own, then what became of it.
    EXPECT_EQ(r.err.rfind(warning + ": file is damaged\n" + warning + " (offset ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("): xref not found\n" + warning + ": Attempting to reconstruct cross-reference table\n" +
                         warning + ": damaged; stamped the document as qpdf repaired it\n"),
              std::string::npos)
        << r.err;
    // Exactly four lines of stderr are expected: three from qpdf's findings and the final note
    // that the repaired document was stamped.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4);
    expectQpdfCheckPasses(dir / "out.pdf");
}

} // namespace
