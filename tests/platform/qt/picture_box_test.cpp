#include "platform/qt/picture_box_qt.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using platform::QtPictureBox;

uint32_t at(const platform::Raster& r, int x, int y)
{
    return r.row(y)[x] & 0xFFFFFFu;
}

// Paints one pixel through the box's device context, as the GDI would.
void paint(QtPictureBox& box, int x, int y, uint32_t rgb)
{
    auto source = std::make_shared<platform::Raster>(1, 1, 0xFF000000u | rgb);
    const platform::HDC dc = platform::CreateSurfaceDC(source);
    platform::BitBlt(box.hdc(), x, y, 1, 1, dc, 0, 0, platform::SRCCOPY);
    platform::DeleteDC(dc);
}

TEST(PictureBox, SizesInTwipsAroundABorder)
{
    QtPictureBox box(true);
    box.Width(10 * 15);
    box.Height(8 * 15);
    EXPECT_EQ(box.InnerWidth(), 6);
    EXPECT_EQ(box.InnerHeight(), 4);
    EXPECT_EQ(box.ScaleWidth(), 6 * 15);
    box.ScaleMode(platform::vbPixels);
    EXPECT_EQ(box.ScaleHeight(), 4);
    box.Width(2 * 15); // smaller than its border
    EXPECT_EQ(box.InnerWidth(), 0);
    EXPECT_EQ(box.ScaleWidth(), -2);
}

TEST(PictureBox, SnapshotsAndThePersistentPicture)
{
    QtPictureBox box(false);
    box.Width(3 * 15);
    box.Height(2 * 15);
    box.SetBackColor(0x000000);
    box.Cls();
    paint(box, 0, 0, 0x112233);
    const platform::Snapshot first = box.Image();
    box.Picture(first);
    paint(box, 1, 1, 0x445566);
    EXPECT_EQ(at(*box.Image(), 1, 1), 0x445566u);
    box.Cls();
    EXPECT_EQ(at(*box.Image(), 1, 1), 0u) << "Cls shows the picture again";
    EXPECT_EQ(at(*box.Image(), 0, 0), 0x112233u);

    // A snapshot taken, then drawn over: making it the picture shows it.
    const platform::Snapshot second = box.Image();
    paint(box, 2, 0, 0x778899);
    box.Picture(second);
    EXPECT_EQ(at(*box.Image(), 2, 0), 0u);

    // Snapshots held by the caller never change, whatever the box does next.
    paint(box, 0, 1, 0xABCDEF);
    box.Picture(box.Image());
    paint(box, 0, 1, 0x010101);
    box.Picture(box.Image());
    EXPECT_EQ(at(*first, 0, 1), 0u);
    EXPECT_EQ(at(*second, 0, 1), 0u);
    EXPECT_EQ(at(*box.Picture(), 0, 1), 0x010101u);
}

const uint32_t* storage(const platform::Raster& r)
{
    return r.pixels.data();
}

TEST(PictureBox, ThePictureSharesTheSurfaceUntilEitherIsDrawnOn)
{
    QtPictureBox box(false);
    box.Width(3 * 15);
    box.Height(2 * 15);
    box.SetBackColor(0x000000);
    box.Cls();
    paint(box, 0, 0, 0x112233);
    box.Picture(box.Image());
    const auto surface = platform::RasterOf(box.hdc());
    ASSERT_TRUE(surface);
    EXPECT_TRUE(box.Picture()->pixels.SharesWith(surface->pixels)) << "one copy of the pixels, not two";

    paint(box, 1, 0, 0x445566);
    EXPECT_FALSE(box.Picture()->pixels.SharesWith(surface->pixels));
    EXPECT_EQ(at(*box.Picture(), 1, 0), 0u) << "the picture keeps what it showed";
    box.Cls();
    EXPECT_EQ(at(*surface, 1, 0), 0u);
    EXPECT_EQ(at(*surface, 0, 0), 0x112233u);
    EXPECT_TRUE(box.Picture()->pixels.SharesWith(surface->pixels)) << "a picture of the surface's size is shared";

    // A picture of another size is copied where it reaches.
    auto small = std::make_shared<platform::Raster>(1, 1, 0xFF0000FFu);
    box.Picture(small);
    EXPECT_EQ(at(*surface, 0, 0), 0x0000FFu);
    EXPECT_EQ(at(*surface, 2, 1), 0u);
    paint(box, 0, 0, 0x00FF00);
    EXPECT_EQ(at(*small, 0, 0), 0x0000FFu);

    // A picture the caller still writes to: the surface keeps what Cls showed.
    auto own = std::make_shared<platform::Raster>(3, 2, 0xFF010203u);
    box.Picture(own);
    own->pixels[0] = 0xFF0A0B0Cu;
    EXPECT_EQ(at(*surface, 0, 0), 0x010203u);
}

TEST(PictureBox, RedrawingWholeLetsGoOnlyOfWhatTheBoxAloneHolds)
{
    QtPictureBox box(false);
    box.Width(2 * 15);
    box.Height(2 * 15);
    box.SetBackColor(0x000000);
    box.Cls();
    paint(box, 1, 1, 0x0000AA);
    box.Picture(box.Image());
    const auto surface = platform::RasterOf(box.hdc());
    const uint32_t* before = storage(*surface);

    // Held by the caller: the picture stays and keeps its pixels; the
    // surface gets storage of its own.
    {
        const platform::Snapshot held = box.Picture();
        box.WillRedrawWhole();
        EXPECT_EQ(box.Picture(), held);
        EXPECT_FALSE(held->pixels.SharesWith(surface->pixels));
        surface->pixels[3] = 0xFF00BB00u;
        EXPECT_EQ(at(*held, 1, 1), 0x0000AAu);
        box.Picture(box.Image());
    }
    // Held by the box alone: the surface is written in place.
    before = storage(*surface);
    box.WillRedrawWhole();
    EXPECT_EQ(storage(*surface), before);
    surface->pixels[3] = 0xFF00CC00u;
    EXPECT_EQ(storage(*surface), before);
    box.Picture(box.Image());
    EXPECT_EQ(at(*box.Picture(), 1, 1), 0x00CC00u);
    EXPECT_TRUE(box.Picture()->pixels.SharesWith(surface->pixels));

    // A snapshot taken earlier keeps the surface's pixels apart.
    const platform::Snapshot earlier = box.Image();
    box.Picture(nullptr);
    box.WillRedrawWhole();
    surface->pixels[3] = 0xFF00DD00u;
    EXPECT_EQ(at(*earlier, 1, 1), 0x00CC00u);
}

TEST(PictureBox, AWholeRedrawIsSizedWithoutTheOldPixelsUntilItsPicture)
{
    QtPictureBox box(false);
    box.Width(4 * 15);
    box.Height(3 * 15);
    box.SetBackColor(0x102030);
    box.Cls();
    box.Picture(box.Image());
    const std::weak_ptr<const platform::Raster> former = box.Picture();
    const platform::Snapshot held = box.Image(); // a caller's snapshot of the same pixels
    const auto surface = platform::RasterOf(box.hdc());

    box.WillRedrawWhole();
    EXPECT_TRUE(former.expired()) << "the picture only the box held is let go of";
    box.Height(2 * 15);
    box.Width(2 * 15);
    ASSERT_EQ(surface->pixels.size(), 4u);
    EXPECT_FALSE(surface->pixels.SharesWith(held->pixels));
    std::fill(surface->pixels.begin(), surface->pixels.end(), 0xFF0000FFu);
    box.Picture(box.Image());
    EXPECT_EQ(at(*box.Picture(), 1, 1), 0x0000FFu);
    EXPECT_EQ(held->width, 4);
    EXPECT_EQ(at(*held, 3, 2), 0x102030u) << "the caller's snapshot is whole";

    // With the picture made, sizing keeps and fills again, and Cls shows it.
    box.Width(3 * 15);
    EXPECT_EQ(at(*surface, 1, 1), 0x0000FFu);
    EXPECT_EQ(at(*surface, 2, 1), 0x102030u);
    paint(box, 0, 0, 0x00FF00);
    box.Cls();
    EXPECT_EQ(at(*surface, 0, 0), 0x0000FFu);
    EXPECT_EQ(at(*surface, 2, 0), 0x102030u);
}

} // namespace
