// The PDF renderer module: poppler's C++ library behind one C function.

#include "stamp/preview/pdf_render.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Columns [left, left + width) of rows [0, height) of `picture` as RGBA.
// poppler's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory here.
std::vector<uint8_t> toRgba(const poppler::image& picture, int left, int width, int height)
{
    // Rows are packed with no padding, `width` * 4 bytes each; the caller keeps `left` + `width`
    // within the picture's width and `height` within its height.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    const char* data = picture.const_data();
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by bytes_per_row(), which can exceed width * 4, and each row's start is
        // then moved right to column `left`.
        const auto* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * picture.bytes_per_row()) +
                          static_cast<size_t>(left) * 4;
        uint8_t* o = &out[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x, o += 4) {
            // The bytes are taken in reverse so that B, G, R, A in memory becomes R, G, B; alpha
            // is set opaque whatever poppler wrote.
            o[0] = row[x * 4 + 2];
            o[1] = row[x * 4 + 1];
            o[2] = row[x * 4];
            o[3] = 0xFF;
        }
    }
    return out;
}

// The closure is the callbacks pointer installed below; a null message callback drops poppler's
// text.
void passMessage(const std::string& message, void* closure)
{
    const auto* callbacks = static_cast<const NorvelStripCallbacks*>(closure);
    if (callbacks->message)
        callbacks->message(callbacks->context, message.c_str());
}

// Installed before returning, so that poppler never calls back through a callbacks pointer that
// belongs to a finished call.
void silent(const std::string&, void*) {}

} // namespace

// The exported entry point found by NORVEL_RENDER_SYMBOL. For each request it calls begins, then
// rendered or failed; a failing page never stops the rest. begins, rendered and failed are called
// unchecked, so they must be set, while message may be null.
extern "C" __attribute__((visibility("default"))) int norvel_render_strips(const char* path,
                                                                           const NorvelStripRequest* requests,
                                                                           int count, double dpi,
                                                                           const NorvelStripCallbacks* callbacks,
                                                                           char* error, size_t errorSize)
{
    // poppler's own complaints go to the caller, never to stderr.
    poppler::set_debug_error_function(passMessage, const_cast<NorvelStripCallbacks*>(callbacks));
    try {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
        // A locked document, one that needs a password, is reported as one that cannot be opened.
        if (!doc || doc->is_locked()) {
            std::snprintf(error, errorSize, "%s", "poppler cannot open it");
            return -1;
        }
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        // ARGB32 is the byte order toRgba expects, and it is checked again on each picture.
        renderer.set_image_format(poppler::image::format_argb32);
        for (int i = 0; i < count; ++i) {
            const NorvelStripRequest& r = requests[i];
            callbacks->begins(callbacks->context, i);
            try {
                std::unique_ptr<poppler::page> page(doc->create_page(r.page));
                if (!page) {
                    callbacks->failed(callbacks->context, i, "poppler cannot read the page");
                    continue;
                }
                // With `whole` the full page is drawn and cut below; otherwise poppler draws only
                // the rectangle x, y, width, height.
                const poppler::image picture =
                    r.whole ? renderer.render_page(page.get(), dpi, dpi)
                            : renderer.render_page(page.get(), dpi, dpi, r.x, r.y, r.width, r.height);
                if (!picture.is_valid() || picture.format() != poppler::image::format_argb32 ||
                    picture.width() <= 0 || picture.height() <= 0) {
                    callbacks->failed(callbacks->context, i, "poppler cannot render the page");
                    continue;
                }
                // A strip from the page's left side (x 0), or its right
                // edge, where poppler's rounding of its size may differ
                // from the caller's by a pixel.
                const int width = std::min(r.whole ? r.width : picture.width(), picture.width());
                const int left = r.whole && r.x == 0 ? 0 : picture.width() - width;
                // A whole page keeps rows [r.y, r.y + r.height), capped to the picture and to at
                // least one row: r.y 10 and r.height 2200 on a 2200-row picture give 2190 rows.
                const int height = std::min(r.whole ? r.y + r.height : picture.height(), picture.height());
                const int top = r.whole ? std::min(r.y, height - 1) : 0;
                const std::vector<uint8_t> rgba = toRgba(picture, left, width, height);
                // The pixels live only until this call returns, so the callback must copy what it
                // keeps.
                callbacks->rendered(callbacks->context, i, width, height - top,
                                    rgba.data() + static_cast<size_t>(top) * width * 4);
            } catch (const std::bad_alloc&) {
                // An allocation failure ends only this page.
                callbacks->failed(callbacks->context, i, "rendering it needs more memory than the run may use");
            } catch (const std::exception& e) {
                callbacks->failed(callbacks->context, i, e.what());
            }
        }
        poppler::set_debug_error_function(silent, nullptr);
        return 0;
    } catch (const std::exception& e) {
        poppler::set_debug_error_function(silent, nullptr);
        std::snprintf(error, errorSize, "%s", e.what());
        return -1;
    }
}
