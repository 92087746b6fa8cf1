#pragma once

// The resolution a picture file states: the JFIF header's density of a
// JPEG, the pHYs chunk of a PNG. Read with every length checked.

#include <cstdint>
#include <optional>
#include <span>

namespace stamp {

// Horizontal pixels per inch, or nothing when the file states none (no
// header, or only an aspect ratio).
std::optional<double> statedDpi(std::span<const uint8_t> file);

} // namespace stamp
