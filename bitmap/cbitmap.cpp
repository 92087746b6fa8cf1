#include "bitmap/cbitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cbitmap {

using platform::BITMAPINFO;
using platform::BITMAPINFOHEADER;
using platform::RGBQUAD;

DibDescription<2> MonoInfo;
DibDescription<16> Info16;
DibDescription<256> Info256;
BITMAPINFOHEADER Info24;
BITMAPINFOHEADER Info32;
platform::HBITMAP CurrentBitmap = 0;

namespace {

RGBQUAD grey(uint8_t level)
{
    return RGBQUAD{level, level, level, 0};
}

template<size_t Entries>
void setPalette(DibDescription<Entries>& info, std::span<const uint8_t> plte)
{
    for (size_t i = 0; i < Entries; ++i) {
        // An entry the PLTE does not reach becomes black.
        if (3 * i + 2 < plte.size())
            info.bmiColors[i] = RGBQUAD{plte[3 * i + 2], plte[3 * i + 1], plte[3 * i], 0};
        else
            info.bmiColors[i] = RGBQUAD{};
    }
}

void fillHeader(BITMAPINFOHEADER& h, int32_t width, int32_t height, bool topDown, int16_t bits, int32_t colorsUsed)
{
    if (topDown && height == std::numeric_limits<int32_t>::min())
        throw OverflowError("bitmap height does not fit");
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = 0;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = 0;
    h.biYPelsPerMeter = 0;
    h.biClrUsed = colorsUsed;
    h.biClrImportant = 0;
}

// The rows a buffer must hold before the bitmap is made from it.
void checkPixels(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t bits)
{
    if (pixels.empty())
        throw RangeError("pixel buffer is empty");
    if (width <= 0 || height == 0)
        return; // the bitmap cannot be made; nothing is read
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    const int64_t needed = int64_t{DibStride(width, bits)} * rows;
    if (needed > std::numeric_limits<int32_t>::max())
        throw OverflowError("bitmap size does not fit in 32 bits");
    if (needed > static_cast<int64_t>(pixels.size()))
        throw RangeError("pixel buffer shorter than its rows");
}

void makeBitmap(const BITMAPINFOHEADER& header, std::span<const platform::RGBQUAD> colours,
                std::span<const uint8_t> pixels)
{
    // A bitmap left pending by a draw that never happened is dropped here
    // instead of leaking.
    if (CurrentBitmap != 0) {
        platform::DeleteObject(CurrentBitmap);
        CurrentBitmap = 0;
    }
    const platform::HDC screen = platform::GetDC(0);
    const BITMAPINFO info{header, colours};
    CurrentBitmap = platform::CreateDIBitmap(screen, header, platform::CBM_INIT, pixels, info, platform::DIB_RGB_COLORS);
    platform::ReleaseDC(0, screen);
}

template<size_t Entries>
void createIndexed(DibDescription<Entries>& info, int16_t bits, std::span<const uint8_t> pixels, int32_t width,
                   int32_t height, bool topDown, int32_t colorsUsed)
{
    checkPixels(pixels, width, height, bits);
    fillHeader(info.bmiHeader, width, height, topDown, bits, colorsUsed);
    makeBitmap(info.bmiHeader, info.bmiColors, pixels);
}

// Nearest integer, halves to the even neighbour.
double roundHalfEven(double v)
{
    const double floor = std::floor(v);
    const double diff = v - floor;
    if (diff > 0.5)
        return floor + 1;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

int32_t toInt32(double v, const char* what)
{
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        throw OverflowError(what);
    return static_cast<int32_t>(v);
}

} // namespace

int32_t DibStride(int32_t width, int32_t bits)
{
    const int64_t product = int64_t{width} * bits;
    if (product > 2147483616 || product < std::numeric_limits<int32_t>::min())
        throw OverflowError("row size does not fit in 32 bits");
    return static_cast<int32_t>((product + 31) / 32 * 4);
}

void SetMonoPalette(int16_t mode)
{
    const RGBQUAD black = grey(0);
    const RGBQUAD white = grey(255);
    switch (mode) {
    case 0:
        MonoInfo.bmiColors = {white, black};
        break;
    case 1:
        MonoInfo.bmiColors = {black, white};
        break;
    default:
        MonoInfo.bmiColors = {black, black};
        break;
    }
}

void SetTwoColorPalette(std::span<const uint8_t> plte)
{
    // A PLTE may hold fewer or more entries than a 1-bit image can index;
    // its first two colours still apply, as in the 4- and 8-bit tables.
    if (plte.size() < 3) {
        SetMonoPalette(1);
        return;
    }
    setPalette(MonoInfo, plte);
}

void SetPalette256(std::span<const uint8_t> plte)
{
    setPalette(Info256, plte);
}

void SetPalette16(std::span<const uint8_t> plte)
{
    setPalette(Info16, plte);
}

void CreateBitmap1(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed)
{
    createIndexed(MonoInfo, 1, pixels, width, height, topDown, colorsUsed);
}

void CreateBitmap4(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed)
{
    createIndexed(Info16, 4, pixels, width, height, topDown, colorsUsed);
}

void CreateBitmap8(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int32_t colorsUsed)
{
    createIndexed(Info256, 8, pixels, width, height, topDown, colorsUsed);
}

void CreateBitmapTrueColor(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                           int16_t format)
{
    BITMAPINFOHEADER* header = nullptr;
    int16_t bits = 0;
    switch (format) {
    case 0: header = &Info32; bits = 32; break;
    case 1: header = &Info24; bits = 24; break;
    default: return;
    }
    checkPixels(pixels, width, height, bits);
    fillHeader(*header, width, height, topDown, bits, 0);
    makeBitmap(*header, {}, pixels);
}

std::pair<int32_t, int32_t> PixelsToTwips(int32_t width, int32_t height)
{
    const int64_t w = int64_t{width} * platform::TwipsPerPixelX();
    const int64_t h = int64_t{height} * platform::TwipsPerPixelY();
    return {toInt32(static_cast<double>(w), "twips width"), toInt32(static_cast<double>(h), "twips height")};
}

std::pair<int32_t, int32_t> TwipsToPixels(double width, double height)
{
    return {toInt32(roundHalfEven(width / platform::TwipsPerPixelX()), "pixel width"),
            toInt32(roundHalfEven(height / platform::TwipsPerPixelY()), "pixel height")};
}

std::vector<uint8_t> MakeGreyPalette(int16_t bitDepth, bool toEightBit)
{
    // A depth of 0 would divide by zero and one above 16 asks for a ramp
    // larger than any colour table.
    if (bitDepth < 1 || bitDepth > 16)
        throw OverflowError("grey ramp depth outside 1 to 16");
    const size_t n = bitDepth == 16 ? 256 : size_t{1} << bitDepth;
    const double step = std::round(255.0 / static_cast<double>(n - 1));
    std::vector<uint8_t> ramp(3 * n);
    for (size_t i = 0; i < n; ++i) {
        // Deeper ramps than 8 bits wrap, as a byte level would.
        const auto level = static_cast<uint8_t>(static_cast<unsigned>(static_cast<double>(i) * step) & 0xFFu);
        ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = level;
    }
    auto install = [&](auto& table) {
        for (size_t i = 0; i < n && i < table.size(); ++i)
            table[i] = grey(ramp[3 * i]);
    };
    switch (bitDepth) {
    case 1:
        if (toEightBit)
            install(Info256.bmiColors);
        break;
    case 2:
        install(Info256.bmiColors);
        break;
    case 4:
        if (toEightBit)
            install(Info256.bmiColors);
        else
            install(Info16.bmiColors);
        break;
    case 8:
        install(Info256.bmiColors);
        break;
    default:
        break;
    }
    return ramp;
}

namespace {

// What DrawToPictureBox does around the copy: clears the box, sizes it,
// works out where the image goes, lets `blit` draw it there, and makes the
// drawing the box's picture.
using Blit = std::function<void(platform::PictureBox& box, int32_t destW, int32_t destH)>;

void drawAround(int32_t width, int32_t height, platform::PictureBox* box, bool resizeBox, bool keepSize,
                const Blit& blit, bool clear = true)
{
    if (!box)
        throw platform::ObjectError("no picture box to draw into");
    if (clear)
        box->Cls();
    platform::Container* parent = nullptr;
    int32_t parentMode = 0;
    if (!box->IsForm()) {
        parent = &box->Parent();
        parentMode = parent->ScaleMode();
        parent->ScaleMode(platform::vbTwips);
    }
    const int32_t boxMode = box->ScaleMode();
    box->ScaleMode(platform::vbTwips);

    if (resizeBox) {
        const auto [twipsW, twipsH] = PixelsToTwips(width, height);
        if (!keepSize) {
            box->Height(twipsH);
            box->Width(twipsW);
        }
    }
    int32_t destW = 0;
    int32_t destH = 0;
    if (keepSize) {
        destW = width;
        destH = height;
    } else if (static_cast<double>(box->Height()) != box->ScaleHeight()) {
        // A border: draw at the outer size, then grow the box by its border
        // so the inner area is the image.
        std::tie(destW, destH) = TwipsToPixels(box->Width(), box->Height());
        box->Height(toInt32(2.0 * box->Height() - box->ScaleHeight(), "box height"));
        box->Width(toInt32(2.0 * box->Width() - box->ScaleWidth(), "box width"));
    } else {
        box->ScaleMode(platform::vbPixels);
        destW = toInt32(box->ScaleWidth(), "box width");
        destH = toInt32(box->ScaleHeight(), "box height");
    }

    blit(*box, destW, destH);

    if (parent)
        parent->ScaleMode(parentMode);
    box->ScaleMode(boxMode);
    box->Picture(box->Image());
}

// Copies CurrentBitmap into the box, then deletes it.
void blitCurrent(platform::PictureBox& box, int32_t x, int32_t y, int32_t destW, int32_t destH, int32_t width,
                 int32_t height)
{
    if (CurrentBitmap == 0)
        return;
    const platform::HDC target = box.hdc();
    const platform::HDC memory = platform::CreateCompatibleDC(target);
    const platform::HGDIOBJ previous = platform::SelectObject(memory, CurrentBitmap);
    platform::StretchBlt(target, x, y, destW, destH, memory, 0, 0, width, height, platform::SRCCOPY);
    platform::SelectObject(memory, previous);
    platform::DeleteDC(memory);
    platform::DeleteObject(CurrentBitmap);
    CurrentBitmap = 0;
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step from 16 bytes of which 12 are used; the caller leaves
// room for the four bytes more. Returns the pixels done.
__attribute__((target("ssse3"))) int64_t tripletsToPixelsSsse3(const uint8_t* src, uint32_t* dst, int64_t count,
                                                                bool redFirst)
{
    const __m128i spread = redFirst ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                    : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int64_t x = 0;
    // 3x + 16 bytes are read: within the 3 x count of the row while x + 6 <= count.
    for (; x + 6 <= count; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
    }
    return x;
}
#endif

// Blue, green, red (red, green, blue when `redFirst`; and an ignored fourth
// byte at 32 bits) to opaque 0xFFRRGGBB pixels, as a device bitmap holds them.
void toPixels(const uint8_t* src, uint32_t* dst, int64_t count, int bits, bool redFirst)
{
    if (bits == 32) {
        if (redFirst) {
            // Red to bits 16-23, blue to bits 0-7; the compiler vectorises it.
            for (int64_t x = 0; x < count; ++x) {
                uint32_t v;
                std::memcpy(&v, src + 4 * x, 4);
                dst[x] = 0xFF000000u | (v & 0xFF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
            }
            return;
        }
        for (int64_t x = 0; x < count; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            dst[x] = v | 0xFF000000u;
        }
        return;
    }
    int64_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = tripletsToPixelsSsse3(src, dst, count, redFirst);
#endif
    const int blue = redFirst ? 2 : 0;
    for (; x < count; ++x)
        dst[x] = 0xFF000000u | (uint32_t{src[3 * x + 2 - blue]} << 16) | (uint32_t{src[3 * x + 1]} << 8) |
                 src[3 * x + blue];
}

} // namespace

void DrawToPictureBox(int32_t width, int32_t height, platform::PictureBox* box, bool resizeBox, int32_t x, int32_t y,
                      bool keepSize)
{
    drawAround(width, height, box, resizeBox, keepSize, [&](platform::PictureBox& target, int32_t destW, int32_t destH) {
        blitCurrent(target, x, y, destW, destH, width, height);
    });
}

namespace {

// A copy of checked 24- or 32-bit rows, red first, with every pixel's red
// and blue exchanged.
std::vector<uint8_t> blueFirst(std::span<const uint8_t> pixels, int32_t width, int32_t height, int16_t bits)
{
    std::vector<uint8_t> rows(pixels.begin(), pixels.end());
    if (width <= 0)
        return rows;
    const size_t stride = static_cast<size_t>(DibStride(width, bits));
    const size_t bytes = static_cast<size_t>(bits / 8);
    const auto count = static_cast<size_t>(height < 0 ? -int64_t{height} : height);
    for (size_t r = 0; r < count; ++r)
        for (size_t k = 0; k < static_cast<size_t>(width); ++k)
            std::swap(rows[r * stride + bytes * k], rows[r * stride + bytes * k + 2]);
    return rows;
}

// Whether the box, sized to the image by drawAround, has the image's size
// inside (no border) and the steps of drawAround before the drawing cannot
// fail: then an image drawn at the corner gives every pixel of the surface.
bool drawnWhole(platform::PictureBox& box, int32_t width, int32_t height)
{
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    if (int64_t{width} * platform::TwipsPerPixelX() > kMost || int64_t{height} * platform::TwipsPerPixelY() > kMost)
        return false;
    if (!box.IsForm()) {
        try {
            (void)box.Parent();
        } catch (const platform::ObjectError&) {
            return false;
        }
    }
    const int32_t mode = box.ScaleMode();
    box.ScaleMode(platform::vbTwips);
    const bool borderless = static_cast<double>(box.Width()) == box.ScaleWidth() &&
                            static_cast<double>(box.Height()) == box.ScaleHeight();
    box.ScaleMode(mode);
    return borderless;
}

// Draws rows of 8, 24 or 32 bits as a device bitmap of `header` and
// `colours` drawn by DrawToPictureBox would, converting them straight into
// the box's surface when they land there at their own size. The caller has
// checked the rows; `fallback` makes the device bitmap and draws it the
// usual way, for descriptions the direct route does not take.
void drawDirect(BITMAPINFOHEADER& header, std::span<const RGBQUAD> colours, int32_t colorsUsed,
                std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int16_t bits,
                platform::PictureBox* box, int32_t x, int32_t y, bool keepSize, const std::function<void()>& fallback,
                bool redFirst = false, const RowFeed* feed = nullptr)
{
    // The descriptions a device bitmap would refuse make none, as before.
    if (width <= 0 || height <= 0 || int64_t{width} * height > (int64_t{1} << 29)) {
        fallback();
        return;
    }
    fillHeader(header, width, height, topDown, bits, colorsUsed);
    // A bitmap left pending by a draw that never happened is dropped, as a
    // new one would drop it.
    if (CurrentBitmap != 0) {
        platform::DeleteObject(CurrentBitmap);
        CurrentBitmap = 0;
    }
    // The colour table as the device bitmap reads it: biClrUsed entries (all
    // when 0), indices past them black.
    std::array<uint32_t, 256> table{};
    table.fill(0xFF000000u);
    if (bits == 8) {
        size_t count = colorsUsed > 0 ? static_cast<size_t>(colorsUsed) : 256;
        count = std::min({count, size_t{256}, colours.size()});
        for (size_t i = 0; i < count; ++i)
            table[i] = 0xFF000000u | (uint32_t{colours[i].rgbRed} << 16) | (uint32_t{colours[i].rgbGreen} << 8) |
                       colours[i].rgbBlue;
    }
    // A box that already has the image's size and no border, drawn at its
    // corner, gets every pixel of its surface from the rows below: clearing
    // it first would show nothing, so it is not cleared.
    bool covers = false;
    if (box && !keepSize && x == 0 && y == 0) {
        const auto surface = platform::RasterOf(box->hdc());
        covers = surface && surface->width == width && surface->height == height &&
                 int64_t{box->Width()} == int64_t{width} * platform::TwipsPerPixelX() &&
                 int64_t{box->Height()} == int64_t{height} * platform::TwipsPerPixelY();
    }
    // Drawn over the whole box at a size of its own: the picture the box
    // alone holds goes now, and sizing the box neither fills nor keeps
    // pixels the image replaces.
    const bool whole = box && !keepSize && x == 0 && y == 0 && drawnWhole(*box, width, height);
    if (whole)
        box->WillRedrawWhole();
    auto draw = [&](platform::PictureBox& target, int32_t destW, int32_t destH) {
        const auto surface = platform::RasterOf(target.hdc());
        // Pixels left unset for the image are never shown, should it miss any.
        auto blackenIfMissed = [&](bool missed) {
            if (whole && missed && surface)
                std::fill(surface->pixels.begin(), surface->pixels.end(), 0xFF000000u);
        };
        // The rows of a feed, gathered at the bitmap stride for the routes
        // that take a whole buffer.
        std::span<const uint8_t> rows = pixels;
        std::vector<uint8_t> gathered;
        auto gather = [&] {
            if (!feed)
                return;
            const auto stride = static_cast<size_t>(DibStride(width, bits));
            const auto packed = static_cast<size_t>((int64_t{width} * bits + 7) / 8);
            gathered.assign(stride * static_cast<size_t>(height), 0);
            int64_t r = 0;
            (*feed)([&](const uint8_t* row) {
                if (r < height)
                    std::memcpy(gathered.data() + static_cast<size_t>(r) * stride, row, packed);
                ++r;
            });
            rows = gathered;
        };
        if (destW != width || destH != height || !surface) {
            blackenIfMissed(!surface || destW < surface->width || destH < surface->height);
            gather();
            // Stretched, or no surface to write to: through a device bitmap,
            // of rows blue first.
            if (redFirst) {
                makeBitmap(header, colours, blueFirst(rows, width, height, bits));
            } else {
                makeBitmap(header, colours, rows);
            }
            blitCurrent(target, x, y, destW, destH, width, height);
            return;
        }
        ++surface->generation;
        // The part of the image inside the surface, as a copy clips it.
        const int64_t left = std::max<int64_t>(0, -int64_t{x});
        const int64_t top = std::max<int64_t>(0, -int64_t{y});
        const int64_t right = std::min<int64_t>(width, int64_t{surface->width} - x);
        const int64_t bottom = std::min<int64_t>(height, int64_t{surface->height} - y);
        const bool all = left < right && top < bottom && x + left == 0 && y + top == 0 &&
                         x + right == surface->width && y + bottom == surface->height;
        blackenIfMissed(!all);
        if (left >= right || top >= bottom) {
            gather(); // the feed runs all the same
            return;
        }
        // Every pixel of the surface comes from the rows: a picture only the
        // box holds, whose pixels the surface shares, is not copied first.
        if (all)
            target.WillRedrawWhole();
        const int64_t bytes = bits / 8;
        auto convert = [&](const uint8_t* src, uint32_t* dst) {
            if (bits == 8) {
                for (int64_t k = 0; k < right - left; ++k)
                    dst[k] = table[src[k]];
            } else {
                toPixels(src, dst, right - left, bits, redFirst);
            }
        };
        if (feed && all && topDown) {
            // The surface is the image: each row goes where it belongs as it
            // comes, and a feed that falls short leaves black, not unset,
            // pixels.
            int64_t r = 0;
            (*feed)([&](const uint8_t* row) {
                if (r < height)
                    convert(row, surface->row(static_cast<int32_t>(r)));
                ++r;
            });
            for (; r < height; ++r)
                std::fill_n(surface->row(static_cast<int32_t>(r)), width, 0xFF000000u);
            return;
        }
        gather();
        const int64_t stride = DibStride(width, bits);
        for (int64_t r = top; r < bottom; ++r) {
            const int64_t memoryRow = topDown ? r : height - 1 - r;
            convert(rows.data() + memoryRow * stride + left * bytes, surface->row(static_cast<int32_t>(y + r)) + (x + left));
        }
    };
    if (!whole) {
        drawAround(width, height, box, true, keepSize, draw, !covers);
        return;
    }
    try {
        drawAround(width, height, box, true, keepSize, draw, !covers);
    } catch (...) {
        // Nothing unset is left on show: the box goes back to its colour.
        box->Picture(nullptr);
        throw;
    }
}

} // namespace

void DrawTrueColorToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                               int16_t format, platform::PictureBox* box, int32_t x, int32_t y, bool keepSize)
{
    auto fallback = [&] {
        CreateBitmapTrueColor(pixels, width, height, topDown, format);
        DrawToPictureBox(width, height, box, true, x, y, keepSize);
    };
    if (format != 0 && format != 1) {
        fallback();
        return;
    }
    const int16_t bits = format == 0 ? 32 : 24;
    checkPixels(pixels, width, height, bits);
    drawDirect(format == 0 ? Info32 : Info24, {}, 0, pixels, width, height, topDown, bits, box, x, y, keepSize,
               fallback);
}

void DrawRGBToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown, int16_t bits,
                         platform::PictureBox* box, int32_t x, int32_t y, bool keepSize)
{
    const int16_t format = bits == 32 ? 0 : bits == 24 ? 1 : -1;
    if (format < 0) {
        CreateBitmapTrueColor(pixels, width, height, topDown, format);
        DrawToPictureBox(width, height, box, true, x, y, keepSize);
        return;
    }
    checkPixels(pixels, width, height, bits);
    auto fallback = [&] {
        // Sizes the direct route does not take: the rows blue first, through
        // a device bitmap.
        CreateBitmapTrueColor(blueFirst(pixels, width, height, bits), width, height, topDown, format);
        DrawToPictureBox(width, height, box, true, x, y, keepSize);
    };
    drawDirect(format == 0 ? Info32 : Info24, {}, 0, pixels, width, height, topDown, bits, box, x, y, keepSize,
               fallback, true);
}

bool CanDrawRows(int32_t width, int32_t height, const platform::PictureBox* box)
{
    return box && width > 0 && height > 0 && int64_t{width} * height <= (int64_t{1} << 29);
}

void DrawRGBRowsToPictureBox(const RowFeed& feed, int32_t width, int32_t height, int16_t bits,
                             platform::PictureBox* box, int32_t x, int32_t y, bool keepSize)
{
    if (!CanDrawRows(width, height, box) || (bits != 24 && bits != 32))
        throw RangeError("rows of a size or depth that cannot be drawn as they come");
    drawDirect(bits == 32 ? Info32 : Info24, {}, 0, {}, width, height, true, bits, box, x, y, keepSize, [] {}, true,
               &feed);
}

void DrawBitmap8RowsToPictureBox(const RowFeed& feed, int32_t width, int32_t height, int32_t colorsUsed,
                                 platform::PictureBox* box, int32_t x, int32_t y, bool keepSize)
{
    if (!CanDrawRows(width, height, box))
        throw RangeError("rows of a size that cannot be drawn as they come");
    drawDirect(Info256.bmiHeader, Info256.bmiColors, colorsUsed, {}, width, height, true, 8, box, x, y, keepSize,
               [] {}, false, &feed);
}

void DrawBitmap8ToPictureBox(std::span<const uint8_t> pixels, int32_t width, int32_t height, bool topDown,
                             int32_t colorsUsed, platform::PictureBox* box, int32_t x, int32_t y, bool keepSize)
{
    checkPixels(pixels, width, height, 8);
    drawDirect(Info256.bmiHeader, Info256.bmiColors, colorsUsed, pixels, width, height, topDown, 8, box, x, y,
               keepSize, [&] {
                   CreateBitmap8(pixels, width, height, topDown, colorsUsed);
                   DrawToPictureBox(width, height, box, true, x, y, keepSize);
               });
}

} // namespace cbitmap
