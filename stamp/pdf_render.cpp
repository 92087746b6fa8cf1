// The PDF renderer module: poppler's C++ library behind one C function.

#include "stamp/pdf_render.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// poppler's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory here.
std::vector<uint8_t> toRgba(const poppler::image& picture)
{
    // Walks the rows by bytes_per_row rather than by width * 4, since a rendered row may be longer
    // than its pixels. Alpha is written as fully opaque whatever the rendered pixel holds.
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

// Forwards a poppler debug message to the caller's message callback, which may be null. The
// closure is the callbacks pointer installed by norvel_render_strips.
void passMessage(const std::string& message, void* closure)
{
    const auto* callbacks = static_cast<const NorvelStripCallbacks*>(closure);
    if (callbacks->message)
        callbacks->message(callbacks->context, message.c_str());
}

// Installed once rendering is over, so that later poppler messages no longer reach a callbacks
// pointer the caller may since have freed.
void silent(const std::string&, void*) {}

} // namespace

// Renders each request's region of its page at `dpi` and hands the pixels to `rendered`. A page
// that cannot be read or rendered is reported through `failed`, and the remaining requests still
// go on, so a return of 0 means only that the document opened. A return of -1 comes with a reason
// in `error` when the document cannot be opened, is locked, or something throws outside the
// per-page handling.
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
        // A locked document, one that needs a password, is refused like one that does not load at
        // all.
        if (!doc || doc->is_locked()) {
            std::snprintf(error, errorSize, "%s", "poppler cannot open it");
            return -1;
        }
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        // ARGB32 is asked for here and checked again on each result, because toRgba reads exactly
        // that layout.
        renderer.set_image_format(poppler::image::format_argb32);
        for (int i = 0; i < count; ++i) {
            const NorvelStripRequest& r = requests[i];
            // Called for every request before its outcome, so the caller sees each index begin
            // before it is either rendered or failed.
            callbacks->begins(callbacks->context, i);
            try {
                std::unique_ptr<poppler::page> page(doc->create_page(r.page));
                if (!page) {
                    callbacks->failed(callbacks->context, i, "poppler cannot read the page");
                    continue;
                }
                // The region r.x, r.y, r.width, r.height is in pixels of the page as rendered at
                // `dpi` in both directions.
                const poppler::image picture = renderer.render_page(page.get(), dpi, dpi, r.x, r.y, r.width, r.height);
                if (!picture.is_valid() || picture.format() != poppler::image::format_argb32 ||
                    picture.width() <= 0 || picture.height() <= 0) {
                    callbacks->failed(callbacks->context, i, "poppler cannot render the page");
                    continue;
                }
                const std::vector<uint8_t> rgba = toRgba(picture);
                callbacks->rendered(callbacks->context, i, picture.width(), picture.height(), rgba.data());
            } catch (const std::bad_alloc&) {
                // Memory running out on one page fails only that page; the next request is still
                // tried.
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
