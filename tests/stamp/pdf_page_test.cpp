// What the stamp draws into a PDF page: in the page's initial graphics
// state whatever its content leaves, in the page's own unit, within the
// run's memory, and without breaking what the document claims (PDF/A,
// tagged). Documents are made here with qpdf, rendered with pdftoppm and
// read back with qpdf.

#include "stamp/core/error.h"
#include "stamp/pdf/pdf_page.h"
#include "tests/stamp/support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <cstring>
#include <fcntl.h>

// The process's environment; runMeasured copies it to pass to execve with the test's variables
// added.
extern char** environ;

using namespace stamptest;

namespace {

// ---- the content scanner -------------------------------------------------

struct ScanCase {
    const char* name;
    std::string content;
    // What the scanner must report at the end: Q operators with no q open before them, q still
    // open, marked content still open, and whether a BT is left without its ET.
    uint64_t unmatched, open, marked;
    bool inText;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContentScan : public ::testing::TestWithParam<ScanCase> {};

// Each case is fed three ways and all three must agree: whole, a byte at a time, and split in two
// at every position.
TEST_P(ContentScan, FindsWhatTheContentLeavesOpenOrClosesTooOften)
{
    const ScanCase& c = GetParam();
    // Whole, and a byte at a time: the state carries across pieces.
    stamp::ContentScanner whole, bytes;
    // end() closes the last token, so content that ends on an operator with no space after it
    // still counts that operator, as with RestoreFirst's final q.
    whole.feed(c.content);
    whole.end();
    // Fed a byte at a time, every token, string and comment is split at every point.
    for (char ch : c.content)
        bytes.feed(std::string_view(&ch, 1));
    bytes.end();
    for (const stamp::ContentScanner* s : {&whole, &bytes}) {
        EXPECT_EQ(s->ends().unmatchedRestores, c.unmatched);
        EXPECT_EQ(s->ends().openSaves, c.open);
        EXPECT_EQ(s->ends().openMarked, c.marked);
        EXPECT_EQ(s->ends().inText, c.inText);
    }
    // Cut in two at every byte: a token, string, comment or escape split
    // between pieces reads as it does whole.
    const std::string_view all = c.content;
    // Cuts run from 1 to size - 1, so neither piece is empty: "Q Q" is tried as "Q" + " Q" and as
    // "Q " + "Q".
    for (size_t cut = 1; cut < all.size(); ++cut) {
        stamp::ContentScanner two;
        two.feed(all.substr(0, cut));
        two.feed(all.substr(cut));
        two.end();
        EXPECT_EQ(two.ends().unmatchedRestores, c.unmatched) << "cut at " << cut;
        EXPECT_EQ(two.ends().openSaves, c.open) << "cut at " << cut;
        EXPECT_EQ(two.ends().openMarked, c.marked) << "cut at " << cut;
        EXPECT_EQ(two.ends().inText, c.inText) << "cut at " << cut;
    }
}

// `bytes` Flate-compressed, as zlib writes them.
std::string flate(std::string_view bytes)
{
    // compressBound gives the most zlib can need; compress2 at level 6 sets size to what it
    // actually used, and the string is cut to that length.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                        static_cast<uLong>(bytes.size()), 6),
              Z_OK);
    packed.resize(size);
    return packed;
}

// `bytes` as /ASCIIHexDecode reads them.
std::string hex(std::string_view bytes)
{
    // Two upper-case digits per byte, so the byte 0x3A becomes "3A", followed by the closing ">"
    // that ends ASCIIHex data.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + ">";
}

// The content read from a stream, however it is encoded (Flate straight
// from its bytes, other filters through qpdf), gives what its plain bytes
// give.
TEST_P(ContentScan, EncodedContentIsScannedAsItsPlainBytesAre)
{
    // Each stream gets its bytes and /Filter directly, with null decode parameters, and is scanned
    // as page 1 of "doc.pdf" under a 1 MiB limit, far above any case's size.
    const ScanCase& c = GetParam();
    QPDF pdf;
    pdf.emptyPDF();
    struct Encoding {
        const char* name;
        const char* filter;
        std::string data;
    };
    // In a filter array the first filter is undone first, so ASCIIHex over Flate holds
    // hex(flate(content)).
    const Encoding encodings[] = {
        {"unfiltered", "null", c.content},
        {"Flate", "/FlateDecode", flate(c.content)},
        {"Flate in an array", "[/FlateDecode]", flate(c.content)},
        {"hexadecimal", "/ASCIIHexDecode", hex(c.content)},
        {"hexadecimal over Flate", "[/ASCIIHexDecode /FlateDecode]", hex(flate(c.content))},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        stream.replaceStreamData(e.data, QPDFObjectHandle::parse(e.filter), QPDFObjectHandle::newNull());
        const stamp::ContentEnds ends = stamp::scanContentStreams({stream}, 1 << 20, "doc.pdf", 1);
        EXPECT_EQ(ends.unmatchedRestores, c.unmatched);
        EXPECT_EQ(ends.openSaves, c.open);
        EXPECT_EQ(ends.openMarked, c.marked);
        EXPECT_EQ(ends.inText, c.inText);
    }
}

// In ExtraRestore the first Q closes its q and the second has none, giving 1 unmatched. In
// RestoreFirst the leading Q is unmatched and is not cancelled by the three later q, which stay
// open. In InlineImageData the bytes between ID and the standalone EI are image data, so "q qEI"
// counts nothing; the q before BI is closed by the first Q and the second Q is unmatched. In
// MarkedContent the third EMC has nothing to close and the last BMC stays open.
INSTANTIATE_TEST_SUITE_P(
    Stamp, ContentScan,
    ::testing::Values(
        ScanCase{"Balanced", "q 1 0 0 1 5 5 cm q 0 g Q Q", 0, 0, 0, false},
        ScanCase{"ExtraRestore", "q 1 0 0 1 5 5 cm Q Q 2 0 0 2 0 0 cm", 1, 0, 0, false},
        ScanCase{"RestoreFirst", "Q\nq\rq\tq", 1, 3, 0, false},
        ScanCase{"OperatorsWithoutSpaces", "q[1 2]0 d/GS1 gs Q(x)Tj Q", 1, 0, 0, false},
        ScanCase{"WordsThatAreNotOperators", "Qq qq QQ Q1 /Q /q", 0, 0, 0, false},
        ScanCase{"Strings", "(Q \\) q (Q) \\\\) Tj (\\(Q) Tj q", 0, 1, 0, false},
        ScanCase{"HexStringsAndDictionaries", "<5151> Tj /Span <</Q 1 /q <71>>> BDC q", 0, 1, 1, false},
        ScanCase{"Comments", "q % Q Q Q\nQ %q", 0, 0, 0, false},
        ScanCase{"InlineImageData", "q BI /W 4 /H 1 /BPC 8 /CS /G ID q qEI\n EI Q Q", 1, 0, 0, false},
        ScanCase{"InlineImageEndingAtADelimiter", "BI /W 1 /H 1 ID Q EI/Im0 Do Q", 1, 0, 0, false},
        ScanCase{"MarkedContent", "/P <</MCID 0>> BDC /Span BMC EMC EMC EMC /Artifact BMC", 0, 0, 1, false},
        ScanCase{"TextObject", "BT /F1 12 Tf (ET) Tj ET BT (x) Tj", 0, 0, 0, true},
        ScanCase{"LongWordsAreNotOperators", "qqq QQQQ BTX ETET BDCC /P BDCQ EMCC BMCX q Qq%Q\nq", 0, 2, 0, false},
        ScanCase{"LongStrings",
                 "(Clause 1.0 The parties agree to the terms set out in this agreement. Q Q Q)Tj q "
                 "(The parties agree to (the terms set out) in this agreement \\) q q Q Q Q and more words) Tj "
                 "(0123456789abcdef\\(0123456789abcdef0123456789abcdef)0123456789abcdef Q) Q",
                 1, 0, 0, false},
        ScanCase{"NestedStringsAndEscapes", "(a(b)c\\\\) Q (\\(\\)) Q) q (\\\\) Q <<>> < 5 1 > Q (((()))) q", 3, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Content past the limit is refused with the same words however it is
// encoded, and content up to it is read.
TEST(ContentScanLimit, ContentPastTheLimitIsRefusedWhicheverWayItIsRead)
{
    // Each "q 1 0 0 1 0 0 cm Q\n" unit is 19 bytes and balanced; 264 units pass 5000, so the
    // content is 5016 bytes.
    std::string content;
    while (content.size() < 5000)
        content += "q 1 0 0 1 0 0 cm Q\n";
    // Plain Flate and hexadecimal over Flate, so both ways of reading a stream meet the same
    // limit.
    for (const char* filter : {"/FlateDecode", "[/ASCIIHexDecode /FlateDecode]"}) {
        SCOPED_TRACE(filter);
        // The stream as a document holds it, read from its bytes.
        std::string written;
        {
            QPDF made;
            made.emptyPDF();
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&made);
            const std::string packed = flate(content);
            stream.replaceStreamData(std::string(filter) == "/FlateDecode" ? packed : hex(packed),
                                     QPDFObjectHandle::parse(filter), QPDFObjectHandle::newNull());
            made.getRoot().replaceKey("/Content", stream);
            // Decode level none and no compression make the writer keep the stream's bytes and
            // /Filter as given; the /Filter check below confirms this after reading back.
            QPDFWriter w(made);
            w.setOutputMemory();
            w.setDecodeLevel(qpdf_dl_none);
            w.setCompressStreams(false);
            w.write();
            const std::shared_ptr<Buffer> bytes = w.getBufferSharedPointer();
            written.assign(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
        }
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("doc.pdf", written.data(), written.size());
        QPDFObjectHandle stream = pdf.getRoot().getKey("/Content");
        ASSERT_TRUE(stream.isStream());
        ASSERT_EQ(stream.getDict().getKey("/Filter").unparse(), QPDFObjectHandle::parse(filter).unparse());
        try {
            // The same stream twice decodes to 2 x 5016 = 10032 bytes in all. A limit of 10031 is
            // one byte short, which shows the page's streams are counted together, not one at a
            // time.
            stamp::scanContentStreams({stream, stream}, 2 * content.size() - 1, "doc.pdf", 3);
            ADD_FAILURE() << "content past the limit was read";
        } catch (const stamp::StampError& e) {
            EXPECT_STREQ(e.what(), ("doc.pdf: page 3: its content decodes to more than " +
                                    std::to_string(2 * content.size() - 1) +
                                    " bytes, the memory limit (NORVEL_IMG_MEMORY_LIMIT); cannot stamp it")
                                       .c_str());
        }
        // A limit equal to the total is enough: the page is read, and its balanced units leave
        // nothing open.
        const stamp::ContentEnds ends = stamp::scanContentStreams({stream, stream}, 2 * content.size(), "doc.pdf", 3);
        EXPECT_EQ(ends.openSaves, 0u);
        EXPECT_EQ(ends.unmatchedRestores, 0u);
    }
}

// Streams of one page join at token boundaries whichever way each is read:
// an operator at the end of one is not continued by the next.
TEST(ContentScanLimit, StreamsOfAPageJoinAtTokenBoundaries)
{
    QPDF pdf;
    pdf.emptyPDF();
    auto streamOf = [&](const std::string& text, const char* filter) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        // A filter of "null" leaves the stream unfiltered; any other filter here means
        // Flate-packed bytes.
        const bool packed = std::string(filter) != "null";
        stream.replaceStreamData(packed ? flate(text) : text, QPDFObjectHandle::parse(filter),
                                 QPDFObjectHandle::newNull());
        return stream;
    };
    for (const char* filter : {"/FlateDecode", "null"}) {
        SCOPED_TRACE(filter);
        // "Q q" then "q": a restore too many and two saves, not a word "qq".
        const stamp::ContentEnds ends =
            stamp::scanContentStreams({streamOf("Q q", filter), streamOf("q", filter)}, 1 << 20, "doc.pdf", 1);
        EXPECT_EQ(ends.openSaves, 2u);
        EXPECT_EQ(ends.unmatchedRestores, 1u);
    }
}

struct XmpCase {
    const char* name;
    std::string xmp;
    int part;
    std::string conformance;
};

void PrintTo(const XmpCase& c, std::ostream* os)
{
    *os << c.name;
}

class XmpClaims : public ::testing::TestWithParam<XmpCase> {};

TEST_P(XmpClaims, ReadsThePdfaPartAndConformance)
{
    stamp::PdfClaims claims;
    // readPdfaId fills in the claimed PDF/A part and conformance from XMP text. It reads
    // attributes in single or double quotes, with spaces around "=", or elements. The conformance
    // comes back upper case, so "u" reads as "U". Without a claim the part stays 0 and the
    // conformance empty.
    stamp::readPdfaId(GetParam().xmp, claims);
    EXPECT_EQ(claims.pdfaPart, GetParam().part);
    EXPECT_EQ(claims.conformance, GetParam().conformance);
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, XmpClaims,
    ::testing::Values(
        XmpCase{"Attributes", "<rdf:Description pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>", 1, "B"},
        XmpCase{"SingleQuotesAndSpace", "<rdf:Description pdfaid:part = '2' pdfaid:conformance='u'/>", 2, "U"},
        XmpCase{"Elements", "<pdfaid:part>3</pdfaid:part>\n<pdfaid:conformance>A</pdfaid:conformance>", 3, "A"},
        XmpCase{"NoClaim", "<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" dc:format=\"x\"/>", 0,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the slice's image ------------------------------------------------------

// A 1-bit mask: rows padded to whole bytes, the first pixel in the highest
// bit, and partial alpha painted at about its share of the dots.
TEST(SliceImage, OneBitMaskFollowsTheAlphaRowByRow)
{
    // An empty document is enough, because makeSliceImage only adds objects to it.
    QPDF pdf;
    pdf.emptyPDF();
    const int width = 13, height = 16; // 13 leaves 3 bits of padding a row
    img::RgbaImage slice = testsupport::solid(width, height, 0xFF, 0, 0, 0, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            slice.pixel(x, y)[3] = y < 4 ? 255 : y < 8 ? 0 : y < 12 ? 128 : (x == 12 ? 255 : 0);
    // softMask false asks for a 1-bit /Mask instead of a /SMask.
    stamp::SliceStyle style;
    style.softMask = false;
    std::vector<QPDFObjectHandle> created;
    QPDFObjectHandle image = stamp::makeSliceImage(pdf, slice, style, created);
    // Two objects are made: the image and its mask.
    EXPECT_EQ(created.size(), 2u);
    QPDFObjectHandle mask = image.getDict().getKey("/Mask");
    ASSERT_TRUE(mask.isStream());
    EXPECT_FALSE(image.getDict().hasKey("/SMask"));
    const std::shared_ptr<Buffer> data = mask.getStreamData();
    // 13 pixels need 2 bytes a row, so 16 rows make 32 bytes.
    ASSERT_EQ(data->getSize(), 2u * height);
    auto painted = [&](int x, int y) {
        // Row y starts at byte y * 2; x = 12 lands in byte 1 under bit 0x80 >> 4 = 0x08.
        const uint8_t byte = data->getBuffer()[static_cast<size_t>(y) * 2 + static_cast<size_t>(x) / 8];
        // A /Decode of [1 0] swaps which bit value paints, so the mask is read correctly whichever
        // way it is written.
        const bool decodeInverted = mask.getDict().getKey("/Decode").isArray() &&
                                    mask.getDict().getKey("/Decode").getArrayItem(0).getNumericValue() == 1;
        const bool bit = byte & (0x80 >> (x % 8));
        return decodeInverted ? bit : !bit; // a stencil paints its 0s unless /Decode turns them
    };
    int half = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (y < 4)
                EXPECT_TRUE(painted(x, y)) << x << "," << y;
            else if (y < 8)
                EXPECT_FALSE(painted(x, y)) << x << "," << y;
            else if (y < 12)
                half += painted(x, y);
            else
                EXPECT_EQ(painted(x, y), x == 12) << x << "," << y;
        }
    // 13 columns by 4 rows is 52 dots, so about 26 of them should paint, within 4.
    EXPECT_NEAR(half, width * 4 / 2, 4) << "half the dots for alpha 128";
    // The low three bits of each row's second byte stand for columns 13 to 15, which do not exist,
    // so they must be 0.
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(data->getBuffer()[static_cast<size_t>(y) * 2 + 1] & 0x07, 0) << "padding of row " << y;
}

// ---- documents -------------------------------------------------------------

struct PageSpec {
    std::vector<std::string> contents; // one content stream each; several make an array
    double unit = 0;                   // /UserUnit, when not 0
    std::array<double, 4> media{0, 0, 595, 842};
};

// What the document claims besides its pages: a PDF/A part (0 for none), the output intent
// profile's component count, a tagged structure, and the header version.
struct DocSpec {
    int pdfaPart = 0;
    int outputComponents = 0; // the PDF/A output intent's profile, 0 for none
    bool tagged = false;
    std::string version = "1.4";
};

// An XMP packet claiming PDF/A part `part` with conformance B, written in the element form that
// readPdfaId reads.
std::string xmpClaiming(int part)
{
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
           "<pdfaid:part>" +
           std::to_string(part) +
           "</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n"
           "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Builds the document in qpdf and writes it at path, one page per PageSpec. Each page has its own
// resources pointing at one shared font.
void makeDoc(const fs::path& path, const std::vector<PageSpec>& pages, const DocSpec& spec = {})
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (const PageSpec& p : pages) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(p.media[0], p.media[1], p.media[2], p.media[3])));
        // Written with two decimals, such as 0.5 or 2.
        if (p.unit != 0)
            page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(p.unit, 2));
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        std::vector<QPDFObjectHandle> streams;
        for (const std::string& c : p.contents)
            streams.push_back(QPDFObjectHandle::newStream(&pdf, c));
        // One content string makes a lone stream; several, or none, make an array.
        page.replaceKey("/Contents", streams.size() == 1 ? streams[0] : QPDFObjectHandle::newArray(streams));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFObjectHandle root = pdf.getRoot();
    if (spec.pdfaPart) {
        QPDFObjectHandle xmp = QPDFObjectHandle::newStream(&pdf, xmpClaiming(spec.pdfaPart));
        xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", xmp);
    }
    // The profile's bytes are not a real profile; only /N counts here, and the seal's colour space
    // follows it: 3 for RGB, 4 for CMYK and 1 for grey in the tests below.
    if (spec.outputComponents) {
        QPDFObjectHandle profile = QPDFObjectHandle::newStream(&pdf, "profile");
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(spec.outputComponents));
        QPDFObjectHandle intent = QPDFObjectHandle::parse(
            "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Test) >>");
        intent.replaceKey("/DestOutputProfile", profile);
        root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));
    }
    // Marks the document as tagged and gives it an empty structure tree root.
    if (spec.tagged) {
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
        root.replaceKey("/StructTreeRoot",
                        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>")));
    }
    QPDFWriter w(pdf, path.c_str());
    // Forces the header version, so tests can start from 1.3 or 1.7.
    w.forcePDFVersion(spec.version);
    w.write();
}

// Red, 96 x 40, with a see-through band across rows 16 to 23.
void writeSeal(const fs::path& path)
{
    // Opaque red everywhere except the clear band, so rendered pixels tell apart the red seal, the
    // page seen through the seal, and the page beside it.
    img::RgbaImage seal = testsupport::solid(96, 40, 0xFF, 0, 0, 0xFF, true);
    for (int y = 16; y < 24; ++y)
        for (int x = 0; x < 96; ++x)
            seal.pixel(x, y)[3] = 0;
    writePng(seal, path);
}

constexpr double kSealMm = 40;
// The seal is 96 pixels across and 40 mm wide: 40 / 25.4 x 72 = 113.39 points over 96 pixels,
// about 1.181 points per pixel.
constexpr double kPointsPerPixel = kSealMm / 25.4 * 72 / 96;

// Black under the right edge, where the slices go.
const std::string kBlackEdge = "0 0 0 rg 400 0 195 842 re f\n";

// The slice of an n-page seal at --position 50 on a 595 x 842 page, as
// rendered at 72 dpi: red above and below its band, the page through it.
void expectSliceOnBlack(const img::RgbaImage& page, int pages)
{
    // Each of `pages` pages gets 96 / pages seal pixels; two pages get 48 each, 56.7 points wide.
    // The seal is 40 pixels high, 47.2 points, and --position 50 centres it, so its top is at (842
    // - 47.2) / 2 = 397.4. At 72 dpi one point is one rendered pixel.
    const double width = 96.0 / pages * kPointsPerPixel, height = 40 * kPointsPerPixel;
    const double top = (842 - height) / 2;
    // The slice's middle column, with the slice flush against the page's right edge.
    const int x = static_cast<int>(595 - width / 2);
    // The rendered row through the middle of seal pixel row pixelRow. Rows 6 and 32 are red; row
    // 20 lies in the clear band from 16 to 23.
    auto row = [&](double pixelRow) { return static_cast<int>(top + (pixelRow + 0.5) * kPointsPerPixel); };
    EXPECT_TRUE(near(page.pixel(x, row(6)), 0xFF0000, 40)) << describe(page.pixel(x, row(6)));
    EXPECT_TRUE(near(page.pixel(x, row(32)), 0xFF0000, 40)) << describe(page.pixel(x, row(32)));
    EXPECT_TRUE(near(page.pixel(x, row(20)), 0x000000, 40)) << "the page shows through: " << describe(page.pixel(x, row(20)));
    // Four points outside the slice, above it and to its left, the black edge must show, so the
    // slice reaches no further.
    EXPECT_TRUE(near(page.pixel(x, static_cast<int>(top - 4)), 0x000000, 40)) << "above the slice";
    EXPECT_TRUE(near(page.pixel(static_cast<int>(595 - width - 4), row(6)), 0x000000, 40)) << "left of the slice";
}

// Stamps `input` in dir at a fixed size and position into out.pdf there; extra arguments go before
// the input.
RunResult stamp(const TempDir& dir, const std::string& input, const std::vector<std::string>& extra = {})
{
    // A 40 mm seal at --position 50, centred on the right edge, for every document test.
    std::vector<std::string> args{"--seal", (dir / "seal.png").string(), "--seal-mm", "40", "--position", "50"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir / input).string());
    args.push_back("-o");
    args.push_back((dir / "out.pdf").string());
    return runStamp(args);
}

// A slice's samples are Flate-compressed in the document and read back
// exactly, whatever its size (small slices get small compressors).
TEST(SliceImage, SamplesArePackedAndReadBackExactly)
{
    QPDF pdf;
    pdf.emptyPDF();
    struct Size {
        int width, height;
    };
    // From 1 x 1 up to 300 x 300, covering the small sizes that get small compressors.
    for (const Size size : {Size{1, 1}, Size{2, 400}, Size{40, 400}, Size{300, 300}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        img::RgbaImage slice = testsupport::solid(size.width, size.height, 0, 0, 0, 0, true);
        std::string rgb, alpha;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                uint8_t* p = slice.pixel(x, y);
                p[0] = static_cast<uint8_t>(x * 7 + y);
                p[1] = static_cast<uint8_t>(y * 3);
                p[2] = static_cast<uint8_t>(x ^ y);
                // Every fifth diagonal is clear and the rest opaque, so the alpha bytes vary as
                // well; colour values change with x and y, so a dropped, doubled or shifted row or
                // column changes the bytes read back.
                p[3] = static_cast<uint8_t>((x + y) % 5 == 0 ? 0 : 255);
                rgb.append(reinterpret_cast<const char*>(p), 3);
                alpha += static_cast<char>(p[3]);
            }
        std::vector<QPDFObjectHandle> created;
        // The default style gives a soft mask, /SMask, holding one alpha byte per pixel beside the
        // image's three colour bytes.
        QPDFObjectHandle image = stamp::makeSliceImage(pdf, slice, stamp::SliceStyle{}, created);
        QPDFObjectHandle mask = image.getDict().getKey("/SMask");
        ASSERT_TRUE(mask.isStream());
        for (QPDFObjectHandle stream : {image, mask})
            EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
        const std::shared_ptr<Buffer> samples = image.getStreamData();
        const std::shared_ptr<Buffer> coverage = mask.getStreamData();
        // Decoded, the image holds each pixel's red, green and blue row by row, and the mask holds
        // its alpha, exactly as put in.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples->getBuffer()), samples->getSize()), rgb);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(coverage->getBuffer()), coverage->getSize()), alpha);
    }
    // A seal's flat colour and clear background pack small.
    const img::RgbaImage flat = testsupport::solid(300, 300, 0xC0, 0x10, 0x10, 0xFF, true);
    std::vector<QPDFObjectHandle> created;
    QPDFObjectHandle image = stamp::makeSliceImage(pdf, flat, stamp::SliceStyle{}, created);
    // Compressed, 300 x 300 x 3 = 270000 bytes of one colour must take under 5400; decoded, they
    // must all be there.
    EXPECT_LT(image.getRawStreamData()->getSize(), 300u * 300 * 3 / 50);
    EXPECT_EQ(image.getStreamData()->getSize(), 300u * 300 * 3);
}

// ---- what a page shows ------------------------------------------------------

struct BoxCase {
    const char* name;
    const char* page;        // the page's own keys
    const char* parent;      // its parent's
    const char* grandparent; // the root of the tree's
    // The box expected from shownBox: its lower-left corner, its size and its turn.
    double llx, lly, width, height;
    int rotate;
};

void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShownBox : public ::testing::TestWithParam<BoxCase> {};

// Each inheritable attribute comes from the page or its nearest ancestor
// that has it; a null one counts as none.
TEST_P(ShownBox, InheritedAttributesComeFromTheNearestAncestorThatHasThem)
{
    // Builds grandparent, parent and page by hand, linked by /Parent and /Kids, so every attribute
    // can be placed at any of the three levels.
    const BoxCase& c = GetParam();
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle grandparent = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        std::string("<< /Type /Pages /Count 1 ") + c.grandparent + " >>"));
    QPDFObjectHandle parent = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        std::string("<< /Type /Pages /Count 1 ") + c.parent + " >>"));
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        std::string("<< /Type /Page ") + c.page + " >>"));
    page.replaceKey("/Parent", parent);
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
    parent.replaceKey("/Parent", grandparent);
    grandparent.replaceKey("/Kids", QPDFObjectHandle::newArray({parent}));
    QPDFPageObjectHelper helper(page);
    // shownBox reports the crop box, kept within the media box, and the turn, each taken from the
    // page or its nearest ancestor.
    const stamp::PageBox box = stamp::shownBox(helper, "doc.pdf", 1);
    EXPECT_DOUBLE_EQ(box.llx, c.llx);
    EXPECT_DOUBLE_EQ(box.lly, c.lly);
    EXPECT_DOUBLE_EQ(box.width, c.width);
    EXPECT_DOUBLE_EQ(box.height, c.height);
    EXPECT_EQ(box.rotate, c.rotate);
}

// In EachFromWhereItIs the page's media box [0 0 200 300] meets the parent's crop box [50 50 400
// 400], and the box shown is their overlap [50 50 200 300], 150 x 250. In NullCountsAsNone the
// page's null /CropBox and /Rotate give way to the parent's crop box, 200 x 200 at y 100, and the
// grandparent's turn of 90.
INSTANTIATE_TEST_SUITE_P(
    Stamp, ShownBox,
    ::testing::Values(
        BoxCase{"AllOnThePage", "/MediaBox [0 0 200 300] /CropBox [10 20 110 220] /Rotate 90",
                "/MediaBox [0 0 9 9] /CropBox [1 1 2 2] /Rotate 180", "/Rotate 270", 10, 20, 100, 200, 90},
        BoxCase{"AllFromTheParent", "", "/MediaBox [0 0 200 300] /CropBox [10 20 110 220] /Rotate 270",
                "/MediaBox [0 0 9 9] /Rotate 90", 10, 20, 100, 200, 270},
        BoxCase{"EachFromWhereItIs", "/MediaBox [0 0 200 300]", "/CropBox [50 50 400 400]", "/Rotate 180", 50, 50,
                150, 250, 180},
        BoxCase{"NullCountsAsNone", "/MediaBox [0 0 200 300] /CropBox null /Rotate null",
                "/CropBox [0 100 200 300]", "/Rotate 90", 0, 100, 200, 200, 90},
        BoxCase{"CropBoxWithoutMediaBoxOnThePage", "/CropBox [0 0 100 100]", "", "/MediaBox [0 0 595 842]", 0, 0,
                100, 100, 0},
        BoxCase{"NoCropBox", "", "/MediaBox [0 0 595 842]", "", 0, 0, 595, 842, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A page tree whose /Parent goes round in a circle ends the walk.
TEST(ShownBoxLoop, AParentLoopEndsTheWalk)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle parent =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 /Rotate 90 >>"));
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 20] >>"));
    page.replaceKey("/Parent", parent);
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
    // The parent's parent is the page itself, so walking upward returns to the start. The walk
    // must stop and still have found the parent's /Rotate.
    parent.replaceKey("/Parent", page);
    QPDFPageObjectHelper helper(page);
    const stamp::PageBox box = stamp::shownBox(helper, "doc.pdf", 1);
    EXPECT_DOUBLE_EQ(box.width, 10);
    EXPECT_DOUBLE_EQ(box.height, 20);
    EXPECT_EQ(box.rotate, 90);

    // Two nodes, each the other's parent, and no MediaBox anywhere.
    QPDFObjectHandle a = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
    QPDFObjectHandle b = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
    // Two nodes point at each other, and the page under them has no MediaBox; the walk must stop
    // and report the missing box.
    a.replaceKey("/Parent", b);
    b.replaceKey("/Parent", a);
    QPDFObjectHandle lost = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    lost.replaceKey("/Parent", a);
    QPDFPageObjectHelper lostHelper(lost);
    try {
        stamp::shownBox(lostHelper, "doc.pdf", 2);
        ADD_FAILURE() << "a page without a MediaBox had a box";
    } catch (const stamp::StampError& e) {
        EXPECT_STREQ(e.what(), "doc.pdf: page 2: has no MediaBox; cannot tell where its edge is");
    }
}

// ---- the graphics state ------------------------------------------------------

TEST(PdfPage, SealIsDrawnInThePagesInitialStateWhateverItsContentRestores)
{
    // Each page's content leaves a different mess, yet every page must show its slice in the right
    // place and qpdf --check must pass on the result.
    TempDir dir;
    writeSeal(dir / "seal.png");
    makeDoc(dir / "doc.pdf",
            {// One Q too many, then a move that would take the seal off the page.
             {{"q " + kBlackEdge + "Q Q 1 0 0 1 3000 3000 cm 0 0 1 rg\n"}},
             // The same spread over two content streams, after a q left open.
             {{"q 2 0 0 2 0 0 cm Q " + kBlackEdge + "q 0.5 0 0 0.5 0 0 cm", "Q Q Q 1 0 0 1 -3000 0 cm q"}},
             // A text object and marked content left open.
             {{kBlackEdge + "/P <</MCID 0>> BDC BT /F1 12 Tf 1 0 0 1 9000 0 Tm (Agreement) Tj"}}});
    const RunResult r = stamp(dir, "doc.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png", Shown::MediaBox);
    ASSERT_EQ(shown.size(), 3u);
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        expectSliceOnBlack(shown[k], 3);
    }
    const RunResult check = run({"qpdf", "--check", (dir / "out.pdf").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Pages that add the same content share its stream: a long document gets a
// few new streams, not two a page; a page whose content needs other
// additions (a Q too many) gets its own, and every page still shows its
// slice in its initial state.
TEST(PdfPage, PagesThatAddTheSameContentShareItsStream)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // Twelve plain pages, after which page 6's content is replaced with one that restores a state
    // it never saved.
    std::vector<PageSpec> pages(12, PageSpec{{kBlackEdge}});
    pages[5].contents = {"q " + kBlackEdge + "Q Q 1 0 0 1 3000 3000 cm"}; // page 6: one Q too many
    makeDoc(dir / "doc.pdf", pages);
    // Runs of 5, 5 and 2 pages: slices of two or three widths.
    const RunResult r = stamp(dir, "doc.pdf", {"--group", "5"});
    ASSERT_EQ(r.status, 0) << r.err;

    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(all.size(), 12u);
    std::vector<QPDFObjGen> before, after;
    std::vector<long long> widths; // of each page's slice image
    std::map<QPDFObjGen, std::string> bytes;
    for (QPDFPageObjectHelper& page : all) {
        const std::vector<QPDFObjectHandle> contents = page.getPageContents();
        // Each stamped page's contents are three streams: one added before the original, the
        // original, and one added after it.
        ASSERT_EQ(contents.size(), 3u);
        before.push_back(contents.front().getObjGen());
        after.push_back(contents.back().getObjGen());
        for (QPDFObjectHandle c : {contents.front(), contents.back()}) {
            // Decoded through the generalized filters, so the drawing operators can be read as
            // text.
            std::shared_ptr<Buffer> data = c.getStreamData(qpdf_dl_generalized);
            bytes[c.getObjGen()] = std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        QPDFObjectHandle image =
            page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/NorvelSeal");
        ASSERT_TRUE(image.isStream());
        // Slices in a group of two are 48 pixels wide and those in a group of five about a fifth
        // of 96, so at least two widths occur.
        widths.push_back(image.getDict().getKey("/Width").getIntValue());
    }
    // Before: "q" on every page but page 6, which needs "q q".
    for (size_t k = 0; k < 12; ++k) {
        // Eleven pages share one "before" stream object; page 6 alone has its own.
        EXPECT_EQ(before[k] == before[0], k != 5) << "page " << k + 1;
    }
    EXPECT_EQ(bytes[before[0]], "q\n");
    // Page 6's extra Q needs a second q ahead of its content, so its stream differs.
    EXPECT_EQ(bytes[before[5]], "q\nq\n");
    // After: the image goes by the page's own name for it, so pages share
    // the stream that draws it exactly when their slices are as wide.
    EXPECT_GE(std::set<long long>(widths.begin(), widths.end()).size(), 2u);
    // Every "after" stream draws the seal by its page-level name.
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_NE(bytes[after[k]].find("/NorvelSeal Do"), std::string::npos) << bytes[after[k]];
        for (size_t j = 0; j < 12; ++j) {
            if (j != k) {
                EXPECT_EQ(after[k] == after[j], widths[k] == widths[j]) << "pages " << k + 1 << ", " << j + 1;
            }
        }
    }

    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png", Shown::MediaBox);
    ASSERT_EQ(shown.size(), 12u);
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        // Pages 1 to 10 fall in groups of five, and pages 11 and 12 in a group of two.
        expectSliceOnBlack(shown[k], k < 10 ? 5 : 2);
    }
    expectQpdfCheckPasses(dir / "out.pdf");
}

// Readers disagree on a Q without its q: Ghostscript restores the page's
// initial state, poppler draws nothing more. The stamped page is drawn as
// Ghostscript draws the original, by every reader.
TEST(PdfPage, WhatAnExtraRestoreIsFollowedByIsDrawnInThePagesInitialState)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // A blue square from 100 to 300 in each direction, drawn after the unmatched Q.
    const std::string square = "0 0 1 rg 100 100 200 200 re f";
    // Page 1 puts the Q with no q in its single stream. Page 2 spreads the same over two streams,
    // with a balanced q and Q pair first.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge + "0.5 0 0 0.5 0 0 cm Q " + square}},
                              {{"q " + kBlackEdge + "Q 0.5 0 0 0.5 0 0 cm", "Q " + square}}});
    const RunResult r = stamp(dir, "doc.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult gs = run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72",
                              "-sOutputFile=" + (dir / "gs-%d.png").string(), (dir / "doc.pdf").string()});
    ASSERT_EQ(gs.status, 0) << gs.err;
    const std::vector<img::RgbaImage> after = renderPages(dir / "out.pdf", dir / "after", Shown::MediaBox);
    ASSERT_EQ(after.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const img::RgbaImage original = readPicture(dir / ("gs-" + std::to_string(k + 1) + ".png"));
        // Rendered rows count from the top, so user point (x, y) is pixel (x, 842 - y). (250, 250)
        // is inside the square only at full size, (110, 110) is inside it at either size, and (50,
        // 50) is outside the full-size square.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{250, 842 - 250}, {110, 842 - 110}, {50, 842 - 50}}) {
            // Where Ghostscript's red channel is 0 the stamped page must be blue, and elsewhere
            // white; the black edge is not at any of these points.
            EXPECT_TRUE(near(after[k].pixel(x, y), original.pixel(x, y)[0] == 0 ? 0x0000FF : 0xFFFFFF, 40))
                << x << "," << y << ": " << describe(after[k].pixel(x, y)) << " where Ghostscript shows "
                << describe(original.pixel(x, y));
        }
        EXPECT_TRUE(near(original.pixel(250, 842 - 250), 0x0000FF, 40)) << "full size: the initial state";
        expectSliceOnBlack(after[k], 2);
    }
}

// A page that inherits its box, its turn and its fonts from the page tree
// is stamped where it is shown, keeps its text, and pages left out stay as
// they were: the tree still holds what they inherit.
TEST(PdfPage, InheritedAttributesAreReadWhereTheyAreAndOnlyStampedPagesChange)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        QPDFPageDocumentHelper doc(pdf);
        for (int i = 0; i < 3; ++i) {
            // Pages carry only their content; the box, the turn and the font resources are put on
            // the page tree's root below.
            QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                             &pdf, "0 0 0 rg 0 642 595 200 re f BT /F1 14 Tf 80 500 Td (Clause " +
                                                       std::to_string(i + 1) + ") Tj ET\n"));
            doc.addPage(QPDFPageObjectHelper(page), false);
        }
        QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
        tree.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 595 842]"));
        // A turn of 90 on the tree, inherited by all three pages.
        tree.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        tree.replaceKey("/Resources", resources);
        const std::string written = dir / "doc.pdf";
        // The writer keeps the name it is given until it writes.
        QPDFWriter w(pdf, written.c_str());
        w.write();
    }
    // Only pages 2 and 3 are stamped; page 1 shows that a page left out stays unchanged.
    const RunResult r = stamp(dir, "doc.pdf", {"--pages", "2-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The stamp adds no text, so the extracted text is identical before and after.
    EXPECT_EQ(run({"pdftotext", (dir / "out.pdf").string(), "-"}).out,
              run({"pdftotext", (dir / "doc.pdf").string(), "-"}).out);

    // Shown turned: 842 wide, 595 high; the black band at the top is the
    // shown right edge.
    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png", Shown::MediaBox);
    ASSERT_EQ(shown.size(), 3u);
    // The two stamped pages share the seal, 48 pixels each, 56.7 points wide; page 1 takes none of
    // it.
    const double width = 48 * kPointsPerPixel, height = 40 * kPointsPerPixel;
    // The shown page is 595 high, so the centred slice's top is at (595 - 47.2) / 2.
    const double top = (595 - height) / 2;
    for (size_t k = 1; k < 3; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        // Turned by 90, the page renders 842 wide.
        ASSERT_EQ(shown[k].width, 842);
        // Seal row 6, in the slice's middle column, is red.
        const uint8_t* p = shown[k].pixel(static_cast<int>(842 - width / 2), static_cast<int>(top + 6 * kPointsPerPixel));
        EXPECT_TRUE(near(p, 0xFF0000, 40)) << describe(p);
        // Row 20.5, inside the clear band, shows the black band underneath.
        p = shown[k].pixel(static_cast<int>(842 - width / 2), static_cast<int>(top + 20.5 * kPointsPerPixel));
        EXPECT_TRUE(near(p, 0x000000, 40)) << describe(p);
    }

    QPDF in, out;
    in.processFile((dir / "doc.pdf").c_str());
    out.processFile((dir / "out.pdf").c_str());
    QPDFObjectHandle tree = out.getRoot().getKey("/Pages");
    // The tree's root still holds the inherited keys, so page 1, which has none of its own, still
    // inherits them.
    for (const char* key : {"/MediaBox", "/Rotate", "/Resources"})
        EXPECT_TRUE(tree.hasKey(key)) << key;
    QPDFObjectHandle before = in.getAllPages()[0], after = out.getAllPages()[0];
    // /Parent is compared only as a key, because resolving it would unparse the whole tree, whose
    // stamped children changed.
    EXPECT_EQ(after.getKeys(), before.getKeys());
    for (const std::string& key : before.getKeys()) {
        if (key != "/Parent") {
            EXPECT_EQ(after.getKey(key).unparseResolved(), before.getKey(key).unparseResolved()) << key;
        }
    }
}

// The two matrices before the seal's Do, multiplied: where the image's unit
// square lands in the page's user space.
std::array<double, 4> drawnBox(QPDFPageObjectHelper page)
{
    // The last content stream is the one the stamp added after the original.
    std::vector<QPDFObjectHandle> contents = page.getPageContents();
    const std::shared_ptr<Buffer> data = contents.back().getStreamData();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
    std::vector<std::array<double, 6>> matrices;
    std::vector<double> operands;
    // Reads whitespace-separated words. Numbers pile up as operands; any other word ends them, and
    // they are kept as a matrix only if that word is cm and there are six of them.
    for (std::string word; in >> word;) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // A word counts as a number only when strtod reads all of it, so "/NorvelSeal" and "cm"
        // are not numbers.
        if (*end == '\0' && end != word.c_str()) {
            operands.push_back(v);
            continue;
        }
        if (word == "cm" && operands.size() == 6)
            matrices.push_back({operands[0], operands[1], operands[2], operands[3], operands[4], operands[5]});
        operands.clear();
    }
    // One matrix from the unit square to user space, or two: the place on
    // the shown page, then the page's turn.
    EXPECT_TRUE(matrices.size() == 1 || matrices.size() == 2) << matrices.size();
    if (matrices.size() != 1 && matrices.size() != 2)
        return {};
    const std::array<double, 6> identity {1, 0, 0, 1, 0, 0};
    const auto& a = matrices.back(); // applied first
    const auto& b = matrices.size() == 2 ? matrices[0] : identity;
    // [a] x [b]: the unit square through a, then b.
    const double m0 = a[0] * b[0] + a[1] * b[2], m1 = a[0] * b[1] + a[1] * b[3];
    // Row-vector product, the way PDF composes matrices: point [x y 1] times a, then times b; m0
    // to m5 form the combined matrix.
    const double m2 = a[2] * b[0] + a[3] * b[2], m3 = a[2] * b[1] + a[3] * b[3];
    const double m4 = a[4] * b[0] + a[5] * b[2] + b[4], m5 = a[4] * b[1] + a[5] * b[3] + b[5];
    // The unit square's corners (0,0), (1,0), (0,1) and (1,1) mapped through it. Their least and
    // greatest x and y give the box, so [w 0 0 h x y] alone gives [x, y, x + w, y + h].
    const double xs[4] = {m4, m4 + m0, m4 + m2, m4 + m0 + m2}, ys[4] = {m5, m5 + m1, m5 + m3, m5 + m1 + m3};
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
}

TEST(PdfPage, SealKeepsItsSizeInPointsOnPagesWithAUserUnit)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // The same A4 page three ways: in points, in units of 2 and of 0.5 points.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}},
                              {{"0.5 0 0 0.5 0 0 cm " + kBlackEdge}, 2, {0, 0, 297.5, 421}},
                              {{"2 0 0 2 0 0 cm " + kBlackEdge}, 0.5, {0, 0, 1190, 1684}}});
    const RunResult r = stamp(dir, "doc.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(out).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    // Three pages get 32 seal pixels each, 37.8 by 47.2 points.
    const double width = 32 * kPointsPerPixel, height = 40 * kPointsPerPixel;
    // The user unit of each page. Page 2's 297.5 x 421 units of 2 points and page 3's 1190 x 1684
    // units of half a point are both A4 in points.
    const double units[3] = {1, 2, 0.5};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const std::array<double, 4> b = drawnBox(pages[k]);
        const double u = units[k];
        // In the page's own units the right edge is at 595 / u, which is 297.5 on page 2.
        EXPECT_NEAR(b[2], 595 / u, 0.01) << "flush with the right edge";
        // Multiplied by u to get back to points, the slice has the same size on all three pages.
        EXPECT_NEAR((b[2] - b[0]) * u, width, 0.01) << "points wide";
        EXPECT_NEAR((b[3] - b[1]) * u, height, 0.01) << "points high";
        EXPECT_NEAR(b[1] * u, (842 - height) / 2, 0.01) << "placed in points";
    }
}

// ---- damaged content ------------------------------------------------------------

// A two-page document written byte by byte: page 1's content is `raw`
// under /FlateDecode, page 2's a plain Flate stream that fills the page blue.
std::string twoPagesWithFlateContent(const std::string& raw)
{
    // Page 2's content, always whole: a blue page.
    const std::string second = flate("0 0 1 rg 0 0 595 842 re f");
    // Objects 1 to 6 by position: catalog, page tree, page 1, its content, page 2, its content.
    // /Length is the raw bytes' size, so damaged data is declared exactly as it is.
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(raw.size()) + " /Filter /FlateDecode >>\nstream\n" + raw + "\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>",
        "<< /Length " + std::to_string(second.size()) + " /Filter /FlateDecode >>\nstream\n" + second +
            "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Entry 0 is the head of the free list; each object then gets one line.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation and "n", as the
        // xref format requires.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // The trailer's /Size counts entry 0 too, and startxref points at the "xref" keyword.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Flate content that zlib does not read to its end cleanly is read as qpdf
// reads it, with its warnings and its verdict; content it reads whole,
// even with bytes after its end, is stamped without a word.
TEST(PdfPage, DamagedFlateContentIsReadAsQpdfReadsIt)
{
    // Each case writes the document anew, with page 1's content damaged one way, and stamps it.
    TempDir dir;
    writeSeal(dir / "seal.png");
    // The content restores once more than it saves, then draws the black edge.
    const std::string packed = flate("q 1 0 0 1 0 0 cm Q Q 0 0 0 rg 400 0 195 842 re f");
    struct Case {
        const char* name;
        std::string raw;
        int status;
        std::string said; // a line stderr has, or nothing
    };
    std::string wrongSum = packed, wrongHeader = packed;
    // Flipping a bit of the last byte spoils the Adler-32 checksum that ends a zlib stream and
    // leaves the data itself whole.
    wrongSum.back() = static_cast<char>(wrongSum.back() ^ 1);
    // The second byte of a zlib header carries its check bits, so flipping any bit of it makes the
    // header fail its check.
    wrongHeader[1] = static_cast<char>(wrongHeader[1] ^ 1);
    // The message expected when qpdf's repair loses data; the document's path is put in front of
    // it when checked.
    const std::string lostData = "doc.pdf: damaged; qpdf's repair loses part of it (input stream is complete but "
                                 "output may still be valid); use --force to stamp it as repaired";
    const std::string unreadable =
        "doc.pdf: page 1: its content is compressed in a way that cannot be read; cannot stamp it";
    // A whole stream, bytes after its end and a wrong checksum are all stamped with no warning. A
    // stream cut short, even by just half its checksum, is damaged and needs --force. A broken
    // header, or data that is not Flate at all, cannot be read.
    const Case cases[] = {
        {"whole", packed, 0, ""},
        {"bytes after its end", packed + "trailing bytes", 0, ""},
        {"a checksum that does not match", wrongSum, 0, ""},
        {"half its checksum", packed.substr(0, packed.size() - 2), 1, lostData},
        {"a header whose check bits are wrong", wrongHeader, 1, unreadable},
        {"cut short", packed.substr(0, packed.size() / 2), 1, lostData},
        {"not Flate at all", "this is not Flate data", 1, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream f(dir / "doc.pdf", std::ios::binary | std::ios::trunc);
            f << twoPagesWithFlateContent(c.raw);
        }
        // Removed so that the existence check below reflects this case alone.
        fs::remove(dir / "out.pdf");
        const RunResult r = stamp(dir, "doc.pdf");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "") << "no warning";
        } else {
            // dir / said joins the folder to the message, which starts with "doc.pdf:", giving the
            // message with the full path as the program prints it.
            EXPECT_NE(r.err.find((dir / c.said).string()), std::string::npos) << r.err;
        }
        // An output exists only for the runs that succeed.
        EXPECT_EQ(fs::exists(dir / "out.pdf"), c.status == 0);
        if (c.status == 0 && c.said.empty()) {
            EXPECT_EQ(run({"qpdf", "--check", (dir / "out.pdf").string()}).status, 0);
        }
    }
}

// ---- memory ------------------------------------------------------------------

// A page whose one content stream is `size` bytes of this pattern, Flate
// compressed as it is written.
void makeBigContentDoc(const fs::path& path, size_t size)
{
    // Balanced units are repeated until they reach `size` bytes, so the content only ever opens
    // and closes states.
    const std::string unit = "q 1 0 0 1 0 0 cm Q\n";
    std::string content;
    content.reserve(size + unit.size());
    while (content.size() < size)
        content += unit;
    // Compressed at level 9, the repetitive content shrinks to a small fraction, so the file stays
    // small while its content decodes large.
    uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
    std::string packed(packedSize, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    // The raw content is freed before qpdf builds the document.
    content.clear();
    content.shrink_to_fit();
    // Starts from a plain two-page document and swaps page 1's content for the big stream.
    makeDoc(path, {{{kBlackEdge}}, {{kBlackEdge}}});
    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    QPDFObjectHandle first = pdf.getAllPages().front();
    first.replaceKey("/Contents", stream);
    const std::string written = path.string() + ".tmp";
    // The writer keeps the name it is given until it writes.
    QPDFWriter w(pdf, written.c_str());
    w.write();
    // pdf still reads its objects from path while it writes, so the new file is written beside it
    // and moved over it afterwards.
    fs::rename(path.string() + ".tmp", path);
}

// Runs with NORVEL_IMG_MEMORY_LIMIT set in the program's environment, once below the content's
// decoded size and once above it.
TEST(PdfPage, ContentThatDecodesPastTheMemoryLimitIsRefusedNamingFileAndPage)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // 9 MiB of content: past an 8 MiB limit but within 10 MiB.
    makeBigContentDoc(dir / "big.pdf", 9u << 20);
    const RunResult r = run({NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), (dir / "big.pdf").string(),
                             "-o", (dir / "out.pdf").string()},
                            {"NORVEL_IMG_MEMORY_LIMIT=8M"});
    EXPECT_EQ(r.status, 1);
    // The limit "8M" is reported as 8 MiB, and the refusal names the file and page 1.
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "big.pdf").string() +
                         ": page 1: its content decodes to more than 8 MiB, the memory limit "
                         "(NORVEL_IMG_MEMORY_LIMIT); cannot stamp it\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    // Under a limit it fits, the same document is stamped.
    const RunResult fits = run({NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), (dir / "big.pdf").string(),
                                "-o", (dir / "out.pdf").string()},
                               {"NORVEL_IMG_MEMORY_LIMIT=10M"});
    EXPECT_EQ(fits.status, 0) << fits.err;
}

// Runs argv with these variables added, its output discarded, and returns
// its exit status and peak resident memory in KiB.
std::pair<int, long> runMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // The given variables come first and the inherited ones after them.
    std::vector<std::string> env(environment);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The child sends its output to /dev/null and execs argv[0] as a path, without searching for
    // it; if exec fails, it exits with 127.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 waits for this child alone and reports its resource use; on failure the result is -1
    // with no memory figure.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return {-1, 0};
    // A child killed by a signal reports 128 plus the signal's number; ru_maxrss is the peak
    // resident size, in KiB on Linux.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// Compares the peak memory of two runs; the difference stays small only if the 96 MiB of content
// is read as it streams.
TEST(PdfPage, ContentIsReadAsItStreamsByNotHeldWhole)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // 96 MiB of content once decoded.
    constexpr size_t kContent = 96u << 20;
    makeBigContentDoc(dir / "big.pdf", kContent);
    // The same run on a small document: what the program needs anyway.
    makeDoc(dir / "small.pdf", {{{kBlackEdge}}, {{kBlackEdge}}});
    const std::vector<std::string> base{NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string()};
    auto with = [&](const std::string& input, const std::string& output) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), {(dir / input).string(), "-o", (dir / output).string()});
        return argv;
    };
    // The small run measures what the program needs anyway, so the difference is what the big
    // content costs.
    const auto [smallStatus, smallKiB] = runMeasured(with("small.pdf", "small-out.pdf"), {});
    const auto [bigStatus, bigKiB] = runMeasured(with("big.pdf", "big-out.pdf"), {});
    ASSERT_EQ(smallStatus, 0);
    // Both runs must succeed before their memory is compared; the big one may use under 32 MiB
    // more than the small one.
    ASSERT_EQ(bigStatus, 0);
    // Holding the decoded content even once would add 96 MiB.
    EXPECT_LT(bigKiB - smallKiB, 32 * 1024) << "small run " << smallKiB << " KiB, big run " << bigKiB << " KiB";
}

// ---- PDF/A and tagged documents ---------------------------------------------

// Every image the stamp added to the output's pages.
std::vector<QPDFObjectHandle> sealImages(QPDF& pdf)
{
    // Collects, page by page, images under a resource name beginning with "/NorvelSeal". A page
    // with no /XObject dictionary adds none, and an image shared by several pages is listed once
    // for each.
    std::vector<QPDFObjectHandle> images;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
        if (!xobjects.isDictionary())
            continue;
        // rfind from position 0 can only match at the start, so it tests for the prefix.
        for (const std::string& key : xobjects.getKeys())
            if (key.rfind("/NorvelSeal", 0) == 0)
                images.push_back(xobjects.getKey(key));
    }
    return images;
}

std::string header(const fs::path& pdf)
{
    const std::vector<uint8_t> bytes = readBytes(pdf);
    // The first 8 bytes, such as "%PDF-1.4"; the file must hold at least 8 bytes.
    return std::string(bytes.begin(), bytes.begin() + 8);
}

// How deep q nests in a page's content.
class SaveDepth : public QPDFObjectHandle::ParserCallbacks {
public:
    // Called for each object parsed from the content; only the q and Q operators change the depth.
    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isOperator() && object.getOperatorValue() == "q")
            deepest = std::max(deepest, ++depth);
        else if (object.isOperator() && object.getOperatorValue() == "Q")
            --depth;
    }
    void handleEOF() override {}
    // Saves still open; this is back at 0 once the content ends if every q found its Q.
    int depth = 0;
    // The greatest depth reached at any point.
    int deepest = 0;
};

// A PDF/A-1 document must get no soft mask and no transparency group, yet its slice must still
// render with its clear band.
TEST(PdfPage, PdfA1GetsNoTransparencyAndTheSliceStillShowsItsShape)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // PDF/A part 1 with an RGB intent, tagged, at version 1.4.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {1, 3, true, "1.4"});
    const RunResult r = stamp(dir, "doc.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    // No soft mask anywhere, and nothing else that makes transparency.
    for (QPDFObjectHandle object : out.getAllObjects()) {
        // For a stream its dictionary is checked; any other object that is not a dictionary is
        // skipped.
        QPDFObjectHandle d = object.isStream() ? object.getDict() : object;
        if (!d.isDictionary())
            continue;
        EXPECT_FALSE(d.hasKey("/SMask")) << object.unparse();
        // A group of subtype /Transparency anywhere would bring in transparency; a missing /S
        // reads as null and never matches.
        EXPECT_FALSE(d.getKey("/S").isNameAndEquals("/Transparency")) << object.unparse();
        if (object.isStream()) {
            EXPECT_FALSE(d.getKey("/Interpolate").isBool() && d.getKey("/Interpolate").getBoolValue());
        }
    }
    std::vector<QPDFObjectHandle> images = sealImages(out);
    ASSERT_EQ(images.size(), 2u);
    for (QPDFObjectHandle image : images) {
        // A 1-bit stencil in /Mask still gives the slice its shape, band included.
        QPDFObjectHandle mask = image.getDict().getKey("/Mask");
        ASSERT_TRUE(mask.isStream());
        EXPECT_TRUE(mask.getDict().getKey("/ImageMask").isBool() && mask.getDict().getKey("/ImageMask").getBoolValue());
        EXPECT_EQ(mask.getDict().getKey("/BitsPerComponent").getIntValue(), 1);
    }
    // Graphics states nest at most 28 deep, and every page closes its own.
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(out).getAllPages()) {
        SaveDepth depth;
        // /Contents is parsed as one whole, whether an array or a single stream, so the depth runs
        // across all of a page's streams.
        QPDFObjectHandle::parseContentStream(page.getObjectHandle().getKey("/Contents"), &depth);
        EXPECT_LE(depth.deepest, 28);
        EXPECT_EQ(depth.depth, 0);
    }
    // The metadata stays readable as it is, as PDF/A-1 asks.
    EXPECT_FALSE(out.getRoot().getKey("/Metadata").getDict().hasKey("/Filter"));

    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png", Shown::MediaBox);
    ASSERT_EQ(shown.size(), 2u);
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        expectSliceOnBlack(shown[k], 2);
    }
}

// Marked content open where the seal's image is drawn, outermost first.
class MarksAtSeal : public QPDFObjectHandle::ParserCallbacks {
public:
    // Operands gather until an operator arrives. BMC and BDC push their tag, or "?" when it is not
    // a name; EMC pops; a Do of a /NorvelSeal image records the open tags as they stand.
    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if ((op == "BMC" || op == "BDC") && !operands.empty())
            open.push_back(operands.front().isName() ? operands.front().getName() : "?");
        else if (op == "EMC" && !open.empty())
            open.pop_back();
        else if (op == "Do" && !operands.empty() && operands.front().getName().rfind("/NorvelSeal", 0) == 0)
            atSeal.push_back(open);
        operands.clear();
    }
    // True when every marked content opened was closed by the end of the content.
    void handleEOF() override { closedAtEnd = open.empty(); }
    std::vector<QPDFObjectHandle> operands;
    // Tags of marked content open at this point, outermost first.
    std::vector<std::string> open;
    // The open tags at each place the seal is drawn.
    std::vector<std::vector<std::string>> atSeal;
    bool closedAtEnd = false;
};

TEST(PdfPage, TaggedDocumentsGetTheSealAsAnArtifactOutsideEveryStructureElement)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // Tagged only, tagged PDF/A-1, and tagged PDF/A-2 at version 1.7.
    for (const DocSpec& spec : {DocSpec{0, 0, true, "1.4"}, DocSpec{1, 3, true, "1.4"}, DocSpec{2, 3, true, "1.7"}}) {
        SCOPED_TRACE("PDF/A part " + std::to_string(spec.pdfaPart));
        // The second page leaves its structure element's marked content open.
        makeDoc(dir / "doc.pdf",
                {{{"/P <</MCID 0>> BDC " + kBlackEdge + "EMC"}}, {{"/P <</MCID 0>> BDC " + kBlackEdge}}}, spec);
        // Removed so that each spec's run writes afresh.
        fs::remove(dir / "out.pdf");
        const RunResult r = stamp(dir, "doc.pdf");
        ASSERT_EQ(r.status, 0) << r.err;
        QPDF out;
        out.processFile((dir / "out.pdf").c_str());
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(out).getAllPages()) {
            MarksAtSeal marks;
            QPDFObjectHandle::parseContentStream(page.getObjectHandle().getKey("/Contents"), &marks);
            // Each page draws the seal exactly once.
            ASSERT_EQ(marks.atSeal.size(), 1u);
            // Only /Artifact is open: page 2's unclosed /P is closed before the seal, and the seal
            // gets its own artifact around it.
            EXPECT_EQ(marks.atSeal[0], std::vector<std::string>{"/Artifact"});
            EXPECT_TRUE(marks.closedAtEnd);
        }
    }
    // An untagged document gets no marked content.
    makeDoc(dir / "plain.pdf", {{{kBlackEdge}}, {{kBlackEdge}}});
    fs::remove(dir / "out.pdf");
    ASSERT_EQ(stamp(dir, "plain.pdf").status, 0);
    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    MarksAtSeal marks;
    QPDFObjectHandle first = out.getAllPages().front();
    QPDFObjectHandle::parseContentStream(first.getKey("/Contents"), &marks);
    ASSERT_EQ(marks.atSeal.size(), 1u);
    // No tags are open at the seal in an untagged document.
    EXPECT_TRUE(marks.atSeal[0].empty());
}

// A PDF/A part and output intent, and what the seal's images must be: their colour space, whether
// they use a soft mask, and whether a warning is due.
struct ColourCase {
    const char* name;
    int part;
    int outputComponents;
    const char* space;
    bool softMask;
    bool warns;
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfAColour : public ::testing::TestWithParam<ColourCase> {};

// Device colours only in the output intent's space; transparency only
// after part 1; a claim that cannot be kept is said, on stderr and in the
// report.
TEST_P(PdfAColour, SliceUsesTheOutputIntentsColoursAndSaysWhatItCannotKeep)
{
    const ColourCase& c = GetParam();
    TempDir dir;
    writeSeal(dir / "seal.png");
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {c.part, c.outputComponents, false, "1.4"});
    const RunResult r = stamp(dir, "doc.pdf", {"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The warning names the file and its claim, such as "claims PDF/A-1B". It appears on stderr
    // after "norvel-stamp: warning: " and in the JSON report on stdout.
    const std::string warning = (dir / "doc.pdf").string() + ": claims PDF/A-" + std::to_string(c.part) +
                                "B but has no PDF/A output intent in RGB, CMYK or grey; the seal's colours break "
                                "the claim";
    if (c.warns) {
        EXPECT_EQ(r.err, "norvel-stamp: warning: " + warning + "\n");
        EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.err, "");
    }
    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    if (c.part >= 2 && !c.warns) {
        // Transparency on a page without a /Group needs the PDF/A output
        // intent to give its blending colour space.
        QPDFObjectHandle intents = out.getRoot().getKey("/OutputIntents");
        ASSERT_TRUE(intents.isArray() && intents.getArrayNItems() == 1);
        EXPECT_TRUE(intents.getArrayItem(0).getKey("/S").isNameAndEquals("/GTS_PDFA1"));
        EXPECT_TRUE(intents.getArrayItem(0).getKey("/DestOutputProfile").isStream());
    }
    for (QPDFObjectHandle image : sealImages(out)) {
        // Every seal image is in the expected space and has either a soft mask or a 1-bit mask,
        // never both.
        EXPECT_EQ(image.getDict().getKey("/ColorSpace").getName(), c.space);
        EXPECT_EQ(image.getDict().hasKey("/SMask"), c.softMask);
        EXPECT_EQ(image.getDict().hasKey("/Mask"), !c.softMask);
    }
    // A soft mask needs PDF 1.4; a 1-bit mask did not.
    const RunResult shown = run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-png", (dir / "out.pdf").string(),
                                 (dir / "pg").string()});
    // Page 1 rendered at 72 dpi; x = 580 lies within the 56.7-point slice at the right edge.
    ASSERT_EQ(shown.status, 0);
    const img::RgbaImage page = readPicture(dir / "pg-1.png");
    const double top = (842 - 40 * kPointsPerPixel) / 2;
    const uint8_t* p = page.pixel(580, static_cast<int>(top + 6 * kPointsPerPixel));
    EXPECT_GT(p[0], 200) << describe(p);
    EXPECT_LT(p[1], 80) << describe(p);
    // Row 20.5 is in the clear band, so it shows the black edge.
    EXPECT_TRUE(near(page.pixel(580, static_cast<int>(top + 20.5 * kPointsPerPixel)), 0x000000, 40));
}

// Part 1 gets a 1-bit mask; parts 2 and 3 get a soft mask. A CMYK intent gives DeviceCMYK, and
// with no intent the slice stays RGB and the claim is warned about.
INSTANTIATE_TEST_SUITE_P(Stamp, PdfAColour,
                         ::testing::Values(ColourCase{"Part1Rgb", 1, 3, "/DeviceRGB", false, false},
                                           ColourCase{"Part1Cmyk", 1, 4, "/DeviceCMYK", false, false},
                                           ColourCase{"Part2Rgb", 2, 3, "/DeviceRGB", true, false},
                                           ColourCase{"Part2Cmyk", 2, 4, "/DeviceCMYK", true, false},
                                           ColourCase{"Part3Rgb", 3, 3, "/DeviceRGB", true, false},
                                           ColourCase{"Part1WithoutIntent", 1, 0, "/DeviceRGB", false, true},
                                           ColourCase{"Part2WithoutIntent", 2, 0, "/DeviceRGB", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PdfPage, GreyOutputIntentGetsAGreySlice)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // PDF/A-2 with a one-component, grey, output intent.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {2, 1, false, "1.4"});
    ASSERT_EQ(stamp(dir, "doc.pdf").status, 0);
    QPDF out;
    out.processFile((dir / "out.pdf").c_str());
    std::vector<QPDFObjectHandle> images = sealImages(out);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    const std::shared_ptr<Buffer> samples = images[0].getStreamData();
    // One byte per pixel: 48 x 40 for each of the two slices.
    ASSERT_EQ(samples->getSize(), 48u * 40u);
    // Red's luminance at weight 0.299, rounded: (299 x 255 + 500) / 1000 = 76.
    EXPECT_EQ(samples->getBuffer()[0], (299 * 255 + 500) / 1000) << "red's luminance";
}

TEST(PdfPage, HeaderIsRaisedWhenTheSliceNeedsANewerVersion)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    // A 1.3 document with no claims; the default soft mask needs 1.4.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {0, 0, false, "1.3"});
    ASSERT_EQ(header(dir / "doc.pdf"), "%PDF-1.3");
    ASSERT_EQ(stamp(dir, "doc.pdf").status, 0);
    EXPECT_EQ(header(dir / "out.pdf"), "%PDF-1.4") << "a soft mask";
    // A 1-bit mask is older than soft masks: a PDF/A-1 keeps its header.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {1, 3, false, "1.3"});
    fs::remove(dir / "out.pdf");
    ASSERT_EQ(stamp(dir, "doc.pdf").status, 0);
    // A PDF/A-1 gets 1-bit masks, so 1.3 is enough and is kept.
    EXPECT_EQ(header(dir / "out.pdf"), "%PDF-1.3");
    // A newer document keeps its own.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}}, {0, 0, false, "1.7"});
    fs::remove(dir / "out.pdf");
    ASSERT_EQ(stamp(dir, "doc.pdf").status, 0);
    // The header is never lowered.
    EXPECT_EQ(header(dir / "out.pdf"), "%PDF-1.7");
}

// Each Q too many costs a q before the content: past a few thousand the
// page is refused, not given megabytes of them.
TEST(PdfPage, ContentRestoringThousandsOfStatesItNeverSavedIsRefused)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    std::string restores;
    // 4097 Q operators, none with a q before it.
    for (int i = 0; i < 4097; ++i)
        restores += "Q ";
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge + restores}}});
    const RunResult r = stamp(dir, "doc.pdf");
    EXPECT_EQ(r.status, 1);
    // The refusal names the count, the file and page 2, and no output is left.
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "doc.pdf").string() +
                         ": page 2: its content restores 4097 graphics states it never saved; too damaged to stamp\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    // One fewer is stamped.
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge + restores.substr(2)}}});
    // One "Q " fewer, 4096 in all, is still stamped with the slice shown in the initial state, so
    // the limit lies between the two counts.
    const RunResult fewer = stamp(dir, "doc.pdf");
    ASSERT_EQ(fewer.status, 0) << fewer.err;
    const std::vector<img::RgbaImage> shown = renderPages(dir / "out.pdf", dir / "png", Shown::MediaBox);
    ASSERT_EQ(shown.size(), 2u);
    expectSliceOnBlack(shown[1], 2);
}

TEST(PdfPage, PageWithoutAMediaBoxIsRefusedNamingTheFileAndPage)
{
    TempDir dir;
    writeSeal(dir / "seal.png");
    makeDoc(dir / "doc.pdf", {{{kBlackEdge}}, {{kBlackEdge}}});
    QPDF pdf;
    pdf.processFile((dir / "doc.pdf").c_str());
    QPDFObjectHandle second = pdf.getAllPages()[1];
    // Page 2 loses its own /MediaBox, and the page tree makeDoc builds gives it none to inherit.
    second.removeKey("/MediaBox");
    const std::string written = dir / "nobox.pdf";
    // The writer keeps the name it is given until it writes.
    QPDFWriter w(pdf, written.c_str());
    w.write();
    const RunResult r = stamp(dir, "nobox.pdf");
    EXPECT_EQ(r.status, 1);
    // The refusal names the file and page 2, and no output is written, not even for page 1.
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "nobox.pdf").string() +
                         ": page 2: has no MediaBox; cannot tell where its edge is\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

} // namespace
