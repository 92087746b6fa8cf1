/*
 * Opens a PDF with poppler and renders one page at a time on a worker QThread. The result is
 * posted back to the renderer's own thread by a queued call, which caches it (most recent first,
 * at most kCachedPages entries) and emits rendered(). Only one request waits while a render runs,
 * and a newer request replaces it. close() bumps m_generation so results still queued for an
 * earlier document are dropped. PageView shows such an image fitted and centred in the widget,
 * maps between page points and widget pixels for boxes, the marker and clicks, and reports clicks
 * in page points.
 */
#include "stampgui/page_preview.h"

#include <poppler-qt6.h>

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>

#include <algorithm>

namespace stampgui {

namespace {

// Entries are keyed by page and box together, so the same page asked for at another size takes its
// own entry.
constexpr int kCachedPages = 6;

} // namespace

PageRenderer::PageRenderer(QObject* parent)
    : QObject(parent)
{
}

PageRenderer::~PageRenderer()
{
    // Goes through close() so a running worker is waited for before the renderer goes away.
    close();
}

bool PageRenderer::open(const QString& path, const QByteArray& password, QString* error)
{
    // Closing first means a failed open leaves nothing loaded, not the previous document.
    close();
    // The one password is tried as both the owner and the user password.
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path, password, password);
    if (!doc) {
        if (error)
            *error = tr("无法打开：不是可读的 PDF");
        return false;
    }
    // A document that loads but stays locked fails: with no password given the message asks for
    // one, otherwise it says the password is wrong.
    if (doc->isLocked()) {
        if (error)
            *error = password.isEmpty() ? tr("需要密码") : tr("密码不对");
        return false;
    }
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    // The page count is read while `doc` still owns the document, before it is moved into the
    // shared member.
    m_pages = doc->numPages();
    m_document = std::move(doc);
    m_path = path;
    m_renders = 0;
    return true;
}

void PageRenderer::close()
{
    if (m_worker) {
        // Blocks until the render on the way ends; the result it may already have queued is then
        // ignored through the generation bump below.
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    // Any queued result carries the old generation and returns early in its callback without
    // touching the cache.
    ++m_generation;
    m_pending.reset();
    m_cache.clear();
    m_document.reset();
    m_path.clear();
    m_pages = 0;
}

void PageRenderer::request(int page, QSize box)
{
    // Requests with no document, a page outside 0..m_pages-1 or an empty box are dropped silently,
    // with no signal.
    if (!m_document || page < 0 || page >= m_pages || box.isEmpty())
        return;
    const Request want {page, box};
    for (int i = 0; i < m_cache.size(); ++i) {
        // On a cache hit the entry moves to the front, keeping the list most recent first, and
        // rendered() fires before request() returns.
        if (m_cache[i].request == want) {
            m_cache.move(i, 0);
            const Cached& c = m_cache.front();
            emit rendered(page, c.image, c.sizePt);
            return;
        }
    }
    // Replaces any request still waiting, so only the latest one is rendered once the running
    // worker finishes.
    m_pending = want;
    // While a worker runs, the pending request is picked up by startNext() from that worker's
    // completion callback.
    if (!m_worker)
        startNext();
}

void PageRenderer::startNext()
{
    if (!m_pending)
        return;
    const Request want = *m_pending;
    m_pending.reset();
    // Counted when the render starts, including one whose result a close() later discards.
    ++m_renders;
    // The document is used by one thread at a time: the worker while it
    // renders, this thread only between renders.
    std::shared_ptr<Poppler::Document> doc = m_document;
    const int generation = m_generation;
    // The lambda holds its own copy of the shared pointer, so the document stays alive for the
    // render even if the member is reset meanwhile.
    m_worker = QThread::create([this, doc, want, generation] {
        QImage image;
        QSizeF sizePt;
        // A page poppler cannot give, or one of zero size, still ends in the callback with a null
        // image, and that result is cached too.
        if (std::unique_ptr<Poppler::Page> page = doc->page(want.page)) {
            sizePt = page->pageSizeF();
            if (sizePt.width() > 0 && sizePt.height() > 0) {
                // Fits the page into the box without distortion: a 595x842 pt page in a 600x800
                // box gives min(1.008, 0.950) = 0.950, so about 68.4 dpi and an image near 565x800
                // pixels.
                const double scale =
                    std::min(want.box.width() / sizePt.width(), want.box.height() / sizePt.height());
                // The clamp keeps tiny or huge boxes within 1 to 1200 dpi.
                const double dpi = std::clamp(scale * 72.0, 1.0, 1200.0);
                image = page->renderToImage(dpi, dpi);
            }
        }
        // The members are only touched on the renderer's thread, so the result is handed over
        // through the event loop.
        QMetaObject::invokeMethod(
            this,
            [this, want, image, sizePt, generation] {
                if (generation != m_generation)
                    return; // a render for a document closed since
                // The worker's function is at its end here, so the wait is short; the thread
                // object is then freed before the next one starts.
                if (m_worker) {
                    m_worker->wait();
                    delete m_worker;
                    m_worker = nullptr;
                }
                m_cache.prepend({want, image, sizePt});
                // Drops the oldest entries beyond six.
                while (m_cache.size() > kCachedPages)
                    m_cache.removeLast();
                emit rendered(want.page, image, sizePt);
                // Starts the request that arrived during this render, if any; with none pending it
                // returns at once.
                startNext();
            },
            Qt::QueuedConnection);
    });
    m_worker->start();
}

PageView::PageView(QWidget* parent)
    : QWidget(parent)
{
    // The widget keeps at least 200x260 pixels and takes whatever space its layout gives it.
    setMinimumSize(200, 260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PageView::setPage(const QImage& image, QSizeF sizePt)
{
    // The boxes and the marker are kept; only the placeholder text is cleared.
    m_image = image;
    m_sizePt = sizePt;
    m_text.clear();
    update();
}

void PageView::clear(const QString& text)
{
    // Drops the page and its boxes; the marker is left as it is, and `text` is drawn centred in
    // place of the page.
    m_image = {};
    m_sizePt = {};
    m_text = text;
    m_boxes.clear();
    update();
}

void PageView::setBoxes(const QList<QRectF>& boxesPt, bool current)
{
    m_boxes = boxesPt;
    m_boxesCurrent = current;
    update();
}

QRectF PageView::imageRect() const
{
    if (m_image.isNull())
        return {};
    // The image keeps its aspect ratio and is centred: 400x600 pixels in a 500x500 widget shows as
    // 333.3x500 starting at x = 83.3.
    const QSizeF shown = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QRectF PageView::toWidget(const QRectF& pt) const
{
    const QRectF r = imageRect();
    // With no page shown, or no page size known, the mapping gives an empty rect.
    if (r.isEmpty() || m_sizePt.isEmpty())
        return {};
    const double sx = r.width() / m_sizePt.width();
    const double sy = r.height() / m_sizePt.height();
    // Points scale by shown pixels per page point on each axis, so boxes follow the page when the
    // widget is resized.
    return QRectF(r.left() + pt.left() * sx, r.top() + pt.top() * sy, pt.width() * sx, pt.height() * sy);
}

void PageView::setMarker(std::optional<QPointF> pointPt)
{
    m_marker = pointPt;
    update();
}

std::optional<QPointF> PageView::toPage(QPointF widget) const
{
    const QRectF r = imageRect();
    // Positions in the margins around the page, or with no page shown, map to no point.
    if (r.isEmpty() || m_sizePt.isEmpty() || !r.contains(widget))
        return std::nullopt;
    return QPointF((widget.x() - r.left()) * m_sizePt.width() / r.width(),
                   (widget.y() - r.top()) * m_sizePt.height() / r.height());
}

void PageView::mousePressEvent(QMouseEvent* event)
{
    // Only a left press on the page itself emits; the event is still passed on to QWidget.
    if (event->button() == Qt::LeftButton)
        if (const std::optional<QPointF> pt = toPage(event->position()))
            emit clicked(*pt);
    QWidget::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent* event)
{
    // buttons() is the held state, so a drag with the left button emits clicked() at every move
    // over the page.
    if (event->buttons() & Qt::LeftButton)
        if (const std::optional<QPointF> pt = toPage(event->position()))
            emit clicked(*pt);
    QWidget::mouseMoveEvent(event);
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The Mid palette colour fills the margins around the fitted page.
    p.fillRect(rect(), palette().color(QPalette::Mid));
    if (m_image.isNull()) {
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_text);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(imageRect(), m_image);
    // Boxes drawn as current are solid red; the others are dashed grey.
    QPen pen(m_boxesCurrent ? QColor(220, 0, 0) : QColor(120, 120, 120), 1.5);
    if (!m_boxesCurrent)
        pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    for (const QRectF& b : m_boxes)
        p.drawRect(toWidget(b));
    if (m_marker) {
        // The marker point is mapped through a zero-size rect and its corner is taken as the
        // cross's centre.
        const QPointF c = toWidget(QRectF(*m_marker, QSizeF(0, 0))).topLeft();
        p.setPen(QPen(QColor(0, 90, 220), 1.5));
        p.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
        p.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
    }
}

void PageView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Emitted after the base handler with the widget's new size.
    emit resized(e->size());
}

} // namespace stampgui
