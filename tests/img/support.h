#pragma once

#include "img/core/rgba_image.h"
#include "img/codecs/jpeg_io.h"
#include "img/cli/options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace imgtest {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }
    std::vector<std::string> names() const; // sorted file names inside

private:
    fs::path m_path;
};

img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool hasAlpha = true);

// Smooth colour gradients with a little texture: every block carries detail.
img::RgbaImage texture(int width, int height, unsigned seed);

void writePng(const img::RgbaImage& image, const fs::path& path);
void writeJpeg(const img::RgbaImage& image, const fs::path& path, const img::JpegEncodeOptions& options);
img::RgbaImage readPicture(const fs::path& path);

// All blocks of every component, in the order the file holds them.
struct Coefficients {
    std::vector<img::CoefComponent> components;
    std::vector<std::vector<int16_t>> blocks; // per component: allocHeight x allocWidth x 64
    const int16_t* block(size_t c, int bx, int by) const
    {
        return blocks[c].data() + (size_t(by) * components[c].allocWidth + bx) * 64;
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
