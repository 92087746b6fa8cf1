/*
 * Maps each refusal to a short noun phrase for the user, in the order the enumeration lists them.
 * It also picks out the three reasons that mean the scan data itself is damaged, rather than a
 * page the splice does not take.
 */
#include "img/splice/refusal.h"

namespace img {

std::string_view describe(SpliceRefusal reason)
{
    using R = SpliceRefusal;
    // The switch names every enumerator and has no default, so a compiler warning for unhandled
    // enumeration values can point at a new reason left without a phrase.
    switch (reason) {
    // None is the success case, so its phrase is the outcome rather than a cause.
    case R::None: return "spliced";
    case R::HeaderUnreadable: return "a header libjpeg cannot read";
    case R::HeaderWarning: return "a header libjpeg warns about";
    case R::Progressive: return "progressive coding";
    case R::ArithmeticCoding: return "arithmetic coding";
    case R::NotBaselineSequential: return "coding other than 8-bit sequential Huffman";
    case R::RestartMarkers: return "restart markers";
    case R::PartialScan: return "a scan of part of the coefficients";
    case R::SeveralScans: return "several scans";
    case R::UnstampableLayout: return "a colour space or sampling the stamp cannot handle";
    case R::SampledLoneComponent: return "a single component with sampling factors";
    case R::TooManyComponents: return "more than four components";
    case R::ScanComponentUnknown: return "a scan component the frame lacks";
    case R::TooManyBlocksPerMcu: return "more than ten blocks in an MCU";
    case R::EmptyFrame: return "a page of no blocks";
    case R::MissingHuffmanTable: return "a missing Huffman table";
    case R::HuffmanTableEmpty: return "an empty Huffman table";
    case R::HuffmanTableTooLarge: return "a Huffman table of more than 256 symbols";
    case R::HuffmanTableOverfull: return "a Huffman table with more codes than fit";
    case R::DcSymbolTooLarge: return "a DC Huffman symbol above 15";
    case R::NoCodeForSymbol: return "a symbol the Huffman table cannot code";
    case R::ScanDataMissing: return "no scan data";
    case R::NoEndOfImage: return "no end-of-image marker after the scan";
    case R::FillBytesInScan: return "fill bytes in the scan data";
    case R::MarkerAfterScan: return "a marker after the scan";
    case R::ScanDataTooShort: return "scan data too short for the page";
    case R::UndecodableSymbol: return "scan data that matches no Huffman code";
    case R::ValueOutOfRange: return "a coefficient too large for baseline coding";
    case R::DcOverflow: return "a DC value past 16 bits";
    case R::RunPastBlockEnd: return "a run of zeros past the end of a block";
    case R::PaddingBlockNotPlain: return "an edge padding block with coefficients";
    case R::BlockWalksDisagree: return "a block whose end cannot be told";
    case R::ScanDataLeftOver: return "scan data left over after the last block";
    case R::ReadBackDiffers: return "a spliced file that does not read back as the page";
    case R::NoStartOfImage: return "no start-of-image marker";
    case R::MalformedSegment: return "a malformed marker segment";
    case R::ScanHeaderNotFound: return "a scan header out of place";
    case R::OverMemoryLimit: return "more memory than the limit allows";
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // integer.
    return "unknown reason";
}

bool isDamage(SpliceRefusal reason)
{
    using R = SpliceRefusal;
    // Only these three count as damage; every other value, ValueOutOfRange, DcOverflow and
    // ScanDataTooShort among them, returns false.
    return reason == R::UndecodableSymbol || reason == R::RunPastBlockEnd || reason == R::ScanDataLeftOver;
}

} // namespace img
