#pragma once

// The splice of one scan, in four steps: plan (scan_plan.h: check the
// headers, build the tables, find the MCUs the stamp changes), walk (every
// block of the scan, keeping the coefficients of the stamped rows), code the
// range (stamp and code those MCUs), assemble (headers, tables, scan header
// and data).

#include "img/core/rgba_image.h"
#include "img/dct/dct_stamp.h"
#include "img/splice/refusal.h"

#include <cstdint>
#include <span>
#include <vector>

namespace img {

struct GreyInColour;

struct ScanResult {
    SpliceRefusal refusal = SpliceRefusal::None;
    // The page's own tables have no room for the stamp: the standard ones
    // may do.
    bool tablesTooSmall = false;

    bool done() const { return refusal == SpliceRefusal::None && !tablesTooSmall; }
};

// The splice with the page's tables, extended where they have room; or, with
// `standard`, the whole scan coded again with the standard tables, the MCUs
// outside the stamp symbol by symbol. `out` holds the file when done.
// With `colour`, the page is grey and the stamp is laid in its colour
// layout: the luminance goes to `out`, the chroma to colour->chroma.
ScanResult stampScan(std::span<const uint8_t> file, const RgbaImage& overlay, int x, int y, bool standard,
                     std::vector<uint8_t>& out, const GreyInColour* colour = nullptr);

} // namespace img
