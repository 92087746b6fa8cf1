#pragma once

// The decoder's own DEFLATE decoder (RFC 1951, https://www.rfc-editor.org/rfc/rfc1951),
// with the two extra distance codes of the 64 KiB-window variant. The zlib
// wrapper around the stream is not read: callers drop its two header bytes,
// and whatever follows the final block is ignored.

#include "png/byte_array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace png {

// The text of the one message box the inflater shows.
inline constexpr const char* kTreeCreationError = "Error in tree creation (Static)";

class Inflater {
public:
    // Decodes the stream in `data` and, unless a code table could not be
    // built, replaces `data` by exactly the decoded bytes. `expectedSize` is
    // raised by 100 and that sum caps the output. Result: 0, -1 (reserved
    // block type, stored block past the input or the output) or -2 (stored
    // length check failed, block copied anyway). A code table that cannot be
    // built shows a message box and returns at once with `data` unchanged.
    // Throws RangeError for bits or distances reaching outside the data and
    // OverflowError when the capacity does not fit in 32 bits.
    int32_t Inflate(ByteArray& data, int32_t& expectedSize);

    // Each entry packs what one lookup yields; see inflate.cpp.
    struct DecodeTable {
        std::vector<uint32_t> entries;
        unsigned primaryBits = 0;
    };

private:
    struct Run;

    // Decodes the blocks of `run`; sets `refused` when a code table cannot
    // be built (after showing the message box).
    int32_t DecodeBlocks(Run& run, bool& refused);
    int32_t LoadFixedTables();
    int32_t ReadDynamicTables(Run&);

    // Kept for the life of the object: the fixed tables are built once.
    bool FixedBuilt = false;
    DecodeTable FixedLitTable;
    DecodeTable FixedDistTable;

    // Written only by table builds; a build never lowers a longest length.
    int32_t LitShortest = 0;
    int32_t LitLongest = 0;
    int32_t DistShortest = 0;
    int32_t DistLongest = 0;

    // Tables of the current dynamic block; storage is reused between blocks.
    DecodeTable DynamicLitTable;
    DecodeTable DynamicDistTable;
    DecodeTable CodeLengthTable;
    const DecodeTable* LitTable = nullptr;
    const DecodeTable* DistTable = nullptr;
};

} // namespace png
