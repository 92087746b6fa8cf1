#pragma once

// Stamping a PDF document: each chosen page gets its slice as an image
// drawn over its content at the right edge of what the page shows. The
// document is read and written with qpdf; nothing else of it changes.

#include "stamp/options.h"
#include "stamp/report.h"

#include <cstdint>
#include <span>

namespace stamp {

// True when the file's first kilobyte holds the "%PDF-" header.
bool looksLikePdf(std::span<const uint8_t> head);

// Stamps options.inputs[0] into options.output. Throws StampError for a
// document that cannot be stamped (damaged, protected by a password,
// signed without --force, fewer than two pages); nothing is written then.
Report stampPdf(const Options& options, const Progress& progress);

} // namespace stamp
