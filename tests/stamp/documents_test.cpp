// Several documents in one run, folders, --beside, page pictures gathered
// into one PDF, and password-protected PDFs.

#include "stamp/documents/documents.h"
#include "stamp/documents/password.h"
#include "stamp/core/error.h"
#include "stamp/pdf/pdf_from_pictures.h"
#include "stamp/placement/orientation.h"
#include "img/codecs/picture_codec.h"
#include "tests/stamp/support.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace stamptest;

namespace {

// A PDF of `pages` A4 pages, each with a line of text.
void makePdf(const fs::path& path, int pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 14 Tf 80 300 Td (Page " +
                                                                           std::to_string(i + 1) + ") Tj ET\n"));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Three bands, red, green and blue, with an alpha channel: a batch of
// three pages gets one band each.
void writeRgbSeal(const fs::path& path)
{
    img::RgbaImage seal = bands(90, 30, {0xFF0000, 0x00FF00, 0x0000FF});
    seal.hasAlpha = true;
    writePng(seal, path);
}

int pageCount(const fs::path& pdf)
{
    QPDF q;
    q.processFile(pdf.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
}

// The "width" of every slice in a report, in order.
std::vector<double> sliceWidths(const std::string& json)
{
    std::vector<double> widths;
    for (size_t at = 0; (at = json.find("\"slice\": {", at)) != std::string::npos; ++at) {
        const size_t w = json.find("\"width\": ", at);
        widths.push_back(std::strtod(json.c_str() + w + 9, nullptr));
    }
    return widths;
}

// The part of a several-documents report about the document `input`.
std::string documentPart(const std::string& json, const std::string& input)
{
    const size_t at = json.find("{\"input\": \"" + input + "\"");
    if (at == std::string::npos)
        return "";
    const size_t end = json.find("\"report\": {", json.find("\"report\": {", at) + 1);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

constexpr double kThird = 40 / 25.4 * 72 / 3; // a 40 mm seal over three pages, in points

TEST(NaturalOrder, NumbersCompareAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
    } ordered[] = {
        {"p2.jpg", "p10.jpg"}, {"p1.jpg", "p01a.jpg"}, {"page9", "page10"}, {"a", "b"},  {"a1b2", "a1b10"},
        {"x.jpg", "x1.jpg"},   {"007", "8"},           {"p01", "p1"},     {"B", "a"},    {"9", "a"},
    };
    for (const Case& c : ordered) {
        EXPECT_TRUE(stamp::naturalLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(stamp::naturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(stamp::naturalLess("same", "same"));
}

// Two PDFs and a folder (a PDF, three pictures, a file that says it is a
// PDF and is not): each document gets a seal split over its own pages, the
// pictures go in natural order, and the broken one is listed without
// stopping the others.
TEST(Documents, SeveralPdfsAndAFolderEachGetTheirOwnSplit)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    makePdf(dir / "a.pdf", 3);
    makePdf(dir / "b.pdf", 2);
    fs::create_directories(dir / "scans");
    makePdf(dir / "scans" / "c.pdf", 4);
    for (const char* name : {"p10.png", "p2.png", "p1.png"})
        writePng(solid(120, 100, 250, 250, 250), dir / "scans" / name);
    writeBytes(dir / "scans" / "broken.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
    writeBytes(dir / "scans" / "notes.txt", {'h', 'i'});
    const std::string d = dir.path().string();
    const RunResult r = runStamp({"--seal", d + "/seal.png", "--json", d + "/a.pdf", d + "/missing.pdf", d + "/b.pdf",
                                  d + "/scans", "-o", d + "/out/"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("norvel-stamp: 2 of 6 documents failed:\n  " + d + "/missing.pdf: cannot open"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  " + d + "/scans/broken.pdf: damaged"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names("out"), (std::vector<std::string> {"a.pdf", "b.pdf", "c.pdf", "scans"}));
    EXPECT_EQ(dir.names("out/scans"), (std::vector<std::string> {"p1.png", "p10.png", "p2.png"}));
    EXPECT_EQ(pageCount(dir / "out" / "a.pdf"), 3);
    EXPECT_EQ(pageCount(dir / "out" / "c.pdf"), 4);

    // Each document's own split.
    const std::vector<double> a = sliceWidths(documentPart(r.out, d + "/a.pdf"));
    const std::vector<double> b = sliceWidths(documentPart(r.out, d + "/b.pdf"));
    const std::vector<double> c = sliceWidths(documentPart(r.out, d + "/scans/c.pdf"));
    ASSERT_EQ(a.size(), 3u) << r.out;
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(c.size(), 4u);
    // Slices are whole pixels of the seal: 30 each of 90 for three pages,
    // 45 for two, 22 or 23 for four; together the whole seal.
    EXPECT_NEAR(a[0], kThird, 0.01);
    EXPECT_NEAR(b[0], kThird * 3 / 2, 0.01);
    EXPECT_NEAR(c[0] + c[1] + c[2] + c[3], kThird * 3, 0.01);
    EXPECT_NEAR(c[0], kThird * 3 / 4, 1);
    EXPECT_NE(documentPart(r.out, d + "/scans/broken.pdf").find("\"status\": \"failed\""), std::string::npos);
    EXPECT_NE(r.out.find("\"failed\": 2,"), std::string::npos);
    EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);

    // p1, p2, p10: red, green, blue at their right edges.
    const uint32_t expected[] = {0xFF0000, 0x00FF00, 0x0000FF};
    const char* order[] = {"p1.png", "p2.png", "p10.png"};
    for (int i = 0; i < 3; ++i) {
        const img::RgbaImage page = readPicture(dir / "out" / "scans" / order[i]);
        const uint8_t* p = page.pixel(119, 50);
        EXPECT_EQ((p[0] << 16) | (p[1] << 8) | p[2], static_cast<int>(expected[i])) << order[i];
    }
}

// --beside: each output next to its input; a folder's pictures beside the
// folder as one PDF. A second run skips what the first wrote, and replaces
// nothing without --force.
TEST(Documents, BesideWritesNextToEachInput)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    makePdf(dir / "a.pdf", 3);
    fs::create_directories(dir / "scans");
    makePdf(dir / "scans" / "c.pdf", 2);
    for (const char* name : {"p1.png", "p2.png", "p3.png"})
        writePng(solid(120, 100, 250, 250, 250), dir / "scans" / name);
    const std::string d = dir.path().string();
    const std::vector<std::string> args = {"--seal", d + "/seal.png", "--dpi", "96", "--beside", "stamped",
                                           d + "/a.pdf", d + "/scans/"};
    RunResult r = runStamp(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "a stamped.pdf"));
    EXPECT_TRUE(fs::exists(dir / "scans" / "c stamped.pdf"));
    ASSERT_TRUE(fs::exists(dir / "scans stamped.pdf"));
    EXPECT_EQ(pageCount(dir / "scans stamped.pdf"), 3);

    // Again: "c stamped.pdf" is no new document; every output exists.
    r = runStamp(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("3 of 3 documents failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a stamped.pdf: exists; use --force to replace it"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "scans" / "c stamped stamped.pdf"));
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    r = runStamp(forced);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Refused before anything is written, with one clear line.
struct Refused {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

class DocumentsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DocumentsRefused, NothingIsWritten)
{
    const Refused& c = GetParam();
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    makePdf(dir / "a.pdf", 2);
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    makePdf(dir / "one" / "x.pdf", 2);
    makePdf(dir / "two" / "x.pdf", 2);
    fs::create_directories(dir / "a" / "scans");
    fs::create_directories(dir / "b" / "scans");
    for (const char* folder : {"a/scans/", "b/scans/"})
        for (const char* name : {"p1.png", "p2.png"})
            writePng(solid(120, 100, 250, 250, 250), dir / (std::string(folder) + name));
    writePng(solid(120, 100, 250, 250, 250), dir / "p1.png");
    writePng(solid(120, 100, 250, 250, 250), dir / "p2.png");
    const std::string d = dir.path().string();
    auto fill = [&](std::string s) {
        for (size_t at; (at = s.find("$D")) != std::string::npos;)
            s.replace(at, 2, d);
        return s;
    };
    std::vector<std::string> args = {"--seal", d + "/seal.png"};
    for (const std::string& a : c.args)
        args.push_back(fill(a));
    const auto before = dir.names();
    const RunResult r = runStamp(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), fill(c.message)) << r.err;
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.names("one"), (std::vector<std::string> {"x.pdf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, DocumentsRefused,
    ::testing::Values(
        Refused {"OutputIsAnInput", {"$D/one", "$D/a.pdf", "-o", "$D/one"}, 2,
                 "norvel-stamp: $D/one/x.pdf: is the document $D/one/x.pdf itself; choose another output folder"},
        Refused {"TwoDocumentsOneOutput", {"$D/one", "$D/two", "-o", "$D/out"}, 2,
                 "norvel-stamp: $D/out/x.pdf: both $D/one/x.pdf and $D/two/x.pdf would be written there; stamp "
                 "them in separate runs"},
        Refused {"TwoFoldersOfPicturesOneName", {"$D/a/scans", "$D/b/scans/", "-o", "$D/out"}, 2,
                 "norvel-stamp: $D/out/scans: both $D/a/scans and $D/b/scans/ would be written there; stamp them "
                 "in separate runs"},
        Refused {"BesideWithLoosePictures", {"--beside", "s", "$D/p1.png", "$D/p2.png"}, 2,
                 "norvel-stamp: --beside names each output after its document; page pictures given one by one "
                 "are no document of their own: give their folder, or -o DIR"},
        Refused {"BesideAndOutput", {"--beside", "s", "$D/a.pdf", "-o", "$D/out"}, 2,
                 "norvel-stamp: --beside writes each output next to its input; give it or -o, not both"},
        Refused {"BesideIntoAFolder", {"--beside", "x/y", "$D/a.pdf"}, 2,
                 "norvel-stamp: --beside: 'x/y' names a folder; give only the words added to each name"},
        Refused {"PreviewOfSeveral", {"$D/one", "$D/a.pdf", "-o", "$D/out", "--preview", "$D/s.png"}, 2,
                 "norvel-stamp: --preview shows one document; leave it out when stamping several"},
        Refused {"PasswordOnTheCommandLine", {"--password", "secret", "$D/a.pdf", "-o", "$D/out.pdf"}, 2,
                 "norvel-stamp: --password: a password on the command line is seen by every user of the "
                 "machine; give --password-file FILE or the environment variable NORVEL_PDF_PASSWORD"},
        Refused {"NoPasswordFile", {"--password-file", "$D/none", "$D/a.pdf", "-o", "$D/out.pdf"}, 1,
                 "norvel-stamp: $D/none: cannot open: No such file or directory"},
        Refused {"PicturesWithoutResolution", {"$D/p1.png", "$D/p2.png", "-o", "$D/out.pdf"}, 2,
                 "norvel-stamp: $D/p1.png: the picture states no resolution, which its PDF page's size comes "
                 "from; give --dpi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Password, FileGivesAllButOneLineEnd)
{
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(stamp::passwordFromFile(bytes("secret\n"), "f"), "secret");
    EXPECT_EQ(stamp::passwordFromFile(bytes("secret\r\n"), "f"), "secret");
    EXPECT_EQ(stamp::passwordFromFile(bytes("se cret "), "f"), "se cret ");
    EXPECT_EQ(stamp::passwordFromFile(bytes("secret\n\n"), "f"), "secret\n");
    EXPECT_THROW(stamp::passwordFromFile(bytes("\n"), "f"), stamp::StampError);
    EXPECT_THROW(stamp::passwordFromFile(std::vector<uint8_t>(5000, 'x'), "f"), stamp::StampError);
}

// A document that needs a password to open, opened with a password file
// or the environment, written with the same encryption and permissions.
TEST(Password, AProtectedPdfIsStampedAndStaysProtected)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    makePdf(dir / "doc.pdf", 3);
    writeBytes(dir / "pw", {'u', 's', 'e', 'r', '\n'});
    writeBytes(dir / "wrong", {'n', 'o', 'p', 'e', '\n'});
    struct Case {
        const char* name;
        std::vector<std::string> encrypt;
    } cases[] = {
        {"aes256", {"user", "owner", "256", "--modify=annotate", "--print=low"}},
        {"aes128", {"user", "owner", "128", "--use-aes=y", "--extract=n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / (std::string(c.name) + ".pdf");
        std::vector<std::string> argv {"qpdf", (dir / "doc.pdf").string(), "--encrypt"};
        argv.insert(argv.end(), c.encrypt.begin(), c.encrypt.end());
        argv.insert(argv.end(), {"--", in.string()});
        ASSERT_EQ(run(argv).status, 0);

        const fs::path out = dir / (std::string(c.name) + "-out.pdf");
        RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--password-file", (dir / "pw").string(),
                                "--force", in.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const RunResult before = run({"qpdf", "--show-encryption", "--password=user", in.string()});
        const RunResult after = run({"qpdf", "--show-encryption", "--password=user", out.string()});
        EXPECT_NE(after.out.find("R = "), std::string::npos) << after.out;
        EXPECT_EQ(after.out, before.out);
        const RunResult without = run({"qpdf", "--show-encryption", out.string()});
        EXPECT_NE((without.out + without.err).find("Incorrect password supplied"), std::string::npos);

        // The slice is there: page 3's right edge is blue.
        fs::create_directories(dir / c.name);
        ASSERT_EQ(run({"pdftoppm", "-upw", "user", "-r", "72", "-f", "3", "-l", "3", "-png", out.string(),
                       (dir / c.name / "pg").string()})
                      .status,
                  0);
        const img::RgbaImage page = readPicture(dir / c.name / "pg-3.png");
        const uint8_t* p = page.pixel(page.width - 3, page.height / 2);
        EXPECT_LT(p[0], 40);
        EXPECT_GT(p[2], 200);

        // The environment works as the file does; a wrong password fails.
        const fs::path viaEnv = dir / (std::string(c.name) + "-env.pdf");
        r = run({NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), "--force", in.string(), "-o",
                 viaEnv.string()},
                {"NORVEL_PDF_PASSWORD=user"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(viaEnv));
        const fs::path refused = dir / (std::string(c.name) + "-wrong.pdf");
        r = runStamp({"--seal", (dir / "seal.png").string(), "--password-file", (dir / "wrong").string(),
                      "--force", in.string(), "-o", refused.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "norvel-stamp: " + in.string() + ": the password given does not open it\n");
        EXPECT_FALSE(fs::exists(refused));

        // The preview's renderer is given no password: refused before
        // anything is written.
        r = runStamp({"--seal", (dir / "seal.png").string(), "--password-file", (dir / "pw").string(), "--force",
                      "--preview", (dir / "sheet.png").string(), in.string(), "-o", refused.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the preview sheet cannot show such a document; leave out --preview"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(refused));
        EXPECT_FALSE(fs::exists(dir / "sheet.png"));
    }

    // Several documents share the password: one it opens, one without a
    // password, one that only restricts changes (it opens without, though
    // qpdf would refuse the password given), and one it does not open,
    // which fails alone.
    fs::create_directories(dir / "many");
    fs::copy_file(dir / "aes256.pdf", dir / "many" / "one.pdf");
    fs::copy_file(dir / "doc.pdf", dir / "many" / "two.pdf");
    for (const auto& [user, name] : {std::pair {"other", "three.pdf"}, {"", "four.pdf"}}) {
        std::vector<std::string> argv {"qpdf", (dir / "doc.pdf").string(), "--encrypt", user, "owner", "256", "--",
                                       (dir / "many" / name).string()};
        ASSERT_EQ(run(argv).status, 0);
    }
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--password-file", (dir / "pw").string(),
                                  "--force", (dir / "many").string(), "-o", (dir / "sealed").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1 of 4 documents failed:\n  " + (dir / "many" / "three.pdf").string() +
                         ": the password given does not open it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.names("sealed"), (std::vector<std::string> {"four.pdf", "one.pdf", "two.pdf"}));
}

// For every orientation, the matrix puts each stored pixel where the
// upright page shows it.
TEST(PicturesPdf, EveryOrientationShowsThePictureUpright)
{
    const int w = 6, h = 4;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const stamp::PictureOnPage on = stamp::pictureOnPage(w, h, 144, 72, orientation);
        const stamp::Size shown = stamp::shownSize(orientation, {w, h});
        const bool quarter = orientation >= 5;
        EXPECT_DOUBLE_EQ(on.widthPt, shown.width * (quarter ? 1.0 : 0.5));
        EXPECT_DOUBLE_EQ(on.heightPt, shown.height * (quarter ? 0.5 : 1.0));
        const auto& m = on.matrix;
        const double det = m[0] * m[3] - m[1] * m[2];
        ASSERT_NE(det, 0);
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                // The shown pixel's centre in points from the bottom-left...
                const double px = (x + 0.5) * on.widthPt / shown.width - m[4];
                const double py = on.heightPt - (y + 0.5) * on.heightPt / shown.height - m[5];
                // ...back in the image's unit square, then a stored pixel.
                const double a = (m[3] * px - m[2] * py) / det;
                const double b = (-m[1] * px + m[0] * py) / det;
                const int sx = static_cast<int>(std::floor(a * w)), sy = static_cast<int>(std::floor((1 - b) * h));
                int ex = 0, ey = 0;
                stamp::storedPoint(orientation, {w, h}, x, y, ex, ey);
                EXPECT_EQ(sx, ex) << x << "," << y;
                EXPECT_EQ(sy, ey) << x << "," << y;
            }
    }
}

// Pages held to be written into one PDF take at most half the memory limit
// (the document holds them again); past it the batch is refused, while the
// same pages go into a folder one at a time.
TEST(PicturesPdf, PagesHeldForOnePdfStayWithinTheMemoryLimit)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    std::vector<std::string> pages;
    uintmax_t total = 0;
    for (int i = 1; total < (uintmax_t {12} << 20) / 10 && i <= 40; ++i) {
        const fs::path page = dir / ("p" + std::to_string(i) + ".jpg");
        writeJpeg(paper(600, 800, static_cast<unsigned>(i)), page, 95);
        total += fs::file_size(page);
        pages.push_back(page.string());
    }
    ASSERT_GE(total, (uintmax_t {12} << 20) / 10);
    // Half the limit is a tenth short of the pages.
    const std::string limit = "NORVEL_IMG_MEMORY_LIMIT=" + std::to_string(total * 2 * 9 / 10);
    std::vector<std::string> args = {NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), "--dpi", "100"};
    args.insert(args.end(), pages.begin(), pages.end());
    std::vector<std::string> toFolder = args, toPdf = args;
    toFolder.insert(toFolder.end(), {"-o", (dir / "out").string()});
    toPdf.insert(toPdf.end(), {"-o", (dir / "out.pdf").string()});

    const RunResult refused = run(toPdf, {limit});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the stamped pages held for one PDF pass half of"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    const RunResult folder = run(toFolder, {limit});
    EXPECT_EQ(folder.status, 0) << folder.err;
}

// JPEG pages into one PDF: each page's image is the stamped JPEG byte for
// byte, sized by its resolution, and shows as the stamped page does.
TEST(PicturesPdf, JpegPagesGoInAsTheyAreStamped)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    std::vector<std::string> pages;
    for (int i = 1; i <= 3; ++i) {
        writeJpeg(paper(240, 320, static_cast<unsigned>(i)), dir / ("p" + std::to_string(i) + ".jpg"));
        pages.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
    }
    // Page 3 states 200 dpi in its EXIF header; the others take --dpi.
    {
        std::vector<uint8_t> file = readBytes(pages[2]);
        const std::vector<uint8_t> exif = exifApp1(true, 200, 1, 200, 1, 2);
        size_t at = 2; // after the JFIF header
        if (file[2] == 0xFF && file[3] == 0xE0)
            at = 4 + (static_cast<size_t>(file[4]) << 8 | file[5]);
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), exif.begin(), exif.end());
        writeBytes(pages[2], file);
    }
    std::vector<std::string> args = {"--seal", (dir / "seal.png").string(), "--dpi", "150"};
    args.insert(args.end(), pages.begin(), pages.end());
    std::vector<std::string> toFolder = args, toPdf = args;
    toFolder.insert(toFolder.end(), {"-o", (dir / "out").string()});
    toPdf.insert(toPdf.end(), {"-o", (dir / "out.pdf").string()});
    RunResult r = runStamp(toFolder);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runStamp(toPdf);
    ASSERT_EQ(r.status, 0) << r.err;

    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(all.size(), 3u);
    const double dpi[] = {150, 150, 200};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QPDFObjectHandle image = all[i].getImages().begin()->second;
        EXPECT_EQ(image.getDict().getKey("/Filter").getName(), "/DCTDecode");
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        const std::vector<uint8_t> stamped = readBytes(dir / "out" / ("p" + std::to_string(i + 1) + ".jpg"));
        ASSERT_EQ(raw->getSize(), stamped.size());
        EXPECT_TRUE(std::equal(stamped.begin(), stamped.end(), raw->getBuffer()));
        const QPDFObjectHandle::Rectangle box = all[i].getObjectHandle().getKey("/MediaBox").getArrayAsRectangle();
        EXPECT_NEAR(box.urx - box.llx, 240 / dpi[i] * 72, 1e-3);
        EXPECT_NEAR(box.ury - box.lly, 320 / dpi[i] * 72, 1e-3);
    }

    // Rendered at its own resolution, page 1 is the stamped picture.
    ASSERT_EQ(run({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-png", (dir / "out.pdf").string(),
                   (dir / "pg").string()})
                  .status,
              0);
    const img::RgbaImage shown = readPicture(dir / "pg-1.png");
    const img::RgbaImage stamped = readPicture(dir / "out" / "p1.jpg");
    ASSERT_EQ(shown.width, stamped.width);
    ASSERT_EQ(shown.height, stamped.height);
    // Decoders differ in the finest detail (the page is noise), and the
    // renderer smooths the slice's sharp edges: away from them each 8x8
    // block's mean is the same, and the slice starts where it does on the
    // stamped picture.
    double worst = 0;
    for (int by = 0; by + 8 <= shown.height; by += 8)
        for (int bx = 0; bx + 8 <= shown.width; bx += 8) {
            if (bx + 8 > 208 && by + 8 > 142 && by < 178)
                continue; // the slice, 30 x 30 at (210, 145), and its edges
            for (int c = 0; c < 3; ++c) {
                double a = 0, b = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        a += shown.pixel(x, y)[c];
                        b += stamped.pixel(x, y)[c];
                    }
                worst = std::max(worst, std::abs(a - b) / 64);
            }
        }
    EXPECT_LT(worst, 4.0);
    auto sliceStart = [](const img::RgbaImage& page) {
        int x = 0;
        while (x < page.width && !(page.pixel(x, 160)[0] > 200 && page.pixel(x, 160)[1] < 80))
            ++x;
        return x;
    };
    EXPECT_EQ(sliceStart(stamped), 210);
    EXPECT_NEAR(sliceStart(shown), 210, 1);
    EXPECT_GT(shown.pixel(238, 160)[0], 200); // the red slice at the right edge
    EXPECT_LT(shown.pixel(238, 160)[1], 60);
}

// PNG pages keep their pixels exactly, their transparency as a soft mask.
TEST(PicturesPdf, PngPagesKeepTheirPixels)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    img::RgbaImage page = bands(200, 120, {0x102030, 0x405060, 0x708090});
    page.pixel(5, 5)[3] = 100;
    page.hasAlpha = true;
    writePng(page, dir / "p1.png");
    writePng(page, dir / "p2.png");
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--dpi", "72", "--no-trim",
                                  (dir / "p1.png").string(), (dir / "p2.png").string(), "-o",
                                  (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runStamp({"--seal", (dir / "seal.png").string(), "--no-trim", (dir / "p1.png").string(),
                        (dir / "p2.png").string(), "-o", (dir / "out").string()})
                  .status,
              0);
    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(all.size(), 2u);
    const img::RgbaImage expected = readPicture(dir / "out" / "p2.png");
    QPDFObjectHandle image = all[1].getImages().begin()->second;
    const std::shared_ptr<Buffer> rgb = image.getStreamData(qpdf_dl_generalized);
    const std::shared_ptr<Buffer> alpha = image.getDict().getKey("/SMask").getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(rgb->getSize(), 200u * 120 * 3);
    ASSERT_EQ(alpha->getSize(), 200u * 120);
    for (size_t i = 0; i < 200u * 120; ++i) {
        ASSERT_EQ(rgb->getBuffer()[i * 3], expected.rgba[i * 4]) << i;
        ASSERT_EQ(rgb->getBuffer()[i * 3 + 2], expected.rgba[i * 4 + 2]) << i;
        ASSERT_EQ(alpha->getBuffer()[i], expected.rgba[i * 4 + 3]) << i;
    }
}

// Pages not chosen for the seal are pages of the document too, as they
// are; a folder of pictures named to a PDF with -o becomes one.
TEST(PicturesPdf, PagesLeftOutGoInAsTheyAreAndAFolderBecomesOnePdf)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    fs::create_directories(dir / "scans");
    for (int i = 1; i <= 3; ++i)
        writeJpeg(paper(240, 320, static_cast<unsigned>(i)), dir / "scans" / ("p" + std::to_string(i) + ".jpg"));
    const std::string d = dir.path().string();
    RunResult r = runStamp({"--seal", d + "/seal.png", "--dpi", "100", "--pages", "1,3", d + "/scans",
                            "-o", d + "/scans.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runStamp({"--seal", d + "/seal.png", "--pages", "1,3", d + "/scans/p1.jpg", d + "/scans/p2.jpg",
                  d + "/scans/p3.jpg", "-o", d + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    QPDF pdf;
    pdf.processFile((dir / "scans.pdf").c_str());
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(all.size(), 3u);
    const fs::path expected[] = {dir / "out" / "p1.jpg", dir / "scans" / "p2.jpg", dir / "out" / "p3.jpg"};
    for (size_t i = 0; i < 3; ++i) {
        const std::shared_ptr<Buffer> raw = all[i].getImages().begin()->second.getRawStreamData();
        const std::vector<uint8_t> want = readBytes(expected[i]);
        ASSERT_EQ(raw->getSize(), want.size()) << i;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), raw->getBuffer())) << i;
    }
    EXPECT_NE(readBytes(dir / "out" / "p1.jpg"), readBytes(dir / "scans" / "p1.jpg"));
}

// A page stored turned (EXIF orientation 6) shows upright on its PDF page,
// its slice at the right edge as shown.
TEST(PicturesPdf, APageStoredTurnedShowsUpright)
{
    TempDir dir;
    writeRgbSeal(dir / "seal.png");
    // An APP1 "Exif" segment holding only Orientation = 6, big-endian.
    const std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 26, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                       0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0};
    for (int i = 1; i <= 3; ++i) {
        const fs::path page = dir / ("p" + std::to_string(i) + ".jpg");
        writeJpeg(paper(320, 240, static_cast<unsigned>(i)), page); // stored landscape, shown portrait
        std::vector<uint8_t> file = readBytes(page);
        size_t at = 2;
        if (file[2] == 0xFF && file[3] == 0xE0)
            at = 4 + (static_cast<size_t>(file[4]) << 8 | file[5]);
        std::vector<uint8_t> segment = exif;
        segment.resize(segment.size() + 4, 0); // the next-directory offset, 0
        segment[3] = static_cast<uint8_t>(segment.size() - 2);
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
        writeBytes(page, file);
    }
    const std::string d = dir.path().string();
    const std::vector<std::string> pages = {d + "/p1.jpg", d + "/p2.jpg", d + "/p3.jpg"};
    std::vector<std::string> args = {"--seal", d + "/seal.png", "--dpi", "72"};
    args.insert(args.end(), pages.begin(), pages.end());
    std::vector<std::string> toPdf = args, toFolder = args;
    toPdf.insert(toPdf.end(), {"-o", d + "/out.pdf"});
    toFolder.insert(toFolder.end(), {"-o", d + "/out"});
    ASSERT_EQ(runStamp(toPdf).status, 0);
    ASSERT_EQ(runStamp(toFolder).status, 0);
    ASSERT_EQ(run({"pdftoppm", "-r", "72", "-f", "2", "-l", "2", "-png", d + "/out.pdf", d + "/pg"}).status, 0);
    const img::RgbaImage shown = readPicture(dir / "pg-2.png");
    const std::vector<uint8_t> stamped = readBytes(dir / "out" / "p2.jpg");
    const img::RgbaImage upright = stamp::upright(6, img::decodePicture(stamped, "p2.jpg"));
    ASSERT_EQ(shown.width, 240);
    ASSERT_EQ(shown.height, 320);
    ASSERT_EQ(upright.width, 240);
    // Page 2 of 3: the green slice at the right edge as shown, upright.
    const uint8_t* slice = shown.pixel(235, 160);
    EXPECT_LT(slice[0], 60);
    EXPECT_GT(slice[1], 200);
    double worst = 0;
    for (int by = 0; by + 8 <= 320; by += 8)
        for (int bx = 0; bx + 8 <= 200; bx += 8) // left of the slice and its edge
            for (int c = 0; c < 3; ++c) {
                double a = 0, b = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        a += shown.pixel(x, y)[c];
                        b += upright.pixel(x, y)[c];
                    }
                worst = std::max(worst, std::abs(a - b) / 64);
            }
    EXPECT_LT(worst, 4.0);
}

// The PDF writer takes the seal through the same loading: with
// --white-to-alpha the slices carry a soft mask that lets the page through
// where the paper was, and no warning is given.
TEST(Documents, WhiteToAlphaReachesPdfSlices)
{
    TempDir dir;
    img::RgbaImage seal = solid(60, 60, 255, 255, 255);
    for (int y = 20; y < 40; ++y)
        for (int x = 10; x < 50; ++x) {
            uint8_t* p = seal.pixel(x, y);
            p[0] = 230;
            p[1] = p[2] = 0;
        }
    writePng(seal, dir / "seal.png");
    makePdf(dir / "doc.pdf", 2);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        const fs::path out = dir / (clear ? "clear.pdf" : "opaque.pdf");
        std::vector<std::string> args = {"--seal", (dir / "seal.png").string(), "--no-trim",
                                         (dir / "doc.pdf").string(), "-o", out.string()};
        if (clear)
            args.push_back("--white-to-alpha");
        const RunResult r = runStamp(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("has no transparency") == std::string::npos, clear) << r.err;
        // The page is white under the seal either way: the slice's mask
        // tells them apart, transparent paper and opaque ink.
        QPDF pdf;
        pdf.processFile(out.c_str());
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().front();
        bool found = false;
        for (auto& [name, image] : page.getImages()) {
            QPDFObjectHandle mask = image.getDict().getKey("/SMask");
            if (!mask.isStream())
                continue;
            found = true;
            const std::shared_ptr<Buffer> alpha = mask.getStreamData(qpdf_dl_generalized);
            const uint8_t* a = alpha->getBuffer();
            const size_t n = alpha->getSize();
            EXPECT_EQ(*std::min_element(a, a + n), clear ? 0 : 255);
            EXPECT_EQ(*std::max_element(a, a + n), 255);
        }
        EXPECT_TRUE(found || !clear);
    }
}

// What a PDF reader can take goes in as it is, with the colour space its
// components name; what it cannot is refused, naming the page.
TEST(PicturesPdf, JpegCodingsTheWriterTakesOrRefuses)
{
    std::vector<uint8_t> cut = encodedJpeg(64, 48, false, false, false);
    cut.resize(cut.size() - 40);
    // Whole, but its frame header says it holds nothing.
    std::vector<uint8_t> shortFrame = encodedJpeg(64, 48, false, false, false);
    for (size_t i = 2; i + 3 < shortFrame.size(); ++i)
        if (shortFrame[i] == 0xFF && shortFrame[i + 1] == 0xC0) {
            shortFrame[i + 2] = 0;
            shortFrame[i + 3] = 2;
            break;
        }
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* space; // nullptr: refused with `refusal`
        const char* refusal;
    } cases[] = {
        {"baseline", encodedJpeg(64, 48, false, false, false), "/DeviceRGB", ""},
        {"progressive", encodedJpeg(64, 48, false, true, false), "/DeviceRGB", ""},
        {"grey", encodedJpeg(64, 48, false, false, true), "/DeviceGray", ""},
        {"arithmetic", encodedJpeg(64, 48, true, false, false), nullptr,
         "page.jpg: its JPEG coding (lossless or arithmetic) cannot go into a PDF as it is; write the pages as "
         "Huffman-coded JPEGs or as PNGs"},
        {"cut", cut, nullptr, "page.jpg: damaged picture, the JPEG data ends early"},
        {"markers", shortFrame, nullptr,
         "page.jpg: damaged picture, its JPEG markers cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> written;
        const std::vector<stamp::StampedPage> pages {{"page.jpg", c.file, 0}};
        const auto write = [&](std::span<const uint8_t> b) { written.insert(written.end(), b.begin(), b.end()); };
        if (!c.space) {
            try {
                stamp::writePicturesPdf(pages, 72.0, write);
                ADD_FAILURE() << "taken";
            } catch (const stamp::StampError& e) {
                EXPECT_STREQ(e.what(), c.refusal);
            }
            continue;
        }
        stamp::writePicturesPdf(pages, 72.0, write);
        QPDF pdf;
        pdf.processMemoryFile("out", reinterpret_cast<const char*>(written.data()), written.size());
        QPDFObjectHandle image = QPDFPageDocumentHelper(pdf).getAllPages().front().getImages().begin()->second;
        EXPECT_EQ(image.getDict().getKey("/ColorSpace").getName(), c.space);
        EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 64);
        EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), 48);
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        ASSERT_EQ(raw->getSize(), c.file.size());
        EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), raw->getBuffer()));
    }
}

} // namespace
