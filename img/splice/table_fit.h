#pragma once

// Codes for the symbols a stamped block needs that the page's table lacks.
// The codes of a table follow from its lengths (ITU-T T.81 Annex C): each
// code is the one after the code before it, so symbols added after the last
// one leave every earlier code as it was. Where the table has no room left
// after its last code, its longest codes (its rarest symbols) are taken out
// and given codes again together with the new symbols, all of them fitted
// to how often they will be written.

#include "img/splice/huffman.h"

#include <cstdint>
#include <span>

namespace img {

// A symbol to give a code, and how many times it will be written.
struct SymbolWeight {
    uint8_t symbol = 0;
    uint64_t weight = 0;
};

struct FittedTable {
    bool fits = false;
    HuffmanTable table;
    uint64_t cost = 0; // bits the fitted symbols' codes take, weight times length
};

// `page` with its first `keep` symbols (in code order) and their codes kept,
// followed by `fitted` (weights above zero, symbols not among the kept ones),
// none shorter than `minLength`, which is no shorter than the last kept
// code. The all-ones code of every length stays free. Not `fits` when the
// code space after the kept codes cannot hold them.
FittedTable fitAfter(const HuffmanTable& page, int keep, int minLength, std::span<const SymbolWeight> fitted);

// Codes of 16 bits the table leaves free after its last code, the all-ones
// code not counted.
uint32_t freeCodes(const HuffmanTable& table);

} // namespace img
