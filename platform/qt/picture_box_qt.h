#pragma once

// The picture box of this host: a drawing surface in memory with a size in
// twips, an optional border, scale modes, a parent, and a persistent
// picture. It needs no display; PictureBoxView shows one in a window.

#include "platform/picture_box.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace platform {

// Sets the twips per pixel from the primary screen's logical resolution
// (15 at 96 dpi). Without a screen they stay as they are.
void installScreenTwips();

class QtPictureBox : public PictureBox {
public:
    // Border: a 2-pixel frame on each side, outside the inner area.
    explicit QtPictureBox(bool border = true, std::shared_ptr<Container> parent = std::make_shared<PlainForm>());
    ~QtPictureBox() override;
    QtPictureBox(const QtPictureBox&) = delete;
    QtPictureBox& operator=(const QtPictureBox&) = delete;

    int32_t Width() const override { return m_Width; }
    void Width(int32_t twips) override;
    int32_t Height() const override { return m_Height; }
    void Height(int32_t twips) override;
    HDC hdc() override { return m_hdc; }
    int32_t ScaleMode() const override { return m_ScaleMode; }
    void ScaleMode(int32_t mode) override { m_ScaleMode = mode; }
    double ScaleWidth() const override;
    double ScaleHeight() const override;
    void Cls() override;
    Container& Parent() override;
    bool IsForm() const override { return false; }
    Snapshot Image() const override;
    Snapshot Picture() const override { return m_Picture; }
    void Picture(Snapshot picture) override;
    void WillRedrawWhole() override;

    bool HasBorder() const { return m_Border; }
    int32_t BorderPixels() const { return m_Border ? 2 : 0; }
    // Inner area in pixels: what the surface holds.
    int32_t InnerWidth() const { return m_Surface->width; }
    int32_t InnerHeight() const { return m_Surface->height; }
    // 0x00RRGGBB; what Cls shows where there is no picture.
    void SetBackColor(uint32_t rgb) { m_BackColor = 0xFF000000u | rgb; }

    // Sizes the box so its inner area is the image and makes it the picture.
    void LoadPicture(const QImage& image);
    // What the surface shows now, as an image sharing nothing with the box.
    QImage ToQImage() const;
    // Called after the box changed size or picture (a view repaints).
    void SetChangedHook(std::function<void()> hook) { m_Changed = std::move(hook); }

private:
    void resizeSurface();
    void changed();

    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_ScaleMode = vbTwips;
    bool m_Border = true;
    uint32_t m_BackColor = 0xFFF0F0F0u;
    std::shared_ptr<Raster> m_Surface;
    HDC m_hdc = 0;
    Snapshot m_Picture;
    // The last snapshot taken; the surface still shows it until drawn on,
    // so making it the picture needs no repaint.
    mutable std::weak_ptr<const Raster> m_LastImage;
    mutable uint64_t m_LastImageGeneration = 0;
    // Set by WillRedrawWhole until the next picture: the pixels are about
    // to be written whole, so clearing and resizing leave them unset.
    bool m_RedrawPending = false;
    std::shared_ptr<Container> m_Parent;
    std::function<void()> m_Changed;
};

// Shows a picture box: its border and its surface, at its own size.
class PictureBoxView : public QWidget {
    Q_OBJECT
public:
    explicit PictureBoxView(std::shared_ptr<QtPictureBox> box, QWidget* parent = nullptr);
    ~PictureBoxView() override;
    QSize sizeHint() const override;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<QtPictureBox> m_Box;
};

// Wraps a raster's pixels without copying; valid while the raster lives.
QImage rasterImage(const Raster& raster);

} // namespace platform
