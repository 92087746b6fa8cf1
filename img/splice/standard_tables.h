#pragma once

// The Huffman tables a libjpeg writer uses unless told to fit them to the
// picture (ITU-T T.81 Annex K, tables K.3 to K.6): every symbol a baseline
// block can need has a code.

#include "img/codecs/jpeg_io.h"

#include <array>
#include <cstdint>

namespace img {

// Table 0 is for luminance, table 1 for chrominance, as the writer assigns
// them: the first component takes 0, the others 1.
JpegScanHeader::Huffman standardDcTable(int table);
JpegScanHeader::Huffman standardAcTable(int table);

} // namespace img
