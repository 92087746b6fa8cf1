#include "bitmap/cbitmap.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

void DrawToPictureBox(int32_t width, int32_t height, platform::PictureBox* box, bool resizeBox, int32_t x, int32_t y,
                      bool keepSize)
{
    if (!box)
        throw platform::ObjectError("no picture box to draw into");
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

    if (CurrentBitmap != 0) {
        const platform::HDC target = box->hdc();
        const platform::HDC memory = platform::CreateCompatibleDC(target);
        const platform::HGDIOBJ previous = platform::SelectObject(memory, CurrentBitmap);
        platform::StretchBlt(target, x, y, destW, destH, memory, 0, 0, width, height, platform::SRCCOPY);
        platform::SelectObject(memory, previous);
        platform::DeleteDC(memory);
        platform::DeleteObject(CurrentBitmap);
        CurrentBitmap = 0;
    }

    if (parent)
        parent->ScaleMode(parentMode);
    box->ScaleMode(boxMode);
    box->Picture(box->Image());
}

} // namespace cbitmap
