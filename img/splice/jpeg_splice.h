#pragma once

// Stamping a JPEG page without decoding all of it: in a single-scan,
// Huffman-coded sequential JPEG the MCUs before the stamp box keep their
// bits, and after the box (and one MCU more, whose DC difference changes)
// the bits are the page's again, only shifted. So the head is copied, the
// box's MCUs are decoded, stamped in the DCT domain and encoded with the
// page's own Huffman tables, and the tail is copied with a bit shift.
// When those tables cannot code the stamp (fitted to the page, no room left)
// the whole scan is coded with the standard tables instead: outside the box
// symbol by symbol, each value's bits kept, nothing dequantised.

#include "img/core/rgba_image.h"
#include "img/splice/refusal.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace img {

enum class SpliceTables {
    PagesFirst, // the page's own where they can code the stamp
    Standard,   // always the standard ones, the whole scan coded again
};

// The stamped file, whose coefficients equal what stampCoefficients and a
// full re-encode give; nothing when the page is not the case handled here
// (progressive, arithmetic, restart markers, several scans, anything odd),
// and then the caller takes the full path; `reason`, when given, says why.
// The file is read back before it is returned, where the splice changed it
// (the stamped range and, with the standard tables, the last MCU row) and
// at its end; a file that does not read back as the page is refused.
std::optional<std::vector<uint8_t>> spliceStamp(std::span<const uint8_t> page, const RgbaImage& overlay, int x, int y,
                                                SpliceTables tables = SpliceTables::PagesFirst,
                                                SpliceRefusal* reason = nullptr);

} // namespace img
