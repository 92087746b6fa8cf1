#pragma once

#include "img/cli/options.h"
#include "img/codecs/jpeg_io.h"
#include "img/core/rgba_image.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace imgtest {

namespace fs = std::filesystem;

using testsupport::readPicture;
using testsupport::writeJpeg;
using testsupport::writePng;

// The shared folder as a type of this suite, so that calls taking one find
// this suite's helpers by argument-dependent lookup.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("img_test.") { }
};

inline img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool hasAlpha = true)
{
    return testsupport::solid(width, height, r, g, b, a, hasAlpha);
}

// Smooth colour gradients with a little texture: every block carries detail.
img::RgbaImage texture(int width, int height, unsigned seed);

// All blocks of every component, in the order the file holds them.
struct Coefficients {
    std::vector<img::CoefComponent> components;
    std::vector<std::vector<int16_t>> blocks; // per component: allocHeight x allocWidth x 64
    const int16_t* block(size_t c, int bx, int by) const
    {
        return blocks[c].data() + (static_cast<size_t>(by) * components[c].allocWidth + bx) * 64;
    }
};
Coefficients readCoefficients(const fs::path& path);

struct RunResult {
    int status = -1;
    std::string errorOutput;
};
// Runs the real img with `args`; `driveD` becomes NORVEL_DRIVE_D when set.
RunResult runImg(const std::vector<std::string>& args, const std::string& driveD = {});

std::string testdata(const std::string& relative);

// Options of the composite command for files inside `dir`: `page` under
// "overlay.png" at (x, y), written to `out`, geometry the overlay's size.
img::Options compositeOptions(const TempDir& dir, const std::string& page, const img::RgbaImage& overlay, int x, int y,
                              const std::string& out);

} // namespace imgtest
