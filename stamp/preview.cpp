/*
 * Turns rendered pages into the preview sheet's PNG bytes. edgeStrip crops a page's rightmost
 * columns at full height and scales them so the page becomes the requested height. toCommonScale
 * then shrinks the strips of shorter pages by their height relative to the tallest page. sheetPng
 * lays the strips left to right, tops aligned, on a mid-grey margin and encodes the result into an
 * in-memory buffer.
 */
#include "stamp/preview.h"

#include "img/codecs/png_io.h"
#include "img/pixels/crop.h"
#include "stamp/error.h"
#include "stamp/seal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stamp {

img::RgbaImage edgeStrip(const img::RgbaImage& page, int width, int height)
{
    // The clamp keeps the crop between one column and the whole page, so a width of zero or one
    // past the page still yields a strip.
    width = std::clamp(width, 1, page.width);
    const img::RgbaImage edge = img::cropImage(page, {page.width - width, page.width}, {0, page.height});
    // One factor scales both sides: for a page 2000 pixels high and height 800 the factor is 0.4,
    // so 100 columns become 40.
    const double scale = static_cast<double>(height) / page.height;
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    img::RgbaImage strip = scaleSeal(edge, w, std::max(1, height));
    strip.hasAlpha = false;
    return strip;
}

void toCommonScale(std::vector<img::RgbaImage>& strips, const std::vector<int>& pageHeights)
{
    // pageHeights must not be empty and must have an entry for every strip.
    const int tallest = *std::max_element(pageHeights.begin(), pageHeights.end());
    for (size_t i = 0; i < strips.size(); ++i) {
        if (pageHeights[i] == tallest)
            continue;
        // For a page 1000 high against a tallest of 1250 the factor is 0.8, so an 800-high strip
        // becomes 640.
        const double scale = static_cast<double>(pageHeights[i]) / tallest;
        const int w = std::max(1, static_cast<int>(std::lround(strips[i].width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(strips[i].height * scale)));
        strips[i] = scaleSeal(strips[i], w, h);
        strips[i].hasAlpha = false;
    }
}

std::vector<uint8_t> sheetPng(const std::vector<img::RgbaImage>& strips)
{
    constexpr int margin = 16;
    // The width is the sum of the strips plus both margins, and the height is the tallest strip's.
    // Shorter strips leave grey below them.
    int width = 2 * margin, height = 0;
    for (const img::RgbaImage& s : strips) {
        width += s.width;
        height = std::max(height, s.height);
    }
    img::RgbaImage sheet;
    sheet.width = width;
    sheet.height = height + 2 * margin;
    sheet.rgba.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 0x80;
        sheet.rgba[i + 3] = 0xFF;
    }
    int x = margin;
    for (const img::RgbaImage& s : strips) {
        for (int y = 0; y < s.height; ++y)
            std::memcpy(sheet.pixel(x, margin + y), s.pixel(0, y), static_cast<size_t>(s.width) * 4);
        x += s.width;
    }
    char* data = nullptr;
    size_t size = 0;
    // open_memstream writes into a malloc'd buffer that is only valid after fclose. The buffer is
    // freed on both the error path and the normal path.
    FILE* f = ::open_memstream(&data, &size);
    if (!f)
        throw StampError(std::string("cannot make the preview sheet: ") + std::strerror(errno));
    try {
        img::encodePng(sheet, f, "preview sheet");
    } catch (...) {
        std::fclose(f);
        std::free(data);
        throw;
    }
    std::fclose(f);
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

} // namespace stamp
