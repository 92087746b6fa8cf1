#pragma once

// The interface of the PDF renderer module (poppler), which is loaded only
// when a PDF's preview sheet is asked for: poppler and its two dozen
// libraries would otherwise cost every run their loading time.
// Plain C types only, as across any dlopen boundary.

#include <cstddef>
#include <cstdint>

extern "C" {

// Receives page `index` (into the pages asked for) as 8-bit RGBA rows.
typedef void (*NorvelRenderedPage)(void* context, int index, int width, int height, const uint8_t* rgba);

// Renders `pages` (0-based) of the PDF at `path` as they are shown (CropBox,
// /Rotate), all at one resolution chosen so that the tallest is
// `tallestHeight` pixels high. Returns 0, or -1 with a reason in `error`.
typedef int (*NorvelRenderPages)(const char* path, const int* pages, int count, int tallestHeight, double* dpi,
                                 NorvelRenderedPage deliver, void* context, char* error, size_t errorSize);

#define NORVEL_RENDER_MODULE "norvel_stamp_render.so"
#define NORVEL_RENDER_SYMBOL "norvel_render_pages"
}
