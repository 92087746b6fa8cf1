#pragma once

// Drawing a slice onto one PDF page: where the page shows what, what its
// content leaves behind, what the document claims (PDF/A, tagged) and the
// objects the slice adds. Every object a page's stamp changes or makes is
// listed in a PageEdit, so that a writer can tell what a run touched.

#include "img/core/rgba_image.h"
#include "stamp/placement/model.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace stamp {

// What a document claims that anything drawn into it has to keep true.
struct PdfClaims {
    int pdfaPart = 0;         // 1, 2, 3 or 4 when its XMP metadata claims PDF/A; 0 otherwise
    std::string conformance;  // "A", "B" or "U" as the metadata says, or empty
    bool tagged = false;      // /MarkInfo /Marked true, or a /StructTreeRoot
    int outputComponents = 0; // colours of its PDF/A output intent's profile: 1, 3 or 4; 0 without one
};

PdfClaims readClaims(QPDF& pdf);

// The part and conformance an XMP packet claims ("pdfaid:part" and
// "pdfaid:conformance", as attributes or as elements).
void readPdfaId(std::string_view xmp, PdfClaims& claims);

enum class SliceColour { Rgb, Grey, Cmyk };

// How the slice is drawn into a document with these claims.
struct SliceStyle {
    bool softMask = true; // the alpha as a soft mask; otherwise a 1-bit mask (PDF/A-1 has no transparency)
    SliceColour colour = SliceColour::Rgb;
    bool artifact = false; // drawn as /Artifact marked content (tagged documents)
    const char* minimumVersion = "1.3"; // the PDF version the slice's objects need
};

// The style that keeps `claims` true; what cannot be kept is added to
// `warnings`, each naming `label`.
SliceStyle sliceStyle(const PdfClaims& claims, const std::string& label, std::vector<std::string>& warnings);

// The objects one page's stamp changed (they existed before) and made.
// One PageEdit may gather the edits of many pages: then pages whose added
// content is the same byte for byte share its stream (`streams`, by its
// bytes), and each shared stream is in `created` once.
struct PageEdit {
    std::vector<QPDFObjectHandle> changed;
    std::vector<QPDFObjectHandle> created;
    std::map<std::string, QPDFObjectHandle> streams;
};

// The slice as an image XObject with its mask, both new indirect objects,
// added to `created`.
QPDFObjectHandle makeSliceImage(QPDF& pdf, const img::RgbaImage& slice, const SliceStyle& style,
                                std::vector<QPDFObjectHandle>& created);

// Throws StampError naming `label` and the page for a page without a MediaBox.
PageBox shownBox(QPDFPageObjectHelper& page, const std::string& label, int pageNumber);

// What a page's content leaves open or closes too often, read as its
// tokens stream by: Q without their q, q without their Q, marked content
// without its EMC, a text object without its ET.
struct ContentEnds {
    uint64_t unmatchedRestores = 0;
    uint64_t openSaves = 0;
    uint64_t openMarked = 0;
    bool inText = false;
};

// Reads content bytes in pieces of any size; the pieces together are one
// content stream (or several, each followed by end()).
class ContentScanner {
public:
    void feed(std::string_view bytes);
    void end(); // the end of one content stream: a token ends there
    const ContentEnds& ends() const { return ends_; }

private:
    void step(unsigned char c);
    void endToken();
    enum class State { Normal, Comment, String, Less, Hex, InlineData };
    State state_ = State::Normal;
    ContentEnds ends_;
    uint32_t token_ = 0; // its first three bytes, the first lowest
    size_t tokenLength_ = 0;
    bool tokenIsName_ = false;
    int parens_ = 0;
    bool escape_ = false;
    int inlineStage_ = 0; // inside inline image data: 1 after a space, 2 after " E", 3 after " EI"
};

// Scans the page's content streams, decoding each as it streams by; more
// than `limit` decoded bytes is refused with a StampError naming `label`
// and the page, as is content in a form that cannot be decoded and content
// with thousands of Q too many.
ContentEnds scanPageContent(QPDFPageObjectHelper& page, uint64_t limit, const std::string& label, int pageNumber);

// The same for a page whose content streams (QPDFPageObjectHelper::getPageContents) are already at hand.
ContentEnds scanContentStreams(const std::vector<QPDFObjectHandle>& streams, uint64_t limit, const std::string& label,
                               int pageNumber);

// An image and the matrix that draws it (the unit square) in the page's
// user space.
struct PlacedImage {
    QPDFObjectHandle image;
    Matrix toUser {};
};

// Draws `images`, in order, over the page's content, in the page's initial
// graphics state whatever its content leaves behind. `ends` is what
// scanPageContent found. The page object changes (its /Contents gets a
// stream before and one after its own, its /Resources a name for each
// image); the two streams are new, or shared with pages drawn earlier into
// the same `edit`. Both go into `edit`; the page's own content streams are
// kept as they are.
void drawImages(QPDF& pdf, QPDFPageObjectHelper& page, const ContentEnds& ends, const std::vector<PlacedImage>& images,
                const SliceStyle& style, PageEdit& edit);

// The same for a page whose content streams are already at hand, as
// getPageContents lists them.
void drawImages(QPDF& pdf, QPDFPageObjectHelper& page, const std::vector<QPDFObjectHandle>& contents,
                const ContentEnds& ends, const std::vector<PlacedImage>& images, const SliceStyle& style,
                PageEdit& edit);

} // namespace stamp
