#include "stamp/pdf_preview.h"

#include "img/error.h"
#include "stamp/error.h"
#include "stamp/pdf_render.h"
#include "stamp/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace stamp {

namespace {

struct Collected {
    const std::vector<const PageReport*>* pages = nullptr;
    double dpi = 72;
    std::vector<img::Image> strips;
};

void collect(void* context, int index, int width, int height, const uint8_t* rgba)
{
    auto* c = static_cast<Collected*>(context);
    img::Image page;
    page.width = width;
    page.height = height;
    page.rgba.assign(rgba, rgba + size_t(width) * height * 4);
    const PageReport& p = *(*c->pages)[size_t(index)];
    const int strip = std::max(1, static_cast<int>(std::lround(p.width * c->dpi / 72.0)));
    c->strips.push_back(edgeStrip(page, strip, height));
}

// The renderer module, found beside the program through its run path
// ($ORIGIN). A sanitizer's dlopen interceptor hides that run path; give the
// folder in LD_LIBRARY_PATH then.
NorvelRenderPages loadRenderer(const std::string& label)
{
    static void* module = ::dlopen(NORVEL_RENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        throw StampError(label + ": cannot load the PDF renderer for the preview: " + (why ? why : "not found"));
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
            numbers.push_back(p.page - 1);
        }
    // One scale for every page, the tallest as high as the sheet, so that
    // the slices keep their sizes and pages of another size show as such.
    Collected collected;
    collected.pages = &stamped;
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
