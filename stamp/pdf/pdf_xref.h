#pragma once

// What reading a document's cross-reference streams will cost before qpdf
// reads them. qpdf inflates each such stream whole and keeps an entry in
// memory for every object it lists, so a few kilobytes of compressed entries
// can ask for gigabytes; the streams are measured here first, without
// keeping what they inflate to.

#include <cstdint>
#include <span>
#include <string>

namespace stamp {

struct CrossReferenceCost {
    uint64_t bytes = 0;      // inflated entries plus qpdf's table, estimated
    uint64_t entries = 0;    // entries the streams list
    bool overBudget = false; // measuring stopped past the budget
};

// Adds up every cross-reference stream in `document`, stopping once the
// estimate passes `budget`.
CrossReferenceCost crossReferenceCost(std::span<const uint8_t> document, uint64_t budget);

// Throws StampError naming `label` when reading the document's
// cross-reference streams would take more than `budget` bytes.
void checkCrossReferenceCost(std::span<const uint8_t> document, const std::string& label, uint64_t budget);

// What a run holds for each entry, measured with qpdf 11 on x86-64 and
// rounded up: a free entry costs its place in qpdf's table (about 53 bytes),
// an object's entry also the object read, or the warning that it cannot be
// (about 790 bytes).
constexpr uint64_t kBytesPerFreeEntry = 64;
constexpr uint64_t kBytesPerObjectEntry = 1024;

} // namespace stamp
