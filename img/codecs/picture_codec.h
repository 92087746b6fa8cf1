#pragma once

// Decodes a picture file of either format, told apart by its first bytes.

#include "img/core/format.h"
#include "img/core/rgba_image.h"

#include <cstdint>
#include <span>
#include <string>

namespace img {

RgbaImage decodePicture(std::span<const uint8_t> file, const std::string& label);

} // namespace img
