#pragma once

// What a run of norvel-stamp is asked to do, read from its command line.

#include "stamp/placement/model.h"
#include "stamp/sign/sign_options.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace stamp {

struct Options {
    std::string seal;
    std::vector<std::string> inputs; // pictures, or one PDF
    std::string output;              // a folder for pictures, a file for a PDF
    int position = 50;               // 0..100, the seal's height on the page
    Align align = Align::Top;        // which edges line up when pages differ in height
    bool trim = true;
    std::optional<double> sealMm;    // the seal's printed width
    std::optional<double> dpi;       // for pictures that carry no resolution
    PageChoice pages;
    int group = 0;                   // 0: one seal over all chosen pages
    int opacity = 100;               // percent
    std::string preview;             // sheet to write, or empty
    int jobs = 0;                    // 0: one per core
    bool force = false;
    bool keepGoing = false;          // pictures: write the pages that can be stamped
    bool json = false;
    bool help = false;
    bool version = false;

    // Several documents, protected PDFs, seals scanned on paper.
    std::string beside;              // write each output beside its input, "NAME SUFFIX.pdf"
    std::string passwordFile;        // holds the password that opens a protected PDF
    std::string password;            // read from passwordFile or NORVEL_PDF_PASSWORD, never from the arguments
    bool whiteToAlpha = false;       // the seal's white paper becomes transparent
    // Where the seals go: the riding seal's edge, its turn and variation,
    // and the ordinary seals, each with what the --stamp-* after it said.
    Edge edge = Edge::Right;
    double rotate = 0;               // degrees clockwise, riding and ordinary seals
    bool jitter = false;
    std::optional<uint64_t> seed;    // for --jitter; none: a new one each run
    int maxSlices = 0;               // 0: --group (or one seal) decides
    struct Ordinary {
        std::string seal;
        StampPages pages;            // the last page unless said
        StampAt at;                  // bottom-right unless said
        std::optional<double> mm;    // its width; PDFs 40, pictures as --seal-mm
        std::optional<double> rotate; // its own turn, else --rotate
    };
    std::vector<Ordinary> stamps;
    SignOptions sign;                // signing and verifying
};

// Reads the arguments after the program name. Throws UsageError.
Options parseOptions(std::span<const std::string> args);

// A PDF slice narrower than this is hard to recognise as part of a seal.
constexpr double kNarrowSliceMm = 3.0;
// A PDF seal without --seal-mm is this wide.
constexpr double kDefaultPdfSealMm = 40.0;

} // namespace stamp
