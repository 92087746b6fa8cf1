#include "platform/qt/picture_box_qt.h"

#include <gtest/gtest.h>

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

} // namespace
