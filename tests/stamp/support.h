#pragma once

#include "img/core/rgba_image.h"
#include "tests/support/files.h"
#include "tests/support/pictures.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stamptest {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(NORVEL_TESTDATA) / "stamp";

using testsupport::readBytes;
using testsupport::readPicture;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeBytes;
using testsupport::writePng;

RunResult runStamp(const std::vector<std::string>& args); // norvel-stamp with these arguments

// Opaque unless `a` says otherwise.
inline img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return testsupport::solid(width, height, r, g, b, a, a != 255);
}
// Columns in bands of the given colours, left to right, opaque.
img::RgbaImage bands(int width, int height, const std::vector<uint32_t>& rgb);
void writeJpeg(const img::RgbaImage& image, const fs::path& path, int quality = 85);

// A page with detail in every block: gradients and a little texture.
img::RgbaImage paper(int width, int height, unsigned seed);

// A grey-valued JPEG coded as libjpeg is told: arithmetic, progressive or
// plain Huffman, colour 4:2:0 or greyscale.
std::vector<uint8_t> encodedJpeg(int width, int height, bool arithmetic, bool progressive, bool grey);

// An APP1 "Exif" segment whose first directory states XResolution and
// YResolution and, when `unit` is not 0, ResolutionUnit.
std::vector<uint8_t> exifApp1(bool big, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen, uint16_t unit);

// A PNG with a pHYs chunk stating `dpi`, put right after IHDR.
void writePngWithDpi(const img::RgbaImage& image, const fs::path& path, double dpi);

// Red (`level`) in the top-left and bottom-right quarters, blue (`level`)
// in the others; opaque.
img::RgbaImage quarters(int width, int height, uint8_t level);

// The pages of `pdf` rendered by pdftoppm at 72 dpi (one pixel a point),
// in order, through PNG files in `folder`: the CropBox as viewers show it,
// or with Shown::MediaBox the whole MediaBox.
enum class Shown { CropBox, MediaBox };
std::vector<img::RgbaImage> renderPages(const fs::path& pdf, const fs::path& folder, Shown shown = Shown::CropBox);

// Whether the pixel's colour is within `tolerance` of 0xRRGGBB in each
// channel, and the pixel as "#RRGGBB" for messages.
bool near(const uint8_t* p, uint32_t rgb, int tolerance);
std::string describe(const uint8_t* p);

// qpdf --check finds no damage.
void expectQpdfCheckPasses(const fs::path& pdf);

// The middle column of each of `count` strips of equal width, side by side
// between margins of `margin` pixels.
std::vector<int> stripMiddles(const img::RgbaImage& sheet, int count, int margin);

} // namespace stamptest
