#pragma once

// Stamping a PDF document: each chosen page gets its slice as an image
// drawn over its content at the right edge of what the page shows. The
// document is read and written with qpdf; nothing else of it changes.

#include "stamp/core/options.h"
#include "stamp/core/report.h"

#include "img/core/rgba_image.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// True when the file's first kilobyte holds the "%PDF-" header.
bool looksLikePdf(std::span<const uint8_t> head);

// A last step on the finished document before it is written (a signature
// appended): may add to its bytes and to the report, named `label` in
// messages; throws to stop the write.
using PdfFinish = std::function<void(std::vector<uint8_t>& document, const std::string& label, Report& report)>;

// Stamps options.inputs[0] into options.output, through `finish` when one
// is given. Throws StampError for a document that cannot be stamped
// (damaged, protected by a password, signed without --force, fewer than
// two pages); nothing is written then.
Report stampPdf(const Options& options, const Progress& progress, const PdfFinish& finish = {});

// Takes the stamped document's bytes in order, from first to last; may throw
// to stop the write.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// The document's part of stampPdf, in memory: stamps `document` (named
// `label` in messages) with `seal`, already trimmed and faded, as `options`
// say, and hands the result to `write`. Reads and writes no file; throws
// as stampPdf does, possibly after part of the output went to `write`.
Report stampPdfBytes(std::span<const uint8_t> document, const std::string& label, const img::RgbaImage& seal,
                     const Options& options, const Progress& progress, const ByteSink& write);

// The seals a run lays, ready: the riding seal (none for ordinary seals
// only) and one image for each of options.stamps, in order.
struct SealImages {
    const img::RgbaImage* riding = nullptr;
    std::vector<img::RgbaImage> ordinary;
};
Report stampPdfBytes(std::span<const uint8_t> document, const std::string& label, const SealImages& seals,
                     const Options& options, const Progress& progress, const ByteSink& write);

} // namespace stamp
