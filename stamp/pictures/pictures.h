#pragma once

// Stamping a batch of page pictures (JPEG or PNG) in one process, the
// pages shared out over a pool of threads.

#include "stamp/core/options.h"
#include "stamp/core/report.h"

namespace stamp {

// Stamps every chosen page into the output folder under the page's own
// name. A page that fails is reported and the others are still done.
// Throws UsageError or StampError, before anything is written, when the run
// cannot start: a bad seal, an output that exists or would replace an input.
Report stampPictures(const Options& options, const Progress& progress);

} // namespace stamp
