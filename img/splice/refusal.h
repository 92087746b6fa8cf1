#pragma once

// Why the splice left a page to the slower routes. Each value names the one
// check that failed, so that `img -v` and the tests can say which it was.

#include <cstdint>
#include <string_view>

namespace img {

enum class SpliceRefusal : uint8_t {
    None, // the page was spliced

    // The frame and scan headers.
    HeaderUnreadable,      // libjpeg refuses the header or finds no scan
    HeaderWarning,         // libjpeg warns about the header
    Progressive,           // a progressive frame
    ArithmeticCoding,      // an arithmetic-coded frame
    NotBaselineSequential, // any other frame than 8-bit sequential Huffman
    RestartMarkers,        // a restart interval or restart markers in the scan
    PartialScan,           // spectral selection or successive approximation
    SeveralScans,          // the first scan lacks some of the frame's components
    UnstampableLayout,     // a colour space or sampling the stamp cannot handle
    SampledLoneComponent,  // one component with sampling factors other than 1x1
    TooManyComponents,     // more than four components
    ScanComponentUnknown,  // the scan names a component the frame lacks
    TooManyBlocksPerMcu,   // more than ten blocks in an MCU
    EmptyFrame,            // no MCUs at all

    // The Huffman tables.
    MissingHuffmanTable,   // the scan names a table never defined
    HuffmanTableEmpty,     // a table of no codes
    HuffmanTableTooLarge,  // more than 256 symbols
    HuffmanTableOverfull,  // more codes than their lengths have room for
    DcSymbolTooLarge,      // a DC symbol above 15
    NoCodeForSymbol,       // a symbol the table coding the output lacks

    // The entropy-coded data.
    ScanDataMissing,       // the scan header ends past the file
    NoEndOfImage,          // the scan runs to the end of the file
    FillBytesInScan,       // 0xFF fill bytes inside the scan data
    MarkerAfterScan,       // a marker other than the end of the image follows the scan
    ScanDataTooShort,      // fewer bits than the page's blocks need
    UndecodableSymbol,     // bits that match no code of the table
    ValueOutOfRange,       // a value with more bits than baseline coding allows
    DcOverflow,            // a DC value past 16 bits
    RunPastBlockEnd,       // a run of zeros past the 64th coefficient
    PaddingBlockNotPlain,  // an edge padding block a new encode would write otherwise
    BlockWalksDisagree,    // a block read two ways ends at two places
    ScanDataLeftOver,      // whole bytes of scan data after the last block
    ReadBackDiffers,       // the spliced file, read back, is not the page outside the box

    // The marker segments around the scan.
    NoStartOfImage,        // the file does not start with the start-of-image marker
    MalformedSegment,      // a segment before the scan that cannot be followed
    ScanHeaderNotFound,    // the scan header is not where the header reader left it

    // Limits; the last value, up to which the tests walk them all.
    OverMemoryLimit,       // the stamped rows would pass the memory limit
};

// A few words for the user: "progressive coding".
std::string_view describe(SpliceRefusal reason);

// True when the reason is damage to the scan data that libjpeg may pass over
// without a word (bits that match no code, a run past a block's end, data
// after the last block), not a page the splice leaves to the slower routes:
// such a page cannot be stamped by any route. Data cut short is left to
// libjpeg, which reports it after the memory limit.
bool isDamage(SpliceRefusal reason);

} // namespace img
