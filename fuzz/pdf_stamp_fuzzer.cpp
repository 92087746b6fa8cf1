// norvel-stamp's PDF path in memory: the input is a PDF, stamped with --force
// (so a signed one takes the update path and a damaged one is written as
// repaired) into memory. A document it refuses is fine; one it writes must
// read back with qpdf with every object and stream intact, the same number
// of pages, and no damage the stamp did not report.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/core/error.h"
#include "stamp/error.h"
#include "stamp/pdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every object of `pdf` read, and every stream's bytes; the number of pages.
size_t readAll(QPDF& pdf)
{
    for (QPDFObjectHandle o : pdf.getAllObjects())
        if (o.isStream())
            o.getRawStreamData();
    return pdf.getAllPages().size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::limitImgMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    // Long documents only make runs slow; the pages are all alike here.
    try {
        QPDF peek;
        peek.setSuppressWarnings(true);
        peek.processMemoryFile("peek", reinterpret_cast<const char*>(data), size);
        if (peek.getAllPages().size() > 16)
            return 0;
    } catch (const std::exception&) {
        return 0;
    }

    stamp::Options options;
    options.seal = "seal.png";
    options.inputs = {"in.pdf"};
    options.output = "out.pdf";
    options.force = true;
    std::string out;
    stamp::Report report;
    try {
        report = stamp::stampPdfBytes({data, size}, "in.pdf", fuzz::seal(), options, {},
                                      [&](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); });
    } catch (const stamp::StampError&) {
        return 0;
    } catch (const stamp::UsageError&) {
        return 0;
    } catch (const img::ImgError&) {
        return 0;
    }

    // An update leaves the original's bytes as they were, damage and all;
    // a document written whole is written without damage.
    bool damaged = false, updated = false;
    for (const std::string& w : report.warnings) {
        damaged = damaged || w.find(": damaged; ") != std::string::npos;
        updated = updated || w.find("the stamp is added as an update after") != std::string::npos;
    }
    QPDF back;
    back.setSuppressWarnings(true);
    size_t pages = 0;
    try {
        back.processMemoryFile("out.pdf", out.data(), out.size());
        pages = readAll(back);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::fail("the stamped document does not read back");
    }
    if (pages != report.pages.size())
        fuzz::fail("the stamped document has another number of pages");
    if (!(damaged && updated) && back.anyWarnings()) {
        for (const QPDFExc& w : back.getWarnings())
            std::fprintf(stderr, "%s\n", w.what());
        fuzz::fail("the stamped document reads back damaged");
    }
    return 0;
}
