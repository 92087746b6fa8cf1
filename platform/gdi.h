#pragma once

// The few GDI calls the bitmap routines make, over rasters in memory:
// device bitmaps made from bitmap descriptions, compatible device contexts,
// selection, block copies and reading a bitmap back as 24- or 32-bit rows.
// Structures follow https://learn.microsoft.com/windows/win32/api/wingdi/ns-wingdi-bitmapinfoheader.
//
// Handles are small numbers looked up in one table; 0 is never a valid
// handle, and every call checks its handles and copies only what lies
// inside both rasters. Single-threaded, like the GDI of one window.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace platform {

struct BITMAPINFOHEADER {
    int32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // negative: the first row in memory is the top row
    int16_t biPlanes = 0;
    int16_t biBitCount = 0;
    int32_t biCompression = 0;
    int32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    int32_t biClrUsed = 0; // colour-table entries; 0 means all 2^biBitCount
    int32_t biClrImportant = 0;
};

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

// A bitmap description: its header and the colour table that follows it.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    std::span<const RGBQUAD> bmiColors;
};

using HDC = uint32_t;
using HGDIOBJ = uint32_t;
using HBITMAP = HGDIOBJ;

inline constexpr uint32_t CBM_INIT = 4;
inline constexpr uint32_t DIB_RGB_COLORS = 0;
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr int32_t BI_RGB = 0;

// Pixel words whose storage copies share until one of them is written:
// copying one costs nothing, and the first write through a copy that still
// shares gives it storage of its own (taking the pixels along). Reading
// through a const object never copies. Pointers taken for writing stay
// valid until the buffer is copied or assigned.
class PixelBuffer {
public:
    using value_type = uint32_t;
    using iterator = uint32_t*;
    using const_iterator = const uint32_t*;

    PixelBuffer() = default;
    // `count` words left unset, for storage written whole at once.
    explicit PixelBuffer(size_t count);
    PixelBuffer(size_t count, uint32_t fill);
    PixelBuffer(std::initializer_list<uint32_t> words);
    PixelBuffer& operator=(std::initializer_list<uint32_t> words);

    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    const uint32_t* data() const { return m_Words ? m_Words.get() : nullptr; }
    uint32_t* data()
    {
        if (m_Words && m_Words.use_count() > 1)
            detach();
        return m_Words ? m_Words.get() : nullptr;
    }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + m_Size; }
    uint32_t* begin() { return data(); }
    uint32_t* end() { return data() + m_Size; }
    const uint32_t& operator[](size_t i) const { return data()[i]; }
    uint32_t& operator[](size_t i) { return data()[i]; }
    // Whether both use one storage (a write to either would copy first).
    bool SharesWith(const PixelBuffer& other) const { return m_Words && m_Words == other.m_Words; }
    // Whether another buffer uses this one's storage.
    bool IsShared() const { return m_Words.use_count() > 1; }
    // Storage of its own, pixels unset, without copying shared ones first:
    // for a buffer about to be written whole.
    void Unshare()
    {
        if (IsShared())
            *this = PixelBuffer(m_Size);
    }
    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);

private:
    void detach();
    std::shared_ptr<uint32_t[]> m_Words;
    size_t m_Size = 0;
};

// Pixels as 0xFFRRGGBB words, top row first, no padding between rows.
// Copies share their pixels until one is written (see PixelBuffer).
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer pixels;
    // Counts the writes the GDI and resizing made, so a host can tell
    // whether its surface changed.
    uint64_t generation = 0;

    struct Unset {};

    Raster() = default;
    Raster(int32_t w, int32_t h, uint32_t fill = 0xFF000000u);
    // Pixels left unset, for a raster that is written whole at once.
    Raster(int32_t w, int32_t h, Unset);
    uint32_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint32_t* row(int32_t y) const
    {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    }
    // Keeps the top-left part that still fits; new pixels take `fill`.
    void resize(int32_t w, int32_t h, uint32_t fill);
    // Takes the new size keeping nothing, pixels unset: for a raster about
    // to be written whole. The old storage goes before the new is made.
    void reset(int32_t w, int32_t h);
};

// The screen's device context, and its release.
HDC GetDC(int32_t window);
int32_t ReleaseDC(int32_t window, HDC dc);

// A device bitmap from a description and its pixels (1, 4, 8, 24 or 32 bits,
// uncompressed). Returns 0 when the description is unusable or `bits` holds
// fewer bytes than its rows. Indices past the colour table are black.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER& header, uint32_t init, std::span<const uint8_t> bits,
                       const BITMAPINFO& info, uint32_t usage);

// A memory context holding a 1x1 bitmap, and bitmaps to select into it.
HDC CreateCompatibleDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height);

// Selects a bitmap into a memory context; returns the one it replaces, or 0.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// SRCCOPY only; the parts outside either raster are left alone.
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX, int32_t srcY,
            uint32_t rop);
// Nearest pixel when the sizes differ; negative sizes are refused.
bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX, int32_t srcY,
                int32_t srcWidth, int32_t srcHeight, uint32_t rop);

// Reads `lines` rows from row `start` (counted from the bottom for a
// bottom-up header) of a bitmap, as 24- or 32-bit
// rows padded to four bytes. Returns the rows copied, 0 on failure or when
// `bits` is too short for them.
int32_t GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, std::span<uint8_t> bits,
                  BITMAPINFOHEADER& header, uint32_t usage);

bool DeleteObject(HGDIOBJ object);
bool DeleteDC(HDC dc);

// For hosts of drawing surfaces (picture boxes): a device context drawing
// straight into a raster the host keeps. Deleted with DeleteDC.
HDC CreateSurfaceDC(std::shared_ptr<Raster> surface);

// The raster behind a device context or a bitmap, or null.
std::shared_ptr<Raster> RasterOf(HDC dc);
std::shared_ptr<Raster> BitmapRaster(HBITMAP bitmap);

// Live handles of each kind, for tests that check nothing leaks.
size_t LiveBitmapCount();
size_t LiveDCCount();

} // namespace platform
