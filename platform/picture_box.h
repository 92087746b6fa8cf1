#pragma once

// Picture objects of the host user interface as plain interfaces: what the
// PNG decoder and the bitmap routines address by name. A picture offers a
// device context and a size in twips; a picture box adds scale modes, a
// parent, a persistent picture and clearing. The Qt side implements them
// (platform/qt/picture_box_qt.h).

#include "platform/gdi.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace platform {

// Raised when a property of a picture object cannot be read or set.
class ObjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int32_t vbTwips = 1;
inline constexpr int32_t vbPixels = 3;

// Twips per pixel of the screen, rounded to whole numbers (15 at 96 dpi).
// The Qt side sets them from the screen; without it they stay 15.
int32_t TwipsPerPixelX();
int32_t TwipsPerPixelY();
void SetTwipsPerPixel(int32_t x, int32_t y);

// A container of controls: a form or a frame.
class Container {
public:
    virtual ~Container() = default;
    virtual int32_t ScaleMode() const = 0;
    virtual void ScaleMode(int32_t mode) = 0;
    virtual bool IsForm() const = 0;
};

// A form that holds nothing but its scale mode, for boxes that live off screen.
class PlainForm : public Container {
public:
    int32_t ScaleMode() const override { return m_ScaleMode; }
    void ScaleMode(int32_t mode) override { m_ScaleMode = mode; }
    bool IsForm() const override { return true; }

private:
    int32_t m_ScaleMode = vbTwips;
};

// A picture that transparent pixels are blended over.
class Picture {
public:
    virtual ~Picture() = default;
    // Outer size in twips; setting it may enlarge the drawing surface.
    virtual int32_t Width() const = 0;
    virtual void Width(int32_t twips) = 0;
    virtual int32_t Height() const = 0;
    virtual void Height(int32_t twips) = 0;
    // A device context over the drawing surface; valid while the object lives.
    virtual HDC hdc() = 0;
};

// A picture held by value: what a surface showed when it was taken. Taking
// one copies nothing: it shares the surface's pixels until either is written.
using Snapshot = std::shared_ptr<const Raster>;

// The box that receives a decoded image.
class PictureBox : public Picture {
public:
    // 1 twips, 3 pixels; ScaleWidth and ScaleHeight follow it.
    virtual int32_t ScaleMode() const = 0;
    virtual void ScaleMode(int32_t mode) = 0;
    // Inner size (outer size less the border) in the scale mode's unit.
    virtual double ScaleWidth() const = 0;
    virtual double ScaleHeight() const = 0;
    // Clears what was drawn; the persistent picture shows again.
    virtual void Cls() = 0;
    // Throws ObjectError when the box has no parent.
    virtual Container& Parent() = 0;
    virtual bool IsForm() const = 0;
    // What the surface shows now, and the persistent picture.
    virtual Snapshot Image() const = 0;
    virtual Snapshot Picture() const = 0;
    virtual void Picture(Snapshot picture) = 0;
    // Called by a caller that, before its next Picture() call, sizes the
    // box as it needs, writes every pixel of the surface and makes Image()
    // the picture. The box lets go of a picture that only it holds, so that
    // the surface is written in place instead of copied first, and until
    // that call clearing and resizing leave the pixels unset instead of
    // filling them. Snapshots held by others keep what they show.
    virtual void WillRedrawWhole() {}
};

} // namespace platform
