#pragma once

// What a page file's headers state: its size and coding (a JPEG's frame
// header of any kind, a PNG's IHDR), its resolution (the JFIF density or
// the EXIF resolution of a JPEG, the pHYs chunk of a PNG) and whether a JPEG
// is whole. Read with every length checked.

#include <cstdint>
#include <optional>
#include <span>

namespace stamp {

// Pixels per inch across and down, as stored.
struct Density {
    double x = 0, y = 0;
};

// The resolution the file states, or nothing when it states none (no
// header, or only an aspect ratio). A JPEG's JFIF density comes first, then
// its EXIF resolution.
std::optional<Density> statedDensity(std::span<const uint8_t> file);

// Horizontal pixels per inch of statedDensity.
std::optional<double> statedDpi(std::span<const uint8_t> file);

// False for a JPEG whose data stops before its end-of-image marker, the
// usual sign of a file cut short; true for anything else.
bool jpegComplete(std::span<const uint8_t> file);

struct PageHeader {
    int width = 0, height = 0; // as stored
    bool jpeg = false;
    bool progressive = false;  // JPEG coded in several scans
    // JPEG: every 8x8 block of every component at 2 bytes a coefficient,
    // as a decoder holds them all; 0 for a PNG.
    uint64_t coefficientBytes = 0;
};

// The stored size from the first frame header of a JPEG (baseline,
// extended, progressive, lossless, Huffman or arithmetic coded) or the IHDR
// of a PNG; nothing when there is none or it states a zero side.
std::optional<PageHeader> readPageHeader(std::span<const uint8_t> file);

} // namespace stamp
