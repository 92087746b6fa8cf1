#include "platform/qt/picture_box_qt.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

namespace {

int32_t roundHalfEven(double v)
{
    return static_cast<int32_t>(std::nearbyint(v)); // the default rounding mode: halves to even
}

} // namespace

void installScreenTwips()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const double dpiX = screen->logicalDotsPerInchX();
    const double dpiY = screen->logicalDotsPerInchY();
    if (dpiX <= 0 || dpiY <= 0)
        return;
    SetTwipsPerPixel(roundHalfEven(1440.0 / dpiX), roundHalfEven(1440.0 / dpiY));
}

QImage rasterImage(const Raster& raster)
{
    if (raster.width == 0 || raster.height == 0)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(raster.pixels.data()), raster.width, raster.height,
                  static_cast<qsizetype>(raster.width) * 4, QImage::Format_RGB32);
}

QtPictureBox::QtPictureBox(bool border, std::shared_ptr<Container> parent)
    : m_Border(border), m_Surface(std::make_shared<Raster>(0, 0)), m_Parent(std::move(parent))
{
    m_hdc = CreateSurfaceDC(m_Surface);
}

QtPictureBox::~QtPictureBox()
{
    DeleteDC(m_hdc);
}

void QtPictureBox::Width(int32_t twips)
{
    m_Width = std::max(twips, 0);
    resizeSurface();
}

void QtPictureBox::Height(int32_t twips)
{
    m_Height = std::max(twips, 0);
    resizeSurface();
}

void QtPictureBox::resizeSurface()
{
    const int32_t w = std::max(0, roundHalfEven(static_cast<double>(m_Width) / TwipsPerPixelX()) - 2 * BorderPixels());
    const int32_t h =
        std::max(0, roundHalfEven(static_cast<double>(m_Height) / TwipsPerPixelY()) - 2 * BorderPixels());
    if (w == m_Surface->width && h == m_Surface->height)
        return;
    if (m_RedrawPending)
        m_Surface->reset(w, h);
    else
        m_Surface->resize(w, h, m_BackColor);
    m_LastImage.reset();
    changed();
}

// A box smaller than its border reports a negative inner size, so that
// growing it by (outer - inner) still leaves the inner area wanted.
double QtPictureBox::ScaleWidth() const
{
    const int32_t inner = roundHalfEven(static_cast<double>(m_Width) / TwipsPerPixelX()) - 2 * BorderPixels();
    return m_ScaleMode == vbPixels ? inner : static_cast<double>(inner) * TwipsPerPixelX();
}

double QtPictureBox::ScaleHeight() const
{
    const int32_t inner = roundHalfEven(static_cast<double>(m_Height) / TwipsPerPixelY()) - 2 * BorderPixels();
    return m_ScaleMode == vbPixels ? inner : static_cast<double>(inner) * TwipsPerPixelY();
}

void QtPictureBox::Cls()
{
    m_LastImage.reset();
    ++m_Surface->generation;
    // Every pixel is about to be drawn: nothing to show first.
    if (m_RedrawPending) {
        changed();
        return;
    }
    // A picture of the surface's size covers it whole: the surface takes
    // its pixels, sharing them until either is written.
    if (m_Picture && m_Picture->width == m_Surface->width && m_Picture->height == m_Surface->height) {
        m_Surface->pixels = m_Picture->pixels;
        changed();
        return;
    }
    // Every pixel is written below: storage shared with a snapshot is left
    // to it rather than copied first.
    m_Surface->pixels.Unshare();
    // The picture where it reaches, the back colour elsewhere.
    const int32_t w = m_Picture ? std::min(m_Picture->width, m_Surface->width) : 0;
    const int32_t h = m_Picture ? std::min(m_Picture->height, m_Surface->height) : 0;
    // A surface without columns has nothing to paint, however many rows it has.
    for (int32_t y = 0; m_Surface->width > 0 && y < m_Surface->height; ++y) {
        uint32_t* row = m_Surface->row(y);
        const int32_t covered = y < h ? w : 0;
        if (covered > 0)
            std::copy_n(m_Picture->row(y), covered, row);
        std::fill(row + covered, row + m_Surface->width, m_BackColor);
    }
    changed();
}

Container& QtPictureBox::Parent()
{
    if (!m_Parent)
        throw ObjectError("the picture box has no parent");
    return *m_Parent;
}

Snapshot QtPictureBox::Image() const
{
    // Shares the surface's pixels: the first write to either copies them.
    auto image = std::make_shared<const Raster>(*m_Surface);
    m_LastImage = image;
    m_LastImageGeneration = m_Surface->generation;
    return image;
}

void QtPictureBox::Picture(Snapshot picture)
{
    m_RedrawPending = false;
    const bool showing =
        picture && picture == m_LastImage.lock() && m_LastImageGeneration == m_Surface->generation;
    m_Picture = std::move(picture);
    if (showing)
        changed();
    else
        Cls();
}

void QtPictureBox::WillRedrawWhole()
{
    // A picture nobody else holds, sharing the surface's pixels, is about
    // to be replaced by what is drawn: it goes now, so its storage is
    // written in place instead of copied first.
    if (m_Picture && m_Picture.use_count() == 1 && m_Picture->pixels.SharesWith(m_Surface->pixels)) {
        Snapshot previous = std::exchange(m_Picture, nullptr);
        previous.reset();
    }
    m_Surface->pixels.Unshare();
    m_RedrawPending = true;
}

void QtPictureBox::LoadPicture(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Width((rgb.width() + 2 * BorderPixels()) * TwipsPerPixelX());
    Height((rgb.height() + 2 * BorderPixels()) * TwipsPerPixelY());
    auto raster = std::make_shared<Raster>(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
        std::transform(line, line + rgb.width(), raster->row(y), [](uint32_t v) { return v | 0xFF000000u; });
    }
    Picture(std::move(raster));
}

QImage QtPictureBox::ToQImage() const
{
    return rasterImage(*m_Surface).copy();
}

void QtPictureBox::changed()
{
    if (m_Changed)
        m_Changed();
}

PictureBoxView::PictureBoxView(std::shared_ptr<QtPictureBox> box, QWidget* parent)
    : QWidget(parent), m_Box(std::move(box))
{
    m_Box->SetChangedHook([this] { refresh(); });
    refresh();
}

PictureBoxView::~PictureBoxView()
{
    m_Box->SetChangedHook({});
}

QSize PictureBoxView::sizeHint() const
{
    const int border = m_Box->BorderPixels();
    return QSize(m_Box->InnerWidth() + 2 * border, m_Box->InnerHeight() + 2 * border);
}

void PictureBoxView::refresh()
{
    setFixedSize(sizeHint());
    update();
}

void PictureBoxView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int border = m_Box->BorderPixels();
    if (border > 0) {
        // A sunken frame: dark above and left, light below and right.
        const QRect r = rect();
        painter.fillRect(r, QColor(0xA0, 0xA0, 0xA0));
        painter.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 1, r.height() - 1), QColor(0xFF, 0xFF, 0xFF));
        painter.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 2, r.height() - 2), QColor(0x69, 0x69, 0x69));
        painter.fillRect(QRect(r.left() + 2, r.top() + 2, r.width() - 3, r.height() - 3), QColor(0xE3, 0xE3, 0xE3));
    }
    // The box's surface lives in the GDI table; draw it straight from there.
    if (const auto surface = RasterOf(m_Box->hdc()))
        painter.drawImage(border, border, rasterImage(*surface));
}

} // namespace platform
