// The PDF renderer module: poppler's C++ library behind one C function.

#include "stamp/pdf_render.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

double shownHeight(const poppler::page& page)
{
    const poppler::rectf shown = page.page_rect(poppler::crop_box);
    const bool turned = page.orientation() == poppler::page::landscape || page.orientation() == poppler::page::seascape;
    return turned ? shown.width() : shown.height();
}

// poppler's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory here.
std::vector<uint8_t> toRgba(const poppler::image& picture)
{
    const int width = picture.width(), height = picture.height();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    const char* data = picture.const_data();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * picture.bytes_per_row());
        uint8_t* o = &out[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x, o += 4) {
            o[0] = row[x * 4 + 2];
            o[1] = row[x * 4 + 1];
            o[2] = row[x * 4];
            o[3] = 0xFF;
        }
    }
    return out;
}

int fail(char* error, size_t size, const std::string& reason)
{
    std::snprintf(error, size, "%s", reason.c_str());
    return -1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int norvel_render_pages(const char* path, const int* pages,
                                                                          int count, int tallestHeight, double* dpi,
                                                                          NorvelRenderedPage deliver, void* context,
                                                                          char* error, size_t errorSize)
{
    try {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
        if (!doc)
            return fail(error, errorSize, "poppler cannot open it");
        std::vector<std::unique_ptr<poppler::page>> shown;
        double tallest = 1;
        for (int i = 0; i < count; ++i) {
            shown.emplace_back(doc->create_page(pages[i]));
            if (!shown.back())
                return fail(error, errorSize, "poppler cannot read page " + std::to_string(pages[i] + 1));
            tallest = std::max(tallest, shownHeight(*shown.back()));
        }
        *dpi = tallestHeight * 72.0 / tallest;
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(poppler::image::format_argb32);
        for (int i = 0; i < count; ++i) {
            const poppler::image picture = renderer.render_page(shown[static_cast<size_t>(i)].get(), *dpi, *dpi);
            if (!picture.is_valid() || picture.format() != poppler::image::format_argb32)
                return fail(error, errorSize, "poppler cannot render page " + std::to_string(pages[i] + 1));
            const std::vector<uint8_t> rgba = toRgba(picture);
            deliver(context, i, picture.width(), picture.height(), rgba.data());
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(error, errorSize, e.what());
    }
}
