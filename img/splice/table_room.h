#pragma once

// Room in the page's tables for the stamped blocks: the symbols they need
// that a table lacks get codes after its last one, fitted to how often the
// stamp writes them; where a table has no room there, its longest codes are
// fitted again with the new symbols, and the copied bits that use those
// codes are patched (table_fit.h).

#include "img/splice/scan_plan.h"

#include <array>
#include <cstdint>

namespace img {

// How often the stamped MCUs write each symbol, per table slot.
struct StampCounts {
    std::array<std::array<uint64_t, 256>, 4> dc {}, ac {};
};

// Marks for the walk the long codes of the AC tables that may need theirs
// fitted again: those whose room after the last code is smaller than the
// symbols they lack. False when some table cannot make room for every
// symbol a stamped block may need.
bool prepareRoom(Splice& s);

// Fits the tables the stamp needs more of into s.coding's encoders, notes
// the changed codes in s.moved and the copies' patches in s.patches.
// NoCodeForSymbol when a table has no room.
SpliceRefusal makeRoom(Splice& s, const StampCounts& stamp);

} // namespace img
