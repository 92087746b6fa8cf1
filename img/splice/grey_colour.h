#pragma once

// A greyscale page under a coloured stamp, written as a YCbCr picture
// without decoding the page: the frame names Y (2x2, the page's
// quantisation) and Cb, Cr (1x1, libjpeg's standard chrominance table), and
// each has a scan of its own. Y's scan is the page's own, spliced around the
// stamp as jpeg_splice.h does; Cb's and Cr's are neutral but for the
// stamp's box, and take a few bits a block. The page's other segments are
// kept, but an ICC profile for other colours than RGB. A sequential frame may have its
// components in separate scans (ITU-T T.81 B.2.3); libjpeg reads them
// through its buffered path, like a progressive file.

#include "img/core/rgba_image.h"
#include "img/splice/refusal.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace img {

// The colour file; nothing when the page is not a greyscale page the splice
// takes, and then the caller takes another route; `reason` says why.
// The luminance scan is read back as the splice reads its file back; the
// chroma scans are read back block by block and the headers by libjpeg.
std::optional<std::vector<uint8_t>> spliceGreyInColour(std::span<const uint8_t> page, const RgbaImage& overlay, int x,
                                                       int y, int chromaQuality, SpliceRefusal* reason = nullptr);

} // namespace img
