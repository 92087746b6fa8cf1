/*
 * Builds pictures and reads files for the img tests: a seeded textured picture, every coefficient
 * block of a JPEG copied into flat per-component arrays that Coefficients::block indexes, a run of
 * the built img executable with an optional drive variable, paths into the test data, and
 * composite-command options for files in a temporary folder.
 */
#include "tests/img/support.h"

#include "img/core/file_io.h"
#include "tests/support/run.h"

#include <array>
#include <cmath>

namespace imgtest {

img::RgbaImage texture(int width, int height, unsigned seed)
{
    return testsupport::noisy(width, height, seed, {1664525u, 1013904223u}, [&](int x, int y) {
        // Red rises from 60 towards 210 across the picture, green falls from 200 towards 80 going
        // down, and blue swings between 40 and 160 along a sine; noisy adds the seeded texture on
        // top.
        return std::array<int, 3>{60 + x * 150 / width, 200 - y * 120 / height,
                                  static_cast<int>(100 + 60 * std::sin(x * 0.05 + y * 0.03))};
    });
}

Coefficients readCoefficients(const fs::path& path)
{
    img::JpegCoefficients jpeg(img::readFile(path, path.string()), path.string());
    Coefficients out;
    out.components = jpeg.components();
    for (size_t c = 0; c < out.components.size(); ++c) {
        const img::CoefComponent& comp = out.components[c];
        std::vector<int16_t> blocks;
        // Copies allocHeight rows of allocWidth blocks, the padded grid, so block() can index rows
        // with allocWidth.
        for (int row = 0; row < comp.allocHeight; ++row) {
            const int16_t* r = jpeg.blockRow(static_cast<int>(c), row, false);
            blocks.insert(blocks.end(), r, r + static_cast<size_t>(comp.allocWidth) * 64);
        }
        out.blocks.push_back(std::move(blocks));
    }
    return out;
}

RunResult runImg(const std::vector<std::string>& args, const std::string& driveD)
{
    std::vector<std::string> argv = {NORVEL_IMG_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    if (!driveD.empty())
        environment.push_back("NORVEL_DRIVE_D=" + driveD);
    const testsupport::RunResult run = testsupport::run(argv, environment);
    // Only the exit status and the error output are kept.
    return {run.status, run.err};
}

std::string testdata(const std::string& relative) { return std::string(NORVEL_TESTDATA) + "/" + relative; }

img::Options compositeOptions(const TempDir& dir, const std::string& page, const img::RgbaImage& overlay, int x, int y,
                              const std::string& out)
{
    img::Options o;
    o.mode = img::Options::Mode::Composite;
    o.input = (dir / page).string();
    o.overlay = (dir / "overlay.png").string();
    o.output = (dir / out).string();
    o.geometryWidth = overlay.width;
    o.geometryHeight = overlay.height;
    o.offsetX = x;
    o.offsetY = y;
    return o;
}

} // namespace imgtest
