#pragma once

// Pixel size of a JPEG, BMP, PNG or GIF picture, read from its header only.
//
// Every outcome is told by the returned text (UTF-8): "null", "not exist",
// "JPEG error", "BMP", "unknow", "W:H" for JPEG and PNG, and
// "GIF--Width：W,Height：H" for GIF. Nothing is ever read past the end of
// the file, whatever its bytes.

#include <cstdint>
#include <span>
#include <string>

namespace mdLSPicSize {

// `filename` is a Windows-form path ("D:\x\seal.png"), mapped to the host
// through platform::toHostPath; a path it refuses answers "not exist", and
// wildcard characters are taken literally. `width` and `height` are set to 0
// first and receive the size where the format carries one.
std::string readPicSize(const std::string& filename, std::int32_t& width, std::int32_t& height);

// The same answers for a file's bytes held in memory, from the format
// checks on (never "null" or "not exist"). Used by the fuzzer and the
// robustness tests.
std::string readPicSizeFromBytes(std::span<const std::uint8_t> bytes, std::int32_t& width,
                                 std::int32_t& height);

} // namespace mdLSPicSize
