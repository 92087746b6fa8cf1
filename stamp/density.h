#pragma once

// What a page file's headers state besides its size: its resolution (the
// JFIF density of a JPEG, the pHYs chunk of a PNG) and whether a JPEG is
// whole. Read with every length checked.

#include <cstdint>
#include <optional>
#include <span>

namespace stamp {

// Horizontal pixels per inch, or nothing when the file states none (no
// header, or only an aspect ratio).
std::optional<double> statedDpi(std::span<const uint8_t> file);

// False for a JPEG whose data stops before its end-of-image marker, the
// usual sign of a file cut short; true for anything else.
bool jpegComplete(std::span<const uint8_t> file);

} // namespace stamp
