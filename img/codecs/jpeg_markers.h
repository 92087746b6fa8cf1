#pragma once

// A JPEG's marker segments from its start-of-image up to its first scan,
// walked without libjpeg and with every read inside the file: for callers
// that want one marker's bytes (a JFIF density) or where the scan starts,
// on files libjpeg might refuse for reasons of no concern to them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace img {

// FF, the marker, a big-endian length that counts its own two bytes, then
// the body.
struct JpegSegment {
    uint8_t marker = 0;
    size_t offset = 0; // of the FF
    size_t length = 0; // as stated
    bool whole = false; // the length counts at least itself and stays inside the file
    std::span<const uint8_t> body; // empty unless whole
};

enum class JpegWalkEnd {
    Scan,       // at the first start-of-scan marker
    EndOfImage, // at an end-of-image marker before any scan
    NotAMarker, // a byte other than FF where a marker should start
    OutOfData,  // the file ends first
    Stopped,    // the visitor asked to stop
};

struct JpegWalk {
    JpegWalkEnd end = JpegWalkEnd::OutOfData;
    size_t at = 0; // offset of the FF of the marker it ended at
};

// Calls `visit` for each segment after SOI, stepping on by the length each
// states (so a thumbnail inside APP1 is passed over whole) and over fill
// bytes, until the first SOS or EOI. `visit` returns false to stop.
JpegWalk walkJpegSegments(std::span<const uint8_t> file, const std::function<bool(const JpegSegment&)>& visit);

} // namespace img
