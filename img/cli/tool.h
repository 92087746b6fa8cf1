#pragma once

#include "img/cli/options.h"

namespace img {

// Cuts the input into tiles and writes each as "<stem>-<index>.png".
void runCrop(const Options& options);

// Lays the overlay over the page and writes the result; the page file is
// never changed. JPEG to JPEG works on the page's DCT blocks.
void runComposite(const Options& options);

} // namespace img
