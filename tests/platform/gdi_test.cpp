/*
 * Tests the GDI-style layer over Raster: building device bitmaps from bitmap descriptions, clipped
 * plain and stretching blits, reading pixels back as DIB rows, and handle bookkeeping. Raster
 * pixel storage is copy-on-write: copies share storage until one side is written, and a blit into
 * a surface must leave earlier copies untouched. Each test that creates handles deletes them, and
 * LiveBitmapCount and LiveDCCount check that nothing is left live.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace platform;
using Bytes = std::vector<uint8_t>;

// Flattens a raster's pixel storage into a plain vector so whole images can be compared with
// EXPECT_EQ.
std::vector<uint32_t> pixelsOf(const Raster& r)
{
    return std::vector<uint32_t>(r.pixels.begin(), r.pixels.end());
}

// Fills only the fields the tests vary. A negative height means top-down rows, and `colours` sets
// how many colour table entries are used.
BITMAPINFOHEADER header(int32_t w, int32_t h, int16_t bits, int32_t colours = 0)
{
    BITMAPINFOHEADER hd;
    hd.biSize = 40;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = bits;
    hd.biClrUsed = colours;
    return hd;
}

// Builds a device bitmap from a screen DC and returns it as a Raster. The bitmap is then deleted,
// so the returned raster must outlive its handle. A description the layer refuses gives a null
// pointer, which the failure checks rely on.
std::shared_ptr<Raster> make(const BITMAPINFOHEADER& h, const Bytes& bits, std::span<const RGBQUAD> table = {})
{
    const HDC screen = GetDC(0);
    const HBITMAP bitmap = CreateDIBitmap(screen, h, CBM_INIT, bits, BITMAPINFO{h, table}, DIB_RGB_COLORS);
    ReleaseDC(0, screen);
    auto raster = BitmapRaster(bitmap);
    DeleteObject(bitmap);
    return raster;
}

TEST(Gdi, DeviceBitmapsFromDescriptions)
{
    const RGBQUAD table[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    struct Case {
        const char* name;
        BITMAPINFOHEADER h;
        Bytes bits;
        // Only the low 24 bits are compared, so the alpha byte a format leaves is ignored.
        std::vector<uint32_t> top, bottom; // rows of 2 pixels, as 0xRRGGBB
    };
    const Case cases[] = {
        {"1 bit top-down", header(2, -2, 1), {0x40, 0, 0, 0, 0x80, 0, 0, 0}, {0, 0x0000FF}, {0x0000FF, 0}},
        {"4 bits bottom-up", header(2, 2, 4), {0x12, 0, 0, 0, 0x30, 0, 0, 0}, {0xFF0000, 0}, {0x0000FF, 0x00FF00}},
        {"8 bits, index past the table", header(2, -2, 8, 2), {1, 2, 0, 0, 0, 1, 0, 0}, {0x0000FF, 0}, {0, 0x0000FF}},
        {"24 bits bottom-up", header(2, 2, 24), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
         {0x090807, 0x0C0B0A}, {0x030201, 0x060504}},
        {"32 bits top-down", header(2, -2, 32), {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
         {0x030201, 0x060504}, {0x090807, 0x0C0B0A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raster = make(c.h, c.bits, table);
        ASSERT_TRUE(raster);
        ASSERT_EQ(raster->width, 2);
        EXPECT_EQ((std::vector<uint32_t>{raster->row(0)[0] & 0xFFFFFFu, raster->row(0)[1] & 0xFFFFFFu}), c.top);
        EXPECT_EQ((std::vector<uint32_t>{raster->row(1)[0] & 0xFFFFFFu, raster->row(1)[1] & 0xFFFFFFu}), c.bottom);
    }
    // Two 24-bit pixels take 6 bytes, padded to 8 per row, so two rows need 16 bytes and 15 are
    // refused.
    EXPECT_FALSE(make(header(2, 2, 24), Bytes(15))) << "one byte short of its rows";
    EXPECT_FALSE(make(header(2, 2, 16), Bytes(16))) << "no 16-bit bitmaps";
    // Every bitmap made above was released, including those behind the refused descriptions.
    EXPECT_EQ(LiveBitmapCount(), 0u);
}

TEST(Gdi, BlitsStayInsideBothRasters)
{
    // A 4 x 3 target, so blits can be placed to hang off any edge.
    auto target = std::make_shared<Raster>(4, 3, 0xFF000000u);
    const HDC dc = CreateSurfaceDC(target);
    const HDC memory = CreateCompatibleDC(dc);
    const HBITMAP source = CreateCompatibleBitmap(dc, 2, 2);
    auto pixels = BitmapRaster(source);
    pixels->pixels = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
    const HGDIOBJ stock = SelectObject(memory, source);
    // A bitmap selected into a DC cannot be deleted; it is deleted once the stock object is
    // selected back.
    EXPECT_FALSE(DeleteObject(source)) << "selected bitmaps stay";

    // At (3, 2) only source pixel (0, 0) falls inside the 4 x 3 target, landing at index 11; at
    // (-1, -1) only source (1, 1) lands, at index 0.
    EXPECT_TRUE(BitBlt(dc, 3, 2, 2, 2, memory, 0, 0, SRCCOPY)); // one pixel lands
    EXPECT_TRUE(BitBlt(dc, -1, -1, 2, 2, memory, 0, 0, SRCCOPY)); // one pixel lands
    EXPECT_EQ(pixelsOf(*target), (std::vector<uint32_t>{0xFF000004u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                                     0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                                     0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000001u}));
    // Nearest pixel: 2 x 2 stretched over 4 x 3.
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 4, 3, memory, 0, 0, 2, 2, SRCCOPY));
    // The expected rows fit sampling at pixel centres: target row y reads source row floor((y +
    // 0.5) * 2 / 3), so rows 0, 1 and 2 read source rows 0, 1 and 1.
    EXPECT_EQ(pixelsOf(*target), (std::vector<uint32_t>{0xFF000001u, 0xFF000001u, 0xFF000002u, 0xFF000002u,
                                                     0xFF000003u, 0xFF000003u, 0xFF000004u, 0xFF000004u,
                                                     0xFF000003u, 0xFF000003u, 0xFF000004u, 0xFF000004u}));
    // A negative destination width is refused rather than mirrored.
    EXPECT_FALSE(StretchBlt(dc, 0, 0, -4, 3, memory, 0, 0, 2, 2, SRCCOPY));

    // Read back as 24-bit bottom-up rows padded to 4 bytes.
    BITMAPINFOHEADER h = header(2, 2, 24);
    // Filled with 0xEE so that the zeros checked below must have been written by GetDIBits.
    Bytes rows(16, 0xEE);
    EXPECT_EQ(GetDIBits(memory, source, 0, 2, rows, h, DIB_RGB_COLORS), 2);
    // The bottom source row (pixels 3 and 4) comes first, each pixel as blue, green, red, and each
    // 6-byte row is padded with two zeros.
    EXPECT_EQ(rows, (Bytes{3, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0}));
    Bytes shortRows(15);
    // One byte short of two padded rows, so no rows are read.
    EXPECT_EQ(GetDIBits(memory, source, 0, 2, shortRows, h, DIB_RGB_COLORS), 0);

    SelectObject(memory, stock);
    EXPECT_TRUE(DeleteObject(source));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(dc));
    // BitBlt gives false when handed handles that were already deleted.
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, memory, 0, 0, SRCCOPY)) << "deleted handles are refused";
    EXPECT_EQ(LiveBitmapCount(), 0u);
    EXPECT_EQ(LiveDCCount(), 0u);
}

TEST(Gdi, RasterCopiesShareTheirPixelsUntilWritten)
{
    Raster a(3, 2, 0xFF000007u);
    a.row(1)[2] = 0xFF000009u;
    // The copy shares a's pixel storage until one side writes.
    Raster b = a;
    EXPECT_TRUE(b.pixels.SharesWith(a.pixels)) << "a copy costs no pixels";
    // Reading through a const reference must not split the storage; a non-const row() could.
    const Raster& readOnly = b;
    EXPECT_EQ(readOnly.row(1)[2], 0xFF000009u);
    EXPECT_TRUE(b.pixels.SharesWith(a.pixels)) << "reading does not copy";

    b.row(0)[0] = 0xFF000001u;
    EXPECT_FALSE(b.pixels.SharesWith(a.pixels));
    EXPECT_EQ(pixelsOf(a), std::vector<uint32_t>(
                               {0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000009u}));
    EXPECT_EQ(pixelsOf(b), std::vector<uint32_t>(
                               {0xFF000001u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000009u}));
    // == compares contents, so it tells apart only rasters whose pixels differ.
    EXPECT_FALSE(a.pixels == b.pixels);
    b.pixels[0] = 0xFF000007u;
    EXPECT_TRUE(a.pixels == b.pixels) << "equal contents in separate storage";

    // Written through the other side: the copy keeps what it had.
    Raster c = a;
    // A write through the original splits it off, leaving c with the old pixels.
    a.pixels[5] = 0xFF00000Au;
    EXPECT_EQ(c.row(1)[2], 0xFF000009u);
    EXPECT_EQ(a.row(1)[2], 0xFF00000Au);

    // Storage of its own without the old pixels, the other side untouched.
    Raster d = c;
    // Unshare gives d storage of the same size that nobody else holds; c keeps the pixels.
    d.pixels.Unshare();
    EXPECT_FALSE(d.pixels.SharesWith(c.pixels));
    EXPECT_EQ(d.pixels.size(), c.pixels.size());
    EXPECT_EQ(c.row(1)[2], 0xFF000009u);
    // std::as_const picks the const data(), which must not itself trigger a copy.
    const uint32_t* own = std::as_const(d.pixels).data();
    d.pixels.Unshare();
    EXPECT_EQ(std::as_const(d.pixels).data(), own) << "storage nobody shares stays";

    // Resizing a shared raster leaves the other one whole.
    Raster e = c;
    // Resizing a shared raster to 4 x 1 keeps row 0's three pixels and fills the new fourth with
    // the given colour, without touching c.
    e.resize(4, 1, 0xFF0000FFu);
    EXPECT_EQ(pixelsOf(e), std::vector<uint32_t>({0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF0000FFu}));
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(pixelsOf(c), std::vector<uint32_t>(
                               {0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000007u, 0xFF000009u}));
}

TEST(Gdi, BlitsIntoASurfaceLeaveItsCopiesAlone)
{
    auto surface = std::make_shared<Raster>(2, 2, 0xFF000000u);
    surface->pixels = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
    const HDC dc = CreateSurfaceDC(surface);
    // A copy taken before any blit, to check that writing into the surface leaves it alone.
    const Raster kept = *surface;
    // Onto itself, one row down: both the plain and the stretching copy.
    EXPECT_TRUE(BitBlt(dc, 0, 1, 2, 1, dc, 0, 0, SRCCOPY));
    EXPECT_EQ(pixelsOf(*surface), (std::vector<uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000001u, 0xFF000002u}));
    EXPECT_EQ(pixelsOf(kept), (std::vector<uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}));
    const Raster before = *surface;
    // The single source pixel (1, 0), value 2, stretched over the whole 2 x 2 surface.
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 2, 2, dc, 1, 0, 1, 1, SRCCOPY));
    EXPECT_EQ(pixelsOf(*surface), (std::vector<uint32_t>(4, 0xFF000002u)));
    EXPECT_EQ(pixelsOf(before), (std::vector<uint32_t>{0xFF000001u, 0xFF000002u, 0xFF000001u, 0xFF000002u}));

    // A source sharing its pixels is read without being copied.
    auto source = std::make_shared<Raster>(1, 1, 0xFF000005u);
    // Shares storage with source; the blit below only reads from it.
    const Raster sourceCopy = *source;
    const HDC from = CreateSurfaceDC(source);
    EXPECT_TRUE(BitBlt(dc, 1, 1, 1, 1, from, 0, 0, SRCCOPY));
    EXPECT_EQ(surface->row(1)[1], 0xFF000005u);
    // Reading a shared source leaves it shared, so no copy was made.
    EXPECT_TRUE(source->pixels.SharesWith(sourceCopy.pixels));
    DeleteDC(from);
    DeleteDC(dc);
}

} // namespace
