/*
 * Builds test images in memory and moves them through the img codecs. solid fills every pixel with
 * one RGBA value. noisy starts from an opaque black solid image and overwrites each pixel's colour
 * channels with a caller-given base plus generated noise. The write helpers encode into an
 * AtomicOutput whose commit is reached only once encoding returns.
 */
#include "tests/support/pictures.h"

#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"
#include "img/core/file_io.h"

#include <algorithm>

namespace testsupport {

img::RgbaImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
                     bool hasAlpha)
{
    img::RgbaImage image;
    image.width = width;
    image.height = height;
    image.hasAlpha = hasAlpha;
    // The size is computed in size_t so a large width times height cannot overflow int; for
    // example, 3 by 2 gives 24 bytes.
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

img::RgbaImage noisy(int width, int height, unsigned seed, Generator generator,
                     const std::function<std::array<int, 3>(int x, int y)>& base)
{
    img::RgbaImage image = solid(width, height, 0, 0, 0, 255, false);
    // Spreads the seed before the first step; seed 0 gives a starting state of 1.
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The generator steps once per pixel in row-major order, so the same seed, generator
            // and size reproduce the same image.
            state = state * generator.multiplier + generator.increment;
            // With a 32-bit unsigned, the top five bits give 0..31, and subtracting 16 shifts that
            // to -16..15.
            const int noise = static_cast<int>(state >> 27) - 16;
            const std::array<int, 3> rgb = base(x, y);
            std::uint8_t* p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp(rgb[static_cast<std::size_t>(c)] + noise, 0, 255));
        }
    return image;
}

void writePng(const img::RgbaImage& image, const std::filesystem::path& path)
{
    img::AtomicOutput out(path, path.string());
    img::encodePng(image, out.stream(), path.string());
    out.commit();
}

void writeJpeg(const img::RgbaImage& image, const std::filesystem::path& path, const img::JpegEncodeOptions& options)
{
    img::AtomicOutput out(path, path.string());
    img::encodeJpeg(image, out.stream(), options, path.string());
    out.commit();
}

img::RgbaImage readPicture(const std::filesystem::path& path)
{
    return img::decodePicture(img::readFile(path, path.string()), path.string());
}

} // namespace testsupport
