#pragma once

// The one place that talks to libpng. Its errors arrive through a
// longjmp-based error callback; here they become ImgError.

#include "img/core/rgba_image.h"
#include "img/pixels/colour.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace img {

// Decodes any PNG (every colour type and depth, palette, tRNS, interlaced)
// to 8-bit RGBA. 16-bit samples are scaled to 8 bits with rounding.
RgbaImage decodePng(std::span<const uint8_t> file, const std::string& label);

// One chunk as a file holds it, without its length and CRC.
struct PngChunk {
    std::array<uint8_t, 4> type {};
    std::vector<uint8_t> body;
};

// What a PNG page keeps when it is stamped and written as a PNG again.
struct PngPageInfo {
    bool sixteenBit = false; // its samples have 16 bits
    // Its resolution and colour chunks (pHYs, iCCP, sRGB, gAMA, cHRM), in
    // file order, each the first of its type and with a sound CRC; an iCCP
    // only when libpng takes its profile and the profile is for RGB, the
    // colour of every PNG written here.
    std::vector<PngChunk> chunks;
};

PngPageInfo readPngPageInfo(std::span<const uint8_t> file, const std::string& label);

// Decodes any PNG to 16-bit RGBA: 16-bit samples as they are, lower depths
// scaled up (v * 65535 / max).
Rgba16Image decodePng16(std::span<const uint8_t> file, const std::string& label);

// Writes 8-bit RGBA, or RGB when the image has no transparency, with
// `chunks` written before the image data.
void encodePng(const RgbaImage& image, FILE* out, const std::string& label, const std::vector<PngChunk>& chunks = {});

// The same at 16 bits a sample.
void encodePng(const Rgba16Image& image, FILE* out, const std::string& label, const std::vector<PngChunk>& chunks);

} // namespace img
