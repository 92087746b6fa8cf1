/*
 * Makes the preview sheet of a stamped PDF by loading the poppler renderer module at run time and
 * asking it for every stamped page at one shared resolution. collect cuts each page the module
 * delivers down to its edge strip. The strips arrive indexed by the order of the page numbers
 * asked for, which is the order of the stamped page reports, and sheetPng lays them side by side.
 */
#include "stamp/pdf_preview.h"

#include "img/core/error.h"
#include "platform/program_folder.h"
#include "stamp/error.h"
#include "stamp/pdf_render.h"
#include "stamp/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace stamp {

namespace {

// Shared between pdfPreviewSheet and collect through the renderer's context pointer: `pages` lines
// up index for index with the page numbers handed to the renderer, and the renderer is given the
// address of `dpi` for the resolution it uses.
struct Collected {
    const std::vector<const PageReport*>* pages = nullptr;
    double dpi = 72;
    std::vector<img::RgbaImage> strips;
};

void collect(void* context, int index, int width, int height, const uint8_t* rgba)
{
    auto* c = static_cast<Collected*>(context);
    img::RgbaImage page;
    page.width = width;
    page.height = height;
    // Copies width * height * 4 bytes, so the delivered rows are taken to be packed with no
    // padding.
    page.rgba.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
    const PageReport& p = *(*c->pages)[static_cast<size_t>(index)];
    // The strip is the report's slice width, taken as points, turned into pixels at the render
    // resolution and kept at least 1: a 36-point slice rendered at 144 dpi gives 36 * 144 / 72 =
    // 72 pixels.
    const int strip = std::max(1, static_cast<int>(std::lround(p.width * c->dpi / 72.0)));
    c->strips.push_back(edgeStrip(page, strip, height));
}

// The renderer module lies beside the program in the build tree and in
// PREFIX/lib/norvel-seal once installed; it is opened by its full path.
NorvelRenderPages loadRenderer(const std::string& label)
{
    // Opened at most once per process, by the first call, and a failure stays cached too, so later
    // calls fail the same way. The first candidate that exists and that dlopen accepts wins.
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a render, and
    // RTLD_LOCAL keeps poppler's symbols out of the program's own namespace.
    static void* module = [] {
        void* opened = nullptr;
        for (const auto& candidate : platform::privateFileCandidates(NORVEL_RENDER_MODULE))
            if (!opened && std::filesystem::exists(candidate))
                opened = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        return opened;
    }();
    if (!module) {
        // dlerror is null when no candidate existed and so nothing was tried; the message then
        // says where the module was looked for.
        const char* why = ::dlerror();
        throw StampError(label + ": cannot load the PDF renderer for the preview (" NORVEL_RENDER_MODULE "): " +
                         (why ? why : "not found beside the program nor in its lib/norvel-seal folder"));
    }
    auto render = reinterpret_cast<NorvelRenderPages>(::dlsym(module, NORVEL_RENDER_SYMBOL));
    if (!render)
        throw StampError(label + ": the PDF renderer for the preview lacks " NORVEL_RENDER_SYMBOL);
    return render;
}

} // namespace

std::vector<uint8_t> pdfPreviewSheet(const std::filesystem::path& pdf, const Report& report)
{
    const NorvelRenderPages render = loadRenderer(report.output);
    std::vector<const PageReport*> stamped;
    std::vector<int> numbers;
    for (const PageReport& p : report.pages)
        if (p.status == PageReport::Status::Stamped) {
            stamped.push_back(&p);
            // The renderer takes 0-based page numbers, while the report counts from 1.
            numbers.push_back(p.page - 1);
        }
    // One scale for every page, the tallest as high as the sheet, so that
    // the slices keep their sizes and pages of another size show as such.
    Collected collected;
    collected.pages = &stamped;
    // Starts empty so that a renderer which fails without writing a reason still leaves a valid
    // string to append.
    char error[512] = "";
    if (render(pdf.c_str(), numbers.data(), static_cast<int>(numbers.size()), kSheetHeight, &collected.dpi, collect,
               &collected, error, sizeof error) != 0)
        throw StampError(report.output + ": " + error);
    try {
        return sheetPng(collected.strips);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
}

} // namespace stamp
