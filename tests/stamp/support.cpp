#include "tests/stamp/support.h"

#include "img/codecs/jpeg_io.h"

#include <array>

namespace stamptest {

RunResult runStamp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

img::RgbaImage bands(int width, int height, const std::vector<uint32_t>& rgb)
{
    img::RgbaImage image = solid(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb[static_cast<size_t>(x) * rgb.size() / static_cast<size_t>(width)];
            uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    return image;
}

void writeJpeg(const img::RgbaImage& image, const fs::path& path, int quality)
{
    img::JpegEncodeOptions options;
    options.quality = quality;
    testsupport::writeJpeg(image, path, options);
}

img::RgbaImage paper(int width, int height, unsigned seed)
{
    return testsupport::noisy(width, height, seed, {1103515245u, 12345u}, [&](int x, int y) {
        return std::array<int, 3>{200 + (x * 40) / width, 190 + (y * 50) / height,
                                  180 + ((x + y) * 30) / (width + height)};
    });
}

} // namespace stamptest
