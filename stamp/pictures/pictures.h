#pragma once

// Stamping a batch of page pictures (JPEG or PNG) in one process, the
// pages shared out over a pool of threads.

#include "stamp/core/options.h"
#include "stamp/core/report.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stamp {

// Stamps every chosen page into the output folder under the page's own
// name. A page that fails is reported and the others are still done.
// Throws UsageError or StampError, before anything is written, when the run
// cannot start: a bad seal, an output that exists or would replace an input.
Report stampPictures(const Options& options, const Progress& progress);

// A stamped page kept in memory: the input it came from and the bytes its
// output file would hold.
struct StampedPage {
    std::string input;
    std::vector<uint8_t> bytes;
    int page = 0; // 0-based, its place in the batch
};
// Takes every stamped page, in page order, once all are stamped; may throw
// to fail the batch.
using PageCollector = std::function<void(std::vector<StampedPage>&& pages)>;

// stampPictures with the stamped pages handed to `collect` instead of
// written into a folder: options.output is not read. The preview sheet, if
// asked for, is written after `collect` returns.
Report stampPictures(const Options& options, const Progress& progress, const PageCollector& collect);

// Where a run of stampPictures with these options lays every seal, in the
// report's `seals` (and its warnings), without decoding or writing a page:
// the pages' headers are read, the seals readied, cut and placed by the
// same steps as a run's. options.output is not read. A page that cannot be
// stamped fails the whole report (its `error`), as a run would be refused.
Report layOutPictures(const Options& options);

} // namespace stamp
