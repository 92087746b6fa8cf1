#include "img/stamping/stamp.h"

#include "img/codecs/jpeg_io.h"
#include "img/codecs/png_io.h"
#include "img/core/error.h"
#include "img/dct/dct_stamp.h"
#include "img/pixels/blend.h"
#include "img/pixels/crop.h"
#include "img/splice/grey_colour.h"
#include "img/splice/jpeg_splice.h"
#include "img/splice/refusal.h"

#include <algorithm>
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

// ---- The net: every output read back before it is handed on ----

[[noreturn]] void refuseOutput(const std::string& pageLabel, const std::string& what)
{
    throw ImgError(pageLabel + ": not stamped: the stamped page " + what);
}

std::string blockName(size_t component, int bx, int by)
{
    return "component " + std::to_string(component) + ", block " + std::to_string(bx) + "," + std::to_string(by);
}

// Every block of `page` outside `box` (pixels, MCU-aligned) equals the
// output's, with the same sampling and quantisation; for a greyscale page
// written in colour, the output's luminance holds the page's blocks and its
// chroma outside the box is neutral. Blocks past the picture's edge are the
// encoder's own and not compared.
void compareBlocks(JpegCoefficients& page, JpegCoefficients& out, const Rect& box, const std::string& pageLabel)
{
    const std::vector<CoefComponent>& pc = page.components();
    const std::vector<CoefComponent>& oc = out.components();
    const bool greyInColour = pc.size() == 1 && oc.size() == 3;
    if (pc.size() != oc.size() && !greyInColour)
        refuseOutput(pageLabel, "reads back with " + std::to_string(oc.size()) + " components");
    const auto outside = [&](const JpegCoefficients& image, const CoefComponent& c, int bx, int by) {
        const int px = bx * 8 * image.maxHSamp() / c.hSamp, py = by * 8 * image.maxVSamp() / c.vSamp;
        return !(px >= box.x0 && px < box.x1 && py >= box.y0 && py < box.y1);
    };
    for (size_t ci = 0; ci < oc.size(); ++ci) {
        const CoefComponent& o = oc[ci];
        if (ci >= pc.size()) {
            // The chroma a grey page is given: neutral outside the box.
            for (int by = 0; by < o.heightInBlocks; ++by) {
                const int16_t* row = out.blockRow(static_cast<int>(ci), by, false);
                for (int bx = 0; bx < o.widthInBlocks; ++bx)
                    if (outside(out, o, bx, by) &&
                        std::any_of(row + bx * 64, row + bx * 64 + 64, [](int16_t v) { return v != 0; }))
                        refuseOutput(pageLabel, "reads back with colour outside the seal at " + blockName(ci, bx, by));
            }
            continue;
        }
        const CoefComponent& p = pc[ci];
        const bool sameSampling = greyInColour || (p.hSamp == o.hSamp && p.vSamp == o.vSamp);
        if (!sameSampling || p.widthInBlocks != o.widthInBlocks || p.heightInBlocks != o.heightInBlocks ||
            p.quant != o.quant)
            refuseOutput(pageLabel, "reads back with another layout of component " + std::to_string(ci));
        std::vector<int16_t> kept;
        for (int by = 0; by < p.heightInBlocks; ++by) {
            const int16_t* pageRow = page.blockRow(static_cast<int>(ci), by, false);
            kept.assign(pageRow, pageRow + static_cast<size_t>(p.widthInBlocks) * 64);
            const int16_t* outRow = out.blockRow(static_cast<int>(ci), by, false);
            for (int bx = 0; bx < p.widthInBlocks; ++bx)
                if (outside(out, o, bx, by) && !std::equal(&kept[static_cast<size_t>(bx) * 64],
                                                           &kept[static_cast<size_t>(bx) * 64] + 64, outRow + bx * 64))
                    refuseOutput(pageLabel, "reads back changed outside the seal at " + blockName(ci, bx, by));
        }
    }
}

} // namespace

void checkStampedJpeg(std::span<const uint8_t> pageFile, const std::string& pageLabel, std::span<const uint8_t> stamped,
                      const RgbaImage& overlay, int x, int y)
{
    JpegCoefficients page(pageFile, pageLabel);
    std::optional<JpegCoefficients> out;
    try {
        out.emplace(stamped, pageLabel, JpegWarnings::AreErrors);
    } catch (const ImgError& e) {
        refuseOutput(pageLabel, std::string("does not read back: ") + e.what());
    }
    if (out->width() != page.width() || out->height() != page.height())
        refuseOutput(pageLabel, "reads back " + std::to_string(out->width()) + "x" + std::to_string(out->height()));
    compareBlocks(page, *out, stampBox(layoutOf(*out), overlay.width, overlay.height, x, y), pageLabel);
}

namespace {

// A picture made from decoded pixels decodes, every warning an error, to
// the page's size.
void checkDecodes(std::span<const uint8_t> stamped, Format format, int width, int height, const std::string& pageLabel)
{
    int gotWidth = 0, gotHeight = 0;
    try {
        if (format == Format::Jpeg) {
            const JpegCoefficients out(stamped, pageLabel, JpegWarnings::AreErrors);
            gotWidth = out.width();
            gotHeight = out.height();
        } else {
            const RgbaImage out = decodePicture(stamped, pageLabel);
            gotWidth = out.width;
            gotHeight = out.height;
        }
    } catch (const ImgError& e) {
        refuseOutput(pageLabel, std::string("does not read back: ") + e.what());
    }
    if (gotWidth != width || gotHeight != height)
        refuseOutput(pageLabel, "reads back " + std::to_string(gotWidth) + "x" + std::to_string(gotHeight));
}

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

struct ColouredPage {
    std::vector<uint8_t> bytes;
    bool readBack = false; // already read back where it was changed
};

// A greyscale JPEG page under a coloured overlay, written as a colour JPEG:
// the page's luminance blocks unchanged, neutral chroma, the overlay's box
// stamped in the DCT domain. Nothing when the page is not greyscale.
// A baseline page has its own scan spliced as the luminance, the chroma in
// scans of their own; others are decoded to coefficients.
std::optional<ColouredPage> stampGreyInColour(std::span<const uint8_t> pageFile, const std::string& pageLabel,
                                              const RgbaImage& overlay, const StampOptions& o)
{
    const std::optional<JpegScanHeader> header = readScanHeader(pageFile);
    if (!header || header->colour != JpegColour::Grey ||
        !showsColour(overlay, header->width, header->height, o.x, o.y))
        return std::nullopt;
    const int chromaQuality = estimateJpegQuality(pageFile, pageLabel, kDefaultJpegQuality);
    SpliceRefusal whyNot = SpliceRefusal::None;
    if (auto spliced = spliceGreyInColour(pageFile, overlay, o.x, o.y, chromaQuality, &whyNot))
        return ColouredPage {std::move(*spliced), true};
    if (isDamage(whyNot))
        throw ImgError(pageLabel + ": bad JPEG: damaged: " + std::string(describe(whyNot)));
    JpegCoefficients grey(pageFile, pageLabel);
    if (grey.colour() != JpegColour::Grey)
        return std::nullopt;
    ColourCoefficients page(grey, chromaQuality, o.outLabel);
    const CoefLayout layout {page.width(), page.height(), JpegColour::YCbCr, page.maxHSamp(), page.maxVSamp(),
                             page.components()};
    stampBlocks(layout, [&page](int c, int row, bool writable) { return page.blockRow(c, row, writable); }, overlay,
                o.x, o.y);
    MemoryStream out(o.outLabel);
    page.write(out.stream());
    return ColouredPage {out.take(), false};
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
    std::vector<uint8_t> bytes = out.take();
    // The page's pixels go before the output's are read back.
    const int width = page.width, height = page.height;
    page = RgbaImage {};
    checkDecodes(bytes, o.outFormat, width, height, pageLabel);
    return bytes;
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
        if (!coloured->readBack)
            checkStampedJpeg(pageFile, pageLabel, coloured->bytes, overlay, options.x, options.y);
        result.route = StampRoute::GreyInColour;
        result.bytes = std::move(coloured->bytes);
        return result;
    }
    // A baseline page has only the MCUs around the overlay coded again; the
    // rest keeps its bits, or only has its codes swapped for the standard
    // ones when the page's tables cannot code the stamp.
    // The splice reads its file back itself, where it changed it: reading
    // back the whole scan would cost as much as the splice.
    SpliceRefusal whyNotSplice = SpliceRefusal::None;
    if (auto spliced = spliceStamp(pageFile, overlay, options.x, options.y, SpliceTables::PagesFirst, &whyNotSplice)) {
        result.route = StampRoute::Splice;
        result.bytes = std::move(*spliced);
        return result;
    }
    // Damage the splice finds is damage whatever route would take the page:
    // libjpeg passes over some of it without a word.
    if (isDamage(whyNotSplice))
        throw ImgError(pageLabel + ": bad JPEG: damaged: " + std::string(describe(whyNotSplice)));
    result.refused.push_back({StampRoute::Splice, std::string(describe(whyNotSplice))});
    if (auto stamped = stampInCoefficients(pageFile, pageLabel, overlay, options)) {
        checkStampedJpeg(pageFile, pageLabel, *stamped, overlay, options.x, options.y);
        result.route = StampRoute::Coefficients;
        result.bytes = std::move(*stamped);
        return result;
    }
    result.refused.push_back({StampRoute::Coefficients, "not greyscale, YCbCr, RGB, CMYK or YCCK with whole-number sampling"});
    result.bytes = stampPixels(pageFile, pageFormat, pageLabel, overlay, options);
    return result;
}

} // namespace img
