/*
 * Emulates a small part of the Windows GDI over in-memory rasters of 32-bit pixels. One
 * process-wide Table hands out numeric handles from a single counter, for bitmaps and device
 * contexts alike. A bitmap is a shared Raster, and a memory context shows whichever bitmap
 * SelectObject last put in it, starting with a 1x1 stock bitmap under handle 1. CreateDIBitmap
 * decodes rows into a raster, BitBlt and StretchBlt copy between the rasters behind two contexts,
 * and GetDIBits writes a bitmap back out as 24- or 32-bit rows.
 */
#include "platform/gdi.h"

#include "platform/large_block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

// Blue-first bytes read as a word give 0x..RRGGBB on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "rasters are filled from little-endian words");

constexpr uint32_t kBlack = 0xFF000000u;

// selectedIn is the memory context holding this bitmap, or 0. It keeps a bitmap in at most one
// context, and DeleteObject refuses the bitmap while it is set.
struct BitmapObject {
    std::shared_ptr<Raster> raster;
    HDC selectedIn = 0;
};

enum class DCKind { Screen, Memory, Surface };

struct DCObject {
    DCKind kind = DCKind::Screen;
    std::shared_ptr<Raster> surface; // Surface contexts only
    HBITMAP selected = 0;            // Memory contexts only
};

struct Table {
    uint32_t next = 2; // 1 is the stock bitmap of new memory contexts
    std::unordered_map<uint32_t, BitmapObject> bitmaps;
    std::unordered_map<uint32_t, DCObject> dcs;
    std::shared_ptr<Raster> stock = std::make_shared<Raster>(1, 1);

    // Bitmaps and contexts draw from this one counter. When it wraps past its largest value it
    // restarts at 2, so 0 (the failure result) and the stock handle 1 are never handed out.
    uint32_t newHandle()
    {
        if (next == 0)
            next = 2;
        return next++;
    }
};

Table& table()
{
    static Table t;
    return t;
}

constexpr HBITMAP kStockBitmap = 1;

std::shared_ptr<Raster> rasterOfBitmap(HBITMAP handle)
{
    if (handle == kStockBitmap)
        return table().stock;
    const auto it = table().bitmaps.find(handle);
    return it == table().bitmaps.end() ? nullptr : it->second.raster;
}

DCObject* findDC(HDC dc)
{
    const auto it = table().dcs.find(dc);
    return it == table().dcs.end() ? nullptr : &it->second;
}

// Builds an opaque pixel in 0xAARRGGBB form: blue 0x10, green 0x20 and red 0x30 give 0xFF302010.
uint32_t pack(uint8_t blue, uint8_t green, uint8_t red)
{
    return 0xFF000000u | (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
}

int64_t dibStride(int64_t width, int64_t bits)
{
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits need 120 bits, and (120 + 31) /
    // 32 * 4 gives a stride of 16 bytes.
    return (width * bits + 31) / 32 * 4;
}

#if defined(__x86_64__) || defined(__i386__)
// Four 3-byte pixels a step: 16 bytes are read of which 12 are used, so the
// caller guarantees `available` bytes behind `src`. Returns pixels done.
__attribute__((target("ssse3"))) int32_t bgrToPixelsSsse3(const uint8_t* src, uint32_t* dst, int32_t width,
                                                           size_t available)
{
    // Each 3-byte pixel is spread into the low three bytes of a 32-bit lane, and the -1 entries
    // zero the fourth byte, which the OR then sets to 0xFF; memory order B, G, R becomes the word
    // 0xFFRRGGBB.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t x = 0;
    // The 16-byte load at src + 3x must fit within `available`, so the last pixels of the buffer
    // are left to the scalar loops in convertRow.
    for (; x + 4 <= width && 3 * static_cast<size_t>(x) + 16 <= available; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
    }
    return x;
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// Converts one row of a device-independent bitmap into raster pixels;
// `available` bytes may be read from `src`.
void convertRow(const uint8_t* src, uint32_t* dst, int32_t width, int bits, const uint32_t* colours,
                size_t colourCount, size_t available)
{
    // An index past the colour table, as when a 4-bit bitmap lists only 3 colours, gives opaque
    // black.
    auto colour = [&](unsigned index) { return index < colourCount ? colours[index] : kBlack; };
    switch (bits) {
    case 1:
        // Bits are read most significant first: pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6
        // of byte 1.
        for (int32_t x = 0; x < width; ++x)
            dst[x] = colour((src[x >> 3] >> (7 - (x & 7))) & 1u);
        break;
    case 4:
        // The high nibble comes first: pixel 2 is the high four bits of byte 1, and pixel 3 is its
        // low four bits.
        for (int32_t x = 0; x < width; ++x)
            dst[x] = colour((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u);
        break;
    case 8:
        for (int32_t x = 0; x < width; ++x)
            dst[x] = colour(src[x]);
        break;
    case 24: {
        // Four bytes at a time, all but the last pixel, which may end the buffer.
        int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (haveSsse3())
            x = bgrToPixelsSsse3(src, dst, width, available);
#endif
        // A 4-byte read for pixel x covers bytes 3x to 3x + 3, which stay inside the row while
        // another pixel follows. The fourth byte belongs to the next pixel and is overwritten by
        // the OR.
        for (; x + 1 < width; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 3 * x, 4);
            dst[x] = v | 0xFF000000u;
        }
        // The last pixel is built byte by byte, so nothing past its three bytes is read.
        for (; x < width; ++x)
            dst[x] = pack(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        break;
    }
    default: // 32: blue, green, red and an ignored fourth byte
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            dst[x] = v | 0xFF000000u;
        }
        break;
    }
}

// Clips a copy of w x h pixels from (sx, sy) to (dx, dy) to both rasters.
bool clip(const Raster& dst, const Raster& src, int64_t& dx, int64_t& dy, int64_t& sx, int64_t& sy, int64_t& w,
          int64_t& h)
{
    // Moves a pair of start coordinates forward until neither is negative, and shrinks the size to
    // match: dx = -3, sx = 1 and w = 10 become 0, 4 and 7.
    auto shift = [](int64_t& a, int64_t& b, int64_t& size) {
        const int64_t lead = std::max<int64_t>({0, -a, -b});
        a += lead;
        b += lead;
        size -= lead;
    };
    shift(dx, sx, w);
    shift(dy, sy, h);
    // The far edges are then cut to whichever raster ends first. A size at or below zero means
    // nothing overlaps, and the copy is skipped.
    w = std::min({w, int64_t{dst.width} - dx, int64_t{src.width} - sx});
    h = std::min({h, int64_t{dst.height} - dy, int64_t{src.height} - sy});
    return w > 0 && h > 0;
}

} // namespace

namespace {

// Words left unset, from platform/large_block.h.
std::shared_ptr<uint32_t[]> newWords(size_t count)
{
    if (count == 0)
        return nullptr;
    if (count > static_cast<size_t>(-1) / sizeof(uint32_t))
        throw std::bad_array_new_length();
    const size_t bytes = count * sizeof(uint32_t);
    // The deleter keeps the byte count, so FreeBlock is given the same size that was passed to
    // AllocateBlock.
    return std::shared_ptr<uint32_t[]>(static_cast<uint32_t*>(AllocateBlock(bytes)),
                                       [bytes](uint32_t* words) { FreeBlock(words, bytes); });
}

} // namespace

// A count of 0 leaves the words null, so an empty buffer owns no block.
PixelBuffer::PixelBuffer(size_t count) : m_Words(newWords(count)), m_Size(count) {}

PixelBuffer::PixelBuffer(size_t count, uint32_t fill) : PixelBuffer(count)
{
    std::fill_n(data(), count, fill);
}

PixelBuffer::PixelBuffer(std::initializer_list<uint32_t> words) : PixelBuffer(words.size())
{
    std::copy(words.begin(), words.end(), data());
}

PixelBuffer& PixelBuffer::operator=(std::initializer_list<uint32_t> words)
{
    *this = PixelBuffer(words);
    return *this;
}

// Gives this buffer its own copy of the words, so later writes no longer reach other buffers that
// shared the old block.
void PixelBuffer::detach()
{
    std::shared_ptr<uint32_t[]> own = newWords(m_Size);
    std::copy_n(m_Words.get(), m_Size, own.get());
    m_Words = std::move(own);
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b)
{
    // Buffers that share one block are equal without their words being compared.
    return a.size() == b.size() && (a.SharesWith(b) || std::equal(a.begin(), a.end(), b.begin()));
}

Raster::Raster(int32_t w, int32_t h, uint32_t fill)
    : width(std::max(w, 0)), height(std::max(h, 0)),
      pixels(static_cast<size_t>(width) * static_cast<size_t>(height), fill)
{
}

Raster::Raster(int32_t w, int32_t h, Unset)
    : width(std::max(w, 0)), height(std::max(h, 0)), pixels(static_cast<size_t>(width) * static_cast<size_t>(height))
{
}

void Raster::resize(int32_t w, int32_t h, uint32_t fill)
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    // A call with an unchanged size returns before generation is bumped, so it does not count as a
    // change.
    if (w == width && h == height)
        return;
    // The new raster keeps the top-left overlap of the old and new sizes, and the rest takes
    // `fill`. Going from 2x2 to 3x1 keeps pixels (0,0) and (1,0).
    PixelBuffer next(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    const int32_t keepW = std::min(w, width);
    const int32_t keepH = std::min(h, height);
    // An empty raster has no rows to keep (and no storage to copy from).
    // Read through const: the old storage is not copied to be read.
    const Raster& old = *this;
    for (int32_t y = 0; keepW > 0 && y < keepH; ++y)
        std::memcpy(next.data() + static_cast<size_t>(y) * static_cast<size_t>(w), old.row(y),
                    static_cast<size_t>(keepW) * 4);
    pixels = std::move(next);
    width = w;
    height = h;
    ++generation;
}

void Raster::reset(int32_t w, int32_t h)
{
    // The old storage is dropped before the new one is allocated, so this raster never holds both
    // at once; the new pixels are left unset.
    pixels = PixelBuffer();
    width = std::max(w, 0);
    height = std::max(h, 0);
    pixels = PixelBuffer(static_cast<size_t>(width) * static_cast<size_t>(height));
    ++generation;
}

HDC GetDC(int32_t window)
{
    (void)window; // only the screen is asked for
    // Each call makes a new screen context. It has no raster, so a blit to or from it returns
    // false.
    const HDC handle = table().newHandle();
    table().dcs[handle] = DCObject{DCKind::Screen, nullptr, 0};
    return handle;
}

int32_t ReleaseDC(int32_t window, HDC dc)
{
    (void)window;
    const DCObject* object = findDC(dc);
    if (!object || object->kind != DCKind::Screen)
        return 0;
    table().dcs.erase(dc);
    return 1;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER& header, uint32_t init, std::span<const uint8_t> bits,
                       const BITMAPINFO& info, uint32_t usage)
{
    if (!findDC(dc) || usage != DIB_RGB_COLORS)
        return 0;
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int bitCount = h.biBitCount;
    // Only uncompressed, single-plane bitmaps whose size matches in both headers are accepted. A
    // negative height means rows are stored top-down, and INT32_MIN is refused because its
    // negation overflows.
    if (header.biWidth != h.biWidth || header.biHeight != h.biHeight || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || h.biCompression != BI_RGB || h.biPlanes != 1)
        return 0;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return 0;
    const int32_t width = h.biWidth;
    const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int64_t stride = dibStride(width, bitCount);
    // Pixels stay within what a 32-bit size can address.
    if (int64_t{width} * height > (int64_t{1} << 29))
        return 0;
    const bool filled = (init & CBM_INIT) != 0;
    // Without CBM_INIT the bits are not read, and the raster keeps the constructor's fill.
    auto raster = filled ? std::make_shared<Raster>(width, height, Raster::Unset{}) : std::make_shared<Raster>(width, height);
    if (filled) {
        // Every row must be present: a 3x2 24-bit bitmap has a stride of 12 bytes, so it needs 24
        // bytes.
        if (stride * height > static_cast<int64_t>(bits.size()))
            return 0;
        std::vector<uint32_t> colours;
        if (bitCount <= 8) {
            // A biClrUsed of 0 means the full table for the depth. The count is also cut to 2^bits
            // and to the entries actually supplied in bmiColors.
            size_t count = h.biClrUsed > 0 ? static_cast<size_t>(h.biClrUsed) : size_t{1} << bitCount;
            count = std::min({count, size_t{1} << bitCount, info.bmiColors.size()});
            for (size_t i = 0; i < count; ++i) {
                const RGBQUAD& q = info.bmiColors[i];
                colours.push_back(pack(q.rgbBlue, q.rgbGreen, q.rgbRed));
            }
        }
        const bool topDown = h.biHeight < 0;
        for (int32_t y = 0; y < height; ++y) {
            // Bottom-up storage puts the top raster row last: with height 3, raster row 0 comes
            // from memory row 2.
            const int32_t memoryRow = topDown ? y : height - 1 - y;
            const size_t offset = static_cast<size_t>(stride * memoryRow);
            // The bytes from this row's start to the end of `bits` bound what the SSSE3 path may
            // load.
            convertRow(bits.data() + offset, raster->row(y), width, bitCount, colours.data(), colours.size(),
                       bits.size() - offset);
        }
    }
    const HBITMAP handle = table().newHandle();
    table().bitmaps[handle] = BitmapObject{std::move(raster), 0};
    return handle;
}

HDC CreateCompatibleDC(HDC dc)
{
    // A null context is accepted, as is any known one. The new memory context starts with the
    // stock 1x1 bitmap selected.
    if (dc != 0 && !findDC(dc))
        return 0;
    const HDC handle = table().newHandle();
    table().dcs[handle] = DCObject{DCKind::Memory, nullptr, kStockBitmap};
    return handle;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height)
{
    if (!findDC(dc) || width < 0 || height < 0 || int64_t{width} * height > (int64_t{1} << 29))
        return 0;
    const HBITMAP handle = table().newHandle();
    table().bitmaps[handle] = BitmapObject{std::make_shared<Raster>(width, height), 0};
    return handle;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    DCObject* context = findDC(dc);
    if (!context || context->kind != DCKind::Memory)
        return 0;
    // The stock bitmap has no table entry and can be selected into any number of contexts.
    if (object != kStockBitmap) {
        const auto it = table().bitmaps.find(object);
        // A bitmap already selected into another context is refused; selecting it again into the
        // same context succeeds.
        if (it == table().bitmaps.end() || (it->second.selectedIn != 0 && it->second.selectedIn != dc))
            return 0;
        it->second.selectedIn = dc;
    }
    const HGDIOBJ previous = context->selected;
    // The previously selected bitmap is freed for other contexts and for DeleteObject; the stock
    // handle finds no entry and is skipped.
    if (previous != object) {
        const auto it = table().bitmaps.find(previous);
        if (it != table().bitmaps.end())
            it->second.selectedIn = 0;
    }
    context->selected = object;
    return previous;
}

std::shared_ptr<Raster> RasterOf(HDC dc)
{
    const DCObject* context = findDC(dc);
    if (!context)
        return nullptr;
    switch (context->kind) {
    case DCKind::Surface: return context->surface;
    case DCKind::Memory: return rasterOfBitmap(context->selected);
    case DCKind::Screen: break;
    }
    return nullptr;
}

std::shared_ptr<Raster> BitmapRaster(HBITMAP bitmap)
{
    // The stock bitmap is hidden here, although RasterOf still gives it for a fresh memory
    // context.
    return bitmap == kStockBitmap ? nullptr : rasterOfBitmap(bitmap);
}

bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX, int32_t srcY,
            uint32_t rop)
{
    // A plain copy is a stretch with equal source and destination sizes, which StretchBlt sends to
    // its clipped row-copy path.
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX, int32_t srcY,
                int32_t srcWidth, int32_t srcHeight, uint32_t rop)
{
    const auto to = RasterOf(dst);
    // Read through const: a source sharing its storage is not copied to be read.
    const std::shared_ptr<const Raster> from = RasterOf(src);
    if (!to || !from || rop != SRCCOPY || width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0)
        return false;
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0)
        return true;
    ++to->generation;
    if (width == srcWidth && height == srcHeight) {
        int64_t dx = x, dy = y, sx = srcX, sy = srcY, w = width, h = height;
        if (!clip(*to, *from, dx, dy, sx, sy, w, h))
            return true;
        // memmove: a raster may be copied onto itself.
        const bool upward = to == from && dy > sy;
        for (int64_t i = 0; i < h; ++i) {
            const int64_t r = upward ? h - 1 - i : i;
            std::memmove(to->row(static_cast<int32_t>(dy + r)) + dx, from->row(static_cast<int32_t>(sy + r)) + sx,
                         static_cast<size_t>(w) * 4);
        }
        return true;
    }
    // Nearest pixel: destination pixel d samples source pixel
    // floor((d + 0.5) * srcSize / size).
    const Raster source = to == from ? *from : Raster{};
    const Raster& in = to == from ? source : *from;
    const int64_t x0 = std::max<int64_t>(0, -int64_t{x});
    const int64_t x1 = std::min<int64_t>(width, int64_t{to->width} - x);
    const int64_t y0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t y1 = std::min<int64_t>(height, int64_t{to->height} - y);
    std::vector<int64_t> columns;
    for (int64_t dx = x0; dx < x1; ++dx)
        columns.push_back(srcX + (2 * dx + 1) * srcWidth / (2 * int64_t{width}));
    for (int64_t dy = y0; dy < y1; ++dy) {
        const int64_t sy = srcY + (2 * dy + 1) * srcHeight / (2 * int64_t{height});
        // Samples that fall outside the source leave those destination pixels unchanged.
        if (sy < 0 || sy >= in.height)
            continue;
        uint32_t* out = to->row(static_cast<int32_t>(y + dy));
        const uint32_t* line = in.row(static_cast<int32_t>(sy));
        for (int64_t dx = x0; dx < x1; ++dx) {
            const int64_t sx = columns[static_cast<size_t>(dx - x0)];
            if (sx >= 0 && sx < in.width)
                out[x + dx] = line[sx];
        }
    }
    return true;
}

int32_t GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, std::span<uint8_t> bits,
                  BITMAPINFOHEADER& header, uint32_t usage)
{
    const std::shared_ptr<const Raster> raster = rasterOfBitmap(bitmap);
    if (!findDC(dc) || !raster || bitmap == kStockBitmap || usage != DIB_RGB_COLORS)
        return 0;
    const int bitCount = header.biBitCount;
    if ((bitCount != 24 && bitCount != 32) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == INT32_MIN)
        return 0;
    const int64_t width = header.biWidth;
    const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
    const int64_t stride = dibStride(width, bitCount);
    const int64_t first = start;
    const int64_t count = std::min<int64_t>(lines, std::max<int64_t>(0, height - first));
    if (count <= 0 || stride * count > static_cast<int64_t>(bits.size()))
        return 0;
    const bool topDown = header.biHeight < 0;
    const int bytes = bitCount / 8;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t line = first + i;
        const int64_t y = topDown ? line : height - 1 - line;
        uint8_t* out = bits.data() + stride * i;
        // Each output row is zeroed first, so padding, the fourth byte of 32-bit pixels, and
        // anything beyond the raster's own width or height read as 0.
        std::memset(out, 0, static_cast<size_t>(stride));
        if (y >= raster->height)
            continue;
        const uint32_t* in = raster->row(static_cast<int32_t>(y));
        const int64_t w = std::min<int64_t>(width, raster->width);
        for (int64_t xx = 0; xx < w; ++xx) {
            const uint32_t v = in[xx];
            // Bytes are written blue, green, red, the order that CreateDIBitmap reads.
            out[xx * bytes] = static_cast<uint8_t>(v);
            out[xx * bytes + 1] = static_cast<uint8_t>(v >> 8);
            out[xx * bytes + 2] = static_cast<uint8_t>(v >> 16);
        }
    }
    return static_cast<int32_t>(count);
}

bool DeleteObject(HGDIOBJ object)
{
    const auto it = table().bitmaps.find(object);
    // The stock bitmap has no entry and is never deleted. A bitmap still selected into a context
    // is kept, and false is returned.
    if (it == table().bitmaps.end() || it->second.selectedIn != 0)
        return false;
    table().bitmaps.erase(it);
    return true;
}

bool DeleteDC(HDC dc)
{
    DCObject* context = findDC(dc);
    if (!context || context->kind == DCKind::Screen)
        return false;
    if (context->kind == DCKind::Memory) {
        // The bitmap the memory context held becomes free to be selected elsewhere or deleted.
        const auto it = table().bitmaps.find(context->selected);
        if (it != table().bitmaps.end())
            it->second.selectedIn = 0;
    }
    table().dcs.erase(dc);
    return true;
}

HDC CreateSurfaceDC(std::shared_ptr<Raster> surface)
{
    // A surface context draws straight into the caller's raster, which it shares until DeleteDC.
    if (!surface)
        return 0;
    const HDC handle = table().newHandle();
    table().dcs[handle] = DCObject{DCKind::Surface, std::move(surface), 0};
    return handle;
}

size_t LiveBitmapCount()
{
    // The stock bitmap lives outside the table, so it is never counted.
    return table().bitmaps.size();
}

size_t LiveDCCount()
{
    return table().dcs.size();
}

} // namespace platform
