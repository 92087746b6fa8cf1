#pragma once

// The preview sheet of a stamped PDF, rendered with poppler.

#include "stamp/core/report.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace stamp {

// What drawing one document's strips may take. A page past them gets a grey
// strip and a warning; the rest of the sheet is drawn.
struct PreviewLimits {
    uint64_t memoryBytes = 0;   // for all renderers together; 0: the run's memory budget
    int cpuSecondsPerPage = 20; // processor time one page's strip may take
    int renderers = 0;          // processes drawing at once; 0: one per core, at most 4
};

// Renders the right edge of each stamped page of `pdf` as it is shown, as
// wide as its slice, all at one resolution (the tallest page as high as the
// sheet), and lays the strips side by side. poppler draws in child processes
// held to `limits`, so that a hostile page can neither hang the run nor take
// its memory; what it reports joins the report's warnings, as does a page
// that could not be drawn. Call it while the process runs one thread only.
// Throws StampError.
std::vector<uint8_t> pdfPreviewSheet(const std::filesystem::path& pdf, Report& report,
                                     const PreviewLimits& limits = {});

} // namespace stamp
