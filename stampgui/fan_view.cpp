/*
 * FanView shows the riding-seal slices of a stamped PDF as a row of strips, one per stamped slice
 * page, each cut across the page along the sealed edge and scaled so the longest edge fills the
 * strip height. setDocument picks and orders the strips, layOut gives each a slot, and paintEvent
 * asks requestVisible for those in view. startNext renders queued strips on one QThread and posts
 * each image back to the GUI thread. m_generation ties posted results to the current document and
 * scale: stopWorker raises it and waits for the thread, so late results from an older batch are
 * dropped. FanArea scrolls the view and sets the strip height from its viewport.
 */
#include "stampgui/fan_view.h"

#include <poppler-qt6.h>

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTransform>

#include <algorithm>

namespace stampgui {

FanView::FanView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(kMinimumStripHeight + 2 * kGap);
}

FanView::~FanView()
{
    stopWorker();
}

void FanView::stopWorker()
{
    // Raised first, so that results the old thread has already posted are ignored when they
    // arrive.
    ++m_generation;
    m_queue.clear();
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

void FanView::clear(const QString& text)
{
    stopWorker();
    m_strips.clear();
    m_document.reset();
    m_text = text;
    m_renders = 0;
    m_longestPt = 0;
    setMinimumWidth(0);
    // Keeps the strip height even with no strips, so the area does not jump.
    resize(QSize(1, m_stripHeight + 2 * kGap));
    update();
}

bool FanView::setDocument(const QByteArray& pdf, const QString& path, const QByteArray& password,
                          const stamp::Report& report, QString* error)
{
    clear();
    // An empty byte array means the document is loaded from `path`; the one password is passed as
    // both owner and user password.
    std::unique_ptr<Poppler::Document> doc = pdf.isEmpty() ? Poppler::Document::load(path, password, password)
                                                           : Poppler::Document::loadFromData(pdf, password, password);
    if (!doc || doc->isLocked()) {
        if (error)
            *error = tr("无法打开盖好章的文档");
        m_text = tr("无法显示骑缝");
        return false;
    }
    doc->setRenderHint(Poppler::Document::Antialiasing);
    // The seal's order: by riding seal, then by slice.
    std::vector<const stamp::PageReport*> pages;
    // Only stamped slice pages whose 1-based page number exists in the document become strips.
    for (const stamp::PageReport& p : report.pages)
        if (p.status == stamp::PageReport::Status::Stamped && p.slice && p.page >= 1 && p.page <= doc->numPages())
            pages.push_back(&p);
    std::stable_sort(pages.begin(), pages.end(), [](const stamp::PageReport* a, const stamp::PageReport* b) {
        return a->run != b->run ? a->run < b->run : a->sliceOf < b->sliceOf;
    });
    const bool turned = report.edge == stamp::Edge::Top || report.edge == stamp::Edge::Bottom;
    double longest = 0;
    for (const stamp::PageReport* p : pages) {
        std::unique_ptr<Poppler::Page> page = doc->page(p->page - 1);
        if (!page)
            continue;
        const QSizeF size = page->pageSizeF();
        Strip s;
        s.page = p->page - 1;
        s.turned = turned;
        // The whole edge along the slice: the page's height for a side
        // edge, its width for the top or bottom.
        s.cutPt = turned ? QRectF(0, p->y, size.width(), p->height) : QRectF(p->x, 0, p->width, size.height());
        longest = std::max(longest, turned ? size.width() : size.height());
        m_strips.push_back(s);
    }
    if (m_strips.empty()) {
        m_text = tr("这份文档没有骑缝章");
        update();
        return true;
    }
    // The document is kept only when there are strips; otherwise it stays reset from clear() and
    // startNext does nothing.
    m_document = std::move(doc);
    m_longestPt = longest;
    layOut();
    return true;
}

void FanView::setStripHeight(int height)
{
    height = std::max(height, static_cast<int>(kMinimumStripHeight));
    if (height == m_stripHeight)
        return;
    m_stripHeight = height;
    if (m_strips.empty()) {
        resize(width(), m_stripHeight + 2 * kGap);
        return;
    }
    // Strips drawn at the old scale are drawn again at the new one.
    const int renders = m_renders;
    std::vector<Strip> strips = std::move(m_strips);
    stopWorker();
    m_strips = std::move(strips);
    m_renders = renders;
    for (Strip& s : m_strips) {
        s.image = QImage();
        s.asked = false;
    }
    layOut();
}

void FanView::layOut()
{
    // Pixels per point. With strip height 300 and longest edge 842, the scale is about 0.356, so a
    // 35-point slice gets a slot 12 px wide and 300 px high.
    m_scale = m_longestPt > 0 ? m_stripHeight / m_longestPt : 1;
    int x = kGap;
    for (Strip& s : m_strips) {
        // A turned strip is rotated after rendering, so the page's width runs down the slot.
        const double across = s.turned ? s.cutPt.height() : s.cutPt.width();
        const double along = s.turned ? s.cutPt.width() : s.cutPt.height();
        const int w = std::max(1, static_cast<int>(across * m_scale + 0.5));
        const int h = std::max(1, static_cast<int>(along * m_scale + 0.5));
        s.slot = QRect(x, kGap, w, h);
        x += w + kGap;
    }
    setMinimumWidth(x);
    resize(x, m_stripHeight + 2 * kGap);
    update();
}

void FanView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Mid));
    if (m_strips.empty()) {
        painter.drawText(rect(), Qt::AlignCenter, m_text);
        return;
    }
    for (const Strip& s : m_strips) {
        if (!s.slot.intersects(event->rect()))
            continue;
        if (s.image.isNull())
            painter.fillRect(s.slot, Qt::white);
        else
            painter.drawImage(s.slot, s.image);
    }
    // While the view is not current, a band over the top asks for a fresh trial stamp.
    if (!m_current) {
        const QString note = tr("选项已改，点“试盖”重新查看");
        const QRect band(0, 0, width(), fontMetrics().height() + 2 * kGap);
        painter.fillRect(band, QColor(255, 255, 255, 220));
        painter.drawText(band, Qt::AlignCenter, note);
    }
    // Painting drives rendering: only strips that meet the repainted area are queued.
    requestVisible(event->rect());
}

void FanView::setCurrent(bool current)
{
    if (current != m_current) {
        m_current = current;
        update();
    }
}

void FanView::requestVisible(const QRect& visible)
{
    for (int i = 0; i < stripCount(); ++i) {
        Strip& s = m_strips[static_cast<size_t>(i)];
        if (!s.asked && s.slot.intersects(visible)) {
            s.asked = true;
            m_queue << i;
        }
    }
    // While a worker runs, new indices wait in m_queue until its closing callback calls startNext.
    if (!m_worker)
        startNext();
}

void FanView::startNext()
{
    if (m_queue.isEmpty() || !m_document)
        return;
    // The whole queue becomes one batch, and strips are copied so the thread never reads m_strips.
    const QList<int> batch = m_queue;
    m_queue.clear();
    std::vector<Strip> wanted;
    for (int i : batch)
        wanted.push_back(m_strips[static_cast<size_t>(i)]);
    // The document is used by the worker alone while it renders.
    std::shared_ptr<Poppler::Document> doc = m_document;
    const int generation = m_generation;
    // The scale is pixels per point and a point is 1/72 inch, so this is the render resolution.
    const double dpi = m_scale * 72.0;
    m_worker = QThread::create([this, doc, batch, wanted, generation, dpi] {
        for (int k = 0; k < batch.size(); ++k) {
            const Strip& s = wanted[static_cast<size_t>(k)];
            QImage image;
            if (std::unique_ptr<Poppler::Page> page = doc->page(s.page)) {
                const QRectF r(s.cutPt.x() * dpi / 72.0, s.cutPt.y() * dpi / 72.0, s.cutPt.width() * dpi / 72.0,
                               s.cutPt.height() * dpi / 72.0);
                // The cut in pixels is rounded outward by toAlignedRect, and each side is at least
                // 1 px.
                const QRect px = r.toAlignedRect();
                image = page->renderToImage(dpi, dpi, px.x(), px.y(), std::max(1, px.width()),
                                            std::max(1, px.height()));
                if (s.turned && !image.isNull())
                    image = image.transformed(QTransform().rotate(90));
            }
            const int index = batch[k];
            // Each image is posted to the GUI thread; m_strips and repaints are touched there
            // only, and a stale generation drops it.
            QMetaObject::invokeMethod(
                this,
                [this, index, image, generation] {
                    if (generation != m_generation)
                        return;
                    Strip& strip = m_strips[static_cast<size_t>(index)];
                    // A failed render becomes a 1 × 1 gray image, so the slot stops showing white
                    // and, with `asked` still set, is not requested again.
                    strip.image = image.isNull() ? QImage(1, 1, QImage::Format_RGB32) : image;
                    if (image.isNull())
                        strip.image.fill(Qt::gray);
                    ++m_renders;
                    update(strip.slot);
                    emit stripRendered(index);
                },
                Qt::QueuedConnection);
        }
        // Posted after the batch's images; the check on m_worker skips it if stopWorker has
        // already removed the thread.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation != m_generation || !m_worker)
                    return;
                m_worker->wait();
                delete m_worker;
                m_worker = nullptr;
                startNext();
            },
            Qt::QueuedConnection);
    });
    m_worker->start();
}

FanArea::FanArea(QWidget* parent)
    : QScrollArea(parent)
    , m_fan(new FanView)
{
    setWidget(m_fan);
    setAlignment(Qt::AlignCenter);
}

void FanArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Room for a horizontal scroll bar, so that the height stays put when
    // one comes or goes.
    const int bar = horizontalScrollBar()->sizeHint().height();
    // The viewport height as if the horizontal bar were always shown: with a 16 px bar, 320
    // without it and 304 with it both give 304.
    const int room = viewport()->height() + (horizontalScrollBar()->isVisible() ? bar : 0) - bar;
    m_fan->setStripHeight(room - 2 * FanView::kGap);
}

} // namespace stampgui
