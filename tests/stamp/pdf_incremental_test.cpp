// The incremental update writer on documents made here with qpdf: only what
// changed and the new objects it reaches are appended, after the original
// bytes, and qpdf reads the result as the changed document.

#include "stamp/core/error.h"
#include "stamp/pdf/pdf_incremental.h"
#include "stamp/pdf/pdf_sink.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <regex>
#include <set>
#include <string>

namespace {

// Two pages sharing a font, written by qpdf as `how` says.
std::string makeDocument(bool objectStreams, const std::string& version = "1.5")
{
    // An empty qpdf document with one indirect font that both pages refer to as /F1.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= 2; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 9 Tf 9 9 Td (p" + std::to_string(i) + ") Tj ET"));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    std::string out;
    // The writer's bytes arrive through the sink in pieces and are appended to `out` in order.
    stamp::SinkPipeline sink([&](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); });
    QPDFWriter w(pdf);
    w.setOutputPipeline(&sink);
    // A static /ID makes the written bytes the same on every run.
    w.setStaticID(true);
    w.forcePDFVersion(version);
    // Object streams require a cross-reference stream. Without them qpdf writes a classic xref
    // table and trailer; these are the two forms the tests below compare.
    w.setObjectStreamMode(objectStreams ? qpdf_o_generate : qpdf_o_disable);
    w.write();
    return out;
}

// A byte view of s, valid only while s lives and stays unchanged.
std::span<const uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The numbers of the objects an update defines ("N 0 obj").
std::set<int> definedIn(const std::string& update)
{
    std::set<int> ids;
    // Matches an object header at the start of the text or of a line; group 2 is the object
    // number. Only generation 0 matches.
    static const std::regex header(R"((^|\n)(\d+) 0 obj\n)");
    for (auto it = std::sregex_iterator(update.begin(), update.end(), header); it != std::sregex_iterator(); ++it)
        ids.insert(std::stoi((*it)[2]));
    return ids;
}

// Which cross-reference form the original is written in; `name` names the test case.
struct Kind {
    const char* name;
    bool objectStreams;
};

void PrintTo(const Kind& k, std::ostream* os)
{
    *os << k.name;
}

class IncrementalUpdate : public ::testing::TestWithParam<Kind> {};

// Only the second page changes: it gains a new /Note dictionary, a /Rotate, and a /Contents array
// holding the old stream and a new one. The update must define exactly the page, the note and the
// drawing, plus a cross-reference stream when the original used one. The first page, the font and
// the old content stream stay in the original bytes.
TEST_P(IncrementalUpdate, AppendsOnlyTheChangedObjectsAndWhatTheyReach)
{
    const std::string original = makeDocument(GetParam().objectStreams);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("doc.pdf", original.data(), original.size());
    QPDFObjectHandle second = pdf.getAllPages().at(1);
    const int secondId = second.getObjectID();
    QPDFObjectHandle note = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Said (hello) >>"));
    QPDFObjectHandle drawing = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 0 0 20 20 re f");
    // This indirect object is made but nothing refers to it, so it must not appear in the update.
    pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Unreached true >>"));
    second.replaceKey("/Note", note);
    second.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    // The existing content stream keeps its object number, so the array refers to it and it is not
    // rewritten.
    contents.appendItem(second.getKey("/Contents"));
    contents.appendItem(drawing);
    second.replaceKey("/Contents", contents);

    std::string out;
    stamp::SinkPipeline sink([&](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); });
    // The original bytes are passed alongside pdf, which is the same document parsed, and the
    // update is written after them through the sink.
    stamp::writeIncrementalUpdate(bytesOf(original), pdf, sink, "doc.pdf");

    ASSERT_GT(out.size(), original.size());
    // The original bytes form the output's unchanged beginning.
    EXPECT_EQ(out.compare(0, original.size(), original), 0);
    const std::string update = out.substr(original.size());
    std::set<int> expected{secondId, note.getObjectID(), drawing.getObjectID()};
    if (GetParam().objectStreams) // the cross-reference stream, numbered next
        expected.insert(*expected.rbegin() + 1);
    EXPECT_EQ(definedIn(update), expected) << update;
    // A table update carries its own trailer; a stream update has none and instead holds an object
    // of /Type /XRef.
    EXPECT_EQ(update.find("\ntrailer\n") == std::string::npos, GetParam().objectStreams);
    EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, GetParam().objectStreams);
    // The update names the original's last cross-reference section.
    const size_t lastStart = original.rfind("startxref\n") + 10;
    // The number after the original's last "startxref" line is its last cross-reference offset.
    // For example, "startxref\n1234\n" must appear as "/Prev 1234" in the update.
    const std::string prev = "/Prev " + original.substr(lastStart, original.find('\n', lastStart) - lastStart);
    EXPECT_NE(update.find(prev), std::string::npos) << update;

    QPDF back;
    back.setSuppressWarnings(true);
    back.processMemoryFile("out.pdf", out.data(), out.size());
    // Reading every stream's data makes qpdf follow each offset and length, so a wrong one shows
    // up as a warning in the next check.
    for (QPDFObjectHandle o : back.getAllObjects())
        if (o.isStream())
            o.getStreamData();
    EXPECT_FALSE(back.anyWarnings());
    QPDFObjectHandle page = back.getAllPages().at(1);
    EXPECT_EQ(page.getKey("/Rotate").getIntValue(), 90);
    EXPECT_EQ(page.getKey("/Note").getKey("/Said").getStringValue(), "hello");
    ASSERT_EQ(page.getKey("/Contents").getArrayNItems(), 2);
    // The added drawing reads back byte for byte.
    const std::shared_ptr<Buffer> data = page.getKey("/Contents").getArrayItem(1).getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "0 0 1 rg 0 0 20 20 re f");
    QPDFObjectHandle first = back.getAllPages().at(0);
    // The first page does not gain the second page's turn.
    EXPECT_FALSE(first.hasKey("/Rotate"));
    // The document keeps the first half of its ID; the second names this version.
    QPDFObjectHandle before = pdf.getTrailer().getKey("/ID"), after = back.getTrailer().getKey("/ID");
    EXPECT_EQ(after.getArrayItem(0).getStringValue(), before.getArrayItem(0).getStringValue());
    EXPECT_NE(after.getArrayItem(1).getStringValue(), before.getArrayItem(1).getStringValue());
}

INSTANTIATE_TEST_SUITE_P(Stamp, IncrementalUpdate,
                         ::testing::Values(Kind{"XRefTable", false}, Kind{"XRefStream", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1.3 original is raised to 1.4 through the catalog's /Version. The update therefore holds the
// root object alone, and the header bytes stay as they were.
TEST(IncrementalUpdate, RaisesTheVersionInTheCatalog)
{
    const std::string original = makeDocument(false, "1.3");
    QPDF pdf;
    pdf.processMemoryFile("doc.pdf", original.data(), original.size());
    std::string out;
    stamp::SinkPipeline sink([&](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); });
    stamp::writeIncrementalUpdate(bytesOf(original), pdf, sink, "doc.pdf", "1.4");
    EXPECT_EQ(definedIn(out.substr(original.size())), std::set<int>{pdf.getRoot().getObjectID()});
    QPDF back;
    back.processMemoryFile("out.pdf", out.data(), out.size());
    // qpdf returns name values with their leading slash.
    EXPECT_EQ(back.getRoot().getKey("/Version").getName(), "/1.4");
}

// The last startxref offset is replaced by 12, a place in the file's opening bytes where no
// cross-reference section starts.
TEST(IncrementalUpdate, RefusesAFileWhoseStartXRefPointsNowhere)
{
    std::string original = makeDocument(false);
    const size_t at = original.rfind("startxref\n") + 10;
    original.replace(at, original.find('\n', at) - at, "12");
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf still opens the file with its warnings hidden, so the refusal must come from the
    // writer's own check of the original bytes.
    pdf.processMemoryFile("doc.pdf", original.data(), original.size());
    std::string out;
    stamp::SinkPipeline sink([&](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); });
    EXPECT_THROW(stamp::writeIncrementalUpdate(bytesOf(original), pdf, sink, "doc.pdf"), stamp::StampError);
    // The refusal comes before a single byte reaches the sink.
    EXPECT_TRUE(out.empty());
}

} // namespace
