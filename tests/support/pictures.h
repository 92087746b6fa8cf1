#pragma once

#include "img/codecs/jpeg_io.h"
#include "img/core/rgba_image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace testsupport {

img::RgbaImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
                     bool hasAlpha);

// Opaque; each pixel is base(x, y) plus noise in -16..15 from a linear
// congruential generator x' = multiplier * x + increment, seeded by `seed`.
struct Generator {
    unsigned multiplier;
    unsigned increment;
};
img::RgbaImage noisy(int width, int height, unsigned seed, Generator generator,
                     const std::function<std::array<int, 3>(int x, int y)>& base);

// Written whole or not at all.
void writePng(const img::RgbaImage& image, const std::filesystem::path& path);
void writeJpeg(const img::RgbaImage& image, const std::filesystem::path& path, const img::JpegEncodeOptions& options);

img::RgbaImage readPicture(const std::filesystem::path& path);

} // namespace testsupport
