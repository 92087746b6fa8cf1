// norvel-stamp's PDF path in memory: the input is a PDF, stamped with --force
// (so a signed one takes the update path and a damaged one is written as
// repaired) into memory. A document it refuses is fine; one it writes must
// read back with qpdf with every object and stream intact, the same number
// of pages, and no damage qpdf does not find in the input too.
#include "fuzz/common.h"
#include "fuzz/img_common.h"
#include "img/core/error.h"
#include "stamp/core/error.h"
#include "stamp/pdf/pdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// Every object of `pdf` read, and every stream's bytes; the number of pages.
// A stream that cannot be read throws, unless `damaged` allows for it.
size_t readAll(QPDF& pdf, bool damaged)
{
    for (QPDFObjectHandle o : pdf.getAllObjects())
        if (o.isStream()) {
            try {
                o.getRawStreamData();
            } catch (const std::exception&) {
                if (!damaged)
                    throw;
            }
        }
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
    // What qpdf says of the input when it reads all of it: the output may
    // carry the same (a name qpdf keeps as it is), nothing else.
    std::set<std::string> inputDamage;
    try {
        QPDF peek;
        peek.setSuppressWarnings(true);
        peek.processMemoryFile("peek", reinterpret_cast<const char*>(data), size);
        if (peek.getAllPages().size() > 16)
            return 0;
        // AES-256 spends its time deriving keys, at every open, in qpdf.
        int revision = 0, permissions = 0;
        if (peek.isEncrypted(revision, permissions) && revision >= 5)
            return 0;
        readAll(peek, true);
        for (const QPDFExc& w : peek.getWarnings())
            inputDamage.insert(w.getMessageDetail());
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

    QPDF back;
    back.setSuppressWarnings(true);
    size_t pages = 0;
    try {
        back.processMemoryFile("out.pdf", out.data(), out.size());
        pages = readAll(back, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::fail("the stamped document does not read back");
    }
    if (pages != report.pages.size())
        fuzz::fail("the stamped document has another number of pages");
    bool newDamage = false;
    for (const QPDFExc& w : back.getWarnings())
        if (!inputDamage.count(w.getMessageDetail())) {
            std::fprintf(stderr, "%s\n", w.what());
            newDamage = true;
        }
    if (newDamage)
        fuzz::fail("the stamped document reads back with damage its input did not have");
    return 0;
}
