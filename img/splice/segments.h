#pragma once

// The marker segments around a scan (ITU-T T.81 B.1.1): reading past them,
// copying them, and writing a Huffman table segment.

#include "img/codecs/jpeg_io.h"
#include "img/splice/refusal.h"

#include <cstdint>
#include <span>
#include <vector>

namespace img {

// Every marker is 0xFF and a code (ITU-T T.81 Table B.1).
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStuffedZero = 0x00; // 0xFF 0x00 is a data byte of 0xFF
constexpr uint8_t kMarkerTEM = 0x01;
constexpr uint8_t kMarkerSOF0 = 0xC0; // SOF0..SOF15 are 0xC0..0xCF less DHT, JPG, DAC
constexpr uint8_t kMarkerDHT = 0xC4;
constexpr uint8_t kMarkerJPG = 0xC8;
constexpr uint8_t kMarkerDAC = 0xCC;
constexpr uint8_t kMarkerSOF15 = 0xCF;
constexpr uint8_t kMarkerRST0 = 0xD0;
constexpr uint8_t kMarkerRST7 = 0xD7;
constexpr uint8_t kMarkerSOI = 0xD8;
constexpr uint8_t kMarkerEOI = 0xD9;
constexpr uint8_t kMarkerSOS = 0xDA;
constexpr uint8_t kFillByte = 0xFF;

constexpr bool isRestartMarker(uint8_t code) { return code >= kMarkerRST0 && code <= kMarkerRST7; }

// Why the frame is not sequential Huffman coding, from its start-of-frame
// marker: progressive, arithmetic, or something else.
SpliceRefusal frameRefusal(std::span<const uint8_t> file);

// Where the scan header ends at `dataOffset` with `components` components:
// its 0xFF, or a refusal when no such header is there.
SpliceRefusal findScanHeader(std::span<const uint8_t> file, size_t dataOffset, size_t components, size_t& sos);

// Appends the segments between the start of the file and the scan header at
// `sos`, leaving out the Huffman tables; refuses what is not plain segments.
SpliceRefusal copySegmentsWithoutTables(std::span<const uint8_t> file, size_t sos, std::vector<uint8_t>& out);

// One table of a DHT segment: class 0 is DC, 1 is AC.
struct DhtTable {
    int tableClass;
    int slot;
    const JpegScanHeader::Huffman* table;
    int symbolCount;
};

// Appends one DHT segment holding `tables`; nothing when there are none.
void appendDhtSegment(std::span<const DhtTable> tables, std::vector<uint8_t>& out);

} // namespace img
