#pragma once

// The interface of the PDF renderer module (poppler), which is loaded only
// when a PDF's preview sheet is asked for: poppler and its two dozen
// libraries would otherwise cost every run their loading time.
// Plain C types only, as across any dlopen boundary.

#include <cstddef>
#include <cstdint>

extern "C" {

// One strip to render: a rectangle of page `page` (0-based) as it is shown
// (CropBox, /Rotate) at the request's resolution, in pixels from the shown
// page's top-left corner. With `whole` set the page is drawn whole and the
// strip cut from it: poppler draws a page of ordinary size whole faster
// than it draws a slice of it.
struct NorvelStripRequest {
    int page;
    int x, y, width, height;
    int whole;
};

// Called before request `index` is rendered.
typedef void (*NorvelStripBegins)(void* context, int index);
// Receives request `index` as 8-bit RGBA rows, `width` x `height`.
typedef void (*NorvelStripRendered)(void* context, int index, int width, int height, const uint8_t* rgba);
// Request `index` could not be rendered, for `reason`; the others go on.
typedef void (*NorvelStripFailed)(void* context, int index, const char* reason);
// An error or warning poppler reports while it reads or draws.
typedef void (*NorvelRenderMessage)(void* context, const char* message);

struct NorvelStripCallbacks {
    void* context;
    NorvelStripBegins begins;
    NorvelStripRendered rendered;
    NorvelStripFailed failed;
    NorvelRenderMessage message;
};

// Renders `requests` of the PDF at `path` at `dpi`, in order. Returns 0, or
// -1 with a reason in `error` when the document cannot be opened at all.
typedef int (*NorvelRenderStrips)(const char* path, const NorvelStripRequest* requests, int count, double dpi,
                                  const NorvelStripCallbacks* callbacks, char* error, size_t errorSize);

#define NORVEL_RENDER_MODULE "norvel_stamp_render.so"
#define NORVEL_RENDER_SYMBOL "norvel_render_strips"
}
