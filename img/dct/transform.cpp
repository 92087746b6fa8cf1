#include "img/dct/transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

enum class Direction { Forward, Inverse };

// One 8-point transform: out[k·outStride] = Σ basis · in[i·inStride], summed
// in order of i so that both directions round the same way every time.
template <Direction direction>
void transform8(const double* in, size_t inStride, double* out, size_t outStride)
{
    const auto& c = dct().basis;
    for (size_t k = 0; k < 8; ++k) {
        double s = 0;
        for (size_t i = 0; i < 8; ++i)
            s += (direction == Direction::Forward ? c[i][k] : c[k][i]) * in[i * inStride];
        out[k * outStride] = s;
    }
}

// The 2-D transform of an 8x8 block: rows first, then columns.
template <Direction direction>
void transform8x8(const double* in, double* out)
{
    double rows[64];
    for (size_t r = 0; r < 8; ++r)
        transform8<direction>(in + r * 8, 1, rows + r * 8, 1);
    for (size_t c = 0; c < 8; ++c)
        transform8<direction>(rows + c, 8, out + c, 8);
}

} // namespace

void inverseDct(const int16_t* coef, const std::array<uint16_t, 64>& quant, double* out, size_t stride)
{
    double f[64];
    for (size_t i = 0; i < 64; ++i)
        f[i] = static_cast<double>(coef[i]) * quant[i];
    double samples[64];
    transform8x8<Direction::Inverse>(f, samples);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            out[y * stride + x] = samples[y * 8 + x] + 128;
}

void forwardDct(const double* in, size_t stride, const std::array<uint16_t, 64>& quant, int16_t* coef)
{
    double shifted[64];
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            shifted[y * 8 + x] = in[y * stride + x] - 128;
    double s[64];
    transform8x8<Direction::Forward>(shifted, s);
    for (size_t i = 0; i < 64; ++i) {
        // Baseline Huffman tables code magnitudes up to 1023.
        const long q = std::lround(s[i] / quant[i]);
        coef[i] = static_cast<int16_t>(std::clamp(q, -1023L, 1023L));
    }
}

} // namespace img
