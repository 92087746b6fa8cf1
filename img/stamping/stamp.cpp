#include "img/stamping/stamp.h"

#include "img/codecs/jpeg_io.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/dct/dct_stamp.h"
#include "img/pixels/blend.h"
#include "img/pixels/crop.h"
#include "img/splice/jpeg_splice.h"
#include "img/splice/refusal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

namespace img {

namespace {

// Quality for a JPEG made from decoded pixels when the page cannot tell.
constexpr int kDefaultJpegQuality = 92;

// A stdio stream over a growing buffer, for the encoders that write to FILE*.
class MemoryStream {
public:
    explicit MemoryStream(const std::string& label)
        : m_label(label)
    {
        m_file = ::open_memstream(&m_data, &m_size);
        if (!m_file)
            throw ImgError(label + ": cannot make room for the output: " + std::strerror(errno));
    }
    ~MemoryStream()
    {
        if (m_file)
            std::fclose(m_file);
        std::free(m_data);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() { return m_file; }

    std::vector<uint8_t> take()
    {
        const bool failed = std::fflush(m_file) != 0 || std::ferror(m_file);
        if (failed)
            throw ImgError(m_label + ": cannot make room for the output");
        std::vector<uint8_t> bytes(m_data, m_data + m_size);
        return bytes;
    }

private:
    std::string m_label;
    FILE* m_file = nullptr;
    char* m_data = nullptr;
    size_t m_size = 0;
};

// True when a pixel of `overlay` that lands on the page shows a colour that
// is not a grey.
bool showsColour(const RgbaImage& overlay, int pageWidth, int pageHeight, int x, int y)
{
    const Rect cover = coveredRect(pageWidth, pageHeight, overlay.width, overlay.height, x, y);
    for (int py = cover.y0; py < cover.y1; ++py)
        for (int px = cover.x0; px < cover.x1; ++px) {
            const uint8_t* o = overlay.pixel(px - x, py - y);
            if (o[3] != 0 && (o[0] != o[1] || o[1] != o[2]))
                return true;
        }
    return false;
}

// A greyscale JPEG page under a coloured overlay, written as a colour JPEG:
// the page's luminance blocks unchanged, neutral chroma, the overlay's box
// stamped in the DCT domain. Nothing when the page is not greyscale.
std::optional<std::vector<uint8_t>> stampGreyInColour(std::span<const uint8_t> pageFile, const std::string& pageLabel,
                                                      const RgbaImage& overlay, const StampOptions& o)
{
    const std::optional<JpegScanHeader> header = readScanHeader(pageFile);
    if (!header || header->colour != JpegColour::Grey ||
        !showsColour(overlay, header->width, header->height, o.x, o.y))
        return std::nullopt;
    JpegCoefficients grey(pageFile, pageLabel);
    if (grey.colour() != JpegColour::Grey)
        return std::nullopt;
    ColourCoefficients page(grey, estimateJpegQuality(pageFile, pageLabel, kDefaultJpegQuality), o.outLabel);
    const CoefLayout layout {page.width(), page.height(), JpegColour::YCbCr, page.maxHSamp(), page.maxVSamp(),
                             page.components()};
    stampBlocks(layout, [&page](int c, int row, bool writable) { return page.blockRow(c, row, writable); }, overlay,
                o.x, o.y);
    MemoryStream out(o.outLabel);
    page.write(out.stream());
    return out.take();
}

// The page's coefficients with the overlay's blocks stamped; nothing when
// the page's colours or sampling are not ones stampBlocks handles.
std::optional<std::vector<uint8_t>> stampInCoefficients(std::span<const uint8_t> pageFile, const std::string& pageLabel,
                                                        const RgbaImage& overlay, const StampOptions& o)
{
    JpegCoefficients page(pageFile, pageLabel);
    if (!canStampCoefficients(page))
        return std::nullopt;
    stampCoefficients(page, overlay, o.x, o.y);
    MemoryStream out(o.outLabel);
    page.write(out.stream(), o.outLabel);
    return out.take();
}

// A PNG page written as PNG keeps its resolution and colour chunks, and a
// 16-bit page is stamped and written at 16 bits.
std::vector<uint8_t> stampPngPage(std::span<const uint8_t> pageFile, const std::string& pageLabel,
                                  const RgbaImage& overlay, const StampOptions& o)
{
    const PngPageInfo info = readPngPageInfo(pageFile, pageLabel);
    MemoryStream out(o.outLabel);
    if (info.sixteenBit) {
        Rgba16Image page = decodePng16(pageFile, pageLabel);
        compositeOver(page, overlay, o.x, o.y);
        encodePng(page, out.stream(), o.outLabel, info.chunks);
    } else {
        RgbaImage page = decodePng(pageFile, pageLabel);
        compositeOver(page, overlay, o.x, o.y);
        encodePng(page, out.stream(), o.outLabel, info.chunks);
    }
    return out.take();
}

std::vector<uint8_t> stampPixels(std::span<const uint8_t> pageFile, Format pageFormat, const std::string& pageLabel,
                                 const RgbaImage& overlay, const StampOptions& o)
{
    if (pageFormat == Format::Png && o.outFormat == Format::Png)
        return stampPngPage(pageFile, pageLabel, overlay, o);
    // Written here a JPEG page would become YCbCr: one coded in RGB or inks
    // is refused instead. (libjpeg decodes only the samplings the block
    // routes stamp, so such a page does not get here.)
    if (pageFormat == Format::Jpeg && o.outFormat == Format::Jpeg) {
        const std::optional<JpegScanHeader> header = readScanHeader(pageFile);
        if (header && header->colour != JpegColour::Grey && header->colour != JpegColour::YCbCr)
            throw ImgError(pageLabel + ": a JPEG page in RGB, CMYK or YCCK whose sampling cannot be stamped in its "
                                       "blocks is not written again in another colour space");
    }
    RgbaImage page = decodePicture(pageFile, pageLabel);
    compositeOver(page, overlay, o.x, o.y);
    MemoryStream out(o.outLabel);
    if (o.outFormat == Format::Png) {
        encodePng(page, out.stream(), o.outLabel);
    } else {
        JpegEncodeOptions jpeg;
        jpeg.quality = pageFormat == Format::Jpeg ? estimateJpegQuality(pageFile, pageLabel, kDefaultJpegQuality)
                                                  : kDefaultJpegQuality;
        encodeJpeg(page, out.stream(), jpeg, o.outLabel);
    }
    return out.take();
}

// Why neither block-keeping route applies when the page or the output is
// not a JPEG.
std::string notJpegToJpeg(Format pageFormat)
{
    return pageFormat == Format::Png ? "the page is PNG" : "the output is PNG";
}

} // namespace

std::vector<RgbaImage> cropTiles(const RgbaImage& source, double tileWidth, double tileHeight)
{
    if (!(tileWidth >= 1) || !(tileHeight >= 1))
        throw ImgError("tiles must be at least one pixel wide and high");
    std::vector<RgbaImage> tiles;
    for (const Span& r : tileSpans(source.height, tileHeight))
        for (const Span& c : tileSpans(source.width, tileWidth))
            tiles.push_back(cropImage(source, c, r));
    return tiles;
}

std::string_view routeName(StampRoute route)
{
    constexpr std::string_view kNames[] = {"grey page in colour", "splice", "coefficients", "pixels"};
    static_assert(std::size(kNames) == static_cast<size_t>(StampRoute::Pixels) + 1);
    return kNames[static_cast<size_t>(route)];
}

std::string describeRoute(const StampResult& result)
{
    std::string line(routeName(result.route));
    for (size_t i = 0; i < result.refused.size(); ++i) {
        const RouteRefusal& r = result.refused[i];
        line += i == 0 ? " (" : "; ";
        line += routeName(r.route);
        line += ": " + r.reason;
    }
    if (!result.refused.empty())
        line += ")";
    return line;
}

StampResult stampPage(std::span<const uint8_t> pageFile, const std::string& pageLabel, const RgbaImage& overlay,
                      const StampOptions& options)
{
    StampResult result;
    const Format pageFormat = sniffFormat(pageFile, pageLabel);
    if (pageFormat != Format::Jpeg || options.outFormat != Format::Jpeg) {
        result.refused = {{StampRoute::Splice, notJpegToJpeg(pageFormat)},
                          {StampRoute::Coefficients, notJpegToJpeg(pageFormat)}};
        result.bytes = stampPixels(pageFile, pageFormat, pageLabel, overlay, options);
        return result;
    }
    // A seal in colour on a greyscale scan keeps its colour.
    if (auto coloured = stampGreyInColour(pageFile, pageLabel, overlay, options)) {
        result.route = StampRoute::GreyInColour;
        result.bytes = std::move(*coloured);
        return result;
    }
    // A baseline page has only the MCUs around the overlay coded again; the
    // rest keeps its bits, or only has its codes swapped for the standard
    // ones when the page's tables cannot code the stamp.
    SpliceRefusal whyNotSplice = SpliceRefusal::None;
    if (auto spliced = spliceStamp(pageFile, overlay, options.x, options.y, SpliceTables::PagesFirst, &whyNotSplice)) {
        result.route = StampRoute::Splice;
        result.bytes = std::move(*spliced);
        return result;
    }
    result.refused.push_back({StampRoute::Splice, std::string(describe(whyNotSplice))});
    if (auto stamped = stampInCoefficients(pageFile, pageLabel, overlay, options)) {
        result.route = StampRoute::Coefficients;
        result.bytes = std::move(*stamped);
        return result;
    }
    result.refused.push_back({StampRoute::Coefficients, "not greyscale, YCbCr, RGB, CMYK or YCCK with whole-number sampling"});
    result.bytes = stampPixels(pageFile, pageFormat, pageLabel, overlay, options);
    return result;
}

} // namespace img
