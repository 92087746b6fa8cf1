#include "img/dct/dct_stamp.h"

#include "img/dct/transform.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <vector>

namespace img {

namespace {

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// One component over one MCU row of the box.
struct Plane {
    int sx = 1, sy = 1;       // pixels per sample
    int blockCol0 = 0;        // first block column of the box
    int blockCols = 0;
    int blockRows = 0;        // = vSamp
    size_t stride = 0;        // samples per row
    std::vector<double> samples;  // decoded, component resolution
    std::vector<double> full;     // at pixel resolution, blended
};

// Stamps the overlay's box one MCU row (a strip) at a time: decodes the
// strip's blocks, blends the pixels a visible overlay pixel reaches and
// codes again only the blocks that hold one. The planes are kept from strip
// to strip.
class BoxStamper {
public:
    BoxStamper(const CoefLayout& page, const BlockRowAccess& blockRow, const RgbaImage& overlay, int x, int y)
        : m_page(page)
        , m_blockRow(blockRow)
        , m_overlay(overlay)
        , m_x(x)
        , m_y(y)
        , m_cover(coveredRect(page.width, page.height, overlay.width, overlay.height, x, y))
        , m_box(stampBox(page, overlay.width, overlay.height, x, y))
        , m_boxW(m_box.x1 - m_box.x0)
        , m_mcuH(8 * page.maxVSamp)
        , m_planes(page.components.size())
        , m_touched(static_cast<size_t>(m_boxW) * m_mcuH)
    {
        for (size_t ci = 0; ci < m_planes.size(); ++ci)
            setUpPlane(ci);
    }

    const Rect& box() const { return m_box; }

    void stampStrip(int stripY)
    {
        if (!markReached(stripY))
            return;
        const int mcuRow = stripY / m_mcuH;
        for (size_t ci = 0; ci < m_planes.size(); ++ci)
            decodePlane(ci, mcuRow);
        for (int py = 0; py < m_mcuH; ++py)
            for (int px = 0; px < m_boxW; ++px)
                if (m_touched[static_cast<size_t>(py) * m_boxW + px])
                    blendPixel(px, py, stripY);
        for (size_t ci = 0; ci < m_planes.size(); ++ci)
            encodePlane(ci, mcuRow);
    }

private:
    void setUpPlane(size_t ci)
    {
        const CoefComponent& comp = m_page.components[ci];
        Plane& p = m_planes[ci];
        p.sx = m_page.maxHSamp / comp.hSamp;
        p.sy = m_page.maxVSamp / comp.vSamp;
        p.blockCol0 = m_box.x0 / p.sx / 8;
        p.blockCols = m_boxW / p.sx / 8;
        p.blockRows = comp.vSamp;
        p.stride = static_cast<size_t>(p.blockCols) * 8;
        p.samples.assign(p.stride * p.blockRows * 8, 0.0);
        p.full.assign(static_cast<size_t>(m_boxW) * m_mcuH, 0.0);
    }

    // Marks the pixels of the strip that a visible overlay pixel reaches;
    // false when there are none.
    bool markReached(int stripY)
    {
        std::fill(m_touched.begin(), m_touched.end(), 0);
        bool any = false;
        for (int py = std::max(stripY, m_cover.y0); py < std::min(stripY + m_mcuH, m_cover.y1); ++py)
            for (int px = m_cover.x0; px < m_cover.x1; ++px)
                if (m_overlay.pixel(px - m_x, py - m_y)[3] != 0) {
                    m_touched[static_cast<size_t>(py - stripY) * m_boxW + (px - m_box.x0)] = 1;
                    any = true;
                }
        return any;
    }

    // Number of block columns of component `ci` inside both the box and the
    // component's arrays.
    int blockColsHeld(size_t ci) const
    {
        const Plane& p = m_planes[ci];
        return std::clamp(m_page.components[ci].allocWidth - p.blockCol0, 0, p.blockCols);
    }

    // Decodes the strip's blocks of one component and spreads them to pixel
    // resolution.
    void decodePlane(size_t ci, int mcuRow)
    {
        const CoefComponent& comp = m_page.components[ci];
        Plane& p = m_planes[ci];
        for (int r = 0; r < p.blockRows; ++r) {
            const int blockRowIndex = mcuRow * comp.vSamp + r;
            if (blockRowIndex >= comp.allocHeight)
                break;
            const int16_t* row = m_blockRow(static_cast<int>(ci), blockRowIndex, false);
            for (int b = 0; b < blockColsHeld(ci); ++b)
                inverseDct(row + static_cast<size_t>(p.blockCol0 + b) * 64, comp.quant,
                           &p.samples[static_cast<size_t>(r) * 8 * p.stride + static_cast<size_t>(b) * 8], p.stride);
        }
        for (int py = 0; py < m_mcuH; ++py)
            for (int px = 0; px < m_boxW; ++px)
                p.full[static_cast<size_t>(py) * m_boxW + px] =
                    p.samples[static_cast<size_t>(py / p.sy) * p.stride + px / p.sx];
    }

    // Blends one reached pixel as on decoded pixels: in RGB, or for a page
    // of inks each ink with the overlay's colour in inks.
    void blendPixel(int px, int py, int stripY)
    {
        const size_t i = static_cast<size_t>(py) * m_boxW + px;
        const uint8_t* o = m_overlay.pixel(m_box.x0 + px - m_x, stripY + py - m_y);
        const int a = o[3];
        switch (m_page.colour) {
        case JpegColour::Rgb:
            for (size_t c = 0; c < 3; ++c)
                m_planes[c].full[i] = blendChannel(o[c], toByte(m_planes[c].full[i]), a);
            return;
        case JpegColour::Cmyk:
        case JpegColour::InvertedCmyk: {
            const std::array<uint8_t, 4> seal = rgbToInks(o[0], o[1], o[2], inkSamplesOf(m_page.colour));
            for (size_t c = 0; c < 4; ++c)
                m_planes[c].full[i] = blendChannel(seal[c], toByte(m_planes[c].full[i]), a);
            return;
        }
        case JpegColour::Ycck: {
            // As libjpeg turns YCCK into CMYK: C = 255 - R of the YCbCr
            // triple, and back.
            const std::array<uint8_t, 4> seal = rgbToInks(o[0], o[1], o[2], InkSamples::Inverted);
            const double luma = m_planes[0].full[i], cb = m_planes[1].full[i] - 128, cr = m_planes[2].full[i] - 128;
            const int r = 255 - blendChannel(seal[0], 255 - toByte(luma + 1.402 * cr), a);
            const int g = 255 - blendChannel(seal[1], 255 - toByte(luma - 0.344136 * cb - 0.714136 * cr), a);
            const int b = 255 - blendChannel(seal[2], 255 - toByte(luma + 1.772 * cb), a);
            setYcc(i, r, g, b);
            m_planes[3].full[i] = blendChannel(seal[3], toByte(m_planes[3].full[i]), a);
            return;
        }
        default:
            break;
        }
        if (m_page.colour == JpegColour::Grey) {
            const int v = toByte(m_planes[0].full[i]);
            const int r = blendChannel(o[0], v, a), g = blendChannel(o[1], v, a), b = blendChannel(o[2], v, a);
            m_planes[0].full[i] = 0.299 * r + 0.587 * g + 0.114 * b;
            return;
        }
        const double luma = m_planes[0].full[i], cb = m_planes[1].full[i] - 128, cr = m_planes[2].full[i] - 128;
        const int r = blendChannel(o[0], toByte(luma + 1.402 * cr), a);
        const int g = blendChannel(o[1], toByte(luma - 0.344136 * cb - 0.714136 * cr), a);
        const int b = blendChannel(o[2], toByte(luma + 1.772 * cb), a);
        setYcc(i, r, g, b);
    }

    void setYcc(size_t i, int r, int g, int b)
    {
        m_planes[0].full[i] = 0.299 * r + 0.587 * g + 0.114 * b;
        m_planes[1].full[i] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
        m_planes[2].full[i] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
    }

    // True when a reached pixel lies under block (r, b) of the plane.
    bool blockReached(const Plane& p, int r, int b) const
    {
        const int pyBegin = r * 8 * p.sy, pxBegin = b * 8 * p.sx;
        for (int py = pyBegin; py < pyBegin + 8 * p.sy; ++py)
            for (int px = pxBegin; px < pxBegin + 8 * p.sx; ++px)
                if (m_touched[static_cast<size_t>(py) * m_boxW + px])
                    return true;
        return false;
    }

    // Sample (px0, py0) of the plane, at component resolution, from the
    // pixels it covers: their mean once one of them was reached, else
    // `decoded`, its value as decoded.
    double resample(const Plane& p, int px0, int py0, double decoded) const
    {
        double sum = 0;
        bool changed = false;
        for (int dy = 0; dy < p.sy; ++dy)
            for (int dx = 0; dx < p.sx; ++dx) {
                const size_t i = static_cast<size_t>(py0 + dy) * m_boxW + px0 + dx;
                sum += p.full[i];
                changed = changed || m_touched[i];
            }
        return changed ? sum / (p.sx * p.sy) : decoded;
    }

    // Block (r, b) of the plane back at component resolution.
    void resampleBlock(const Plane& p, int r, int b, double* block) const
    {
        const int pyBegin = r * 8 * p.sy, pxBegin = b * 8 * p.sx;
        for (int sy = 0; sy < 8; ++sy)
            for (int sx = 0; sx < 8; ++sx)
                block[sy * 8 + sx] =
                    resample(p, pxBegin + sx * p.sx, pyBegin + sy * p.sy,
                             p.samples[static_cast<size_t>(r * 8 + sy) * p.stride + static_cast<size_t>(b) * 8 + sx]);
    }

    // Codes again the strip's blocks of one component that hold a reached
    // pixel; a block row is asked for in writing only when one of its
    // blocks changes.
    void encodePlane(size_t ci, int mcuRow)
    {
        const CoefComponent& comp = m_page.components[ci];
        const Plane& p = m_planes[ci];
        for (int r = 0; r < p.blockRows; ++r) {
            const int blockRowIndex = mcuRow * comp.vSamp + r;
            if (blockRowIndex >= comp.allocHeight)
                break;
            int16_t* row = nullptr;
            for (int b = 0; b < blockColsHeld(ci); ++b) {
                if (!blockReached(p, r, b))
                    continue;
                double block[64];
                resampleBlock(p, r, b, block);
                if (!row)
                    row = m_blockRow(static_cast<int>(ci), blockRowIndex, true);
                forwardDct(block, 8, comp.quant, row + static_cast<size_t>(p.blockCol0 + b) * 64);
            }
        }
    }

    const CoefLayout& m_page;
    const BlockRowAccess& m_blockRow;
    const RgbaImage& m_overlay;
    int m_x, m_y;
    Rect m_cover;
    Rect m_box;
    int m_boxW;
    int m_mcuH;
    std::vector<Plane> m_planes;
    std::vector<uint8_t> m_touched; // pixels of the strip a visible overlay pixel reaches
};

} // namespace

CoefLayout layoutOf(const JpegCoefficients& page)
{
    return CoefLayout {page.width(), page.height(), page.colour(), page.maxHSamp(), page.maxVSamp(),
                       page.components()};
}

bool canStampCoefficients(const CoefLayout& page)
{
    static constexpr size_t kComponents[] = {1, 3, 3, 4, 4, 4}; // by colour space, up to Other
    static_assert(std::size(kComponents) == static_cast<size_t>(JpegColour::Other));
    if (page.colour == JpegColour::Other || page.components.size() != kComponents[static_cast<size_t>(page.colour)])
        return false;
    for (const CoefComponent& c : page.components)
        if (page.maxHSamp % c.hSamp != 0 || page.maxVSamp % c.vSamp != 0)
            return false;
    return true;
}

bool canStampCoefficients(const JpegCoefficients& page) { return canStampCoefficients(layoutOf(page)); }

Rect stampBox(const CoefLayout& page, int overlayWidth, int overlayHeight, int x, int y)
{
    const Rect cover = coveredRect(page.width, page.height, overlayWidth, overlayHeight, x, y);
    if (cover.empty())
        return {};
    const int mcuW = 8 * page.maxHSamp;
    const int mcuH = 8 * page.maxVSamp;
    Rect box;
    box.x0 = cover.x0 / mcuW * mcuW;
    box.y0 = cover.y0 / mcuH * mcuH;
    box.x1 = (cover.x1 + mcuW - 1) / mcuW * mcuW;
    box.y1 = (cover.y1 + mcuH - 1) / mcuH * mcuH;
    return box;
}

Rect stampCoefficients(JpegCoefficients& page, const RgbaImage& overlay, int x, int y)
{
    return stampBlocks(layoutOf(page), [&page](int c, int row, bool writable) { return page.blockRow(c, row, writable); },
                       overlay, x, y);
}

Rect stampBlocks(const CoefLayout& page, const BlockRowAccess& blockRow, const RgbaImage& overlay, int x, int y)
{
    assert(canStampCoefficients(page));
    const Rect cover = coveredRect(page.width, page.height, overlay.width, overlay.height, x, y);
    if (cover.empty())
        return {};
    BoxStamper stamper(page, blockRow, overlay, x, y);
    for (int stripY = stamper.box().y0; stripY < stamper.box().y1; stripY += 8 * page.maxVSamp)
        stamper.stampStrip(stripY);
    return stamper.box();
}

} // namespace img
