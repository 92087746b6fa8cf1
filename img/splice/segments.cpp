#include "img/splice/segments.h"
#include "platform/byte_order.h"

namespace img {

namespace {

// Calls visit(code, codeAt, end) for each segment from just after the
// start-of-image marker up to `limit`, `codeAt` being where the marker code
// is (after any fill bytes) and `end` one past the segment; stops early when
// visit returns false.
template <class Visit>
SpliceRefusal forEachSegment(std::span<const uint8_t> file, size_t limit, Visit visit)
{
    if (limit < 2 || limit > file.size() || file[0] != kMarkerPrefix || file[1] != kMarkerSOI)
        return SpliceRefusal::NoStartOfImage;
    size_t i = 2;
    while (i < limit) {
        if (file[i] != kMarkerPrefix)
            return SpliceRefusal::MalformedSegment;
        size_t m = i;
        while (m < limit && file[m] == kFillByte)
            ++m;
        if (m + 3 > limit)
            return SpliceRefusal::MalformedSegment;
        const uint8_t code = file[m];
        // Markers that stand alone, without a length.
        if (code == kStuffedZero || code == kMarkerTEM || (code >= kMarkerRST0 && code <= kMarkerEOI))
            return SpliceRefusal::MalformedSegment;
        // The length counts itself but not the marker.
        const size_t length = platform::loadBigEndian<uint16_t>(&file[m + 1]);
        if (length < 2 || length > limit - m - 1)
            return SpliceRefusal::MalformedSegment;
        const size_t end = m + 1 + length;
        if (!visit(code, m, end))
            break;
        i = end;
    }
    return SpliceRefusal::None;
}

} // namespace

SpliceRefusal frameRefusal(std::span<const uint8_t> file)
{
    int frame = -1; // n of the SOFn marker
    forEachSegment(file, file.size(), [&](uint8_t code, size_t, size_t) {
        if (code >= kMarkerSOF0 && code <= kMarkerSOF15 && code != kMarkerDHT && code != kMarkerJPG &&
            code != kMarkerDAC)
            frame = code - kMarkerSOF0;
        return frame < 0 && code != kMarkerSOS;
    });
    // SOF2, SOF6, SOF10 and SOF14 are progressive; SOF9 and up arithmetic.
    if (frame % 4 == 2)
        return SpliceRefusal::Progressive;
    if (frame >= 9)
        return SpliceRefusal::ArithmeticCoding;
    return SpliceRefusal::NotBaselineSequential;
}

SpliceRefusal findScanHeader(std::span<const uint8_t> file, size_t dataOffset, size_t components, size_t& sos)
{
    // Marker, length, component count, two bytes per component, then the
    // spectral selection and approximation bytes.
    const size_t sosLength = 2 + 6 + 2 * components;
    if (dataOffset < sosLength || dataOffset > file.size())
        return SpliceRefusal::ScanHeaderNotFound;
    sos = dataOffset - sosLength;
    if (file[sos] != kMarkerPrefix || file[sos + 1] != kMarkerSOS ||
        platform::loadBigEndian<uint16_t>(&file[sos + 2]) != sosLength - 2 || file[sos + 4] != components)
        return SpliceRefusal::ScanHeaderNotFound;
    return SpliceRefusal::None;
}

SpliceRefusal copySegmentsWithoutTables(std::span<const uint8_t> file, size_t sos, std::vector<uint8_t>& out)
{
    out.push_back(kMarkerPrefix);
    out.push_back(kMarkerSOI);
    return forEachSegment(file, sos, [&](uint8_t code, size_t codeAt, size_t end) {
        if (code != kMarkerDHT) {
            out.push_back(kMarkerPrefix);
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(codeAt),
                       file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        return true;
    });
}

void appendDhtSegment(std::span<const DhtTable> tables, std::vector<uint8_t>& out)
{
    if (tables.empty())
        return;
    // The length counts its own two bytes and, per table, the class and slot
    // byte, the 16 counts and the symbols.
    size_t length = 2;
    for (const DhtTable& t : tables)
        length += 1 + 16 + static_cast<size_t>(t.symbolCount);
    const uint8_t marker[4] = {kMarkerPrefix, kMarkerDHT, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length & 0xFF)};
    out.insert(out.end(), marker, marker + 4);
    for (const DhtTable& t : tables) {
        out.push_back(static_cast<uint8_t>(t.tableClass << 4 | t.slot));
        out.insert(out.end(), t.table->counts.begin() + 1, t.table->counts.end());
        out.insert(out.end(), t.table->symbols.begin(), t.table->symbols.begin() + t.symbolCount);
    }
}

} // namespace img
