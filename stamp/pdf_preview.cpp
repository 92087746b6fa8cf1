#include "stamp/pdf_preview.h"

#include "img/error.h"
#include "stamp/error.h"
#include "stamp/preview.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace stamp {

namespace {

// poppler's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory here.
img::Image toRgba(const poppler::image& picture)
{
    img::Image out;
    out.width = picture.width();
    out.height = picture.height();
    out.rgba.resize(size_t(out.width) * out.height * 4);
    const char* data = picture.const_data();
    for (int y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data + size_t(y) * picture.bytes_per_row());
        for (int x = 0; x < out.width; ++x) {
            uint8_t* o = out.pixel(x, y);
            if (picture.format() == poppler::image::format_rgb24 || picture.format() == poppler::image::format_argb32) {
                o[0] = row[x * 4 + 2];
                o[1] = row[x * 4 + 1];
                o[2] = row[x * 4];
            } else {
                o[0] = o[1] = o[2] = 0x80;
            }
            o[3] = 0xFF;
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> pdfPreviewSheet(const std::filesystem::path& pdf, const Report& report)
{
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
    if (!doc)
        throw StampError(report.output + ": poppler cannot open the stamped document for the preview");
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    // One scale for every page, the tallest as high as the sheet, so that
    // the slices keep their sizes and pages of another size show as such.
    auto shownHeight = [](const poppler::page& page) {
        const poppler::rectf shown = page.page_rect(poppler::crop_box);
        const bool turned = page.orientation() == poppler::page::landscape ||
                            page.orientation() == poppler::page::seascape;
        return turned ? shown.width() : shown.height();
    };
    std::vector<std::unique_ptr<poppler::page>> pages;
    double tallest = 1;
    for (const PageReport& p : report.pages) {
        if (p.status != PageReport::Status::Stamped)
            continue;
        pages.emplace_back(doc->create_page(p.page - 1));
        if (!pages.back())
            throw StampError(report.output + ": poppler cannot read page " + std::to_string(p.page));
        tallest = std::max(tallest, shownHeight(*pages.back()));
    }
    const double dpi = kSheetHeight * 72.0 / tallest;
    std::vector<img::Image> strips;
    size_t next = 0;
    for (const PageReport& p : report.pages) {
        if (p.status != PageReport::Status::Stamped)
            continue;
        const poppler::image picture = renderer.render_page(pages[next++].get(), dpi, dpi);
        if (!picture.is_valid())
            throw StampError(report.output + ": poppler cannot render page " + std::to_string(p.page));
        const img::Image rendered = toRgba(picture);
        const int width = std::max(1, static_cast<int>(std::lround(p.width * dpi / 72.0)));
        strips.push_back(edgeStrip(rendered, width, rendered.height));
    }
    try {
        return sheetPng(strips);
    } catch (const img::ImgError& e) {
        throw StampError(e.what());
    }
}

} // namespace stamp
