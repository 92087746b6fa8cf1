#pragma once

// Writing a changed document as an incremental update: the original bytes
// unchanged, then the objects that differ from them or are new, and a
// cross-reference section (a table or a stream, as the file's last one is)
// whose /Prev chains it to the original's. Whatever the original's bytes
// carry — a digital signature over its revision above all — stays as it
// was; a reader sees the changed document.

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// Where the original's last cross-reference section lies and what it is.
struct XRefTail {
    long long offset = 0; // the offset startxref gives
    bool stream = false;  // a cross-reference stream, not a table
};

// Reads the startxref at the end of `original` and checks that a
// cross-reference section starts there. Throws StampError naming `label`
// when there is none: such a file cannot take an update.
XRefTail findXRefTail(std::span<const uint8_t> original, const std::string& label);

// Writes `original` and then an update to `out` that turns it into `pdf`,
// which was read from exactly these bytes and changed since. Which objects
// changed is found by comparing `pdf` with the bytes read afresh, so every
// change made through qpdf is caught whoever made it; new objects are
// written when a changed object reaches them. When `minimumVersion` (say
// "1.4") is above the header's, the catalog's /Version says so, the one way
// an update can raise it. When the caller knows which objects of the
// original it changed, `changed` lists them and nothing is compared (nor
// the original read again). Throws StampError naming `label` for an
// encrypted document or one without a readable cross-reference tail.
void writeIncrementalUpdate(std::span<const uint8_t> original, QPDF& pdf, Pipeline& out, const std::string& label,
                            const std::string& minimumVersion = {}, const std::vector<QPDFObjGen>* changed = nullptr);

} // namespace stamp
