#pragma once

// Getting the seal ready for the pages: read, trimmed of its transparent
// margins, scaled, made fainter, and cut into one slice per page.

#include "img/core/rgba_image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stamp {

// Decodes the seal. Throws StampError when it is not a PNG, is damaged, or
// has not one visible pixel.
img::RgbaImage loadSeal(std::span<const uint8_t> file, const std::string& label);

// The seal at `path` as the pages get it: loaded, its white paper made
// transparent when `whiteToAlpha` says so (white_to_alpha.h), trimmed when
// `trim` says so, faded to `opacity` percent. Every failure names the seal,
// running out of memory too. Throws StampError.
img::RgbaImage readySeal(const std::string& path, bool trim, int opacity, bool whiteToAlpha = false);

// The smallest box holding every pixel whose alpha is not zero, cut out
// (in place, when given the seal to keep).
img::RgbaImage trimSeal(img::RgbaImage seal);

// True when no pixel of the seal lets the page show through: a seal
// scanned on paper, its white box hiding the page's text.
bool sealIsOpaque(const img::RgbaImage& seal);
std::string opaqueSealWarning(const std::string& label);

// True for a PNG whose header allows no transparency: no alpha channel and
// no tRNS chunk.
bool pngCannotBeTransparent(std::span<const uint8_t> file);

// The memory scaleSeal takes at once for these sizes.
uint64_t scaleSealBytes(const img::RgbaImage& seal, int width, int height);

// Resized to width x height (each >= 1) with a Lanczos-3 filter, widened
// when shrinking, on premultiplied alpha, so transparent pixels lend no
// colour to the edges.
img::RgbaImage scaleSeal(const img::RgbaImage& seal, int width, int height);

// Every alpha multiplied by percent / 100, rounded.
void fadeSeal(img::RgbaImage& seal, int percent);

// The tile width the crop command is given for `count` pages: the seal's
// width divided by the count, as written with 15 significant digits.
double tileWidthFor(int sealWidth, int count);

// `count` slices, left to right, exactly as the crop command cuts them.
// Throws UsageError when the seal is narrower than `count` pixels (a seal
// too small, or too many pages under one seal).
std::vector<img::RgbaImage> splitSeal(const img::RgbaImage& seal, int count, const std::string& label);

} // namespace stamp
