#pragma once

// What a run did, page by page: the --json report and the list of failures.

#include <cstdint>
#include "stamp/placement/model.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stamp {

struct PageReport {
    // Unwritten: could be stamped, but another page of the batch could not,
    // and a batch is written whole or not at all.
    enum class Status { Stamped, Skipped, Failed, Unwritten };
    std::string input;
    int page = 0; // 1-based: the place in the batch, or the PDF's page number
    std::string output;
    Status status = Status::Skipped;
    // The slice's box on the page as it is shown: pixels from the top-left
    // corner for pictures, points from the top-left of the CropBox for PDFs.
    double x = 0, y = 0, width = 0, height = 0;
    bool slice = false; // a slice of the riding seal is on it (else only ordinary seals, or nothing)
    int run = 0, sliceOf = 0; // which riding seal, and which of its slices in the seal's order (0-based)
    std::string error;
    bool needsResolution = false; // refused: the picture tells no resolution and none was given
    int pageWidth = 0;  // pictures: the page's size as it is shown, in pixels
    int pageHeight = 0;
    double sliceMm = 0; // pictures: the slice's printed width, when the page tells its resolution
};

// One seal placed on one page: a slice of the riding seal or an ordinary
// seal. Its box, around it as turned, is on the page as it is shown, from
// the top-left: in the page's unit (points, pixels) and in millimetres.
struct SealReport {
    std::string kind; // "riding" or "ordinary"
    std::string seal; // its file
    int page = 0;     // 1-based
    double x = 0, y = 0, width = 0, height = 0;
    bool hasMm = false; // pictures that state no resolution have no size in millimetres
    double xMm = 0, yMm = 0, widthMm = 0, heightMm = 0;
    double degrees = 0; // turned clockwise
    int slice = 0, slices = 0; // riding: which slice of how many (1-based)
};

// A seal placed on page `page` (0-based) in `box`, in the page's own unit;
// `mmPerUnit` turns that unit into millimetres across and down (none: the
// page states no size).
SealReport placedSeal(const std::string& kind, const std::string& seal, int page, const Box& box, double degrees,
                      std::optional<std::pair<double, double>> mmPerUnit);

struct Report {
    std::string kind; // "pictures" or "pdf"
    std::string seal;
    std::string output;
    std::string preview;
    std::vector<PageReport> pages;
    std::vector<std::string> warnings;
    std::vector<std::string> notes; // what the run did not do, rightly (a one-page document's riding seal)
    std::vector<SealReport> seals;
    Edge edge = Edge::Right; // the riding seal's
    std::optional<uint64_t> seed; // --jitter's, to repeat the run
    // Why the document or the batch as a whole failed; empty when it did not.
    std::string error;
    // Pictures: the most memory the run held at once, by its own count.
    uint64_t memoryPeak = 0;

    int failures() const;
};

std::string toJson(const Report& report);

// `s` as a JSON string, quotes included. UTF-8 passes through; each byte
// that is not part of well-formed UTF-8 (a file name in another encoding)
// becomes the escape of a lone low surrogate, \udc80 to \udcff for bytes
// 0x80 to 0xff, so that the name can be had back byte for byte (Python:
// os.fsencode(json.loads(text)["input"])).
std::string jsonString(std::string_view s);

// "slices are 1.3 mm wide, narrower than about 3 mm; ..." for `mm` wide slices.
std::string narrowSliceWarning(double mm);

// Called after each page with the pages done and the pages in all; from
// worker threads, one call at a time. It may throw to stop the run: pages
// not yet begun are left, nothing is written (but for the pages a picture
// batch with --keep-going has already put in place) and the exception
// reaches the caller.
using Progress = std::function<void(int done, int total)>;

} // namespace stamp
