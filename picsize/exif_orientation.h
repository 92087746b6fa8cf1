#pragma once

// The EXIF orientation of a JPEG picture: how a viewer turns the stored
// picture to show it (1 upright, 2 mirrored, 3 turned half way, 4 flipped,
// 5..8 the turns through a quarter, mirrored or not), read from the APP1
// "Exif" segment's first directory. Nothing is read past the end of the
// bytes given, whatever they hold.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace picsize {

// 1..8, or 0 when the bytes are no JPEG, carry no EXIF orientation or an
// invalid one.
int exifOrientation(std::span<const std::uint8_t> jpeg);

// The same for a file, of which only the header segments are read; 0 when
// it cannot be read.
int exifOrientationOfFile(const std::filesystem::path& path);

// The resolution the EXIF first directory states (XResolution and
// YResolution, in the ResolutionUnit: inches unless it says centimetres), in
// pixels per inch; nothing when it states none, no unit, or a zero.
struct ExifResolution {
    double x = 0, y = 0;
};
std::optional<ExifResolution> exifResolution(std::span<const std::uint8_t> jpeg);

// True for the orientations that turn the picture a quarter (5..8), so
// that its displayed width is its stored height.
constexpr bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

} // namespace picsize
