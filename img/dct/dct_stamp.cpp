#include "img/dct/dct_stamp.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

namespace img {

namespace {

// basis[x][u] = C(u)/2 · cos((2x+1)uπ/16): the orthonormal 8-point DCT-II
// whose 2-D product is the JPEG transform (libjpeg's scaling).
struct DctBasis {
    double basis[8][8];
    DctBasis()
    {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                basis[x][u] = (u == 0 ? std::numbers::sqrt2 / 4 : 0.5) * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    }
};

const DctBasis& dct()
{
    static const DctBasis table;
    return table;
}

// Dequantises one block (natural order) and writes its 8x8 samples, level
// shifted and neither rounded nor clamped, so an untouched block encodes back
// to exactly its coefficients.
void inverseDct(const int16_t* coef, const std::array<uint16_t, 64>& quant, double* out, size_t stride)
{
    const auto& c = dct().basis;
    double rows[8][8]; // rows[v][x]
    for (int v = 0; v < 8; ++v) {
        double f[8];
        for (int u = 0; u < 8; ++u)
            f[u] = double(coef[v * 8 + u]) * quant[v * 8 + u];
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u)
                s += c[x][u] * f[u];
            rows[v][x] = s;
        }
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                s += c[y][v] * rows[v][x];
            out[y * stride + x] = s + 128;
        }
}

// Transforms 8x8 samples and quantises them into `coef` (natural order).
void forwardDct(const double* in, size_t stride, const std::array<uint16_t, 64>& quant, int16_t* coef)
{
    const auto& c = dct().basis;
    double rows[8][8]; // rows[y][u]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x)
                s += c[x][u] * (in[y * stride + x] - 128);
            rows[y][u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                s += c[y][v] * rows[y][u];
            // Baseline Huffman tables code magnitudes up to 1023.
            const long q = std::lround(s / quant[v * 8 + u]);
            coef[v * 8 + u] = static_cast<int16_t>(std::clamp(q, -1023L, 1023L));
        }
}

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

} // namespace

CoefLayout layoutOf(const JpegCoefficients& page)
{
    return CoefLayout {page.width(), page.height(), page.colour(), page.maxHSamp(), page.maxVSamp(),
                       page.components()};
}

bool canStampCoefficients(const CoefLayout& page)
{
    if (page.colour == JpegColour::Other)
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

    const int mcuH = 8 * page.maxVSamp;
    const Rect box = stampBox(page, overlay.width, overlay.height, x, y);
    const int boxW = box.x1 - box.x0;
    const bool grey = page.colour == JpegColour::Grey;

    const std::vector<CoefComponent>& comps = page.components;
    std::vector<Plane> planes(comps.size());
    for (size_t ci = 0; ci < comps.size(); ++ci) {
        Plane& p = planes[ci];
        p.sx = page.maxHSamp / comps[ci].hSamp;
        p.sy = page.maxVSamp / comps[ci].vSamp;
        p.blockCol0 = box.x0 / p.sx / 8;
        p.blockCols = boxW / p.sx / 8;
        p.blockRows = comps[ci].vSamp;
        p.stride = size_t(p.blockCols) * 8;
        p.samples.assign(p.stride * p.blockRows * 8, 0.0);
        p.full.assign(size_t(boxW) * mcuH, 0.0);
    }
    std::vector<uint8_t> touched(size_t(boxW) * mcuH);

    for (int stripY = box.y0; stripY < box.y1; stripY += mcuH) {
        // Which pixels of this MCU row does a visible overlay pixel reach?
        std::fill(touched.begin(), touched.end(), 0);
        bool any = false;
        for (int py = std::max(stripY, cover.y0); py < std::min(stripY + mcuH, cover.y1); ++py)
            for (int px = cover.x0; px < cover.x1; ++px)
                if (overlay.pixel(px - x, py - y)[3] != 0) {
                    touched[size_t(py - stripY) * boxW + (px - box.x0)] = 1;
                    any = true;
                }
        if (!any)
            continue;

        // Decode the strip's blocks and spread them to pixel resolution.
        const int mcuRow = stripY / mcuH;
        for (size_t ci = 0; ci < comps.size(); ++ci) {
            Plane& p = planes[ci];
            for (int r = 0; r < p.blockRows; ++r) {
                const int blockRowIndex = mcuRow * comps[ci].vSamp + r;
                if (blockRowIndex >= comps[ci].allocHeight)
                    break;
                const int16_t* row = blockRow(int(ci), blockRowIndex, false);
                for (int b = 0; b < p.blockCols && p.blockCol0 + b < comps[ci].allocWidth; ++b)
                    inverseDct(row + size_t(p.blockCol0 + b) * 64, comps[ci].quant,
                               &p.samples[size_t(r) * 8 * p.stride + size_t(b) * 8], p.stride);
            }
            for (int py = 0; py < mcuH; ++py)
                for (int px = 0; px < boxW; ++px)
                    p.full[size_t(py) * boxW + px] = p.samples[size_t(py / p.sy) * p.stride + px / p.sx];
        }

        // Blend the reached pixels in RGB, exactly as on decoded pixels.
        for (int py = 0; py < mcuH; ++py)
            for (int px = 0; px < boxW; ++px) {
                const size_t i = size_t(py) * boxW + px;
                if (!touched[i])
                    continue;
                const uint8_t* o = overlay.pixel(box.x0 + px - x, stripY + py - y);
                const int a = o[3];
                if (grey) {
                    const int v = toByte(planes[0].full[i]);
                    const int r = blendChannel(o[0], v, a), g = blendChannel(o[1], v, a), b = blendChannel(o[2], v, a);
                    planes[0].full[i] = 0.299 * r + 0.587 * g + 0.114 * b;
                    continue;
                }
                const double Y = planes[0].full[i], Cb = planes[1].full[i] - 128, Cr = planes[2].full[i] - 128;
                const int r = blendChannel(o[0], toByte(Y + 1.402 * Cr), a);
                const int g = blendChannel(o[1], toByte(Y - 0.344136 * Cb - 0.714136 * Cr), a);
                const int b = blendChannel(o[2], toByte(Y + 1.772 * Cb), a);
                planes[0].full[i] = 0.299 * r + 0.587 * g + 0.114 * b;
                planes[1].full[i] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
                planes[2].full[i] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
            }

        // Re-encode only the blocks that hold a reached pixel.
        for (size_t ci = 0; ci < comps.size(); ++ci) {
            Plane& p = planes[ci];
            for (int r = 0; r < p.blockRows; ++r) {
                const int blockRowIndex = mcuRow * comps[ci].vSamp + r;
                if (blockRowIndex >= comps[ci].allocHeight)
                    break;
                int16_t* row = nullptr;
                for (int b = 0; b < p.blockCols && p.blockCol0 + b < comps[ci].allocWidth; ++b) {
                    // The block's samples cover these pixels of the strip.
                    const int pyBegin = r * 8 * p.sy, pxBegin = b * 8 * p.sx;
                    bool reached = false;
                    for (int py = pyBegin; py < pyBegin + 8 * p.sy && !reached; ++py)
                        for (int px = pxBegin; px < pxBegin + 8 * p.sx; ++px)
                            if (touched[size_t(py) * boxW + px]) {
                                reached = true;
                                break;
                            }
                    if (!reached)
                        continue;

                    // Back to component resolution: a sample whose pixels were
                    // all left alone keeps its decoded value.
                    double block[64];
                    for (int sy = 0; sy < 8; ++sy)
                        for (int sx = 0; sx < 8; ++sx) {
                            const int py0 = pyBegin + sy * p.sy, px0 = pxBegin + sx * p.sx;
                            double sum = 0;
                            bool changed = false;
                            for (int dy = 0; dy < p.sy; ++dy)
                                for (int dx = 0; dx < p.sx; ++dx) {
                                    const size_t i = size_t(py0 + dy) * boxW + px0 + dx;
                                    sum += p.full[i];
                                    changed = changed || touched[i];
                                }
                            block[sy * 8 + sx] = changed ? sum / (p.sx * p.sy)
                                                         : p.samples[size_t(r * 8 + sy) * p.stride + size_t(b) * 8 + sx];
                        }
                    if (!row)
                        row = blockRow(int(ci), blockRowIndex, true);
                    forwardDct(block, 8, comps[ci].quant, row + size_t(p.blockCol0 + b) * 64);
                }
            }
        }
    }
    return box;
}

} // namespace img
