#pragma once

// Where a run lays every seal on a PDF's pages, worked out from the pages'
// boxes alone: the riding seal's slices along the edge and the ordinary
// seals at their points. Stamping draws exactly what this gives; a window
// asks for it to frame the seals without stamping anything.

#include "img/core/rgba_image.h"
#include "stamp/core/options.h"
#include "stamp/core/report.h"
#include "stamp/placement/model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// One slice of the riding seal on its page.
struct LaidSlice {
    Assignment assignment;
    int which = 0; // the slice of the seal, in the seal's order (0-based)
    Box box;       // points on the page as shown, from its top-left
};

// One ordinary seal on one page.
struct LaidStamp {
    size_t seal = 0; // its place in Options::stamps
    int page = 0;    // 0-based
    Box upright;     // points on the page as shown, before turning
    double degrees = 0;
};

struct PdfLayout {
    // The riding seal as the pages get it (turned and, with trim, trimmed
    // again) and its slices for each run length, in the seal's order.
    img::RgbaImage ridingSeal;
    double ridingDegrees = 0;
    std::map<int, std::vector<img::RgbaImage>> cuts;
    std::vector<LaidSlice> slices;  // in page order
    std::vector<LaidStamp> stamps;  // seal by seal, each in page order
    // As the run's report gives them: the riding slices, then the ordinary seals.
    std::vector<SealReport> seals;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

// What page p (0-based) of a document shows; may throw StampError (a page
// without a MediaBox). Asked only for the pages a seal goes on.
using PageBoxOf = std::function<PageBox(int page)>;

// The layout on a document of `pageCount` pages, for the seals as a run
// gets them ready (readySeal): `riding` (none: ordinary seals only) and one
// image for each of options.stamps. `label` names the document in
// messages; `seed` is --jitter's. Throws StampError and UsageError as the
// stamping does (too few pages chosen, a seal too narrow for its slices, a
// slice or seal that does not fit on its page).
PdfLayout layOutPdf(int pageCount, const PageBoxOf& boxOf, const img::RgbaImage* riding,
                    std::span<const img::RgbaImage> ordinary, const Options& options, const std::string& label,
                    uint64_t seed);

// What each page of a document shows (CropBox within MediaBox, /Rotate,
// /UserUnit), read without its content.
class PdfPageBoxes {
public:
    // `password` opens a protected document (empty: none). Throws
    // StampError naming `label` when the document cannot be read.
    PdfPageBoxes(std::span<const uint8_t> document, const std::string& label, const std::string& password);
    int count() const { return static_cast<int>(m_boxes.size()); }
    // Throws StampError for a page that has no MediaBox.
    PageBox box(int page) const;

private:
    std::vector<PageBox> m_boxes;
    std::vector<std::string> m_errors; // empty for a page read whole
};

} // namespace stamp
