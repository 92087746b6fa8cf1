// How norvel-stamp reads and writes a PDF: a signed document takes the stamp
// as an incremental update, a linearized one stays linearized, every write
// is checked before the output takes its name, and damage qpdf finds while
// reading or writing is reported, or refused when its repair loses data.

#include "stamp/pdf/pdf_sink.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace stamptest;

namespace {

std::string str(const std::vector<uint8_t>& b)
{
    return {b.begin(), b.end()};
}

std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Three A4 pages with a line of text each, written by qpdf.
void makeDocument(const fs::path& path)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= 3; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                         &pdf, "BT /F1 14 Tf 80 300 Td (Page " + std::to_string(i) + " of the deed) Tj ET\n"));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// The seal: red, 96 by 40 pixels, every pixel opaque but stored with an
// alpha channel, as seals are.
void writeRedSeal(const fs::path& path)
{
    img::RgbaImage seal = solid(96, 40, 255, 0, 0);
    seal.hasAlpha = true;
    writePng(seal, path);
}

// Pixels of the seal's red in the rightmost 40 columns of each page, rendered at 72 dpi.
std::vector<int> redAtTheRightEdge(const fs::path& pdf, const fs::path& folder)
{
    fs::create_directories(folder);
    const RunResult r = run({"pdftoppm", "-r", "72", "-png", pdf.string(), (folder / "pg").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<int> counts;
    for (const fs::path& f : files) {
        const img::RgbaImage page = readPicture(f);
        int red = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = std::max(0, page.width - 40); x < page.width; ++x) {
                const uint8_t* p = page.pixel(x, y);
                red += p[0] > 200 && p[1] < 60 && p[2] < 60;
            }
        counts.push_back(red);
    }
    return counts;
}

// A self-signed certificate in a fresh NSS database under `folder`, named "signer".
std::string makeSigner(const fs::path& folder)
{
    const fs::path db = folder / "nss";
    fs::create_directories(db);
    const std::string dbArg = "sql:" + db.string();
    RunResult r = run({"certutil", "-N", "-d", dbArg, "--empty-password"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (folder / "key.pem").string(),
             "-out", (folder / "cert.pem").string(), "-days", "30", "-subj", "/CN=Norvel Test Signer"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"openssl", "pkcs12", "-export", "-inkey", (folder / "key.pem").string(), "-in",
             (folder / "cert.pem").string(), "-name", "signer", "-out", (folder / "id.p12").string(), "-passout",
             "pass:"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"pk12util", "-i", (folder / "id.p12").string(), "-d", dbArg, "-W", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    return dbArg;
}

struct Flavour {
    const char* name;
    std::vector<std::string> qpdfArgs; // how the document is rewritten before it is signed
    bool xrefStream;
};

void PrintTo(const Flavour& f, std::ostream* os)
{
    *os << f.name;
}

class SignedPdf : public ::testing::TestWithParam<Flavour> {};

TEST_P(SignedPdf, StampedWithForceAsAnUpdateTheSignatureStaysValid)
{
    const Flavour& f = GetParam();
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    makeDocument(dir / "plain.pdf");
    std::vector<std::string> rewrite{"qpdf"};
    rewrite.insert(rewrite.end(), f.qpdfArgs.begin(), f.qpdfArgs.end());
    rewrite.push_back((dir / "plain.pdf").string());
    rewrite.push_back((dir / "doc.pdf").string());
    ASSERT_EQ(run(rewrite).status, 0);

    const std::string db = makeSigner(dir.path());
    RunResult r = run({"pdfsig", "-nssdir", db, "-add-signature", "-nick", "signer", (dir / "doc.pdf").string(),
                       (dir / "signed.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;

    r = runStamp({"--seal", (dir / "seal.png").string(), "--force", (dir / "signed.pdf").string(), "-o",
                  (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "norvel-stamp: warning: " + (dir / "signed.pdf").string() +
                         ": is digitally signed; the stamp is added as an update after the signed revision, "
                         "which the signature does not cover\n");

    r = run({"pdfsig", "-nssdir", db, "-nocert", (dir / "out.pdf").string()});
    EXPECT_NE(r.out.find("Signature Validation: Signature is Valid."), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Not total document signed"), std::string::npos) << r.out;
    expectQpdfCheckPasses(dir / "out.pdf");

    // The signed bytes come first, unchanged; the update after them uses
    // the file's own kind of cross-reference section.
    const std::string signedBytes = str(readBytes(dir / "signed.pdf"));
    const std::string out = str(readBytes(dir / "out.pdf"));
    ASSERT_GT(out.size(), signedBytes.size());
    EXPECT_EQ(out.compare(0, signedBytes.size(), signedBytes), 0);
    const std::string update = out.substr(signedBytes.size());
    EXPECT_EQ(update.find("\ntrailer") == std::string::npos, f.xrefStream) << update.substr(update.size() - 300);
    EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, f.xrefStream);

    const std::vector<int> red = redAtTheRightEdge(dir / "out.pdf", dir / "png");
    ASSERT_EQ(red.size(), 3u);
    for (int count : red)
        EXPECT_GT(count, 100); // a third of the seal: 32 by 40 points
}

INSTANTIATE_TEST_SUITE_P(Stamp, SignedPdf,
                         ::testing::Values(Flavour{"XRefTable", {}, false},
                                           Flavour{"XRefStream", {"--object-streams=generate"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A linearized document holding a signature field with a value, as a tool
// that signs while it writes leaves it (the value is no real signature).
void makeLinearizedSigned(const fs::path& from, const fs::path& to)
{
    QPDF pdf;
    pdf.processFile(from.c_str());
    QPDFObjectHandle sig = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>"));
    QPDFObjectHandle field = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>"));
    field.replaceKey("/V", sig);
    QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFWriter w(pdf, to.c_str());
    w.setLinearization(true);
    w.write();
}

TEST(PdfWrite, ALinearizedSignedDocumentIsToldTheUpdateEndsItsLinearization)
{
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    makeDocument(dir / "plain.pdf");
    makeLinearizedSigned(dir / "plain.pdf", dir / "signed.pdf");
    const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), "--force", (dir / "signed.pdf").string(),
                                  "-o", (dir / "out.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "norvel-stamp: warning: " + (dir / "signed.pdf").string();
    EXPECT_EQ(r.err, warning +
                         ": is digitally signed; the stamp is added as an update after the signed revision, which the "
                         "signature does not cover\n" +
                         warning + ": is linearized; the stamp, appended after its signed bytes, leaves it no longer "
                                   "linearized\n");
    const std::string in = str(readBytes(dir / "signed.pdf")), out = str(readBytes(dir / "out.pdf"));
    EXPECT_EQ(out.compare(0, in.size(), in), 0);
    expectQpdfCheckPasses(dir / "out.pdf");
}

bool linearized(const fs::path& pdf)
{
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());
    return q.isLinearized();
}

TEST(PdfWrite, LinearizedDocumentStaysLinearizedAndAPlainOneStaysPlain)
{
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    makeDocument(dir / "plain.pdf");
    ASSERT_EQ(run({"qpdf", "--linearize", (dir / "plain.pdf").string(), (dir / "fast.pdf").string()}).status, 0);
    for (const char* name : {"fast", "plain"}) {
        SCOPED_TRACE(name);
        const fs::path in = dir / (std::string(name) + ".pdf");
        const fs::path out = dir / (std::string(name) + "-out.pdf");
        const RunResult r = runStamp({"--seal", (dir / "seal.png").string(), in.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(linearized(out), linearized(in));
        expectQpdfCheckPasses(out);
    }
    const RunResult check = run({"qpdf", "--check-linearization", (dir / "fast-out.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("no linearization errors"), std::string::npos) << check.out;
}

// The output's folder holds only what the test put there: no temporaries.
void expectOnly(const TempDir& dir, std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);
}

// A file-size limit in the child (its signal ignored, so a write past the
// limit fails with EFBIG) stands for a disk that fills up: a limit one
// byte short of the output fails only the last write.
// What qpdf writes a few bytes at a time reaches the output in pieces of
// at most the piece size (a write as large passes at once), in order, the
// rest when the writer is done; a failing output is told each byte once.
TEST(PdfWrite, GatheredOutputKeepsEveryByteInOrder)
{
    std::string all;
    for (int i = 0; i < 300; ++i)
        all += static_cast<char>('a' + i % 26);
    // Writes of these sizes, in turn, over `all`.
    const std::vector<size_t> sizes{1, 3, 7, 8, 0, 2, 16, 5, 9, 1};
    std::vector<std::string> pieces;
    stamp::GatheringSinkPipeline sink(
        [&](std::span<const uint8_t> b) { pieces.emplace_back(reinterpret_cast<const char*>(b.data()), b.size()); },
        8);
    size_t at = 0;
    for (size_t k = 0; at < all.size(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], all.size() - at);
        sink.write(reinterpret_cast<const unsigned char*>(all.data() + at), n);
        at += n;
    }
    sink.finish(); // qpdf's call: hands on nothing
    std::string joined;
    for (const std::string& p : pieces)
        joined += p;
    EXPECT_EQ(joined, all.substr(0, joined.size()));
    EXPECT_LT(joined.size(), all.size()) << "the rest waits for handOnRest";
    sink.handOnRest();
    joined.clear();
    for (const std::string& p : pieces) {
        EXPECT_TRUE(p.size() <= 8 || p.size() == 9 || p.size() == 16) << p.size();
        EXPECT_FALSE(p.empty());
        joined += p;
    }
    EXPECT_EQ(joined, all);
    EXPECT_LT(pieces.size(), 300u / 4) << "gathered, not a piece a write";

    // An output that fails: the bytes it was given are not given again.
    std::string seen;
    int calls = 0;
    stamp::GatheringSinkPipeline failing(
        [&](std::span<const uint8_t> b) {
            seen.append(reinterpret_cast<const char*>(b.data()), b.size());
            if (++calls == 1)
                throw std::runtime_error("disk full");
        },
        4);
    failing.write(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_THROW(failing.write(reinterpret_cast<const unsigned char*>("def"), 3), std::runtime_error);
    // (The write that failed is lost with the run; later bytes still go on.)
    failing.write(reinterpret_cast<const unsigned char*>("g"), 1);
    failing.handOnRest();
    EXPECT_EQ(seen, "abcg");
}

TEST(PdfWrite, AWriteThatFailsLeavesTheEarlierOutputAndNoTemporary)
{
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    makeDocument(dir / "doc.pdf");
    RunResult r = runStamp({"--seal", (dir / "seal.png").string(), (dir / "doc.pdf").string(), "-o",
                            (dir / "full.pdf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto size = static_cast<long long>(fs::file_size(dir / "full.pdf"));
    fs::remove(dir / "full.pdf");

    for (long long limit : {size - 1, size / 2}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        writeBytes(dir / "out.pdf", bytes("the earlier output"));
        r = run({"bash", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$@\"", "bash",
                 NORVEL_STAMP_EXE, "--force", "--seal", (dir / "seal.png").string(), (dir / "doc.pdf").string(), "-o",
                 (dir / "out.pdf").string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find((dir / "out.pdf").string() + ": cannot write the file: File too large"), std::string::npos)
            << r.err;
        EXPECT_EQ(str(readBytes(dir / "out.pdf")), "the earlier output");
        expectOnly(dir, {"doc.pdf", "out.pdf", "seal.png"});
    }
}

// The same on a real full file system, where this test may mount one.
TEST(PdfWrite, AFullFileSystemLeavesTheEarlierOutputAndNoTemporary)
{
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    makeDocument(dir / "doc.pdf");
    fs::create_directories(dir / "small");
    const fs::path small = dir / "small";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    writeBytes(small / "out.pdf", bytes("the earlier output"));
    // Fill it up to a little under 3 KB of room, less than the stamped document.
    std::vector<uint8_t> filler(60 * 1024, 'x');
    writeBytes(small / "filler", filler);
    const RunResult r = runStamp({"--force", "--seal", (dir / "seal.png").string(), (dir / "doc.pdf").string(), "-o",
                                  (small / "out.pdf").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the file: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(str(readBytes(small / "out.pdf")), "the earlier output");
    EXPECT_EQ(dir.names("small"), (std::vector<std::string>{"filler", "out.pdf"}));
}

// A PDF written by hand: `objects` numbered from 1, a cross-reference
// table giving their places (each shifted by `shift[i]`, if given), and a
// trailer whose /Root is object 1.
std::string handMade(const std::vector<std::string>& objects, const std::vector<int>& shift = {})
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size() + static_cast<size_t>(i < shift.size() ? shift[i] : 0));
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string stream(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages and an object only the catalog reaches (number 6): qpdf reads
// it when it writes the document, not when it opens it.
std::vector<std::string> twoPages(const std::string& extra,
                                  const std::string& content = stream("", "0 0 1 rg 10 10 50 50 re f"))
{
    return {"<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>",
            content,
            extra};
}

struct Damage {
    const char* name;
    std::string pdf;
    bool lost;          // the repair loses data: refused without --force
    std::string detail; // what qpdf says of it
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class DamagedPdf : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedPdf, IsReportedAndRefusedWhenItsRepairLosesData)
{
    const Damage& c = GetParam();
    TempDir dir;
    writeRedSeal(dir / "seal.png");
    writeBytes(dir / "doc.pdf", bytes(c.pdf));
    const std::string doc = (dir / "doc.pdf").string();

    RunResult r = runStamp({"--seal", (dir / "seal.png").string(), doc, "-o", (dir / "out.pdf").string()});
    if (c.lost) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("norvel-stamp: " + doc + ": damaged; qpdf's repair loses part of it (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("use --force to stamp it as repaired"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
        expectOnly(dir, {"doc.pdf", "seal.png"});
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("norvel-stamp: warning: " + doc), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(doc + ": damaged; stamped the document as qpdf repaired it\n"), std::string::npos) << r.err;
        expectQpdfCheckPasses(dir / "out.pdf");
        fs::remove(dir / "out.pdf");
    }

    // Forced, it is stamped, and the report says what qpdf found.
    r = runStamp({"--force", "--json", "--seal", (dir / "seal.png").string(), doc, "-o", (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    const size_t warnings = r.out.find("\"warnings\": [");
    ASSERT_NE(warnings, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.detail, warnings), std::string::npos) << r.out;
    expectQpdfCheckPasses(dir / "out.pdf");
}

std::string nested(int depth)
{
    return "<< /Deep " + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') +
           " /Kept (yes) >>";
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, DamagedPdf,
    ::testing::Values(
        Damage{"NestedTooDeep", handMade(twoPages(nested(1000))), true,
               "ignoring excessively deeply nested data structure"},
        Damage{"ObjectNotWhereTheTableSays", handMade(twoPages("<< /Note (kept) >>"), {0, 0, 0, 0, 0, 7}), false,
               "Attempting to reconstruct cross-reference table"},
        Damage{"ObjectLost", [] {
                   std::string pdf = handMade(twoPages("<< /Note (lost) >>"));
                   pdf.replace(pdf.find("6 0 obj"), 7, "6 0 jbo");
                   return pdf;
               }(),
               true, "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
