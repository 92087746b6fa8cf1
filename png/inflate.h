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

// Receives a decode's output in pieces, in order, while it runs.
class InflateSink {
public:
    virtual ~InflateSink() = default;
    virtual void Take(std::span<const uint8_t> piece) = 0;
};

// What Inflate would do with a stream, found without keeping its output.
struct InflateVerdict {
    // It would raise an error (or the check itself failed).
    bool fails = false;
    // A code table could not be built: Inflate would show its message box.
    bool refused = false;
    // Inflate's result and the length of the array it would hand back.
    int32_t result = 0;
    int64_t outputLength = 0;
};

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

    // The most a match reaches back, and so the output kept behind the
    // position while decoding in pieces.
    static constexpr size_t kWindowBytes = 65536;
    // Output handed to a sink at a time, beyond the window, by default.
    static constexpr size_t kPieceBytes = 256 * 1024;

    // Inflate of `stream` with `expectedSize`, the output handed to `sink`
    // in pieces of about `pieceBytes` as it is made instead of kept: no more
    // than the window and one piece is held at once. Everything else is as
    // Inflate does it: the same result, errors (raised after the pieces
    // before them were handed out) and message box, and the same state
    // left for later calls. `refused` tells that a code table could not be
    // built; `outputLength` is the length of all pieces together.
    int32_t InflateInPieces(std::span<const uint8_t> stream, int32_t expectedSize, InflateSink& sink,
                            bool& refused, int64_t& outputLength, size_t pieceBytes = kPieceBytes);

    // What Inflate of `stream` with `expectedSize` would do, found by a
    // decode in pieces that keeps nothing and shows no message box. This
    // inflater is left as it was; `after`, when given, becomes what it
    // would be after the call.
    [[nodiscard]] InflateVerdict Check(std::span<const uint8_t> stream, int32_t expectedSize,
                                       Inflater* after = nullptr) const;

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
    // The decode in pieces behind InflateInPieces and Check; a null sink
    // drops the pieces, `quiet` skips the message box.
    int32_t DecodePieces(std::span<const uint8_t> stream, int32_t expectedSize, InflateSink* sink, bool quiet,
                         bool& refused, int64_t& outputLength, size_t pieceBytes);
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
    // A check's table of literal runs, for the current block.
    std::vector<uint32_t> CountTable;
    const DecodeTable* LitTable = nullptr;
    const DecodeTable* DistTable = nullptr;
};

} // namespace png
