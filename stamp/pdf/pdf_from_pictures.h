#pragma once

// Stamped page pictures gathered into one PDF, a page for each: a JPEG goes
// in as it is, its coded data untouched (no decoding, no new encoding), a
// PNG as its pixels, losslessly compressed. Each page is the picture's size
// at its resolution, turned upright as its EXIF orientation says.

#include "stamp/core/options.h"
#include "stamp/core/report.h"
#include "stamp/pdf/pdf.h"
#include "stamp/pictures/pictures.h"

#include <array>
#include <optional>
#include <vector>

namespace stamp {

// How a picture is laid on its page: the page's size in points and the
// matrix ("cm") that maps the image's unit square onto it.
struct PictureOnPage {
    double widthPt = 0, heightPt = 0;
    std::array<double, 6> matrix {};
};

// For a picture of `width` x `height` stored pixels at `dpiX` x `dpiY`
// (as stored) and EXIF `orientation` (1..8; anything else as 1).
PictureOnPage pictureOnPage(int width, int height, double dpiX, double dpiY, int orientation);

// Writes the PDF of `pages` to `write`. A picture that states no
// resolution takes `dpi`; without it, it is refused (UsageError). Throws
// StampError naming the page for one that cannot go into a PDF.
void writePicturesPdf(const std::vector<StampedPage>& pages, std::optional<double> dpi, const ByteSink& write);

// Stamps the page pictures in options.inputs as stampPictures does and
// writes them as one PDF to options.output.
Report stampPicturesToPdf(const Options& options, const Progress& progress);

} // namespace stamp
