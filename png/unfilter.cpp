#include "png/unfilter.h"

#include "png/errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png {

namespace {

// Rebuilds a row of `length` bytes with the filter named by `type`, reading
// the stored bytes from `src` and writing the result to `dst`; `prior` is
// the row above (all zeros for the first row of an image or pass). `dst` is
// `src` or lies before it, and may overlap it: every step reads its stored
// bytes before it writes the same or earlier positions, so a row can move
// towards the front of its buffer as it is rebuilt.
void reconstruct(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length, uint8_t type, size_t bpp);
bool reconstructPaethPair(uint8_t* dst0, const uint8_t* src0, const uint8_t* prior, uint8_t* dst1,
                          const uint8_t* src1, size_t length, size_t bpp);

} // namespace

int32_t BitsPerPixel(const ImageGeometry& g)
{
    const int32_t depth = g.DepthOverride != 0 ? g.DepthOverride : g.Bitdepht;
    int32_t samples = 0;
    switch (g.ColorType) {
    case 0: samples = 1; break;
    case 2: samples = 3; break;
    case 3: samples = 1; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: return 0;
    }
    return checked32(int64_t{depth} * samples, "bits per pixel");
}

int32_t BytesPerPixel(const ImageGeometry& g)
{
    const int32_t bytes = BitsPerPixel(g) / 8;
    return bytes == 0 ? 1 : bytes;
}

int32_t RowLength(const ImageGeometry& g)
{
    // Each step is a 32-bit operation that must not overflow on its own.
    const int32_t bits = checked32(int64_t{g.Width} * BitsPerPixel(g), "row length");
    const int32_t padded = checked32(int64_t{bits} + 7, "row length");
    return checked32(int64_t{padded / 8} + 1, "row length");
}

std::vector<uint8_t> UnfilterImage(std::span<const uint8_t> data, const ImageGeometry& g)
{
    const int64_t bpp = BytesPerPixel(g);
    const int64_t rowLength = RowLength(g);
    const int64_t height = g.Height;
    const int64_t outSize = checked32(static_cast<int64_t>(data.size()) - height, "unfiltered size");
    if (outSize <= 0)
        throw RangeError("image data holds no more than its filter bytes");
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    const int64_t pixelBytes = rowLength - 1;
    if (pixelBytes <= 0)
        throw RangeError("image rows hold no pixel bytes");

    // Rows are rebuilt straight in the output: the row above is the previous
    // output row, or zeros for the first. The zeros are only made for a first
    // row that is there, so a header cannot make them cost more than the data.
    const bool firstRowThere = height > 0 && rowLength <= static_cast<int64_t>(data.size());
    const std::vector<uint8_t> zeros(firstRowThere ? static_cast<size_t>(pixelBytes) : 0);
    const auto rowBytes = static_cast<size_t>(pixelBytes);
    for (int64_t i = 0; i < height; ++i) {
        const int64_t start = i * rowLength;
        if (start + rowLength > static_cast<int64_t>(data.size()))
            throw RangeError("image data ends inside a row");
        // Input short of its rows leaves less output than the rows need.
        if ((i + 1) * pixelBytes > outSize)
            throw RangeError("unfiltered rows run past the output");
        uint8_t* row = out.data() + i * pixelBytes;
        const uint8_t* prior = i == 0 ? zeros.data() : row - pixelBytes;
        // Two Paeth rows in a row, both whole in the input and the output,
        // are rebuilt together.
        const bool nextThere = i + 1 < height && start + 2 * rowLength <= static_cast<int64_t>(data.size()) &&
                               (i + 2) * pixelBytes <= outSize;
        if (data[static_cast<size_t>(start)] == 4 && nextThere &&
            data[static_cast<size_t>(start + rowLength)] == 4 &&
            reconstructPaethPair(row, data.data() + start + 1, prior, row + pixelBytes,
                                 data.data() + start + rowLength + 1, rowBytes, static_cast<size_t>(bpp))) {
            ++i;
            continue;
        }
        reconstruct(row, data.data() + start + 1, prior, rowBytes, data[static_cast<size_t>(start)],
                    static_cast<size_t>(bpp));
    }
    return out;
}

void UnfilterImageInPlace(ByteArray& data, const ImageGeometry& g)
{
    const int64_t bpp = BytesPerPixel(g);
    const int64_t rowLength = RowLength(g);
    const int64_t height = g.Height;
    // A height past 31 bits reads as negative: no rows, and no place to put them.
    if (height < 0)
        throw RangeError("negative image size");
    const int64_t size = static_cast<int64_t>(data.size());
    const int64_t outSize = checked32(size - height, "unfiltered size");
    if (outSize <= 0)
        throw RangeError("image data holds no more than its filter bytes");
    const int64_t pixelBytes = rowLength - 1;
    if (pixelBytes <= 0)
        throw RangeError("image rows hold no pixel bytes");
    if (height * rowLength > size)
        throw RangeError("image data ends inside a row");

    // Row i moves from i * rowLength + 1 down to i * pixelBytes as it is
    // rebuilt, always towards the front, so no row is overwritten before it
    // has moved; its filter byte lies past everything the rows before wrote.
    // An image of no rows needs no row of zeros above its first.
    const std::vector<uint8_t> zeros(height > 0 ? static_cast<size_t>(pixelBytes) : 0);
    const auto rowBytes = static_cast<size_t>(pixelBytes);
    uint8_t* base = data.data();
    // Two Paeth rows in a row are rebuilt together, the second into a row of
    // its own and then moved to its place: its place still holds stored
    // bytes of the first when the pass begins.
    std::vector<uint8_t> second;
    for (int64_t i = 0; i < height; ++i) {
        const uint8_t type = base[i * rowLength];
        uint8_t* row = base + i * pixelBytes;
        const uint8_t* prior = i == 0 ? zeros.data() : row - pixelBytes;
        if (type == 4 && i + 1 < height && base[(i + 1) * rowLength] == 4) {
            if (second.empty())
                second.resize(rowBytes);
            if (reconstructPaethPair(row, base + i * rowLength + 1, prior, second.data(),
                                     base + (i + 1) * rowLength + 1, rowBytes, static_cast<size_t>(bpp))) {
                std::memcpy(row + pixelBytes, second.data(), rowBytes);
                ++i;
                continue;
            }
        }
        reconstruct(row, base + i * rowLength + 1, prior, rowBytes, type, static_cast<size_t>(bpp));
    }
    // Input past the rows leaves zero bytes at the end of the output.
    std::memset(base + height * pixelBytes, 0, static_cast<size_t>(outSize - height * pixelBytes));
    data.resize(static_cast<size_t>(outSize));
}

void ReconstructRow(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length, uint8_t filterType,
                    int32_t bytesPerPixel)
{
    if (bytesPerPixel < 1)
        throw RangeError("bytes per pixel below 1");
    reconstruct(dst, src, prior, length, filterType, static_cast<size_t>(bytesPerPixel));
}

bool ReconstructPaethPair(uint8_t* dst0, const uint8_t* src0, const uint8_t* prior, uint8_t* dst1,
                          const uint8_t* src1, size_t length, int32_t bytesPerPixel)
{
    if (bytesPerPixel < 1)
        return false;
    return reconstructPaethPair(dst0, src0, prior, dst1, src1, length, static_cast<size_t>(bytesPerPixel));
}

void UnfilterRow(std::span<uint8_t> currentRow, uint8_t filterType, std::span<uint8_t> priorRow,
                 int32_t bytesPerPixel)
{
    if (priorRow.size() < currentRow.size())
        throw RangeError("prior row shorter than the current row");
    if (bytesPerPixel < 1)
        throw RangeError("bytes per pixel below 1");
    reconstruct(currentRow.data(), currentRow.data(), priorRow.data(), currentRow.size(), filterType,
                static_cast<size_t>(bytesPerPixel));
    std::memcpy(priorRow.data(), currentRow.data(), currentRow.size());
}

namespace {

#if defined(__SSE2__) && defined(__x86_64__)
// Whole pixels of 2 to 8 bytes in the low lanes of a register. The bytes go
// through a general register, never through memory in pieces: a wide load
// of narrow stores would wait for them to retire. Nothing past the pixel is
// read or written.
template<size_t Bpp>
inline __m128i loadPixel(const uint8_t* p)
{
    uint64_t v = 0;
    if constexpr (Bpp == 8) {
        std::memcpy(&v, p, 8);
    } else if constexpr (Bpp >= 4) {
        uint32_t low;
        std::memcpy(&low, p, 4);
        uint64_t high = 0;
        if constexpr (Bpp == 6) {
            uint16_t h;
            std::memcpy(&h, p + 4, 2);
            high = h;
        }
        v = low | (high << 32);
    } else {
        uint16_t low;
        std::memcpy(&low, p, 2);
        v = low;
        if constexpr (Bpp == 3)
            v |= uint64_t{p[2]} << 16;
    }
    return _mm_cvtsi64_si128(static_cast<long long>(v));
}

template<size_t Bpp>
inline void storePixel(uint8_t* p, __m128i pixel)
{
    const auto v = static_cast<uint64_t>(_mm_cvtsi128_si64(pixel));
    if constexpr (Bpp == 8) {
        std::memcpy(p, &v, 8);
    } else if constexpr (Bpp >= 4) {
        const auto low = static_cast<uint32_t>(v);
        std::memcpy(p, &low, 4);
        if constexpr (Bpp == 6) {
            const auto high = static_cast<uint16_t>(v >> 32);
            std::memcpy(p + 4, &high, 2);
        }
    } else {
        const auto low = static_cast<uint16_t>(v);
        std::memcpy(p, &low, 2);
        if constexpr (Bpp == 3)
            p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// Sub, Average and Paeth a pixel at a time, all its bytes at once, and Up
// sixteen bytes at a time. Each reads a step's stored bytes from `src`
// before it writes the step to `dst` (see reconstruct) and returns the bytes
// done: the whole pixels of the row. The first pixel's left and upper-left
// neighbours are zero, as the filters define them.
template<size_t Bpp>
size_t subPixels(uint8_t* dst, const uint8_t* src, size_t n)
{
    __m128i a = _mm_setzero_si128();
    size_t x = 0;
    for (; x + Bpp <= n; x += Bpp) {
        a = _mm_add_epi8(a, loadPixel<Bpp>(src + x));
        storePixel<Bpp>(dst + x, a);
    }
    return x;
}

size_t upBlocks(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n)
{
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_add_epi8(raw, above));
    }
    return x;
}

template<size_t Bpp>
size_t averagePixels(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    size_t x = 0;
    for (; x + Bpp <= n; x += Bpp) {
        const __m128i b = loadPixel<Bpp>(p + x);
        // The rounded-up mean less the bit it rounded: (a + b) >> 1 in 8 bits.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<Bpp>(src + x), mean);
        storePixel<Bpp>(dst + x, a);
    }
    return x;
}

inline __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Samples widened to 16 bits, so the predictor's distances need no more
// care: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|, ties as the scalar.
// Only `a` waits for the pixel before, so everything else is worked out
// beside it, and each distance from `a` is the larger of the difference and
// its negation, both taken at once.
// One pixel of Paeth: `raw` plus the predictor of `a`, `b`, `c`.
inline __m128i paethStep(__m128i a, __m128i b, __m128i c, __m128i raw)
{
    const __m128i pa = _mm_max_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(c, b));
    // pc = |a - e| with e = 2c - b.
    const __m128i e = _mm_sub_epi16(_mm_add_epi16(c, c), b);
    const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
    const __m128i pc = _mm_max_epi16(_mm_sub_epi16(a, e), _mm_sub_epi16(e, a));
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i bOrC = select(_mm_cmpgt_epi16(pb, pc), c, b);
    // Byte lanes add modulo 256 and leave each high byte zero.
    return _mm_add_epi8(raw, select(notA, bOrC, a));
}

template<size_t Bpp>
size_t paethPixels(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    size_t x = 0;
    for (; x + Bpp <= n; x += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(p + x), zero);
        a = paethStep(a, b, c, _mm_unpacklo_epi8(loadPixel<Bpp>(src + x), zero));
        storePixel<Bpp>(dst + x, _mm_packus_epi16(a, zero));
        c = b;
    }
    return x;
}

// Two Paeth rows at once, the second a pixel behind the first and taking
// its row above straight from the register: each row waits for its own
// left pixel, so the two chains of work overlap. Rows of whole pixels only.
template<size_t Bpp>
void paethTwoRows(uint8_t* dst0, const uint8_t* src0, const uint8_t* p, uint8_t* dst1, const uint8_t* src1,
                  size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero;
    for (size_t x = 0; x + Bpp <= n; x += Bpp) {
        const __m128i b0 = _mm_unpacklo_epi8(loadPixel<Bpp>(p + x), zero);
        const __m128i raw1 = _mm_unpacklo_epi8(loadPixel<Bpp>(src1 + x), zero);
        a0 = paethStep(a0, b0, c0, _mm_unpacklo_epi8(loadPixel<Bpp>(src0 + x), zero));
        storePixel<Bpp>(dst0 + x, _mm_packus_epi16(a0, zero));
        c0 = b0;
        a1 = paethStep(a1, a0, c1, raw1);
        storePixel<Bpp>(dst1 + x, _mm_packus_epi16(a1, zero));
        c1 = a0;
    }
}

template<template<size_t> class Kernel, class... Args>
size_t byPixelSize(size_t bpp, Args... args)
{
    switch (bpp) {
    case 2: return Kernel<2>::run(args...);
    case 3: return Kernel<3>::run(args...);
    case 4: return Kernel<4>::run(args...);
    case 6: return Kernel<6>::run(args...);
    case 8: return Kernel<8>::run(args...);
    default: return 0;
    }
}

template<size_t Bpp>
struct SubKernel {
    static size_t run(uint8_t* dst, const uint8_t* src, size_t n) { return subPixels<Bpp>(dst, src, n); }
};
template<size_t Bpp>
struct AverageKernel {
    static size_t run(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n)
    {
        return averagePixels<Bpp>(dst, src, p, n);
    }
};
template<size_t Bpp>
struct PaethKernel {
    static size_t run(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n)
    {
        return paethPixels<Bpp>(dst, src, p, n);
    }
};
#endif

// The byte-at-a-time filters from byte `from` on, under the same rule as
// the kernels: each byte is read from `src` before it is written to `dst`.
void subBytes(uint8_t* dst, const uint8_t* src, size_t n, size_t bpp, size_t from)
{
    for (size_t x = from; x < std::min(bpp, n); ++x)
        dst[x] = src[x];
    for (size_t x = std::max(bpp, from); x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + dst[x - bpp]);
}

void upBytes(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n, size_t from)
{
    for (size_t x = from; x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + p[x]);
}

void averageBytes(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n, size_t bpp, size_t from)
{
    const size_t first = std::min(bpp, n);
    for (size_t x = from; x < first; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + (p[x] >> 1));
    for (size_t x = std::max(first, from); x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + ((unsigned{dst[x - bpp]} + p[x]) >> 1));
}

// The predictor without branches, for the inner loop: pa = |b - c|,
// pb = |a - c|, pc = |a + b - 2c|, same choice and same ties.
inline uint8_t paethFast(int a, int b, int c)
{
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    const int notA = (pa > pb) | (pa > pc);
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(notA ? bc : a);
}

// The first pixel has no left or upper-left neighbour: both count as 0,
// and the predictor is the byte above.
template<size_t Bpp>
void paethFixed(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n, size_t from)
{
    for (size_t x = from; x < Bpp && x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + p[x]);
    for (size_t x = std::max(Bpp, from); x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + paethFast(dst[x - Bpp], p[x], p[x - Bpp]));
}

void paethBytes(uint8_t* dst, const uint8_t* src, const uint8_t* p, size_t n, size_t bpp, size_t from)
{
    switch (bpp) {
    case 1: paethFixed<1>(dst, src, p, n, from); return;
    case 3: paethFixed<3>(dst, src, p, n, from); return;
    case 4: paethFixed<4>(dst, src, p, n, from); return;
    default: break;
    }
    const size_t first = std::min(bpp, n);
    for (size_t x = from; x < first; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + PaethPredictor(0, p[x], 0));
    for (size_t x = std::max(first, from); x < n; ++x)
        dst[x] = static_cast<uint8_t>(src[x] + paethFast(dst[x - bpp], p[x], p[x - bpp]));
}

void reconstruct(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length, uint8_t type, size_t bpp)
{
    size_t done = 0;
    switch (type) {
    case 1:
#if defined(__SSE2__) && defined(__x86_64__)
        done = byPixelSize<SubKernel>(bpp, dst, src, length);
#endif
        subBytes(dst, src, length, bpp, done);
        break;
    case 2:
#if defined(__SSE2__) && defined(__x86_64__)
        done = upBlocks(dst, src, prior, length);
#endif
        upBytes(dst, src, prior, length, done);
        break;
    case 3:
#if defined(__SSE2__) && defined(__x86_64__)
        done = byPixelSize<AverageKernel>(bpp, dst, src, prior, length);
#endif
        averageBytes(dst, src, prior, length, bpp, done);
        break;
    case 4:
#if defined(__SSE2__) && defined(__x86_64__)
        done = byPixelSize<PaethKernel>(bpp, dst, src, prior, length);
#endif
        paethBytes(dst, src, prior, length, bpp, done);
        break;
    default:
        // Type 0 and unknown types keep the row as stored.
        if (dst != src && length != 0)
            std::memmove(dst, src, length);
        break;
    }
}

// Rebuilds two Paeth rows in one pass where the pixel size allows it: the
// first into `dst0` as reconstruct would, the second (whose row above is
// the first) into `dst1`, which must not overlap any of the rows. False,
// with nothing done, where it does not.
bool reconstructPaethPair(uint8_t* dst0, const uint8_t* src0, const uint8_t* prior, uint8_t* dst1,
                          const uint8_t* src1, size_t length, size_t bpp)
{
#if defined(__SSE2__) && defined(__x86_64__)
    if (length % bpp != 0)
        return false;
    switch (bpp) {
    case 3: paethTwoRows<3>(dst0, src0, prior, dst1, src1, length); return true;
    case 4: paethTwoRows<4>(dst0, src0, prior, dst1, src1, length); return true;
    case 6: paethTwoRows<6>(dst0, src0, prior, dst1, src1, length); return true;
    case 8: paethTwoRows<8>(dst0, src0, prior, dst1, src1, length); return true;
    default: return false;
    }
#else
    (void)dst0, (void)src0, (void)prior, (void)dst1, (void)src1, (void)length, (void)bpp;
    return false;
#endif
}

} // namespace

uint8_t PaethPredictor(uint8_t left, uint8_t above, uint8_t upperLeft)
{
    const int p = left + above - upperLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - above);
    const int pc = std::abs(p - upperLeft);
    if (pa <= pb && pa <= pc)
        return left;
    if (pb <= pc)
        return above;
    return upperLeft;
}

void FilterSub(std::span<uint8_t> row, int32_t bytesPerPixel)
{
    reconstruct(row.data(), row.data(), nullptr, row.size(), 1, static_cast<size_t>(bytesPerPixel));
}

void FilterUp(std::span<uint8_t> row, std::span<const uint8_t> prior)
{
    reconstruct(row.data(), row.data(), prior.data(), row.size(), 2, 1);
}

void FilterAverage(std::span<uint8_t> row, std::span<const uint8_t> prior, int32_t bytesPerPixel)
{
    reconstruct(row.data(), row.data(), prior.data(), row.size(), 3, static_cast<size_t>(bytesPerPixel));
}

void FilterPaeth(std::span<uint8_t> row, std::span<const uint8_t> prior, int32_t bytesPerPixel)
{
    reconstruct(row.data(), row.data(), prior.data(), row.size(), 4, static_cast<size_t>(bytesPerPixel));
}

void FilterSubScalar(std::span<uint8_t> row, int32_t bytesPerPixel, size_t from)
{
    subBytes(row.data(), row.data(), row.size(), static_cast<size_t>(bytesPerPixel), from);
}

void FilterAverageScalar(std::span<uint8_t> row, std::span<const uint8_t> prior, int32_t bytesPerPixel, size_t from)
{
    averageBytes(row.data(), row.data(), prior.data(), row.size(), static_cast<size_t>(bytesPerPixel), from);
}

void FilterPaethScalar(std::span<uint8_t> row, std::span<const uint8_t> prior, int32_t bytesPerPixel, size_t from)
{
    paethBytes(row.data(), row.data(), prior.data(), row.size(), static_cast<size_t>(bytesPerPixel), from);
}

} // namespace png
