// Cross-reference streams are measured before qpdf reads them: a few
// kilobytes of compressed entries must not make a run hold gigabytes.

#include "stamp/pdf/pdf_xref.h"
#include "support.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace stamptest {
namespace {

// Compresses raw through qpdf's pipeline: Pl_Flate deflates into the Pl_Buffer behind it. finish()
// has to run before the buffer is taken, so the flate stage flushes its last compressed bytes. The
// result comes back as a string so it can be spliced between "stream" and "endstream" as it is.
std::string deflate(const std::string& raw)
{
    Pl_Buffer out("deflated");
    Pl_Flate flate("deflate", &out, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    flate.finish();
    auto buffer = out.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// One generated document. The defaults give a plain cross-reference stream of five entries, typed
// /XRef, with a direct /FlateDecode filter.
struct XrefDoc {
    long freeEntries = 0;               // listed after the five real ones
    bool inUse = false;                 // those entries name objects (at offset 0) instead
    std::string typeName = "/XRef";     // how the stream names its type
    bool indirectFilter = false;        // /Filter 6 0 R instead of /FlateDecode
    bool classicTable = false;          // an xref table, no stream
};

// A two-page document whose cross-reference stream lists its five objects
// and `freeEntries` free ones more.
std::string makeDoc(const XrefDoc& d)
{
    // Objects 1 to 4. Object 5 is the cross-reference stream itself, and object 6 exists only when
    // the filter is named indirectly.
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    std::string pdf = "%PDF-1.5\n";
    // offsets[0] stays 0 for the free-list head. offsets[1..4] receive the byte position of each
    // "N 0 obj" line, taken before that object is appended.
    long offsets[5] = {};
    for (int i = 0; i < 4; ++i) {
        offsets[i + 1] = static_cast<long>(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // A classic table has fixed 20-byte lines, with offsets padded to ten digits by %010ld.
    // startxref points at the "xref" keyword.
    if (d.classicTable) {
        const long at = static_cast<long>(pdf.size());
        pdf += "xref\n0 5\n0000000000 65535 f \n";
        for (int i = 1; i < 5; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%010ld 00000 n \n", offsets[i]);
            pdf += line;
        }
        pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return pdf;
    }
    std::string entries;
    // Packs one row of /W [1 4 1]: a type byte, field2 as four big-endian bytes (shifts 24, 16, 8,
    // 0), then field3 as one byte. For example, offset 9 becomes 00 00 00 09.
    auto entry = [&](int type, long field2, int field3) {
        entries += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            entries += static_cast<char>((field2 >> shift) & 0xFF);
        entries += static_cast<char>(field3);
    };
    // Object 0 heads the free list: type 0, next free object 0, generation 255.
    entry(0, 0, 255);
    for (int i = 1; i < 5; ++i)
        entry(1, offsets[i], 0);
    // Each extra row is six bytes. A free row is all zeros; an in-use row has type 1, offset 0 and
    // generation 0.
    for (long i = 0; i < d.freeEntries; ++i)
        entries.append(d.inUse ? std::string("\1\0\0\0\0\0", 6) : std::string(6, '\0'));
    const std::string data = deflate(entries);
    const long at = static_cast<long>(pdf.size());
    // The extra rows form a second subsection starting at object 100. With freeEntries 10000,
    // /Index is [0 5 100 10000] and /Size is 10100, which covers objects 100 to 10099.
    std::string index = "[0 5";
    if (d.freeEntries > 0)
        index += " 100 " + std::to_string(d.freeEntries);
    index += "]";
    // /Length is the compressed size. The filter is written either as the name itself or as the
    // reference 6 0 R, which object 6 then supplies.
    pdf += "5 0 obj\n<< /Type " + d.typeName + " /Size " + std::to_string(100 + d.freeEntries) +
           " /W [1 4 1] /Index " + index + " /Root 1 0 R /Filter " + (d.indirectFilter ? "6 0 R" : "/FlateDecode") +
           " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    if (d.indirectFilter)
        pdf += "6 0 obj\n/FlateDecode\nendobj\n";
    // startxref points at "5 0 obj", the stream object, because `at` was taken just before it was
    // appended.
    pdf += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    return pdf;
}

// A view of the string's bytes, not a copy; it is valid only while s lives.
std::span<const uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// 64 << 20 is 67,108,864 bytes, the same 64 MiB the program test sets through
// NORVEL_IMG_MEMORY_LIMIT=64M.
constexpr uint64_t kBudget = 64u << 20;

struct CostCase {
    const char* name;
    XrefDoc doc;
    bool overBudget;
    // ClassicTable expects 0 because its document has no cross-reference stream.
    uint64_t entries; // checked when within the budget
};

class CrossReferenceCostTable : public testing::TestWithParam<CostCase> {};

TEST_P(CrossReferenceCostTable, MeasuresEntriesAndStopsPastTheBudget)
{
    const CostCase& c = GetParam();
    const std::string pdf = makeDoc(c.doc);
    // The same budget is used for every case. Only the verdict, the entry count and the bytes
    // measured are compared.
    const stamp::CrossReferenceCost cost = stamp::crossReferenceCost(bytesOf(pdf), kBudget);
    EXPECT_EQ(cost.overBudget, c.overBudget);
    // Within the budget the count must match exactly and the measured bytes must stay under the
    // budget. Over the budget with an indirect filter, the bytes are not bounded by this test.
    if (!c.overBudget) {
        EXPECT_EQ(cost.entries, c.entries);
        EXPECT_LE(cost.bytes, kBudget);
    } else if (!c.doc.indirectFilter) {
        // Inflating stops soon after the budget is passed, not at the end
        // of the stream.
        EXPECT_LT(cost.bytes, kBudget + (kBudget >> 2));
    }
}

// The name fields become the test names. TypeNameEscaped writes its type with a # escape, and
// FilterNamedIndirectly reaches its filter through a reference; both must still be recognised and
// measured as over the budget.
INSTANTIATE_TEST_SUITE_P(
    Documents, CrossReferenceCostTable,
    testing::Values(CostCase {"FiveEntries", {}, false, 5},
                    CostCase {"ClassicTable", {.classicTable = true}, false, 0},
                    CostCase {"TenThousandFree", {.freeEntries = 10000}, false, 10005},
                    // 2 M entries of 6 bytes: 12 MB inflated from 12 KB, and
                    // qpdf's table for them past 64 MiB.
                    CostCase {"TwoMillionFree", {.freeEntries = 2'000'000}, true, 0},
                    // An object's entry costs far more than a free one.
                    CostCase {"TwentyThousandObjects", {.freeEntries = 20'000, .inUse = true}, false, 20'005},
                    CostCase {"TwoHundredThousandObjects", {.freeEntries = 200'000, .inUse = true}, true, 0},
                    CostCase {"TypeNameEscaped", {.freeEntries = 2'000'000, .typeName = "/XR#65f"}, true, 0},
                    CostCase {"FilterNamedIndirectly", {.freeEntries = 2'000'000, .indirectFilter = true}, true, 0}),
    [](const testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

// The over-budget document runs first: exit status 1, the quoted message, and no out.pdf. The
// 10000-entry document then runs under the same limit and does write out.pdf, so the refusal comes
// from the count, not from the limit itself.
TEST(CrossReferenceCost, ProgramRefusesDocumentWhoseEntriesPassTheLimitAndWritesNothing)
{
    TempDir dir;
    writePng(solid(96, 40, 0xFF, 0, 0, 0x80), dir / "seal.png");
    const std::string bomb = makeDoc({.freeEntries = 2'000'000});
    const std::string fine = makeDoc({.freeEntries = 10000});
    writeBytes(dir / "bomb.pdf", std::vector<uint8_t>(bomb.begin(), bomb.end()));
    writeBytes(dir / "fine.pdf", std::vector<uint8_t>(fine.begin(), fine.end()));

    const RunResult r = run({NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), (dir / "bomb.pdf").string(),
                             "-o", (dir / "out.pdf").string()},
                            {"NORVEL_IMG_MEMORY_LIMIT=64M"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norvel-stamp: " + (dir / "bomb.pdf").string() +
                         ": its cross-reference streams list more objects than reading them allows within 64 MiB, "
                         "the memory limit (NORVEL_IMG_MEMORY_LIMIT); cannot stamp it\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));

    const RunResult ok = run({NORVEL_STAMP_EXE, "--seal", (dir / "seal.png").string(), (dir / "fine.pdf").string(),
                              "-o", (dir / "out.pdf").string()},
                             {"NORVEL_IMG_MEMORY_LIMIT=64M"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir / "out.pdf"));
}

} // namespace
} // namespace stamptest
