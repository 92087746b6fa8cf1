#pragma once

#include "img/codecs/jpeg_io.h"
#include "img/core/rgba_image.h"

#include <cstdint>
#include <filesystem>

namespace testsupport {

img::RgbaImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
                     bool hasAlpha);

// Written whole or not at all.
void writePng(const img::RgbaImage& image, const std::filesystem::path& path);
void writeJpeg(const img::RgbaImage& image, const std::filesystem::path& path, const img::JpegEncodeOptions& options);

img::RgbaImage readPicture(const std::filesystem::path& path);

} // namespace testsupport
