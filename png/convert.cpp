/*
 * Converts the decoder's working pixel buffer between layouts on its way to the bitmap routines.
 * Each conversion takes the Buffer by reference and leaves its result there, often by building a
 * new buffer and moving it in, so the decode driver can chain them. Sizes and bounds are checked
 * before the new buffer is made, so a short buffer throws while the buffer is still as it was. Row
 * sizes all come from RowStride, which defers to the bitmap library's stride. On x86 the
 * three-byte swap picks an SSSE3 shuffle path at run time and finishes the tail with a scalar
 * loop.
 */
#include "png/convert.h"

#include "bitmap/cbitmap.h"
#include "png/bitmap_calls.h"
#include "png/errors.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace png {

namespace {

// Accepts 0 through INT32_MAX and returns it as a size_t; anything else raises OverflowError, so
// every buffer sized through it stays under 2 GiB.
size_t checkedSize(int64_t value, const char* what)
{
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        throw OverflowError(what);
    return static_cast<size_t>(value);
}

// The comparison is done in 64 bits so that a large `needed` is not wrapped by a size_t
// conversion.
void requireBytes(const Buffer& buffer, int64_t needed, const char* what)
{
    if (needed > static_cast<int64_t>(buffer.size()))
        throw RangeError(what);
}

// Packs the bytes so that store() writes them back blue, green, red, alpha; bgra(1, 2, 3, 4) is
// 0x04030201.
uint32_t bgra(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha)
{
    return uint32_t{blue} | (uint32_t{green} << 8) | (uint32_t{red} << 16) | (uint32_t{alpha} << 24);
}

// Writes the low byte first whatever the host's byte order.
void store(uint8_t* out, uint32_t pixel)
{
    out[0] = static_cast<uint8_t>(pixel);
    out[1] = static_cast<uint8_t>(pixel >> 8);
    out[2] = static_cast<uint8_t>(pixel >> 16);
    out[3] = static_cast<uint8_t>(pixel >> 24);
}

} // namespace

int32_t RowStride(int32_t width, int32_t bits)
{
    // The decoder's rows are the bitmap routines' rows; only the error is the decoder's own.
    try {
        return cbitmap::DibStride(width, bits);
    } catch (const cbitmap::OverflowError&) {
        throw OverflowError("bitmap row size does not fit in 32 bits");
    }
}

// 16-bit samples are stored big-endian, so byte 2k is the high byte. Copying forward in place is
// sound because k never exceeds 2k, so no byte is overwritten before it is read. A trailing odd
// byte is dropped: 7 bytes give 3.
void Reduce16To8(Buffer& buffer)
{
    const size_t n = buffer.size() / 2;
    uint8_t* p = buffer.data();
    for (size_t k = 0; k < n; ++k)
        p[k] = p[2 * k];
    buffer.resize(n);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Byte j of a 48-byte step (16 pixels) comes from byte 3 (j / 3) + 2 - j % 3.
// Masks for _mm_shuffle_epi8: entry [out][in] picks, for each lane of output
// register `out`, the lane of input register `in` that lands there; 0x80
// leaves the lane zero for another input to fill.
struct SwapMasks {
    // The alignment is needed because the masks are read with _mm_load_si128, which requires
    // 16-byte alignment.
    alignas(16) uint8_t lanes[3][3][16];
};

// Worked lanes: j = 0 takes byte 2 and j = 2 takes byte 0. For j = 15, from = 3 x 5 + 2 - 0 = 17,
// so lane 15 of output 0 comes from lane 1 of input 1, because pixel 5 straddles the register
// boundary.
constexpr SwapMasks swapMasks = [] {
    SwapMasks m{};
    for (int out = 0; out < 3; ++out)
        for (int in = 0; in < 3; ++in)
            for (int lane = 0; lane < 16; ++lane) {
                const int j = 16 * out + lane;
                const int from = 3 * (j / 3) + 2 - j % 3;
                m.lanes[out][in][lane] = static_cast<uint8_t>(from / 16 == in ? from % 16 : 0x80);
            }
    return m;
}();

// Sixteen pixels a step: the step's three loads come before its stores, so
// no load waits for a store it overlaps.
__attribute__((target("ssse3"))) size_t swapRGB24Ssse3(uint8_t* p, size_t size)
{
    auto mask = [](int out, int in) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(swapMasks.lanes[out][in]));
    };
    // Only seven of the nine masks are needed: output 0 draws only on bytes 0 to 17, and output 2
    // only on bytes 30 to 47, so neither touches the far input.
    const __m128i m00 = mask(0, 0), m01 = mask(0, 1);
    const __m128i m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2);
    const __m128i m21 = mask(2, 1), m22 = mask(2, 2);
    size_t i = 0;
    // Returns the number of bytes handled, a multiple of 48; SwapRGB24 finishes the remainder.
    for (; i + 48 <= size; i += 48) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v0 = _mm_loadu_si128(q);
        const __m128i v1 = _mm_loadu_si128(q + 1);
        const __m128i v2 = _mm_loadu_si128(q + 2);
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(v0, m00), _mm_shuffle_epi8(v1, m01));
        const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m10), _mm_shuffle_epi8(v1, m11)),
                                        _mm_shuffle_epi8(v2, m12));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(v1, m21), _mm_shuffle_epi8(v2, m22));
        _mm_storeu_si128(q, o0);
        _mm_storeu_si128(q + 1, o1);
        _mm_storeu_si128(q + 2, o2);
    }
    return i;
}
#endif

} // namespace

void SwapRGB24(Buffer& buffer)
{
    uint8_t* p = buffer.data();
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3"))
        i = swapRGB24Ssse3(p, buffer.size());
#endif
    // The scalar tail also handles non-x86 builds whole. A trailing 1 or 2 bytes that form no full
    // pixel are left untouched.
    for (; i + 2 < buffer.size(); i += 3)
        std::swap(p[i], p[i + 2]);
}

void SwapRGBA32(Buffer& buffer)
{
    uint8_t* p = buffer.data();
    const size_t whole = buffer.size() / 4;
    // Whole pixels as words, which the compiler vectorises.
    static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
    for (size_t k = 0; k < whole; ++k) {
        uint32_t v;
        std::memcpy(&v, p + 4 * k, 4);
        // Bytes 1 and 3 stay where they are, byte 2 moves to byte 0 and byte 0 moves to byte 2:
        // 0xAABBCCDD becomes 0xAADDCCBB.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(p + 4 * k, &v, 4);
    }
    // A last pixel of three bytes still has its first and third exchanged.
    if (buffer.size() - 4 * whole == 3)
        std::swap(p[4 * whole], p[4 * whole + 2]);
}

void PadRows(int32_t bits, Buffer& buffer, const ImageGeometry& g)
{
    // 32-bit rows are already 4 x Width bytes, a multiple of four.
    if (bits == 32)
        return;
    // RowLength counts the filter byte. For 3 pixels of 8-bit grey, packed is 3 and the stride is
    // 4, so each row gets one zero byte.
    const int64_t packed = int64_t{RowLength(g)} - 1;
    const int64_t stride = RowStride(g.Width, bits);
    if (packed == stride)
        return;
    if (packed < 0 || g.Height < 0)
        throw RangeError("negative row size");
    requireBytes(buffer, packed * g.Height, "pixel rows shorter than the image");
    Buffer out(checkedSize(stride * g.Height, "padded image size"));
    // When packed rows are longer than the stride, each row's excess bytes are dropped rather than
    // copied.
    const auto copy = static_cast<size_t>(std::min(packed, stride));
    for (int64_t i = 0; i < g.Height; ++i) {
        std::memcpy(out.data() + i * stride, buffer.data() + i * packed, copy);
        std::memset(out.data() + i * stride + copy, 0, static_cast<size_t>(stride) - copy);
    }
    buffer = std::move(out);
}

void Expand2To8(int32_t width, int32_t height, Buffer& buffer, int32_t rowLength)
{
    const int64_t packed = int64_t{rowLength} - 1;
    const int64_t stride = RowStride(width, 8);
    if (packed < 0 || height < 0 || width < 0)
        throw RangeError("negative row size");
    // A 2-bit row needs a byte per four samples, rounded up: a width of 5 needs 2 bytes.
    if (width > 0 && packed < (int64_t{width} + 3) / 4)
        throw RangeError("2-bit rows shorter than their width");
    requireBytes(buffer, packed * height, "pixel rows shorter than the image");
    Buffer out(checkedSize(stride * height, "expanded image size"), 0);
    const int64_t rows = width == 0 ? 0 : height;
    for (int64_t i = 0; i < rows; ++i) {
        const uint8_t* in = buffer.data() + i * packed;
        uint8_t* o = out.data() + i * stride;
        for (int32_t l = 0; l < width; ++l)
            o[l] = static_cast<uint8_t>((in[l >> 2] >> (6 - 2 * (l & 3))) & 3u);
    }
    buffer = std::move(out);
}

void GreyAlphaToBGRA(Buffer& buffer)
{
    const size_t pairs = buffer.size() / 2;
    // The output is twice the input size. An odd trailing byte is not converted, and its output
    // bytes stay zero.
    Buffer out(checkedSize(static_cast<int64_t>(buffer.size()) * 2, "pixel buffer size"), 0);
    const uint8_t* in = buffer.data();
    uint8_t* o = out.data();
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t g = in[2 * k];
        o[4 * k] = g;
        o[4 * k + 1] = g;
        o[4 * k + 2] = g;
        o[4 * k + 3] = in[2 * k + 1];
    }
    buffer = std::move(out);
}

void IndexedToBGRA(int32_t width, int32_t height, int32_t bits, Buffer& buffer, IndexedTransparency& state)
{
    if (bits != 1 && bits != 4 && bits != 8)
        throw RangeError("indexed pixels of an unsupported size");
    if (width < 0 || height < 0)
        throw RangeError("negative image size");
    const int64_t stride = RowStride(width, bits);
    requireBytes(buffer, stride * height, "pixel rows shorter than the image");
    // Computed before the grey rewrite below, so an oversized image throws before `state` is
    // touched.
    const size_t outSize = checkedSize(int64_t{4} * width * height, "pixel buffer size");

    if (state.ColorType == 0) {
        std::vector<uint8_t> ramp =
            callBitmap([&] { return cbitmap::MakeGreyPalette(static_cast<int16_t>(state.Bitdepht), false); });
        if (state.TransparencyData.size() < 2)
            throw RangeError("grey tRNS shorter than its key");
        // The grey tRNS is a 16-bit big-endian level; byte 1 is its low byte, which the ramp's
        // indices are compared with. A key past the ramp makes no entry transparent.
        const uint8_t key = state.TransparencyData[1];
        state.Palette = std::move(ramp);
        state.TransparencyData.assign(state.Palette.size() / 3, 255);
        if (key < state.TransparencyData.size())
            state.TransparencyData[key] = 0;
    }
    const size_t entries = state.Palette.size() / 3;
    // Palettes with more than 256 entries expose only their first 256. An index with no entry
    // stays invalid and throws below.
    state.ColorsUsed = static_cast<int32_t>(entries);

    // Every index a pixel can hold, looked up once.
    std::array<uint32_t, 256> colours{};
    std::array<bool, 256> valid{};
    for (size_t i = 0; i < 256 && i < entries; ++i) {
        const uint8_t alpha = i < state.TransparencyData.size() ? state.TransparencyData[i] : 255;
        colours[i] = bgra(state.Palette[3 * i + 2], state.Palette[3 * i + 1], state.Palette[3 * i], alpha);
        valid[i] = true;
    }
    const bool masked = !state.keyMask.empty();
    if (masked && state.keyMask.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        throw RangeError("key mask shorter than the image");

    Buffer out(outSize);
    uint8_t* o = out.data();
    // Rows of no pixels are not walked: a header may announce millions.
    const int64_t rows = width == 0 ? 0 : height;
    for (int64_t i = 0; i < rows; ++i) {
        const uint8_t* row = buffer.data() + i * stride;
        for (int32_t k = 0; k < width; ++k) {
            unsigned index;
            if (bits == 1)
                index = (row[k >> 3] >> (7 - (k & 7))) & 1u;
            else if (bits == 4)
                index = (row[k >> 1] >> ((k & 1) ? 0 : 4)) & 15u;
            else
                index = row[k];
            if (!valid[index])
                throw RangeError("palette index past the palette");
            uint32_t pixel = colours[index];
            if (masked)
                pixel = (pixel & 0x00FFFFFFu) |
                        (state.keyMask[static_cast<size_t>(i * width + k)] ? 0u : 0xFF000000u);
            store(o, pixel);
            o += 4;
        }
    }
    buffer = std::move(out);
}

void RGBKeyToBGRA(int32_t width, int32_t height, Buffer& buffer, std::span<const uint8_t> transparencyData,
                  std::span<const uint8_t> keyMask)
{
    if (width < 0 || height < 0)
        throw RangeError("negative image size");
    const int64_t stride = RowStride(width, 24);
    requireBytes(buffer, stride * height, "pixel rows shorter than the image");
    const bool masked = !keyMask.empty();
    // The RGB tRNS is three 16-bit big-endian levels, so bytes 1, 3 and 5 are the low bytes of
    // red, green and blue.
    if (!masked && transparencyData.size() < 6)
        throw RangeError("RGB tRNS shorter than its key");
    if (masked && keyMask.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        throw RangeError("key mask shorter than the image");
    // The key carries alpha 0 so that it compares equal with `colour`, which is built with alpha 0
    // too.
    const uint32_t key = masked ? 0 : bgra(transparencyData[5], transparencyData[3], transparencyData[1], 0);
    Buffer out(checkedSize(int64_t{4} * width * height, "pixel buffer size"));
    uint8_t* o = out.data();
    const int64_t rows = width == 0 ? 0 : height;
    for (int64_t i = 0; i < rows; ++i) {
        const uint8_t* in = buffer.data() + i * stride;
        for (int32_t k = 0; k < width; ++k) {
            const uint32_t colour = bgra(in[3 * k], in[3 * k + 1], in[3 * k + 2], 0);
            const bool transparent = masked ? keyMask[static_cast<size_t>(i * width + k)] != 0 : colour == key;
            store(o, colour | (transparent ? 0u : 0xFF000000u));
            o += 4;
        }
    }
    buffer = std::move(out);
}

void FlipRows(Buffer& buffer, int32_t rowLength)
{
    // A zero length would divide by zero below, and a negative one would become a huge size_t.
    if (rowLength <= 0)
        throw RangeError("row length below 1");
    const size_t row = static_cast<size_t>(rowLength);
    const size_t rows = buffer.size() / row;
    Buffer out(buffer.size());
    for (size_t i = 0; i < rows; ++i)
        std::memcpy(out.data() + (rows - 1 - i) * row, buffer.data() + i * row, row);
    // An empty buffer has no storage to clear (its data() may be null).
    if (rows * row < buffer.size())
        std::memset(out.data() + rows * row, 0, buffer.size() - rows * row);
    buffer = std::move(out);
}

std::vector<uint8_t> KeyMask16(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t channels,
                               std::span<const uint8_t> transparencyData)
{
    if (width < 0 || height < 0 || channels < 1)
        throw RangeError("negative image size");
    // Two bytes per channel: a grey key is 2 bytes and an RGB key is 6. Pixels and key are
    // compared byte for byte, both big-endian as stored.
    const size_t bytesPerPixel = 2 * static_cast<size_t>(channels);
    if (transparencyData.size() < bytesPerPixel)
        throw RangeError("tRNS shorter than its key");
    const size_t count = checkedSize(int64_t{width} * height, "image size");
    // Dividing rather than multiplying count by the pixel size keeps the comparison from
    // overflowing.
    if (pixels.size() / bytesPerPixel < count)
        throw RangeError("pixel rows shorter than the image");
    std::vector<uint8_t> mask(count);
    for (size_t i = 0; i < count; ++i)
        mask[i] = std::memcmp(pixels.data() + i * bytesPerPixel, transparencyData.data(), bytesPerPixel) == 0;
    return mask;
}

} // namespace png
